# pellorin_add_test(NAME [OWN_MAIN] [COST N] [ONE_AT_A_TIME] SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable; each test case becomes its own CTest test. OWN_MAIN: the
# sources define main (for binaries that also run as a peer process). COST: CTest starts
# tests of a higher cost first, so that programs whose cases wait for seconds do not run
# last and alone (CTest learns the real costs only after a first run). ONE_AT_A_TIME: the
# program's cases never run beside each other (bursts of hundreds of runs whose traces share
# one log server instance each would starve each other past the traces' 2 s bound).
function(pellorin_add_test name)
    cmake_parse_arguments(T "OWN_MAIN;ONE_AT_A_TIME" "COST" "SOURCES;LIBS" ${ARGN})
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
    # GCC 12 at -O3 (Release) reports an impossible overlap in std::char_traits::copy inlined
    # into `"literal" + std::string` (GCC bug 105651), which tests use to build names. The
    # program's own code keeps the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-Wno-restrict>)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
        PROPERTIES TIMEOUT 120 COST ${T_COST} ${lock})
endfunction()
