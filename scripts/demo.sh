#!/usr/bin/env bash
# The main job, as the program's users see it: builds everything, starts the log server and
# the command-handler service (with its sample list of domains), serves Pellorin as a CGI
# program and the page of www/ from lighttpd on 127.0.0.1, prints the page's address,
# fetches one response with curl and prints it, then shows the trace records the log server
# received. Stops everything it started.
#   demo.sh [--serve] [--directory]
#     --serve      keep serving the page until Ctrl-C
#     --directory  answer from a real directory instead of the sample list: two throwaway
#                  Samba domains, DOM1 and DOM2, with a forest trust, the service on DOM1's
#                  domain controller; all in private mount and network namespaces, so nothing
#                  of the host's Samba is touched (root; the first time on a machine about a
#                  minute, 40 s of it provisioning, which is kept; then about 20 s)
set -euo pipefail
cd "$(dirname "$0")/.."
serve=false
directory=false
for arg in "$@"; do
    case $arg in
    --serve) serve=true ;;
    --directory) directory=true ;;
    *) echo "usage: demo.sh [--serve] [--directory]" >&2; exit 2 ;;
    esac
done
if $directory && [ -z "${PELLORIN_DEMO_NAMESPACES:-}" ]; then
    [ "$(id -u)" = 0 ] || { echo "demo.sh --directory needs root" >&2; exit 1; }
    scripts/install-deps.sh
    exec env PELLORIN_DEMO_NAMESPACES=1 unshare --mount --net --propagation private "$0" "$@"
fi

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build -j "$(nproc)" --target Pellorin cmdhandler logserver >/dev/null

WORK_PREFIX=/tmp/pellorin-demo source scripts/lib-services.sh

start logserver build/bin/logserver --out "$work/traces.jsonl"
if $directory; then
    ip link set lo up
    lab=$work/lab
    trap 'tests/directory/trust_lab.sh down "$lab"; cleanup' EXIT
    echo "samba: two domains, DOM1 and DOM2, with a forest trust, and a member of DOM1"
    tests/directory/trust_lab.sh up "$lab"
    echo "samba: DOM1's winbind lists $(tests/directory/trust_lab.sh in "$lab" dc1 wbinfo -m |
        grep -v BUILTIN | tr '\n' ' ')"
    start cmdhandler tests/directory/trust_lab.sh in "$lab" dc1 "$PWD/build/bin/cmdhandler" \
        --source directory
else
    start cmdhandler build/bin/cmdhandler --source sample
fi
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
