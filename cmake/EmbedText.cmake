# corvane_embed_text(TARGET <target> NAME <identifier> FILE <file>)
#
# Compiles the text of FILE into TARGET: the header embedded/<NAME>.hpp under
# ${CMAKE_CURRENT_BINARY_DIR}/generated defines the std::string_view
# corvane::embedded::<NAME> holding it. The header is written again whenever
# FILE changes; TARGET needs ${CMAKE_CURRENT_BINARY_DIR}/generated among its
# include folders.
set(CORVANE_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake)

function(corvane_embed_text)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;NAME;FILE" "")
  if(NOT ARG_TARGET OR NOT ARG_NAME OR NOT ARG_FILE)
    message(FATAL_ERROR "corvane_embed_text: TARGET, NAME and FILE are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_FILE BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
             OUTPUT_VARIABLE file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/${ARG_NAME}.hpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${ARG_NAME}
            -P ${CORVANE_EMBED_TEXT_SCRIPT}
    DEPENDS ${file} ${CORVANE_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${ARG_FILE}"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${out})
endfunction()
