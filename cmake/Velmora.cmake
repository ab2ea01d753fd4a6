# Shared build rules: warnings, sanitizers and the one-library-per-subsystem shape.

# Warnings are errors only in the test command's builds (VELMORA_WERROR): a user's
# build of any build type must not fail on a compiler's false positive.
set(VELMORA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

# A compiler cache, when one is installed, lets a rebuild (or a fresh clone on the
# same machine) reuse earlier compiles.
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORA_CCACHE})
endif()

if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORA_TSAN)
  # The socket library's completion handlers use standalone fences, which the
  # compiler warns that ThreadSanitizer does not model; the warning is not ours.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()
if(VELMORA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# velmora_subsystem(<name> [ONE_TEST_PROCESS] [SERIAL_TESTS] [TEST_TIMEOUT <s>]
#                   [LONG_TESTS <gtest filter> [LONG_TIMEOUT <s>]]
#                   [CASE_PROCESSES <gtest filter>] [DEPS <targets>...])
# Builds <name>/*.cpp into the library velmora_<name> and, when tests are on,
# <name>/tests/*.cpp into one test program, so that a subsystem links once.
# Each GoogleTest suite of the program runs as one CTest test named after the
# suite: under the sanitizers a process's start and its leak check at exit cost
# more than most cases, and a suite's cases share what its fixture sets up once.
# CASE_PROCESSES names (as a GoogleTest filter of whole suites) the suites whose
# cases each need a program fresh from its start: each case is a CTest test of its
# own.
# ONE_TEST_PROCESS runs the whole program as one CTest test instead, for tests that
# share an expensive fixture set up once per process (a database server).
# SERIAL_TESTS runs each of its tests with no other test beside it, for tests that
# drive whole programs on a display and measure what a user would see.
# TEST_TIMEOUT (default 300 s) bounds each case (a suite gets up to three cases'
# worth), for folders whose tests wait out a network's own minutes (a channel's
# first quality report, a database pass).
# LONG_TESTS names (as a GoogleTest filter of whole suites) the tests that mostly
# wait out such minutes: they carry the CTest label "long", so that a run can start
# them beside the others instead of letting them hold its slots (scripts/test
# does), and are bounded by LONG_TIMEOUT (default: TEST_TIMEOUT).
function(velmora_subsystem name)
  cmake_parse_arguments(ARG "ONE_TEST_PROCESS;SERIAL_TESTS" "TEST_TIMEOUT;LONG_TESTS;LONG_TIMEOUT;CASE_PROCESSES" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT ARG_TEST_TIMEOUT)
    set(ARG_TEST_TIMEOUT 300)
  endif()
  if(NOT ARG_LONG_TIMEOUT)
    set(ARG_LONG_TIMEOUT ${ARG_TEST_TIMEOUT})
  endif()
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT sources)
    # A subsystem whose first code has not arrived yet: keep the target so that
    # everything depending on it already links the right way.
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(velmora_${name} STATIC ${sources})
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(velmora_${name} PRIVATE ${VELMORA_WARNINGS})
  target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS})
  if(VELMORA_UNITY_LIBS)
    set_target_properties(velmora_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(VELMORA_TESTS AND tests)
    add_executable(${name}_tests ${tests})
    target_compile_options(${name}_tests PRIVATE ${VELMORA_WARNINGS})
    target_compile_definitions(${name}_tests PRIVATE
      VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
    target_sources(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/cmake/TestMain.cpp)
    target_link_libraries(${name}_tests PRIVATE velmora_${name} ${ARG_TEST_DEPS} GTest::gtest)
    set(serial FALSE)
    if(ARG_SERIAL_TESTS)
      set(serial TRUE)
    endif()
    if(ARG_ONE_TEST_PROCESS)
      add_test(NAME ${name}_tests COMMAND ${name}_tests)
      set_tests_properties(${name}_tests PROPERTIES TIMEOUT ${ARG_TEST_TIMEOUT} SKIP_RETURN_CODE 77)
    else()
      set(suite_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_suites.cmake)
      # A change of the listing script links the program again, which lists anew.
      set_property(TARGET ${name}_tests APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/VelmoraSuiteTests.cmake)
      add_custom_command(TARGET ${name}_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}_tests>
          -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D CTEST_FILE=${suite_file}
          -D TEST_TIMEOUT=${ARG_TEST_TIMEOUT} -D TEST_SERIAL=${serial}
          "-D LONG_FILTER=${ARG_LONG_TESTS}" -D LONG_TIMEOUT=${ARG_LONG_TIMEOUT}
          "-D CASE_FILTER=${ARG_CASE_PROCESSES}"
          -P ${PROJECT_SOURCE_DIR}/cmake/VelmoraSuiteTests.cmake
        BYPRODUCTS ${suite_file}
        VERBATIM)
      # Before the first build there is nothing to list: a test says so.
      set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_include.cmake)
      file(WRITE ${include_file}
        "if(EXISTS [==[${suite_file}]==])\n"
        "  include([==[${suite_file}]==])\n"
        "else()\n"
        "  add_test(${name}_tests_NOT_BUILT ${name}_tests_NOT_BUILT)\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    endif()
  endif()
endfunction()
