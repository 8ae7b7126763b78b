#!/usr/bin/env bash
# Builds the peers (cmdhandler, logserver), Pellorin and their tests with the thread
# sanitizer in build-tsan/ and runs the platform layer's contract tests and the tests that
# drive the peers: the log server's, the end-to-end runs and the service fault cases. Any data race a peer reports fails its test
# (the peers exit non-zero, halt_on_error).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLORIN_TSAN=ON \
    -DPELLORIN_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$(nproc)" --target cmdhandler logserver Pellorin tests_peers e2e_test \
    win32_contract_test
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
build-tsan/tests/win32_contract_test --gtest_brief=1
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" \
    -R '^(LogServer|LogRecord|EndToEnd|ServiceFaults)'
