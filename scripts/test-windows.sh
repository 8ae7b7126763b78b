#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with mingw-w64 into build-windows/ (or the
# directory given) and runs the tests under Wine, in a Wine prefix of that build and with
# one wineserver for the whole run (stopped at the end, also on failure). Exits non-zero on
# any failure.
#   scripts/test-windows.sh [--build-only] [BUILD_DIR]
# The tests run several at a time (PELLORIN_TEST_JOBS, default twice the cores): each test
# gives its pipes, the system's fixed names included, a name prefix of its own
# (KESTRANE_PIPE_PREFIX), so they never meet in the machine-wide pipe namespace.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = --build-only ]; then
    build_only=true
    shift
fi

scripts/install-deps.sh cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest wixl msitools

dir=${1:-build-windows}
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DPELLORIN_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
if $build_only; then
    exit 0
fi

export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p || true # stays up until -k: each test then starts in milliseconds (one may run already)
trap 'wineserver -k || true' EXIT
# The first start creates the prefix; do it once before the timed tests.
"$(dpkg -L wine64 | grep '/wine64$' | head -n1)" cmd /c exit >/dev/null 2>&1 || true
if ! ctest --test-dir "$dir" --output-on-failure --timeout 60 -j "${PELLORIN_TEST_JOBS:-$((2 * jobs))}"; then
    # Wine itself now and then fails to start a test (no output at all, in hundredths of a
    # second): whatever failed runs once more, alone, named here, and must pass then.
    echo "== under Wine, failed at first: $(tr '\n' ' ' <"$dir/Testing/Temporary/LastTestsFailed.log")"
    ctest --test-dir "$dir" --output-on-failure --timeout 60 --rerun-failed
fi
