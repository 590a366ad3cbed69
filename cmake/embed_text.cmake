# Writes the header of corvane_embed_text (EmbedText.cmake): run with
# -DIN=<text file> -DOUT=<header> -DNAME=<identifier>.
file(READ "${IN}" text)
set(delimiter "corvane_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter )${delimiter}\"")
endif()
cmake_path(GET IN FILENAME source)
file(WRITE "${OUT}.new"
     "// The text of ${source}, made at build time.\n"
     "#pragma once\n\n#include <string_view>\n\nnamespace corvane::embedded {\n\n"
     "inline constexpr std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n\n"
     "}  // namespace corvane::embedded\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
