# cmake -P cmake/tests/test_groups_listing.cmake WORK_DIR
# The test listing runs its program without the leak check and leaves CTest's own environment,
# which every test inherits, as it found it: unset, or set to the caller's options.
include(${CMAKE_CURRENT_LIST_DIR}/../ZeqTestGroups.cmake)

set(work "${CMAKE_ARGV3}")
file(MAKE_DIRECTORY "${work}")
set(ZEQ_TEST_EXECUTABLE "${work}/print-asan-options")
file(WRITE "${ZEQ_TEST_EXECUTABLE}" "#!/bin/sh\necho \"[\${ASAN_OPTIONS-unset}]\"\n")
file(CHMOD "${ZEQ_TEST_EXECUTABLE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ZEQ_TEST_WORKING_DIR "${work}")
set(ZEQ_TEST_LIST_TIMEOUT 30)

# Each case: the caller's ASAN_OPTIONS ("unset" for none) | what the listing must see.
set(cases
  "unset|[detect_leaks=0]"
  "abort_on_error=1|[abort_on_error=1:detect_leaks=0]")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 caller)
  list(GET case 1 expected)
  if(caller STREQUAL "unset")
    unset(ENV{ASAN_OPTIONS})
  else()
    set(ENV{ASAN_OPTIONS} "${caller}")
  endif()
  _zeq_list_tests(result listing)
  string(STRIP "${listing}" listing)
  if(NOT result EQUAL 0 OR NOT listing STREQUAL expected)
    message(FATAL_ERROR "caller ${caller}: the listing saw ${listing} (status ${result}), not ${expected}")
  endif()
  set(after "unset")
  if(DEFINED ENV{ASAN_OPTIONS})
    set(after "$ENV{ASAN_OPTIONS}")
  endif()
  if(NOT after STREQUAL caller)
    message(FATAL_ERROR "caller ${caller}: after the listing CTest's ASAN_OPTIONS is ${after}")
  endif()
endforeach()
