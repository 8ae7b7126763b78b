#!/usr/bin/env bash
# Builds and tests the Release configuration (warnings are errors there too) and the
# sanitizer configuration, checks the Debian package built from the Release build,
# cross-builds the Windows configuration and runs its tests under Wine, and checks that the
# build commands the README shows configure.
# Exits non-zero on any failure; prints how long each step took and the CPU time of each
# build.
#
# The builds are the bulk of the work and run one after the other, so the two cores never
# idle: the tests mostly wait (on peers, on the bounds under test), so each configuration's
# tests run while the next configurations build, the builds at the lowest priority so that
# the tests' timing sees the CPU first. One configuration's tests at a time: PELLORIN_TEST_JOBS
# sets how many of them run at once (default: one per core; more made the trust tests'
# 5-second bounds fail on a loaded machine). The Wine tests overlap the package check.
# Nothing is built twice: the one optimised build has the tests, the benchmarks (built, not
# run) and the package's programs; the whole command is bound by the CPU, and a second
# optimised build cost two of its minutes.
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
            grep '^== ' "$log" || true # the CPU times of its builds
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
provision_pid=""
trap '[ -z "$background_pid" ] || kill_tree "$background_pid"
      [ -z "$provision_pid" ] || kill_tree "$provision_pid"' EXIT
join_background() {
    local pid=$background_pid
    background_pid=""
    wait "$pid"
}
# Runs a build and prints its CPU time. && : run as a condition, a function ignores set -e.
timed_build() { # NAME COMMAND...
    local TIMEFORMAT="== CPU of the $1 build: %0U s user, %0S s system"
    shift
    time "$@"
}
build_preset() { # PRESET [CMAKE OPTION...]
    local preset=$1
    shift
    cmake --preset "$preset" "$@" >/dev/null &&
        timed_build "$preset" cmake --build --preset "$preset" -j "$jobs"
}
# A case takes `weight` of CTest's slots, the three that only wait out a run's bound one
# each (pellorin_add_test's WAITING): test_jobs busy cases at once, the waiting ones beside.
weight=4
test_preset() { # PRESET [CTEST OPTION...]
    local preset=$1
    shift
    ctest --preset "$preset" -j "$((weight * test_jobs + 3))" "$@"
}

step "dependencies" scripts/install-deps.sh
# The trusted-domain tests' two Samba domains are provisioned once per machine (about 40 s
# on a fresh one): done here, beside the first build, the tests then find them ready.
if [ "$(id -u)" = 0 ]; then
    (renice -n 19 -p "$BASHPID" >/dev/null && tests/directory/trust_lab.sh provision) \
        >"$logs/trust-lab-provision.log" 2>&1 &
    provision_pid=$! # unfinished, it leaves nothing the tests would take for done
fi
step "build: release" build_preset release -DPELLORIN_TEST_WEIGHT=$weight
background_step "build: asan" build_preset asan -DPELLORIN_TEST_WEIGHT=$weight
# The trusted-domain lab's suite (about a minute, mostly waiting on Samba) runs once, in the
# release stage, whose tests end before the asan build beside them: there it costs least.
step "test: release" test_preset release
join_background
background_step "build: windows (mingw-w64)" timed_build windows \
    scripts/test-windows.sh --build-only build-windows
step "test: asan" test_preset asan -E '^trusts_test$'
join_background
background_step "check: the Debian package" scripts/check-package.sh build-release
step "test: windows (under Wine)" scripts/test-windows.sh build-windows
# Configures only (seconds), while the package check goes on.
step "check: the README's build commands" scripts/check-readme-commands.sh
join_background
echo "== all: $((SECONDS - start_all)) s"
