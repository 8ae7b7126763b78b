#!/usr/bin/env bash
# Builds and tests the optimised and the sanitizer configurations, builds the Release
# configuration (warnings are errors there too), builds and checks the Debian package, and
# cross-builds the Windows configuration and runs its tests under Wine.
# Exits non-zero on any failure; prints how long each step took.
#
# The tests mostly wait (on peers, on the bounds under test), so each configuration's tests
# run while the next configurations build, at the lowest priority so that the tests'
# timing sees the CPU first. PELLORIN_TEST_JOBS sets how many tests run at once (default:
# one per core; more made the trust tests' 5-second bounds fail on a loaded machine).
set -euo pipefail
cd "$(dirname "$0")/.."
start_all=$SECONDS

jobs=$(nproc)
test_jobs=${PELLORIN_TEST_JOBS:-$jobs}
logs=build-logs
mkdir -p "$logs"

step() { # NAME COMMAND...
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}
# Runs a step in the background, its output in build-logs/, shown only when it fails.
background_pid=""
background_step() { # NAME COMMAND...
    local name=$1 log="$logs/${1//[^A-Za-z0-9]/_}.log"
    shift
    (
        start=$SECONDS
        renice -n 19 -p "$BASHPID" >/dev/null
        if "$@" >"$log" 2>&1; then
            echo "== $name: $((SECONDS - start)) s"
        else
            tail -n 100 "$log"
            echo "== $name: FAILED after $((SECONDS - start)) s (whole output in $log)"
            exit 1
        fi
    ) &
    background_pid=$!
}
kill_tree() { # PID: the process and everything it started
    local child
    for child in $(pgrep -P "$1"); do
        kill_tree "$child"
    done
    kill "$1" 2>/dev/null || true
}
trap '[ -z "$background_pid" ] || kill_tree "$background_pid"' EXIT
join_background() {
    local pid=$background_pid
    background_pid=""
    wait "$pid"
}
build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}
test_preset() {
    ctest --preset "$1" -j "$test_jobs"
}
build_release_and_windows() { # && : run as a condition, a function ignores set -e
    build_preset release && scripts/test-windows.sh --build-only build-windows
}

step "dependencies" scripts/install-deps.sh
step "build: default (RelWithDebInfo)" build_preset default
background_step "build: asan" build_preset asan
step "test: default" test_preset default
join_background
background_step "build: release, then windows (mingw-w64)" build_release_and_windows
step "test: asan" test_preset asan
join_background
step "package" scripts/check-package.sh build-release
step "test: windows (under Wine)" scripts/test-windows.sh build-windows
echo "== all: $((SECONDS - start_all)) s"
