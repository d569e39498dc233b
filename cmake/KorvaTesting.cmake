# Test code (the tests, the korva-ipc harness's own files, the fuzz targets'
# replays) compiles for debugging and for a short compile, not for speed of
# running, since test objects are most of a clean build: it takes -Og (GCC's
# level for code read in a debugger).
# - dev (RelWithDebInfo): -Og with no variable-tracking assignments, keeping
#   full -g; a test object compiles in about half the CPU time of -O2 -g.
# - ci (Release without -g, what `make test` builds): -Og too, which without
#   -g compiles a test object as fast as -O0 or a little faster (less code to
#   emit) and makes smaller objects to link.
# The libraries (the code under test), korva itself and the benchmarks keep
# -O2, so what the tests check and what the benchmarks time is compiled as the
# product is.
# GCC keeps only the last -O option, and target options come after
# CMAKE_CXX_FLAGS_<CONFIG>.
function(korva_test_code_options target)
  target_compile_options(${target} PRIVATE
    $<$<CONFIG:RelWithDebInfo,Release>:-Og>
    $<$<CONFIG:RelWithDebInfo>:-fno-var-tracking-assignments>)
endfunction()

# korva_test(name SOURCES ... LINKS ... [LABEL label] [TOOLKIT] [NO_PCH])
# One GoogleTest binary per subsystem, registered with CTest and labelled with the
# subsystem's name so that `ctest -L name` runs one area.
# TOOLKIT: the tests run the GTK windows, in the test binary or in programs it
# starts (which inherit the environment). In AddressSanitizer builds they get
# the leak checker's suppressions of the toolkit's own process-long blocks
# (cmake/lsan.supp) and full stack unwinding on allocation, without which the
# stacks end at the first library frame and could not be told apart.
# NO_PCH: the tests' flags differ from the shared precompiled header's (GTK's
# -pthread defines _REENTRANT), so they parse the headers themselves; GCC
# would only warn (-Winvalid-pch) and read them as text.
function(korva_test name)
  cmake_parse_arguments(ARG "TOOLKIT;NO_PCH" "LABEL" "SOURCES;LINKS" ${ARGN})
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LINKS} korva_test_support GTest::gtest GTest::gmock
                        Threads::Threads)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS OR ARG_NO_PCH)
    target_compile_options(${name}_tests PRIVATE -include base/tests/support/from_test_binary.h)
  else()
    target_precompile_headers(${name}_tests REUSE_FROM korva_test_support)
  endif()
  korva_warnings(${name}_tests)
  korva_test_code_options(${name}_tests)
  set_property(GLOBAL APPEND PROPERTY KORVA_TEST_TARGETS ${name}_tests)
  include(GoogleTest)
  # A parameterized case is named by its suite's name generator alone
  # (Starts/Suite.Test/FreshFolder): the printed value CMake would append
  # ("# GetParam() = 16-byte object <E1-35 ...>", with addresses that change
  # from build to build) cannot be given to ctest -R.
  gtest_discover_tests(${name}_tests
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    EXTRA_ARGS --gtest_brief=1)
  # The discovered tests get their environment from korva_test_environment(),
  # which finds their names in ctest's variable <target>_TESTS.
  set(environment)
  if(ARG_TOOLKIT AND CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    list(APPEND environment
         "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:fast_unwind_on_malloc=0")
  endif()
  set_property(DIRECTORY APPEND PROPERTY KORVA_DISCOVERED_TESTS "${name}_tests_TESTS")
  set_property(DIRECTORY PROPERTY KORVA_DISCOVERED_ENVIRONMENT_${name}_tests "${environment}")
endfunction()

# Every test of the build runs with a home folder of its own,
# <build>/test-home (HOME and the XDG data, configuration, cache and state
# folders in it), never the person's: the tests write settings, keys, web
# engine data and logs where the desktop's conventions put them. The test
# services stay reachable: the display and the accessibility bus by fixed
# names, the sound server through the link scripts/ci-services makes
# (its client would otherwise look for the daemon in the home folder).
#
# ctest has no environment for all tests, and CMake 3.25 sets test
# properties only in the folder that added the test, so this writes files
# that ctest reads: for each folder with tests korva_test discovered, one
# read after gtest_discover_tests's own (where their names are known); and
# for the tests add_test made anywhere, one in the folder of the call, which
# must be the last folder added (cmake/test-environment): ctest reads a
# folder's files before its tests, but after every earlier folder's tests.
# Called once, from cmake/test-environment.
function(korva_test_environment)
  if(NOT KORVA_BUILD_TESTS AND NOT KORVA_FUZZ)
    return()
  endif()
  set(home ${CMAKE_BINARY_DIR}/test-home)
  set(environment HOME=${home} XDG_CONFIG_HOME=${home}/.config XDG_DATA_HOME=${home}/.local/share
                  XDG_CACHE_HOME=${home}/.cache XDG_STATE_HOME=${home}/.local/state
                  PULSE_SERVER=unix:/tmp/korva-services/pulse-native)
  # Under AddressSanitizer every test, and every program a test starts (the
  # test windows, korva, korva-ipc), reads the leak checker's suppressions of
  # the toolkit's own blocks (cmake/lsan.supp). The toolkit tests' own
  # options (korva_test TOOLKIT) come later and take their place.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
    list(APPEND environment "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp")
  endif()
  # Under a sanitizer the test binaries send the reports of the programs
  # their tests start to folders in here (src/base/tests/support/
  # sanitizer_children.h); a folder is kept when a report was found in it.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*(address|thread)")
    list(APPEND environment "KORVA_SANITIZER_REPORTS=${CMAKE_BINARY_DIR}/sanitizer-reports")
  endif()
  list(JOIN environment ";" joined)
  file(MAKE_DIRECTORY ${home}/.config ${home}/.local/share ${home}/.cache ${home}/.local/state)
  set(plain "# Made by korva_test_environment() (cmake/KorvaTesting.cmake): the tests add_test made.\n")
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(tests DIRECTORY ${folder} PROPERTY TESTS)
    foreach(test IN LISTS tests)
      string(APPEND plain "set_tests_properties([==[${test}]==] PROPERTIES ENVIRONMENT [==[${joined}]==])\n")
    endforeach()
    get_property(discovered DIRECTORY ${folder} PROPERTY KORVA_DISCOVERED_TESTS)
    if(NOT discovered)
      continue()
    endif()
    set(content "# Made by korva_test_environment() (cmake/KorvaTesting.cmake): the tests korva_test discovered.\n")
    foreach(list_name IN LISTS discovered)
      string(REGEX REPLACE "_TESTS$" "" target ${list_name})
      get_property(own DIRECTORY ${folder} PROPERTY KORVA_DISCOVERED_ENVIRONMENT_${target})
      set(all ${environment} ${own})
      list(JOIN all ";" all_joined)
      string(APPEND content "if(${list_name})\n  set_tests_properties(\${${list_name}} PROPERTIES ENVIRONMENT [==[${all_joined}]==])\nendif()\n")
    endforeach()
    get_property(binary DIRECTORY ${folder} PROPERTY BINARY_DIR)
    file(CONFIGURE OUTPUT ${binary}/korva_test_environment.cmake CONTENT "${content}" @ONLY)
    set_property(DIRECTORY ${folder} APPEND PROPERTY TEST_INCLUDE_FILES ${binary}/korva_test_environment.cmake)
  endwhile()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/korva_test_environment.cmake CONTENT "${plain}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/korva_test_environment.cmake)
endfunction()

# korva_benchmark(name SOURCES ... LINKS ...): a Google Benchmark program; not run by ctest.
function(korva_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  if(NOT KORVA_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${name}_bench ${ARG_SOURCES})
  target_link_libraries(${name}_bench PRIVATE ${ARG_LINKS} benchmark::benchmark Threads::Threads)
  target_include_directories(${name}_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
  korva_warnings(${name}_bench)
endfunction()

set(KORVA_TEST_SUPPORT_DIR ${CMAKE_CURRENT_LIST_DIR}/../src/base/tests/support)
cmake_path(NORMAL_PATH KORVA_TEST_SUPPORT_DIR)

# What every test binary links: its main (GoogleTest's, with the programs the
# tests start checked under a sanitizer: sanitizer_children.h),
# korva::test_paths::from_test_binary() and the precompiled header all test
# binaries share (GoogleTest, GoogleMock, the JSON library, fmt), built once.
# Called once, after GoogleTest is found.
#
# A precompiled header is only used with the flags it was made with, so this
# library compiles as the test executables do (-fPIE, not -fPIC) and passes the
# libraries whose definitions reach the header (FMT_SHARED, GTEST_HAS_PTHREAD)
# on to every test. GCC warns (-Winvalid-pch) when it cannot use the header.
function(korva_test_support)
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  add_library(korva_test_support OBJECT ${KORVA_TEST_SUPPORT_DIR}/from_test_binary.cpp
              ${KORVA_TEST_SUPPORT_DIR}/sanitizer_children.cpp ${KORVA_TEST_SUPPORT_DIR}/test_main.cpp)
  set_target_properties(korva_test_support PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(korva_test_support PRIVATE -fPIE)
  target_link_libraries(korva_test_support PUBLIC GTest::gtest GTest::gmock fmt::fmt
                        nlohmann_json::nlohmann_json)
  # Named through the include path, not by its absolute path: the generated
  # header must read the same in every clone to come from the compiler cache.
  target_include_directories(korva_test_support PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_precompile_headers(korva_test_support PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
    <base/tests/support/from_test_binary.h>)
  korva_warnings(korva_test_support)
  # The header is made with the options of the tests that use it.
  korva_test_code_options(korva_test_support)
endfunction()

# Turns the paths that test binaries get as compile definitions into paths
# relative to the test binary, found at run time (see from_test_binary.h): a
# definition NAME="<absolute path>" or NAME="$<TARGET_FILE:...>" becomes
# NAME=korva::test_paths::from_test_binary("<relative path>"). Then the
# compile commands of a test are the same in every clone and its objects come
# from the shared compiler cache. Use such names as C strings, never by
# string-literal concatenation. Called once, after every folder is added.
function(korva_relocate_test_paths)
  get_property(targets GLOBAL PROPERTY KORVA_TEST_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(NOT definitions)
      continue()
    endif()
    set(relocated)
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(/[^\"]*|\\$<TARGET_FILE:[^\"]*>)\"$")
        set(name ${CMAKE_MATCH_1})
        set(path ${CMAKE_MATCH_2})
        # Only paths into the clone: a program of the system (/usr/bin/cmake)
        # keeps its absolute path, which is the same in every clone.
        set(in_clone ON)
        if(path MATCHES "^/")
          cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
          cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
          if(NOT in_source AND NOT in_build)
            set(in_clone OFF)
          endif()
        endif()
        if(in_clone)
          set(relative "$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
          set(definition "${name}=korva::test_paths::from_test_binary(\"${relative}\")")
        endif()
      endif()
      list(APPEND relocated "${definition}")
    endforeach()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${relocated}")
  endforeach()
endfunction()
