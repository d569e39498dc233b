# Links with lld when gcc can use it: a large test executable with its debug
# information links in about a third of the CPU time and a fifth of the wall
# time of the default linker (bfd), and links are never served from the
# compiler cache, so they are much of a build that only recompiles a little.
# scripts/install-deps installs it. Only for gcc: the clang builds (the fuzz
# preset) keep their own linker choice.
#
# -DKORVA_LLD=OFF links with the default linker.
option(KORVA_LLD "Link with lld when the compiler can use it" ON)

function(korva_setup_linker)
  if(NOT KORVA_LLD OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KORVA_HAVE_LLD)
  if(NOT KORVA_HAVE_LLD)
    message(STATUS "lld not found: linking with the default linker (scripts/install-deps installs it)")
    return()
  endif()
  add_link_options(-fuse-ld=lld)
endfunction()

korva_setup_linker()
