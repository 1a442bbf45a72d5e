# Writes the table of linked-in resources (host/linked_resources.h) for one
# program, as C++ source. Run as a script at build time:
#   cmake -DOUTPUT=table.cc [-DINPUT=file -DTYPE=256 -DIDENTIFIER=2] -P embed_resource.cmake
# Without INPUT the table is empty: the program carries no resource at all.

set(text "// Generated from ${INPUT} by embed_resource.cmake; do not edit.\n")
string(APPEND text "#include \"host/linked_resources.h\"\n\n")

if(INPUT)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  set(bytes "")
  set(position 0)
  while(position LESS hex_length)
    string(SUBSTRING "${hex}" ${position} 32 chunk)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," chunk "${chunk}")
    string(APPEND bytes "    ${chunk}\n")
    math(EXPR position "${position} + 32")
  endwhile()
  if(size EQUAL 0)
    set(bytes "    0\n")  # an array cannot be empty; the size says 0
  endif()
  string(APPEND text "namespace {\n\nconst unsigned char kBytes[] = {\n${bytes}};\n\n")
  string(APPEND text "const host::LinkedResource kTable[] = {{${TYPE}, ${IDENTIFIER}, kBytes, ${size}}};\n\n")
  string(APPEND text "}  // namespace\n\n")
  string(APPEND text "namespace host {\nconst LinkedResource* const linked_resources = kTable;\n")
  string(APPEND text "const std::size_t linked_resource_count = 1;\n}  // namespace host\n")
else()
  string(APPEND text "namespace host {\nconst LinkedResource* const linked_resources = nullptr;\n")
  string(APPEND text "const std::size_t linked_resource_count = 0;\n}  // namespace host\n")
endif()

file(WRITE "${OUTPUT}" "${text}")
