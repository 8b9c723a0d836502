# Registers a GoogleTest program's tests with CTest in groups, at test time (CTest includes this
# through the program's include file, which zeq_test writes; see zeq_discover_test_groups there).
#
# Each entry runs the tests of one test suite (a parameterised suite with its prefix, as
# "Prefix/Suite") in one process: "Suite.*" when the suite has at most GROUP_SIZE tests, otherwise
# "Suite.1-8", "Suite.9-16", ... in the order the program lists them. A GROUP_SIZE of 1 gives
# each test an entry of its own, named after it. Starting a sanitized test
# program costs a good part of a second of processor time, so one process per test would spend
# most of the unit stage starting programs; groups of a few tests keep long suites spread over the
# processors. Each test keeps its own time bound: an entry's timeout is the program's per-test
# timeout times the number of tests it runs.
#
# An entry whose tests were all skipped is reported skipped; one where some ran passes (its
# output names the skips); any failure fails it. scripts/failed-tests names the failed tests
# within an entry.

# The summary GoogleTest prints when every test it ran was skipped and none failed: nothing
# passed, then only the list of skips up to the end of the output.
set(_zeq_all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")

# Fills <out_suites> with the program's suites in listing order and, for each suite S, the
# variable _zeq_tests_<S> with its tests' full names. DISABLED_ tests are left out: no filter
# runs them.
function(_zeq_parse_test_list listing out_suites)
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "  #.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([^ ]+)$")
      set(test "${CMAKE_MATCH_1}")
      if(suite MATCHES "^DISABLED_|/DISABLED_" OR test MATCHES "^DISABLED_")
        continue()
      endif()
      if(NOT DEFINED _zeq_tests_${suite})
        list(APPEND suites "${suite}")
      endif()
      list(APPEND _zeq_tests_${suite} "${suite}.${test}")
    endif()
  endforeach()
  foreach(suite IN LISTS suites)
    set(_zeq_tests_${suite} "${_zeq_tests_${suite}}" PARENT_SCOPE)
  endforeach()
  set(${out_suites} "${suites}" PARENT_SCOPE)
endfunction()

# Appends to <out> the CTest commands of one entry.
function(_zeq_group_entry out name filter count)
  math(EXPR timeout "${ZEQ_PER_TEST_TIMEOUT} * ${count}")
  string(APPEND ${out}
    "add_test([==[${name}]==] [==[${ZEQ_TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${ZEQ_TEST_WORKING_DIR}]==]"
    " LABELS [==[${ZEQ_TEST_LABELS}]==] TIMEOUT ${timeout} RUN_SERIAL ${ZEQ_TEST_SERIAL}"
    " ENVIRONMENT [==[${ZEQ_TEST_ENVIRONMENT}]==] SKIP_REGULAR_EXPRESSION [==[${_zeq_all_skipped}]==])\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

# Appends to <out> the entries of one suite's tests.
function(_zeq_suite_entries out suite)
  set(tests ${_zeq_tests_${suite}})
  list(LENGTH tests count)
  if(ZEQ_TEST_GROUP_SIZE EQUAL 1)
    foreach(test IN LISTS tests)
      _zeq_group_entry(${out} "${test}" "${test}" 1)
    endforeach()
  elseif(count LESS_EQUAL ZEQ_TEST_GROUP_SIZE)
    _zeq_group_entry(${out} "${suite}.*" "${suite}.*" ${count})
  else()
    math(EXPR last "${count} - 1")
    foreach(first RANGE 0 ${last} ${ZEQ_TEST_GROUP_SIZE})
      list(SUBLIST tests ${first} ${ZEQ_TEST_GROUP_SIZE} group)
      list(LENGTH group size)
      math(EXPR from "${first} + 1")
      math(EXPR to "${first} + ${size}")
      list(JOIN group ":" filter)
      _zeq_group_entry(${out} "${suite}.${from}-${to}" "${filter}" ${size})
    endforeach()
  endif()
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

# Runs ZEQ_TEST_EXECUTABLE --gtest_list_tests; <out_result> gets its exit status, <out_listing>
# what it printed. The listing runs no test, so the sanitized program's leak check at exit is left
# out there: it would scan every global and heap block of a program that each of its entries runs
# again with the check on, and that scan is about half of a sanitized start. Only the listing's own
# environment changes: CTest's, which every test inherits, is as it was afterwards.
function(_zeq_list_tests out_result out_listing)
  set(had_options FALSE)
  if(DEFINED ENV{ASAN_OPTIONS})
    set(had_options TRUE)
    set(options "$ENV{ASAN_OPTIONS}")
    set(ENV{ASAN_OPTIONS} "${options}:detect_leaks=0")
  else()
    set(ENV{ASAN_OPTIONS} "detect_leaks=0")
  endif()
  execute_process(COMMAND "${ZEQ_TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ZEQ_TEST_WORKING_DIR}"
    TIMEOUT ${ZEQ_TEST_LIST_TIMEOUT}
    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(had_options)
    set(ENV{ASAN_OPTIONS} "${options}")
  else()
    unset(ENV{ASAN_OPTIONS})
  endif()
  set(${out_result} "${result}" PARENT_SCOPE)
  set(${out_listing} "${listing}" PARENT_SCOPE)
endfunction()

# Lists ZEQ_TEST_EXECUTABLE's tests and writes the CTest commands of its groups to
# ZEQ_TEST_CTEST_FILE. A program that cannot list its tests gets one entry that lists them, so
# that the run fails and shows why.
function(zeq_write_test_groups)
  _zeq_list_tests(result listing)
  get_filename_component(program "${ZEQ_TEST_EXECUTABLE}" NAME)
  if(NOT result EQUAL 0)
    file(WRITE "${ZEQ_TEST_CTEST_FILE}"
      "add_test([==[${program}.list]==] [==[${ZEQ_TEST_EXECUTABLE}]==] --gtest_list_tests)\n")
    return()
  endif()
  _zeq_parse_test_list("${listing}" suites)
  set(script "")
  foreach(suite IN LISTS suites)
    _zeq_suite_entries(script "${suite}")
  endforeach()
  file(WRITE "${ZEQ_TEST_CTEST_FILE}" "${script}")
endfunction()
