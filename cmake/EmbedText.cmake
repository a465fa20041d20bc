# Text files compiled into a target: each FILE becomes embedded/NAME.inc in the target's
# binary folder, a string literal to #include, rebuilt when the file changes.
set(WEBSURFACE_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)
function(websurface_embed_text target)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/embedded)
  foreach(file IN LISTS ARGN)
    get_filename_component(source ${file} ABSOLUTE)
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${folder}/${name}.inc
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${folder}/${name}.inc -P ${WEBSURFACE_EMBED_TEXT_SCRIPT}
      DEPENDS ${source} ${WEBSURFACE_EMBED_TEXT_SCRIPT})
    target_sources(${target} PRIVATE ${folder}/${name}.inc)
  endforeach()
  target_include_directories(${target} PRIVATE ${folder})
endfunction()
