#!/usr/bin/env bash
# Throughput under a real web server: lighttpd (mod_cgi) serves Pellorin, against a
# listening log server and command-handler service (sample list), and, beside it, the
# static minimal_cgi that writes the same response with one write. wrk loads each in turn,
# interleaved, for several rounds; a Lua check compares every answer's body with the
# expected one. Prints both rates per round, their medians and the ratio.
#   scripts/bench-http.sh [BUILD_DIR]     (default build-release)
#   ROUNDS (5), DURATION (8s), THREADS (2), CONNECTIONS (8) tune the load; LOGSERVER=0
#   leaves the log server out (the traces are dropped), to show what it costs.
# Installs lighttpd and wrk (Debian packages) when missing; stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-release}
rounds=${ROUNDS:-5} duration=${DURATION:-8s} threads=${THREADS:-2} connections=${CONNECTIONS:-8}
for tool in lighttpd wrk curl; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        apt-get install -y "$tool" >/dev/null
    fi
done
cmake --build "$build" --target Pellorin minimal_cgi cmdhandler logserver >/dev/null

WORK_PREFIX=/tmp/pellorin-http source scripts/lib-services.sh

if [ "${LOGSERVER:-1}" != 0 ]; then
    start logserver "$build/bin/logserver" --out "$work/traces.jsonl"
fi
start cmdhandler "$build/bin/cmdhandler" --source sample
declare -A url
for program in Pellorin minimal_cgi; do
    # Each program is served under the name the configuration knows, from a server of its own.
    READY=port start "httpd-$program" scripts/run-web-server.sh lighttpd "$work/httpd-$program" \
        "$build/bin/$program" "$KESTRANE_PIPE_DIR"
    port=$(awk '/^port/ {print $2}' "$work/httpd-$program.out")
    url[$program]="http://127.0.0.1:$port/cgi-bin/Pellorin"
    for _ in $(seq 50); do
        curl -s -o /dev/null "http://127.0.0.1:$port/" && break
        sleep 0.1
    done
done

# The expected body is minimal_cgi's; Pellorin's must be the same, byte for byte.
curl -sS "${url[minimal_cgi]}" >"$work/expected"
curl -sS "${url[Pellorin]}" >"$work/first"
if ! cmp -s "$work/expected" "$work/first"; then
    echo "Pellorin's answer differs from the expected one:" >&2
    diff "$work/expected" "$work/first" >&2 || true
    exit 1
fi

cat >"$work/check.lua" <<LUA
local f = io.open("$work/expected", "rb")
local expected = f:read("*a")
f:close()
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init() wrong = 0 end
function response(status, headers, body)
    if status ~= 200 or body ~= expected then wrong = wrong + 1 end
end
function done()
    local total = 0
    for _, t in ipairs(threads) do total = total + t:get("wrong") end
    io.write(string.format("wrong answers: %d\n", total))
end
LUA

# One wrk run: prints "RATE WRONG" (requests per second, answers that were not right).
load() {
    local out
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" -s "$work/check.lua" "$1")
    local rate wrong errors
    rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    wrong=$(awk '/^wrong answers:/ {print $3}' <<<"$out")
    errors=$(awk '/Non-2xx|Socket errors/ {n++} END {print n+0}' <<<"$out")
    [ "$errors" = 0 ] || wrong=$((wrong + 1))
    echo "$rate $wrong"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

echo "wrk -t$threads -c$connections -d$duration, $rounds rounds, interleaved"
printf '%-6s %14s %14s %8s\n' round Pellorin minimal_cgi ratio
: >"$work/rates.Pellorin"; : >"$work/rates.minimal_cgi"
bad=0
for round in $(seq "$rounds"); do
    line=()
    for program in Pellorin minimal_cgi; do
        read -r rate wrong < <(load "${url[$program]}")
        echo "$rate" >>"$work/rates.$program"
        bad=$((bad + wrong))
        line+=("$rate")
    done
    printf '%-6s %10s r/s %10s r/s %7.0f %%\n' "$round" "${line[0]}" "${line[1]}" \
        "$(awk -v a="${line[0]}" -v b="${line[1]}" 'BEGIN {print 100 * a / b}')"
done
ours=$(median <"$work/rates.Pellorin")
floor=$(median <"$work/rates.minimal_cgi")
printf '%-6s %10s r/s %10s r/s %7.0f %%   (goal: at least 80 %%)\n' median "$ours" "$floor" \
    "$(awk -v a="$ours" -v b="$floor" 'BEGIN {print 100 * a / b}')"
echo "answers that were wrong or failed: $bad"
[ "$bad" = 0 ]
