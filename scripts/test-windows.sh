#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with mingw-w64 into build-windows/ (or the
# directory given as the only argument) and runs
# the tests under Wine, in a Wine prefix of that build and with one wineserver for the
# whole run (stopped at the end, also on failure). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh cmake ninja-build g++-mingw-w64-x86-64 wine wine64 googletest

dir=${1:-build-windows}
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DPELLORIN_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

export WINEPREFIX="$PWD/$dir/wineprefix" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -p # stays up until -k: each test then starts in milliseconds
trap 'wineserver -k || true' EXIT
# The first start creates the prefix; do it once before the timed tests.
"$(dpkg -L wine64 | grep '/wine64$' | head -n1)" cmd /c exit >/dev/null 2>&1 || true
# One pipe namespace for the machine: tests with the system's fixed pipe names run one at a time.
ctest --test-dir "$dir" --output-on-failure --timeout 60
