#!/usr/bin/env bash
# Builds and tests the optimised and the sanitizer configurations, builds the Release
# configuration (warnings are errors there too), builds and checks the Debian package, and
# cross-builds the Windows configuration and runs its tests under Wine.
# Exits non-zero on any failure; prints how long each step took.
set -euo pipefail
cd "$(dirname "$0")/.."
start_all=$SECONDS

jobs=$(nproc)
step() { # NAME COMMAND...
    local name=$1 start=$SECONDS
    shift
    "$@"
    echo "== $name: $((SECONDS - start)) s"
}
test_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}
build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

step "dependencies" scripts/install-deps.sh
step "build and test: default (RelWithDebInfo)" test_preset default
step "build and test: asan" test_preset asan
step "build: release" build_preset release
step "package" scripts/check-package.sh build-release
step "build and test: windows (mingw-w64, under Wine)" scripts/test-windows.sh build-windows
echo "== all: $((SECONDS - start_all)) s"
