#!/usr/bin/env bash
# The Windows installer end to end under Wine, in a fresh prefix of its own: the package's
# tables, msiexec /i with the sample list, both services RUNNING, a CGI run answered through
# them byte for byte with its traces in the log server's file, the installed trust anchor,
# sc stop's state sequence, the Event Log lines Wine shows, automatic start after a new
# wineserver, and msiexec /x leaving nothing behind.
#   msi_scenario.sh BUILD_DIR [OUT_DIR]
# Wine's background processes (services.exe and the services) inherit the standard streams
# of the prefix's first program: that program writes to OUT_DIR/boot.log with the service
# and eventlog channels on, so the services' SetServiceStatus and ReportEventW calls land
# there; no Wine program's output is ever read through a pipe.
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$build/tests/msi/scenario}
msi=${PELLORIN_MSI:-$build/Pellorin-1.0.0-x64.msi}
W=${PELLORIN_WINE64:-/usr/lib/wine/wine64}
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/pellorin-msi.XXXXXX)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINELOADER=$W WINEDLLOVERRIDES=mscoree,mshtml=
C=$WINEPREFIX/drive_c
# Only this prefix's wineserver is ever stopped.
cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -n "${PELLORIN_MSI_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() { # DESCRIPTION COMMAND...
    if "${@:2}" >/dev/null 2>&1; then
        echo "ok   $1"
        passed=$((passed + 1))
    else
        echo "FAIL $1"
        failed=$((failed + 1))
    fi
}
started=$EPOCHREALTIME
ms() { awk -v s="$1" -v e="$EPOCHREALTIME" 'BEGIN { printf "%d", (e - s) * 1000 }'; }
# run LOG PROGRAM ARGS...: a Wine program, its output (CRs dropped) in $out/LOG; its status in RC.
run() {
    local log=$out/$1
    shift
    RC=0
    "$W" "$@" </dev/null >"$log.raw" 2>&1 || RC=$?
    tr -d '\r' <"$log.raw" >"$log"
    rm -f "$log.raw"
}
state=('C:\svc_state.exe')
boot() { # LOG: starts the prefix's server and services.exe through a first program
    mkdir -p "$WINEPREFIX"
    wineserver -p
    WINEDEBUG=-all,+pid,trace+service,+eventlog "$W" cmd /c exit </dev/null >>"$out/$1" 2>&1 || true
}
hexpid() { printf '%04x' "$(grep -o 'pid=[0-9]*' "$out/$1" | head -n1 | cut -d= -f2)"; }
# The SetServiceStatus calls of one process in boot.log: "state checkpoint wait_hint exit
# specific" (Wine prints them in hexadecimal: "handle type state accepted exit specific
# checkpoint wait_hint").
statuses() {
    grep -a "^$1:[0-9a-f]*:trace:service:SetServiceStatus" "$out/boot.log" | tr -d '\r' |
        while read -r _ _ _ current _ exit specific checkpoint hint; do
            echo "$((current)) $((checkpoint)) $((hint)) $((exit)) $((specific))"
        done
}
# The state sequence with repeats of one state folded: "2 4 3 1" is START_PENDING, RUNNING,
# STOP_PENDING, STOPPED.
sequence() { awk '{ print $1 }' | uniq | tr '\n' ' ' | sed 's/ $//'; }

echo "== the package's tables (msiinfo export)"
for table in ServiceInstall ServiceControl Property Registry CreateFolder CustomAction \
    InstallExecuteSequence; do
    msiinfo export "$msi" "$table" | tr -d '\r' >"$out/$table.idt"
done
# A service's row: auto start (2), LocalService, exactly these arguments.
service_row() { # ID ARGUMENTS
    awk -F'\t' -v id="$1" -v args="$2" '$1 == id && $5 == 2 &&
        $9 == "NT AUTHORITY\\LocalService" && $11 == args { found = 1 }
        END { exit !found }' "$out/ServiceInstall.idt"
}
check "command handler: auto start, LocalService, --service --source [DOMAINSOURCE]" \
    service_row CmdHandlerInstall '--service --source [DOMAINSOURCE]'
check "log server: auto start, LocalService, --service --out under [LOGDIR]" \
    service_row LogServerInstall '--service --out "[LOGDIR]traces.jsonl"'
check "both services started at install, stopped at both, removed at uninstall (events 163)" \
    test "$(awk -F'\t' '$3 == 163' "$out/ServiceControl.idt" | wc -l)" = 2
