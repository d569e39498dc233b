# Warnings for every korva target. Call korva_warnings(target) after creating it.
function(korva_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endfunction()

# A korva library: korva_library(name SOURCES ... LINKS ...). Headers are included
# as "name/header.h" from src/.
function(korva_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;PUBLIC_LINKS" ${ARGN})
  add_library(korva_${name} STATIC ${ARG_SOURCES})
  add_library(korva::${name} ALIAS korva_${name})
  target_include_directories(korva_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korva_${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_LINKS})
  korva_warnings(korva_${name})
endfunction()
