#!/usr/bin/env bash
# Builds every fuzz target with clang, the address and undefined-behaviour sanitizers, and
# runs each for N seconds (default 60), one after the other, on its seeds in fuzz/corpus/NAME
# and what earlier runs found in build-fuzz/corpus/NAME. Prints each target's runs and time;
# exits non-zero on the first target that fails (its crash-* input is left in build-fuzz/).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_params fuzz_reply_split fuzz_json_names fuzz_log_record fuzz_frames fuzz_command)
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DPELLORIN_FUZZ=ON \
    -DPELLORIN_SANITIZE=ON -DPELLORIN_TESTS=OFF -DPELLORIN_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"

for target in "${targets[@]}"; do
    name=${target#fuzz_}
    mkdir -p "build-fuzz/corpus/$name"
    log="build-fuzz/$target.log"
    (cd build-fuzz && "bin/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
        -print_final_stats=1 "corpus/$name" "../fuzz/corpus/$name") >"$log" 2>&1 || {
        tail -40 "$log"
        echo "$target: FAILED (log: $log)"
        exit 1
    }
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    time=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*')
    echo "$target: ${runs:-?} runs in ${time:-?} s, clean"
done