for s in KestraneCmdHandler KestraneLogServer; do
    check "recovery for $s: sc failure (restart 5 s, 10 s, 60 s) and failureflag, deferred" bash -c "
        grep -qP '\t3186\tSCEXE\tfailure $s reset= 86400 actions= restart/5000/restart/10000/restart/60000\t' '$out/CustomAction.idt' &&
        grep -qP '\t3186\tSCEXE\tfailureflag $s 1\t' '$out/CustomAction.idt'"
done
check "... run after InstallServices (5800), before StartServices (5900)" \
    test "$(awk -F'\t' '$1 ~ /Recovery/ && $3 > 5800 && $3 < 5900' "$out/InstallExecuteSequence.idt" | wc -l)" = 4
check "the sample list is a property, the directory its default" \
    grep -qP '^DOMAINSOURCE\tdirectory$' "$out/Property.idt"
check "the trust anchor: KESTRANE_SERVICE_SID=S-1-5-19 in the machine's environment" \
    grep -qP '\\Session Manager\\Environment\tKESTRANE_SERVICE_SID\tS-1-5-19\t' "$out/Registry.idt"
check "an event source per service, its message file the service's program" \
    test "$(grep -cP 'EventLog\\Application\\Kestrane(CmdHandler|LogServer)\tEventMessageFile\t\[#' "$out/Registry.idt")" = 2

echo "== msiexec /i /qn DOMAINSOURCE=sample into a fresh prefix"
t=$EPOCHREALTIME
boot boot.log
echo "   prefix created in $(ms "$t") ms"
cp "$msi" "$C/pellorin.msi"
cp "$build/bin/svc_state.exe" "$C/svc_state.exe"
t=$EPOCHREALTIME
run install.txt msiexec /i 'C:\pellorin.msi' /qn DOMAINSOURCE=sample /l*v 'C:\install.log'
echo "   install took $(ms "$t") ms"
tr -d '\r' <"$C/install.log" >"$out/install.log" 2>/dev/null
check "msiexec /i exits 0" test "$RC" = 0
check "msiexec ran the recovery actions (Wine's sc does not apply them)" \
    test "$(grep -oE 'Action ended .*(CmdHandler|LogServer)Recovery(Flag)?\.' "$out/install.log" |
        sed 's/.*: //' | sort -u | wc -l)" = 4
PF="$C/Program Files/Pellorin"
check "the three programs and the page under Program Files\\Pellorin" \
    test -f "$PF/Pellorin.exe" -a -f "$PF/cmdhandler.exe" -a -f "$PF/logserver.exe" \
    -a -f "$PF/www/index.html" -a -f "$PF/www/domains.js" -a -f "$PF/www/domains.css"
check "the log directory under ProgramData" test -d "$C/ProgramData/Pellorin/Logs"
for s in KestraneCmdHandler KestraneLogServer; do
    run "wait-$s.txt" "${state[@]}" wait $s RUNNING 60
    check "$s RUNNING (QueryServiceStatusEx)" test "$RC" = 0
    run "config-$s.txt" "${state[@]}" config $s
    run "sc-query-$s.txt" sc query $s
    check "sc query $s says RUNNING" grep -q 'STATE.*RUNNING' "$out/sc-query-$s.txt"
done
check "the command handler runs with the sample list and --service" \
    grep -q 'image=.*cmdhandler.exe.* --service --source sample$' "$out/config-KestraneCmdHandler.txt"
check "the log server writes under ProgramData" \
    grep -qE 'logserver.exe"? --service --out "C:.ProgramData.Pellorin.Logs.traces.jsonl"$' \
    "$out/config-KestraneLogServer.txt"
check "automatic start, LocalService, readable names" bash -c "
    grep -q 'start_type=2 account=NT AUTHORITY.LocalService' '$out/config-KestraneCmdHandler.txt' &&
    grep -q 'start_type=2 account=NT AUTHORITY.LocalService' '$out/config-KestraneLogServer.txt' &&
    grep -q 'display=Kestrane Command Handler (NT domains)' '$out/config-KestraneCmdHandler.txt' &&
    grep -q 'description=Stores the trace records' '$out/config-KestraneLogServer.txt'"
run reg-sid.txt reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v KESTRANE_SERVICE_SID
check "the trust anchor is written" grep -q 'S-1-5-19' "$out/reg-sid.txt"

