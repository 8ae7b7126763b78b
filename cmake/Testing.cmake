# pellorin_add_test(NAME [OWN_MAIN] [WHOLE] [COST N] [ONE_AT_A_TIME] [WAITING case...]
#                   SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable; each test case becomes its own CTest test, run in a process of
# its own. WHOLE: the program's cases run in one process, as one CTest test named after the
# program, for programs of cases that share no process state (pure logic): a sanitized or
# Wine process takes a tenth of a second to start and end, hundreds of times over. OWN_MAIN: the
# sources define main (for binaries that also run as a peer process). COST: CTest starts
# tests of a higher cost first, so that programs whose cases wait for seconds do not run
# last and alone (CTest learns the real costs only after a first run). ONE_AT_A_TIME: the
# program's cases never run beside each other (bursts of hundreds of runs whose traces share
# one log server instance each would starve each other past the traces' 2 s bound).
# WAITING: cases (GoogleTest names or patterns) that spend their time waiting out a bound
# of tens of seconds, next to no CPU. They take one of CTest's process slots (-j), every
# other case PELLORIN_TEST_WEIGHT of them.
#
# PELLORIN_TEST_WEIGHT: 1, the default, counts every case alike (`ctest -j N` runs N at
# once). scripts/test.sh sets 4 and gives CTest four slots a core and three more: one busy
# case a core, and the three waiting ones beside them instead of holding a core's turn.
set(PELLORIN_TEST_WEIGHT 1 CACHE STRING "CTest process slots each test takes, but for the waiting cases")
function(pellorin_add_test name)
    cmake_parse_arguments(T "OWN_MAIN;ONE_AT_A_TIME;WHOLE" "COST" "SOURCES;LIBS;WAITING" ${ARGN})
    if(NOT T_COST)
        set(T_COST 0)
    endif()
    set(lock)
    if(T_ONE_AT_A_TIME)
        set(lock RESOURCE_LOCK ${name})
    endif()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
    if(NOT T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    pellorin_test_headers(${name})
    pellorin_test_unity(${name})
    if(T_WHOLE)
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES TIMEOUT 120 COST ${T_COST}
            PROCESSORS ${PELLORIN_TEST_WEIGHT} ${lock})
        return()
    endif()
    set(busy TEST_FILTER "*")
    if(T_WAITING)
        list(JOIN T_WAITING ":" waiting)
        set(busy TEST_FILTER "-${waiting}")
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
            TEST_FILTER "${waiting}" PROPERTIES TIMEOUT 120 COST ${T_COST} ${lock})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 ${busy}
        PROPERTIES TIMEOUT 120 COST ${T_COST} PROCESSORS ${PELLORIN_TEST_WEIGHT} ${lock})
endfunction()

# GoogleTest and the standard headers most tests include, compiled once for all test
# programs: parsing them was most of each test file's compile time. Every target that
# takes them compiles with the options of tests/ (PELLORIN_TEST_CODE_OPTIONS), as the
# precompiled header must. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns this off.
function(pellorin_test_headers_owner)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/test_headers.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers of the tests.\n")
    add_library(pellorin_test_headers OBJECT ${source})
    target_link_libraries(pellorin_test_headers PRIVATE GTest::gtest)
    target_precompile_headers(pellorin_test_headers PRIVATE
        <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring>
        <filesystem> <functional> <memory> <optional> <sstream> <string> <thread> <vector>)
    if(WIN32)
        # There the platform layer's header is <windows.h>, the costliest of all to parse.
        target_precompile_headers(pellorin_test_headers PRIVATE
            "${PROJECT_SOURCE_DIR}/platform/win32/win32.h")
    endif()
endfunction()

# pellorin_test_headers(TARGET): TARGET compiles with the tests' precompiled headers. Its
# compile options and GoogleTest's definitions must match theirs; -Winvalid-pch makes a
# target that silently parses them again an error instead.
function(pellorin_test_headers target)
    target_precompile_headers(${target} REUSE_FROM pellorin_test_headers)
    target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# Each test program's files compile together in batches (a unity build): GoogleTest's and
# the standard library's templates are then instantiated once per batch instead of once per
# file, which halves the tests' compile time again. Batches of a few files keep both cores
# busy and a rebuild after one edit short. A clash of names between a program's files (in
# anonymous namespaces too) is a compile error here; PELLORIN_TEST_UNITY=OFF compiles
# each file alone.
option(PELLORIN_TEST_UNITY "Compile each test program's files in batches (unity build)" ON)
function(pellorin_test_unity target)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${PELLORIN_TEST_UNITY}
        UNITY_BUILD_BATCH_SIZE 6)
endfunction()
