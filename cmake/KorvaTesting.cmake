# korva_test(name SOURCES ... LINKS ... [LABEL label])
# One GoogleTest binary per subsystem, registered with CTest and labelled with the
# subsystem's name so that `ctest -L name` runs one area.
function(korva_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LINKS" ${ARGN})
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE ${ARG_LINKS} korva_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main Threads::Threads)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name}_tests PRIVATE -include ${KORVA_TEST_SUPPORT_DIR}/from_test_binary.h)
  korva_warnings(${name}_tests)
  set_property(GLOBAL APPEND PROPERTY KORVA_TEST_TARGETS ${name}_tests)
  include(GoogleTest)
  gtest_discover_tests(${name}_tests
    PROPERTIES LABELS ${ARG_LABEL}
    DISCOVERY_TIMEOUT 60
    EXTRA_ARGS --gtest_brief=1)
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

# What every test binary links: korva::test_paths::from_test_binary(). Called
# once, after GoogleTest is found.
function(korva_test_support)
  if(NOT KORVA_BUILD_TESTS)
    return()
  endif()
  add_library(korva_test_support OBJECT ${KORVA_TEST_SUPPORT_DIR}/from_test_binary.cpp)
  korva_warnings(korva_test_support)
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
        set(relative "$<PATH:RELATIVE_PATH,${CMAKE_MATCH_2},$<TARGET_FILE_DIR:${target}>>")
        set(definition "${CMAKE_MATCH_1}=korva::test_paths::from_test_binary(\"${relative}\")")
      endif()
      list(APPEND relocated "${definition}")
    endforeach()
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${relocated}")
  endforeach()
endfunction()