echo "== Pellorin.exe as a CGI, through the installed services"
run sid.txt "${state[@]}" sid
wine_sid=$(head -n1 "$out/sid.txt")
program='C:\Program Files\Pellorin\Pellorin.exe'
cgi() { # LOG PROGRAM [ARGS...]: one CGI run; its standard output alone kept, as it is
    local log=$out/$1
    shift
    env GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING= SERVER_PROTOCOL=HTTP/1.1 \
        SERVER_NAME=127.0.0.1 SERVER_PORT=80 "$W" "$@" </dev/null >"$log" 2>"$log.stderr"
}
traces="$C/ProgramData/Pellorin/Logs/traces.jsonl"
before=$(cat "$traces" 2>/dev/null | wc -l)
# Wine runs every service as its one user, never LocalService: this run names that user.
cgi cgi.txt "${state[@]}" cgi "$wine_sid" "$program"
check "the document, byte for byte (CORP, LAB, ZÜRICH)" cmp "$out/cgi.txt" "$here/sample_response.txt"
# The log server stores what it receives as it comes; a busy machine may take a moment.
for _ in $(seq 1 300); do
    tail -n +$((before + 1)) "$traces" >"$out/traces-of-run.jsonl" 2>/dev/null
    grep -qF 'Send: CMDHO_GET_NT_DOMAIN' "$out/traces-of-run.jsonl" && break
    sleep 0.1
done
run_pid=$(grep -oE '"pid":[0-9]+,"tid":[0-9]+,"level":68' "$out/traces-of-run.jsonl" | head -n1 |
    cut -d, -f1 | cut -d: -f2)
check "its trace records reach the log server's file: the banner" \
    grep -qF '"level":68,"source":".\\Pellorin","line":42' "$out/traces-of-run.jsonl"
check "... and the command" grep -qF 'Send: CMDHO_GET_NT_DOMAIN' "$out/traces-of-run.jsonl"
check "... each with its sender, the run's process, none forged" \
    bash -c "test -n '$run_pid' &&
        ! grep -v '\"sender_pid\":$run_pid,.*\"forged\":false}\$' '$out/traces-of-run.jsonl' | grep -q ."
# As installed: the machine's environment names LocalService, which is not the account
# Wine's services run as, so the run believes neither service.
cgi cgi-anchor.txt "$program"
check "with the installed anchor (S-1-5-19) Wine's services are not believed: -1" \
    cmp "$out/cgi-anchor.txt" "$here/refused_response.txt"

echo "== records that also go to the Event Log: a run's caught failure, a forged one"
run record-failure.txt "${state[@]}" record self 2 "a caught failure, from the scenario"
run record-forged.txt "${state[@]}" record 4 5 "a record that claims process 4"
for _ in $(seq 1 300); do
    grep -q 'claims process 4' "$traces" && break
    sleep 0.1
done
check "both stored, the one claiming process 4 marked forged" bash -c "
    grep -q '\"level\":2,.*a caught failure, from the scenario.*\"forged\":false}' '$traces' &&
    grep -q '\"pid\":4,.*claims process 4.*\"forged\":true}' '$traces'"

echo "== sc stop: the drain and the states"
for s in KestraneCmdHandler KestraneLogServer; do
    hex=$(hexpid "wait-$s.txt")
    run "stop-$s.txt" "${state[@]}" stop $s 30
    check "$s: STOP answered with STOP_PENDING, then STOPPED with exit code 0" bash -c "
        grep -q 'answered STOP with STOP_PENDING' '$out/stop-$s.txt' &&
        grep -q '^$s STOPPED .* exit=0 specific=0' '$out/stop-$s.txt'"
    sleep 0.2
    statuses "$hex" >"$out/states-$s.txt"
    check "$s reported START_PENDING, RUNNING, STOP_PENDING, STOPPED (pid 0x$hex)" \
        test "$(sequence <"$out/states-$s.txt")" = "2 4 3 1"
    check "$s: pending states with wait hints and moving checkpoints, RUNNING with none" \
        awk '($1 == 2 || $1 == 3) && ($3 == 0 || $2 < 1) { bad = 1 }
             $1 == 3 { if ($2 <= last3 && last3) bad = 1; last3 = $2 }
             ($1 == 4 || $1 == 1) && ($2 != 0 || $3 != 0) { bad = 1 }
             END { exit bad }' "$out/states-$s.txt"
done
echo "== the directory, which Wine cannot list: withdrawn, yet up"
image=$(sed -n 's/^KestraneCmdHandler image=//p' "$out/config-KestraneCmdHandler.txt")
run config-dir.txt "${state[@]}" image KestraneCmdHandler "${image% --source sample} --source directory"
check "its image path now names the directory" grep -q 'image=.* --service --source directory$' \
    "$out/config-dir.txt"
run start-dir.txt "${state[@]}" start KestraneCmdHandler 60
check "the command handler reaches RUNNING with its pipe withdrawn" test "$RC" = 0
check "... through START_PENDING" grep -q '^KestraneCmdHandler START_PENDING .*checkpoint=[1-9]' \
    "$out/start-dir.txt"
