# Compile settings of test code: the tests, their support libraries and, in the cross
# build, GoogleTest. The code under test keeps its configuration's flags.
#
# PELLORIN_TEST_CODE_OPTIONS: in the optimised configurations (RelWithDebInfo: the default
# and windows presets; Release, whose build the test command tests) test code is not
# optimised, and with debug information keeps line tables only; that halves its compile
# time, which is most of the build. (Unoptimised, test code is also spared GCC 12's
# -O3 report of an impossible overlap in std::char_traits::copy inlined into
# `"literal" + std::string`, GCC bug 105651; the program's own code keeps the warning.)
# The sanitizer configuration keeps its flags and its
# sanitizers, but its test code, too, keeps line tables only: enough for the sanitizers'
# reports, and a fifth less to compile.
set(PELLORIN_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O0>
    $<$<CONFIG:RelWithDebInfo>:-g1>)
if(PELLORIN_SANITIZE)
    list(APPEND PELLORIN_TEST_CODE_OPTIONS -g1)
endif()
