# Writes OUT: a translation unit with the bytes of FILES, concatenated, as one array
# and a function SYMBOL() returning them.
set(content "")
foreach(f IN LISTS FILES)
  file(READ "${f}" hex HEX)
  string(APPEND content "${hex}")
endforeach()
string(LENGTH "${content}" hexlen)
math(EXPR len "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUT}" "// Generated at build time; do not edit.\n#include <string_view>\nnamespace tamvero::embedded {\nstatic const unsigned char data[] = {${bytes} 0};\nstd::string_view ${SYMBOL}() { return {reinterpret_cast<const char*>(data), ${len}}; }\n}\n")
