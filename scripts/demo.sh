#!/usr/bin/env bash
# The main job, as the program's users see it: builds everything, starts the log server and
# the command-handler service (with its sample list of domains), serves Pellorin as a CGI
# program from lighttpd on 127.0.0.1, fetches one response with curl and prints it, then
# shows the trace records the log server received. Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Pellorin cmdhandler logserver >/dev/null

WORK_PREFIX=/tmp/pellorin-demo source scripts/lib-services.sh

start logserver build/bin/logserver --out "$work/traces.jsonl"
start cmdhandler build/bin/cmdhandler
READY=port start lighttpd scripts/run-lighttpd.sh "$work/httpd" build/bin/Pellorin "$KESTRANE_PIPE_DIR"
port=$(awk '/^port/ {print $2}' "$work/lighttpd.out")
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

echo
echo "GET http://127.0.0.1:$port/cgi-bin/Pellorin"
echo
curl -sS -i "http://127.0.0.1:$port/cgi-bin/Pellorin"
echo
echo "Trace records received by the log server:"
sleep 0.2
cat "$work/traces.jsonl"
