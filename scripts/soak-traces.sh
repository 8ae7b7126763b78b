#!/usr/bin/env bash
# Soak: ROUNDS rounds (default 5) of RUNS Pellorin runs at once (default 200) against
# cmdhandler and logserver in a scratch endpoint directory. Prints per round the runs that
# got their answer, the trace records stored out of those traced (6 a run), the processes
# whose records are out of order, and the time. Exits non-zero when any record was lost or
# reordered. Run it on an otherwise idle machine: the runs' traces give up after 2 s each.
# The log server runs at the priority its unit gives it. TMPDIR chooses the file system of
# the endpoint directory (production's /run is a tmpfs).
#   scripts/soak-traces.sh [ROUNDS] [RUNS] [BIN_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
runs=${2:-200}
bin=${3:-build/bin}
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# As its unit runs it: the log server above the runs that all wait on it. Without root, the
# runs go below it instead.
if [[ $(id -u) == 0 ]]; then
    priority="nice -n -10"
    runs_priority=""
else
    priority=""
    runs_priority="nice -n 10"
fi
failed=0
for round in $(seq "$rounds"); do
    mkdir -p "$work/pipes" && chmod 1777 "$work/pipes" && rm -f "$work"/out.* "$work/log.jsonl"
    export KESTRANE_PIPE_DIR=$work/pipes
    $priority "$bin/logserver" --out "$work/log.jsonl" >/dev/null 2>"$work/logserver.err" &
    pids=($!)
    "$bin/cmdhandler" --source sample --max-answers "$runs" >/dev/null 2>"$work/cmdhandler.err" &
    pids+=($!)
    sleep 0.5
    start=$(date +%s%N)
    cgi=()
    for i in $(seq "$runs"); do
        REQUEST_METHOD=GET GATEWAY_INTERFACE=CGI/1.1 $runs_priority "$bin/Pellorin" >"$work/out.$i" &
        cgi+=($!)
    done
    wait "${cgi[@]}"
    elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
    sleep 0.3
    kill "${pids[@]}" && wait "${pids[@]}" || true
    answered=$(grep -l '"ERROR_CODE" : 0' "$work"/out.* | wc -l)
    python3 - "$work/log.jsonl" "$runs" "$answered" "$elapsed" "$round" <<'PY' || failed=1
import collections, json, sys
path, runs, answered, elapsed, rnd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
order = [42, 27, 226, 247, 226, 247]  # the lines a run traces, in order
lines = collections.defaultdict(list)
for raw in open(path, encoding='utf-8'):
    r = json.loads(raw)
    lines[r['pid']].append(r['line'])
stored = sum(len(v) for v in lines.values())
reordered = sum(1 for v in lines.values() if v != order[:len(v)])
print(f"round {rnd}: {answered}/{runs} answered, {stored}/{runs * len(order)} records, "
      f"{reordered} processes out of order, {elapsed} ms")
sys.exit(0 if stored == runs * len(order) and reordered == 0 else 1)
PY
done
exit $failed
