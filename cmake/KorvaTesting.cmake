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
  target_link_libraries(${name}_tests PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/src)
  korva_warnings(${name}_tests)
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
