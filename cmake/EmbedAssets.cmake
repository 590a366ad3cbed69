# corvane_embed_assets(TARGET <name> DIST <dir> [STAMP_DEPENDS <files or targets>...])
#
# Compiles the built interface in DIST into the static library <name>, which
# defines corvane::desktop::embedded_assets() (services/desktop/embedded.hpp).
# The files are compressed by corvane-embed-assets into
# ${CMAKE_CURRENT_BINARY_DIR}/embedded/<name>; the tool runs again whenever it
# or one of STAMP_DEPENDS changes, so list there the files the interface build
# produces (or a stamp file it touches) rather than only its target: a target
# orders the builds but does not make the tool run again.
#
# Requires the ASM language to be enabled at directory scope (the root
# project() enables it).
function(corvane_embed_assets)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TARGET;DIST" "STAMP_DEPENDS")
  if(NOT ARG_TARGET OR NOT ARG_DIST)
    message(FATAL_ERROR "corvane_embed_assets: TARGET and DIST are required")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_DIST BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
             OUTPUT_VARIABLE dist)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_TARGET})

  add_custom_command(
    OUTPUT ${out_dir}/embedded_assets.S ${out_dir}/embedded_assets.cpp
    COMMAND corvane-embed-assets ${dist} ${out_dir}
    DEPENDS corvane-embed-assets ${ARG_STAMP_DEPENDS}
    COMMENT "Embedding the interface files of ${dist}"
    VERBATIM)

  add_library(${ARG_TARGET} STATIC ${out_dir}/embedded_assets.S ${out_dir}/embedded_assets.cpp)
  target_link_libraries(${ARG_TARGET} PUBLIC corvane_core)
endfunction()
