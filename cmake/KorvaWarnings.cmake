# Warnings for every korva target. Call korva_warnings(target) after creating it.
# (The ci preset makes every warning an error: CMAKE_COMPILE_WARNING_AS_ERROR.)
function(korva_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wcast-align
    -Wunused $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual> -Wnull-dereference -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# A korva library: korva_library(name SOURCES ... LINKS ... [NO_PCH]). Headers are included
# as "name/header.h" from src/.
function(korva_library name)
  cmake_parse_arguments(ARG "NO_PCH" "" "SOURCES;LINKS;PUBLIC_LINKS" ${ARGN})
  add_library(korva_${name} STATIC ${ARG_SOURCES})
  add_library(korva::${name} ALIAS korva_${name})
  target_include_directories(korva_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korva_${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  korva_warnings(korva_${name})
  if(KORVA_LIBRARY_PCH AND NOT ARG_NO_PCH)
    target_precompile_headers(korva_${name} REUSE_FROM korva_library_pch)
  endif()
endfunction()

# The libraries' shared precompiled header (KORVA_LIBRARY_PCH, which the ci
# preset turns on): the JSON library, fmt and the standard headers most library
# files include. Without -g the heavy library files spend about half their
# compile parsing these; with -g the header's size makes every use slower than
# parsing, so the dev preset keeps none (and its compile lines stay as they
# were, keeping its cache hits).
#
# GCC uses a precompiled header only with the flags it was made with: this
# target compiles as a library does (-fPIC, the warnings) with what every
# library gets from korva::base (fmt's and the thread library's flags). A
# library whose own flags reach the header (GTK's -D_REENTRANT) passes NO_PCH
# to korva_library and parses the headers itself, since GCC would only warn
# (-Winvalid-pch) and read them as text. Called once, before the libraries.
option(KORVA_LIBRARY_PCH "Libraries reuse one precompiled header (the ci preset)" OFF)

function(korva_library_pch)
  if(NOT KORVA_LIBRARY_PCH)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/korva_library_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Made by cmake/KorvaWarnings.cmake: the unit the libraries' precompiled header is built in.\n")
  add_library(korva_library_pch OBJECT ${source})
  target_link_libraries(korva_library_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json Threads::Threads)
  target_precompile_headers(korva_library_pch PRIVATE
    <nlohmann/json.hpp> <fmt/format.h>
    <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <unordered_map> <utility> <vector>)
  korva_warnings(korva_library_pch)
endfunction()
