#!/usr/bin/env bash
# The main job, as the program's users see it: builds everything, starts the log server and
# the command-handler service (with its sample list of domains), serves Pellorin as a CGI
# program and the page of www/ from lighttpd on 127.0.0.1, prints the page's address,
# fetches one response with curl and prints it, then shows the trace records the log server
# received. Stops everything it started.
#   demo.sh [--serve]    --serve: keep serving the page until Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
serve=false
[ "${1:-}" = --serve ] && serve=true

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target Pellorin cmdhandler logserver >/dev/null

WORK_PREFIX=/tmp/pellorin-demo source scripts/lib-services.sh

start logserver build/bin/logserver --out "$work/traces.jsonl"
start cmdhandler build/bin/cmdhandler --source sample
READY=port start lighttpd scripts/run-web-server.sh lighttpd "$work/httpd" build/bin/Pellorin \
    "$KESTRANE_PIPE_DIR" www
port=$(awk '/^port/ {print $2}' "$work/lighttpd.out")

echo
echo "The page: http://127.0.0.1:$port/"
echo
echo "GET http://127.0.0.1:$port/cgi-bin/Pellorin"
echo
curl -sS -i "http://127.0.0.1:$port/cgi-bin/Pellorin"
echo
echo "Trace records received by the log server:"
sleep 0.2
cat "$work/traces.jsonl"
if $serve; then
    echo
    echo "Serving http://127.0.0.1:$port/ until Ctrl-C"
    wait "${pids[@]}" || true
fi