t=$EPOCHREALTIME
cgi cgi-dir.txt "${state[@]}" cgi "$wine_sid" "$program"
check "a run answers -1 ($(ms "$t") ms)" cmp "$out/cgi-dir.txt" "$here/refused_response.txt"
run stop-dir.txt "${state[@]}" stop KestraneCmdHandler 30
run config-back.txt "${state[@]}" image KestraneCmdHandler "$image"
check "stopped, and back on the sample list" bash -c "
    grep -q '^KestraneCmdHandler STOPPED .*exit=0' '$out/stop-dir.txt' &&
    grep -q 'image=.* --source sample$' '$out/config-back.txt'"

echo "== the Event Log, as Wine shows it (ReportEventW on the eventlog channel)"
grep -a 'eventlog:ReportEventW' "$out/boot.log" | tr -d '\r' >"$out/eventlog.txt"
# Wine prints an event at the level of its type: trace (information), warn, err; the text is
# the event's string, not the message table's rendering.
check "command handler: serving the sample list, listening, stopped" bash -c "
    grep -q 'trace:eventlog:ReportEventW L.serving the sample list: 3 domains' '$out/eventlog.txt' &&
    grep -q 'trace:eventlog:ReportEventW L.listening on .*Kestrane VOLK Command Handler Manager' '$out/eventlog.txt' &&
    grep -q 'trace:eventlog:ReportEventW L.every answer under way was finished' '$out/eventlog.txt'"
check "no list from the directory: an error event" \
    grep -q 'err:eventlog:ReportEventW L"no list to serve: ' "$out/eventlog.txt"
check "log server: the caught failure and the forged record as warnings" bash -c "
    grep -q 'warn:eventlog:ReportEventW L.{.*a caught failure, from the scenario' '$out/eventlog.txt' &&
    grep -q 'warn:eventlog:ReportEventW L.{.*claims process 4.*forged.*:true}' '$out/eventlog.txt'"
check "log server: listening with its file, the summary when stopped" bash -c "
    grep -q 'trace:eventlog:ReportEventW L.listening on .*Log_ServerNamePipe, storing records in C:.*traces.jsonl' '$out/eventlog.txt' &&
    grep -qE 'trace:eventlog:ReportEventW L.[0-9]+ records written, 0 bad' '$out/eventlog.txt'"

echo "== automatic start after a new wineserver"
wineserver -k
wineserver -w
t=$EPOCHREALTIME
boot boot-2.log
for s in KestraneCmdHandler KestraneLogServer; do
    run "wait2-$s.txt" "${state[@]}" wait $s RUNNING 60
    check "$s RUNNING again on its own" test "$RC" = 0
done
echo "   both RUNNING $(ms "$t") ms after the server started"
cgi cgi-2.txt "${state[@]}" cgi "$wine_sid" "$program"
check "and a CGI run is answered again, byte for byte" cmp "$out/cgi-2.txt" "$here/sample_response.txt"

echo "== msiexec /x /qn"
t=$EPOCHREALTIME
run uninstall.txt msiexec /x 'C:\pellorin.msi' /qn /l*v 'C:\uninstall.log'
echo "   uninstall took $(ms "$t") ms"
tr -d '\r' <"$C/uninstall.log" >"$out/uninstall.log" 2>/dev/null
check "msiexec /x exits 0" test "$RC" = 0
for s in KestraneCmdHandler KestraneLogServer; do
    run "gone-$s.txt" "${state[@]}" query $s
    check "$s no longer registered (1060)" test "$RC" = 3
done
sleep 0.5
check "no cmdhandler.exe or logserver.exe left running" \
    bash -c "! ps -eo stat=,args= | awk '\$1 !~ /^Z/' | grep -v grep | grep -qiE 'Pellorin.(cmdhandler|logserver).exe'"
check "no file left: Program Files\\Pellorin and ProgramData\\Pellorin are gone" \
    test ! -e "$PF" -a ! -e "$C/ProgramData/Pellorin"
for key in 'HKLM\System\CurrentControlSet\Services\KestraneCmdHandler' \
    'HKLM\System\CurrentControlSet\Services\KestraneLogServer' \
    'HKLM\System\CurrentControlSet\Services\EventLog\Application\KestraneCmdHandler' \
    'HKLM\System\CurrentControlSet\Services\EventLog\Application\KestraneLogServer'; do
    run reg-gone.txt reg query "$key"
    check "no key ${key##*\\Services\\}" test "$RC" != 0
done
run reg-sid-gone.txt reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v KESTRANE_SERVICE_SID
check "no KESTRANE_SERVICE_SID" test "$RC" != 0

echo "$passed passed, $failed failed, $(ms "$started") ms in all (logs: $out)"
((failed == 0))
