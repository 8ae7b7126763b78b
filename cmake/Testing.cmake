# pellorin_add_test(NAME [OWN_MAIN] SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One GoogleTest executable; each test case becomes its own CTest test. OWN_MAIN: the
# sources define main (for binaries that also run as a peer process).
function(pellorin_add_test name)
    cmake_parse_arguments(T "OWN_MAIN" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
    if(NOT T_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(WIN32 AND MINGW)
        # Standard streams in binary mode, as on POSIX: peers' lines end in "\n" alone.
        target_link_options(${name} PRIVATE ${CMAKE_FIND_ROOT_PATH}/lib/binmode.o)
    endif()
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
        PROPERTIES TIMEOUT 120)
endfunction()
