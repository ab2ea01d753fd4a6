# Run after a test program is built: lists its tests and writes CTEST_FILE, which
# adds one CTest test per GoogleTest suite (all cases of the suite in one process).
# A suite passes when none of its cases fails, and is reported skipped when every
# case that ran skipped (the test programs' main ends with 77 then).
#
#   cmake -D TEST_EXECUTABLE=<program> -D TEST_WORKING_DIR=<dir> -D CTEST_FILE=<file>
#         -D TEST_TIMEOUT=<s> -D TEST_SERIAL=<TRUE|FALSE>
#         [-D LONG_FILTER=<gtest filter of whole suites> -D LONG_TIMEOUT=<s>]
#         [-D CASE_FILTER=<gtest filter of whole suites>] -P VelmoraSuiteTests.cmake
#
# The suites CASE_FILTER names run one CTest test per case instead, each case in a
# process of its own: their cases each need a program fresh from its start.
#
# A suite's bound is its folder's bound per case, up to three times that: a hang
# still ends the suite, and a suite of slow cases on a busy machine has room.
cmake_minimum_required(VERSION 3.20)

# Appends to `script` the test `name`, which runs the cases `filter` selects.
# At four fifths of its bound a test that still runs writes its threads' stacks
# (the test main's hang watch), so that a test CTest then kills has said where it
# waits.
macro(add_one name filter timeout)
  math(EXPR stacks_after "${timeout} * 4 / 5")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout} RUN_SERIAL ${TEST_SERIAL} SKIP_RETURN_CODE 77${labels}"
    " ENVIRONMENT VELMORA_TEST_STACKS_AFTER=${stacks_after})\n")
endmacro()

# Appends to `script` one test per suite that `filter` selects, or with `each_case`
# one test per case.
function(add_suites filter per_case labels each_case)
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${filter}"
                  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}")
  endif()
  # The listing names each suite on a line of its own ("Suite." or
  # "Prefix/Suite.  # TypeParam = ..."), its cases indented below it.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} 0)
    elseif(line MATCHES "^  ([^ ]+)" AND DEFINED suite)
      math(EXPR cases_${suite} "${cases_${suite}} + 1")
      list(APPEND names_${suite} "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  foreach(suite IN LISTS suites)
    if(each_case)
      foreach(name IN LISTS names_${suite})
        add_one("${name}" "${name}" ${per_case})
      endforeach()
    else()
      set(cases ${cases_${suite}})
      if(cases GREATER 3)
        set(cases 3)
      elseif(cases LESS 1)
        set(cases 1)
      endif()
      math(EXPR timeout "${per_case} * ${cases}")
      add_one("${suite}" "${suite}.*" ${timeout})
    endif()
  endforeach()
  set(script "${script}" PARENT_SCOPE)
endfunction()

set(script "")
set(apart "")
foreach(filter IN ITEMS "${LONG_FILTER}" "${CASE_FILTER}")
  if(filter)
    string(APPEND apart ":${filter}")
  endif()
endforeach()
if(apart)
  string(SUBSTRING "${apart}" 1 -1 apart)
  add_suites("-${apart}" ${TEST_TIMEOUT} "" FALSE)
else()
  add_suites("*" ${TEST_TIMEOUT} "" FALSE)
endif()
if(CASE_FILTER)
  add_suites("${CASE_FILTER}" ${TEST_TIMEOUT} "" TRUE)
endif()
if(LONG_FILTER)
  add_suites("${LONG_FILTER}" ${LONG_TIMEOUT} " LABELS long" FALSE)
endif()
# Written whole, then moved over the old file: CTest never reads half a list.
file(WRITE "${CTEST_FILE}.new" "${script}")
file(RENAME "${CTEST_FILE}.new" "${CTEST_FILE}")
