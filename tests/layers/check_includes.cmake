# Fails when the system's own code reaches past the platform, or a plug-in layer includes
# one above it. Usage: cmake -DROOT=<source tree> -P check_includes.cmake
if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# What only the platform may see: the libraries behind it, its test double, its engine seam.
set(hidden "^(glib\\.h|glib-object\\.h|glib-unix\\.h|glib/|gio/|gobject/|gmodule\\.h|gtk/|gdk/|gdk-pixbuf/|webkit2/|webkit/|webkitdom/|jsc/|JavaScriptCore/|libsoup/|platform/testing/|platform/web/backend\\.h$)")
# The plug-in's folders, lowest first: each may include only itself and those before it.
set(layers base local core render exports)

set(violations 0)
file(GLOB_RECURSE sources LIST_DIRECTORIES false
  ${ROOT}/plugin/*.[ch] ${ROOT}/plugin/*.[ch]pp ${ROOT}/plugin/*.cc ${ROOT}/plugin/*.inl
  ${ROOT}/bridge/*.[ch] ${ROOT}/bridge/*.[ch]pp ${ROOT}/bridge/*.cc ${ROOT}/bridge/*.inl
  ${ROOT}/app/*.[ch] ${ROOT}/app/*.[ch]pp ${ROOT}/app/*.cc ${ROOT}/app/*.inl)
foreach(source ${sources})
  file(RELATIVE_PATH path ${ROOT} ${source})
  set(own -1)
  if(path MATCHES "^plugin/([^/]+)/")
    list(FIND layers ${CMAKE_MATCH_1} own)
  endif()
  file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"].*$" "\\1" name "${line}")
    if(name MATCHES "${hidden}")
      message("${path}: includes ${name}, which only the platform may use")
      math(EXPR violations "${violations} + 1")
    elseif(own GREATER -1 AND name MATCHES "^([^/]+)/")
      list(FIND layers ${CMAKE_MATCH_1} theirs)
      if(theirs GREATER own)
        message("${path}: includes ${name} from a layer above its own")
        math(EXPR violations "${violations} + 1")
      endif()
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) break the layering")
endif()
message("${count} files keep the layering")
