# Embedding of data files into the executable.
#
# korva_embed(<target> FILE <path> FUNCTION <qualified name>)
#   Generates, at build time, a C++ source that holds the bytes of <path> and
#   defines `std::string_view <qualified name>()` returning them (followed by a
#   NUL byte that is not part of the view), and adds it to <target>. The source
#   is regenerated whenever the data file changes. Declare the function in a
#   header of the target's own.
#
#   korva_embed(korva_catalog FILE catalog.json FUNCTION korva::catalog::catalog_text)

set(KORVA_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(korva_embed target)
  cmake_parse_arguments(ARG "" "FILE;FUNCTION" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_FUNCTION)
    message(FATAL_ERROR "korva_embed: FILE and FUNCTION are required")
  endif()
  get_filename_component(input ${ARG_FILE} ABSOLUTE)
  get_filename_component(stem ${input} NAME)
  string(MAKE_C_IDENTIFIER "${stem}" ident)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ident}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DKORVA_EMBED_INPUT=${input} -DKORVA_EMBED_OUTPUT=${output}
            -DKORVA_EMBED_FUNCTION=${ARG_FUNCTION} -P ${KORVA_EMBED_SCRIPT}
    DEPENDS ${input} ${KORVA_EMBED_SCRIPT}
    COMMENT "Embedding ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()

# Script mode: write the source.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED KORVA_EMBED_INPUT)
  file(READ ${KORVA_EMBED_INPUT} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Two hex digits per byte -> "0xNN," with a line break every 16 bytes.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  string(REGEX MATCH "^(.*)::([^:]+)$" _ "${KORVA_EMBED_FUNCTION}")
  set(ns ${CMAKE_MATCH_1})
  set(fn ${CMAKE_MATCH_2})
  if(NOT fn)
    set(fn ${KORVA_EMBED_FUNCTION})
  endif()
  # The file name only: an absolute path would differ between clones and keep
  # the source out of the shared compiler cache.
  get_filename_component(input_name ${KORVA_EMBED_INPUT} NAME)
  set(body "// Generated from ${input_name}; do not edit.\n")
  string(APPEND body "#include <cstddef>\n#include <string_view>\n\n")
  if(ns)
    string(APPEND body "namespace ${ns} {\n\n")
  endif()
  string(APPEND body "namespace {\nalignas(16) const unsigned char kBytes[${size} + 1] = {\n${bytes}\n0x00};\n}  // namespace\n\n")
  string(APPEND body "std::string_view ${fn}() {\n  return {reinterpret_cast<const char*>(kBytes), ${size}};\n}\n")
  if(ns)
    string(APPEND body "\n}  // namespace ${ns}\n")
  endif()
  file(WRITE ${KORVA_EMBED_OUTPUT}.tmp "${body}")
  file(COPY_FILE ${KORVA_EMBED_OUTPUT}.tmp ${KORVA_EMBED_OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${KORVA_EMBED_OUTPUT}.tmp)
endif()

# Makes the build's resources folder (generated models, the theme sounds and
# other resource files) appear beside an executable, where an installed copy
# keeps them.
function(korva_resources_beside target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${CMAKE_BINARY_DIR}/resources $<TARGET_FILE_DIR:${target}>/resources
    VERBATIM)
  foreach(generated standin_models theme_sounds tray_icons)
    if(TARGET ${generated})
      add_dependencies(${target} ${generated})
    endif()
  endforeach()
endfunction()
