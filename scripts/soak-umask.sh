#!/usr/bin/env bash
# Soak: the trace records of Pellorin runs under the web server's throwaway account, with the
# services under umask 022 and 077 in the production layout: RUNS runs one after the other
# (default 400), then ROUNDS rounds of AT_ONCE runs at once (default 3 of 200). Needs root
# (throwaway accounts) and a built tree; exits non-zero when a record was lost.
#   scripts/soak-umask.sh [RUNS] [ROUNDS] [AT_ONCE] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${4:-build}
PELLORIN_TRACE_LOAD="${1:-400} ${2:-3} ${3:-200}" \
    "$build/tests/trust_test" --gtest_filter='*TracesUnderUmask*'
