# Writes the text of IN to OUT as one C++ raw string literal, for #include where a
# string is expected.
file(READ ${IN} text)
string(FIND "${text}" ")text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the literal's end marker )text\"")
endif()
file(WRITE ${OUT}.new "R\"text(${text})text\"\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
