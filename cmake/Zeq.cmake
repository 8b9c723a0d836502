# Project-wide build conventions: warnings, sanitizers, tests, fuzzers, benchmarks.

# Programs and libraries link through lld where it is installed (scripts/install-deps installs it):
# it takes about half the processor time of the GNU linker, and the test build links some three
# hundred sanitized programs. -DZEQ_LLD=OFF links through the compiler's default linker.
find_program(ZEQ_LLD ld.lld)
if(ZEQ_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(ZEQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The runtime of older compilers leaves its own locks unguarded across fork: every program
  # carries the functions platform/base/fork_guard.cpp takes them with.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
    add_library(zeq_fork_sanitizer OBJECT ${PROJECT_SOURCE_DIR}/platform/base/fork_sanitizer.cpp)
    link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:zeq_fork_sanitizer>)
  endif()
endif()
if(ZEQ_FUZZ OR ZEQ_WITH_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZEQ_FUZZ and ZEQ_WITH_FUZZERS need clang (configure with CXX=clang++)")
  endif()
  add_custom_target(zeq_fuzzers)
endif()
# Coverage feedback for every library a harness links: everything in the build of the harnesses
# alone, the libraries only where the harnesses are built beside the tests.
if(ZEQ_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# A build of the programs alone (ZEQ_TESTS=OFF) keeps the test targets out of its default target
# and registers no test, fuzzer or benchmark; the build of the harnesses alone has no tests either.
set(ZEQ_BUILD_TESTS ${ZEQ_TESTS})
if(ZEQ_FUZZ)
  set(ZEQ_BUILD_TESTS OFF)
endif()

# Adds each listed folder that has a CMakeLists.txt.
function(zeq_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# Warnings for the project's own code; third-party code never goes through here.
function(zeq_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12's bounds warnings misfire on inlined std::vector growth at -O2 (the optimised demo
  # build), and at -O3 its restrict, use-after-free and overread warnings misfire on inlined
  # std::string and std::vector code in the tests (the Release build); they stay warnings there
  # instead of failing the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds -Wno-error=stringop-overflow
                               -Wno-error=restrict -Wno-error=use-after-free
                               -Wno-error=stringop-overread>)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
endfunction()

# zeq_library(name STATIC|SHARED SOURCES ... LIBS ...)
function(zeq_library name kind)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} ${kind} ${A_SOURCES})
  zeq_target_defaults(${name})
  zeq_unity(${name})
  if(ZEQ_WITH_FUZZERS)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# zeq_objects(name SOURCES ... LIBS ...)
# Sources that several test programs, fuzzers or benchmarks list, compiled once as the libraries
# are (with the fuzzers' coverage where they are built): an object library whose objects each of
# them lists among its sources, $<TARGET_OBJECTS:name>. Built only for the programs that list it.
function(zeq_objects name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  zeq_library(${name} OBJECT SOURCES ${A_SOURCES} LIBS ${A_LIBS})
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
endfunction()

# zeq_test_pch(target)
# With ZEQ_PCH, GoogleTest and GoogleMock come precompiled to a target compiled as the test programs
# are. Under clang every test target shares one precompiled header, made once by zeq_test_pch:
# clang takes a precompiled header whose macros a target's own definitions only add to, and the
# test targets differ in nothing else (position-independent executables, the same sanitizers and
# warnings). Other compilers precompile them per target.
function(zeq_test_pch target)
  if(NOT ZEQ_PCH)
    return()
  endif()
  set(headers "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
              "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  if(NOT TARGET zeq_test_pch)
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/zeq_test_pch.cpp CONTENT "")
    add_library(zeq_test_pch OBJECT EXCLUDE_FROM_ALL ${PROJECT_BINARY_DIR}/zeq_test_pch.cpp)
    zeq_test_objects(zeq_test_pch)
    target_link_libraries(zeq_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_precompile_headers(zeq_test_pch PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM zeq_test_pch)
endfunction()

# Objects of a library that only test programs link are compiled as theirs are: for executables.
function(zeq_test_objects target)
  zeq_target_defaults(${target})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE -fPIE)
endfunction()

# zeq_test_support(name SOURCES ... LIBS ...)
# Fixtures, fakes and scripted peers that several test programs share, compiled once: an object
# library compiled as the test programs are, which each of them lists among its LIBS.
function(zeq_test_support name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(ZEQ_FUZZ)
    return()
  endif()
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${A_SOURCES})
  zeq_test_objects(${name})
  target_link_libraries(${name} PUBLIC ${A_LIBS} GTest::gmock GTest::gtest Threads::Threads)
  zeq_test_pch(${name})
endfunction()

# zeq_unity(target)
# With ZEQ_UNITY, the sources of every library and test program are compiled ZEQ_UNITY_BATCH at a
# time, each batch one translation unit: the headers, the templates they instantiate and the inline
# functions they emit are then compiled once per batch instead of once per source. The sources of a
# batch share one scope, so their file-local names must differ; a source that cannot (its macros or
# using directives would change what the next one means) is left out with
# SKIP_UNITY_BUILD_INCLUSION. A batch is one member of a static archive: a source whose functions
# some programs define themselves in its place stays out of the batches too. GCC takes a source
# that a batch includes for a header and warns of its classes that hold file-local types
# (-Wsubobject-linkage), which only a header's classes would do wrong: batched, that warning is off.
function(zeq_unity target)
  if(ZEQ_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ZEQ_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# How many tests of one suite a CTest entry runs in one process. 8 takes the processes of the unit
# stage from about 3,900 to about 1,000 (see README).
set(ZEQ_TEST_GROUP_SIZE 8 CACHE STRING "How many tests of one suite a CTest entry runs in one process")

# zeq_test(name SOURCES ... LIBS ... [LABEL unit|integration|e2e] [TIMEOUT s] [SERIAL]
#          [PROCESS_PER_TEST])
# One GoogleTest executable; at test time its tests become CTest entries of up to
# ZEQ_TEST_GROUP_SIZE tests of one suite each, run in one process (cmake/ZeqTestGroups.cmake).
# TIMEOUT bounds each test, SERIAL runs its entries alone, for streams whose lower layers lose
# data when the machine is loaded. PROCESS_PER_TEST makes each test an entry of its own: for tests
# that each need a process of their own (a process that loaded the stack's drivers stands for one
# machine), and for tests of a minute or more, which run side by side only as entries of their
# own. With ZEQ_PCH, GoogleTest and GoogleMock come precompiled.
function(zeq_test name)
  cmake_parse_arguments(A "SERIAL;PROCESS_PER_TEST" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ZEQ_FUZZ)
    return()
  endif()
  if(NOT A_LABEL)
    set(A_LABEL unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  if(ZEQ_TESTS)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  endif()
  zeq_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  zeq_test_pch(${name})
  zeq_unity(${name})
  if(NOT ZEQ_TESTS)
    return()
  endif()
  set(group_size ${ZEQ_TEST_GROUP_SIZE})
  if(A_PROCESS_PER_TEST)
    set(group_size 1)
  endif()
  zeq_discover_test_groups(${name} ${A_LABEL} ${A_TIMEOUT} ${A_SERIAL} ${group_size})
endfunction()

# zeq_discover_test_groups(target label per_test_timeout serial group_size)
# Writes the file CTest includes to register the target's test groups: it lists the program's
# tests before the run (never at build time) when the program or the grouping changed since the
# last listing.
function(zeq_discover_test_groups target label timeout serial group_size)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(groups ${base}_groups.cmake)
  set(script ${PROJECT_SOURCE_DIR}/cmake/ZeqTestGroups.cmake)
  set(environment "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;ZEQ_SCREEN=headless")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${groups}]==] OR\n"
    "     NOT [==[${groups}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${groups}]==] IS_NEWER_THAN [==[${script}]==] OR\n"
    "     NOT [==[${groups}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    set(ZEQ_TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(ZEQ_TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(ZEQ_TEST_CTEST_FILE [==[${groups}]==])\n"
    "    set(ZEQ_TEST_GROUP_SIZE ${group_size})\n"
    "    set(ZEQ_TEST_LIST_TIMEOUT 120)\n"
    "    set(ZEQ_PER_TEST_TIMEOUT ${timeout})\n"
    "    set(ZEQ_TEST_LABELS [==[${label}]==])\n"
    "    set(ZEQ_TEST_SERIAL ${serial})\n"
    "    set(ZEQ_TEST_ENVIRONMENT [==[${environment}]==])\n"
    "    include([==[${script}]==])\n"
    "    zeq_write_test_groups()\n"
    "  endif()\n"
    "  include([==[${groups}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# zeq_usage_test(program)
# The program's --help and a wrong option answered as every program must (scripts/check-usage).
function(zeq_usage_test program)
  if(NOT ZEQ_BUILD_TESTS)
    return()
  endif()
  add_test(NAME usage.${program} COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-usage $<TARGET_FILE:${program}>)
  set_tests_properties(usage.${program} PROPERTIES LABELS unit TIMEOUT 60)
endfunction()

# zeq_fuzzer(name SOURCES ... LIBS ... [CORPUS dir])
# A libFuzzer harness for a parser of outside input. Built only by clang, in the build of the
# harnesses alone (ZEQ_FUZZ=ON) or beside the tests (ZEQ_WITH_FUZZERS=ON); ctest runs it over a
# scratch copy of its seed corpus and then for ZEQ_FUZZ_SECONDS.
function(zeq_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT ZEQ_FUZZ AND NOT (ZEQ_WITH_FUZZERS AND ZEQ_BUILD_TESTS))
    return()
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  zeq_target_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  add_dependencies(zeq_fuzzers ${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(seed "")
  if(A_CORPUS)
    set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/run-fuzzer $<TARGET_FILE:${name}> ${work} ${ZEQ_FUZZ_SECONDS} ${seed})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# zeq_benchmark(name SOURCES ... LIBS ...)
function(zeq_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  zeq_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark_main)
endfunction()

# zeq_resources(target folder [NAME module])
# A module's resources: `folder` (absolute, or beside the calling CMakeLists.txt) becomes
# <module>.res beside the target's binary, the module being the target's name unless given; it is
# made anew whenever a file in it changes.
function(zeq_resources target folder)
  cmake_parse_arguments(A "" "NAME" "" ${ARGN})
  set(name ${target})
  if(A_NAME)
    set(name ${A_NAME})
  endif()
  get_filename_component(source ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${source}/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf $<TARGET_FILE_DIR:${target}>/${name}.res
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${source} $<TARGET_FILE_DIR:${target}>/${name}.res
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    VERBATIM)
  add_custom_target(${target}_resources ALL DEPENDS ${stamp})
  add_dependencies(${target} ${target}_resources)
endfunction()
