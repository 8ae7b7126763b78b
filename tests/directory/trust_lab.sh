#!/bin/bash
# Two Samba AD domains with a two-way trust and a winbind member, for the trusted-domain tests.
#
#   DOM1 / dom1.lab  DC dc1 127.0.0.11   internal DNS, forwards other names to 127.0.0.12
#   DOM2 / dom2.lab  DC dc2 127.0.0.12   internal DNS, forwards to 127.0.0.1 (nothing there)
#   member m1.dom1.lab 127.0.0.21        winbindd only, joined with `net ads join`
#
# Run it as root inside a private network + mount namespace (the test's); nothing of the
# host's /etc, /run or Samba is written. Each host is a mount + UTS namespace of its own,
# held open by a sleeping process, with its own /etc (an overlay), /run and Samba state.
#
#   trust_lab.sh provision        provisions both domains once per machine (both at once),
#                                 kept as templates; safe to run beside the test (a lock)
#   trust_lab.sh up RUN           the lab from copies of the templates, its state in RUN:
#                                 both DCs up and resolving each other, a forest trust,
#                                 the member joined (its winbind not started)
#   trust_lab.sh trust RUN TYPE   the trust made again as forest or external
#   trust_lab.sh member RUN SCAN  the member's winbind (re)started with
#                                 `winbind scan trusted domains` = SCAN (yes or no)
#   trust_lab.sh winbind RUN freeze|thaw   the member's winbind stops answering, or goes on
#   trust_lab.sh dc RUN N start|stop|freeze|thaw
#   trust_lab.sh in RUN NODE COMMAND...   runs COMMAND in a host (dc1, dc2, m1)
#   trust_lab.sh down RUN         stops everything the lab started and removes RUN
#
# Times go to standard error as "lab: <step> <seconds> s".
set -euo pipefail

ROOT=${PELLORIN_TRUST_LAB:-/var/tmp/pellorin-test-trusts}
PASS='Test-only.Pa55w0rd'

log() { printf 'lab: %s\n' "$*" >&2; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# wait_for SECONDS COMMAND...: retries COMMAND quietly until it succeeds.
wait_for() {
    local limit=$1 t
    shift
    t=$(now)
    until "$@" >/dev/null 2>&1; do
        awk -v a="$t" -v b="$(now)" -v l="$limit" 'BEGIN { exit !(b - a > l) }' && return 1
        sleep 0.2
    done
}

# Provisioning takes 10 to 40 s a domain; the templates are kept. A domain's paths are
# written into its configuration, so copies run in its place ($ROOT/live/dcN, a bind mount).
provision_one() { # N ADDR FORWARDER
    local n=$1 ip=$2 forwarder=$3
    mkdir -p "$ROOT/live/dc$n"
    # Samba's tools write their first lines to /var/log/samba before reading any
    # configuration: a private mount namespace with empty Samba directories.
    # The forwarder is set: left to provision it would copy resolv.conf's, and two DCs that
    # forward to each other make every unknown name a 4-10 s time-out.
    unshare --mount --propagation private -- bash -c '
        for d in /var/lib/samba /var/cache/samba /var/log/samba /run/samba; do
            mkdir -p "$d" && mount -t tmpfs -o mode=0755 tmpfs "$d"
        done
        exec "$@"' provision \
        samba-tool domain provision --targetdir="$ROOT/live/dc$n" \
        --realm="DOM$n.LAB" --domain="DOM$n" --server-role=dc --dns-backend=SAMBA_INTERNAL \
        --host-name="dc$n" --host-ip="$ip" --adminpass="$PASS" \
        --option="interfaces=$ip/8" --option="bind interfaces only=yes" \
        --option="dns forwarder=$forwarder" \
        --option="log file=$ROOT/live/dc$n/log.%m" \
        --option="ntp signd socket directory=$ROOT/live/dc$n/ntp_signd" \
        >"$ROOT/dc$n.provision.log" 2>&1
    mkdir -p "$ROOT/tpl"
    rm -rf "$ROOT/tpl/dc$n"
    mv "$ROOT/live/dc$n" "$ROOT/tpl/dc$n"
    mkdir -p "$ROOT/live/dc$n"
}

provision() {
    mkdir -p "$ROOT"
    exec 9>"$ROOT/.lock"
    flock 9
    if [ -e "$ROOT/tpl/.provisioned" ]; then
        exec 9>&- # the lock only while provisioning: other labs copy at the same time
        return 0
    fi
    local t p1 p2
    t=$(now)
    rm -rf "$ROOT/tpl" "$ROOT/live"
    provision_one 1 127.0.0.11 127.0.0.12 & p1=$!
    provision_one 2 127.0.0.12 127.0.0.1 & p2=$!
    if ! wait "$p1" || ! wait "$p2"; then
        log "provisioning failed; see $ROOT/dc1.provision.log and $ROOT/dc2.provision.log"
        return 1
    fi
    : >"$ROOT/tpl/.provisioned"
    exec 9>&-
    log "provision DOM1 and DOM2 $(since "$t") s"
}

# ---- the hosts ----------------------------------------------------------------------------

holder() { cat "$RUN/nodes/$1/holder.pid"; }
in_node() {
    local name=$1
    shift
    nsenter -t "$(holder "$name")" -m -u -- "$@"
}

# node_new NAME HOSTNAME: a mount + UTS namespace whose /etc shows RUN/nodes/NAME/etc.up.
node_new() {
    local dir=$RUN/nodes/$1
    mkdir -p "$dir/etc.work" "$dir/etc.up/samba"
    printf 'nameserver 127.0.0.11\n' >"$dir/etc.up/resolv.conf"
    cat >"$dir/etc.up/hosts" <<'EOF'
127.0.0.1   localhost
127.0.0.11  dc1.dom1.lab dc1
127.0.0.12  dc2.dom2.lab dc2
127.0.0.21  m1.dom1.lab m1
EOF
    printf 'passwd: files\ngroup: files\nhosts: files dns\n' >"$dir/etc.up/nsswitch.conf"
    [ -e "$dir/etc.up/samba/smb.conf" ] || : >"$dir/etc.up/samba/smb.conf"
    setsid unshare --mount --uts --propagation private -- bash -c '
        set -e
        hostname "$2"
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc.up,workdir=$1/etc.work" /etc
        mount -t tmpfs -o mode=0755 tmpfs /run
        mkdir -p /run/samba /run/lock
        for d in /var/lib/samba /var/cache/samba /var/log/samba; do
            mount -t tmpfs -o mode=0755 tmpfs "$d"
        done
        : >"$1/ready"
        exec sleep infinity' holder "$dir" "$2" </dev/null >/dev/null 2>&1 &
    echo $! >"$dir/holder.pid"
    echo $! >>"$RUN/groups"
    wait_for 10 test -e "$dir/ready" || { log "host $1 did not come up"; return 1; }
}

# daemon NODE NAME COMMAND...: a daemon in a host, its own process group, its pid in RUN.
daemon() {
    local node=$1 name=$2
    shift 2
    nsenter -t "$(holder "$node")" -m -u -- setsid "$@" </dev/null >"$RUN/$name.out" 2>&1 &
    echo $! >"$RUN/$name.pid"
    echo $! >>"$RUN/groups"
}

stop_group() { # PID: its process group killed (the lab is thrown away), waited for 3 s
    local pid=$1 state
    kill -KILL -- "-$pid" 2>/dev/null || true
    for _ in $(seq 30); do
        # gone, or a zombie its new parent has yet to reap
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 0
        [ "$state" = Z ] && return 0
        sleep 0.1
    done
}

stop_daemon() { # NAME
    [ -e "$RUN/$1.pid" ] || return 0
    local pid
    pid=$(cat "$RUN/$1.pid")
    kill -CONT -- "-$pid" 2>/dev/null || true
    stop_group "$pid"
    rm -f "$RUN/$1.pid"
}

lists() { in_node "$1" wbinfo -m 2>/dev/null | grep -x "$2" >/dev/null; }

start_dc() { # N
    daemon "dc$1" "dc$1" samba -i -M single -s "$ROOT/live/dc$1/etc/smb.conf"
}

up() {
    local t t0
    t0=$(now)
    provision
    rm -rf "$RUN"
    mkdir -p "$RUN/nodes"
    : >"$RUN/groups"
    t=$(now)
    for n in 1 2; do
        cp -a "$ROOT/tpl/dc$n" "$RUN/dc$n"
        mount --bind "$RUN/dc$n" "$ROOT/live/dc$n"
        echo "$ROOT/live/dc$n" >>"$RUN/mounts"
    done
    log "copy both domains $(since "$t") s"
    for ip in 127.0.0.11 127.0.0.12 127.0.0.21; do
        ip addr add "$ip/8" dev lo 2>/dev/null || true
    done
    for n in 1 2; do
        mkdir -p "$RUN/nodes/dc$n/etc.up/samba"
        cp "$ROOT/live/dc$n/etc/smb.conf" "$RUN/nodes/dc$n/etc.up/samba/smb.conf"
        node_new "dc$n" "dc$n.dom$n.lab"
    done
    t=$(now)
    start_dc 1
    start_dc 2
    wait_for 90 lists dc1 DOM1 || { log "DC1 did not come up; see $RUN/dc1.out"; return 1; }
    wait_for 90 lists dc2 DOM2 || { log "DC2 did not come up; see $RUN/dc2.out"; return 1; }
    log "start both DCs $(since "$t") s"
    t=$(now)
    # Each DC finds the other's domain controller through its own DNS.
    resolves() { in_node dc1 net lookup ldap dom2.lab -s /dev/null &&
        in_node dc2 net lookup ldap dom1.lab -s /dev/null; }
    wait_for 60 resolves || log "the domains do not find each other's DCs (going on)"
    log "each domain finds the other $(since "$t") s"
    trust forest
    join_member
    log "lab up $(since "$t0") s"
}

trust() { # TYPE: forest or external, made from DC1 on both sides
    local type=$1 t replacing=
    t=$(now)
    if [ -e "$RUN/trust" ]; then
        [ "$(cat "$RUN/trust")" = "$type" ] && return 0
        in_node dc1 samba-tool domain trust delete dom2.lab --delete-location=both \
            -U "DOM2\\administrator%$PASS" -s "$ROOT/live/dc1/etc/smb.conf" >>"$RUN/trust.out" 2>&1
        rm -f "$RUN/trust"
        replacing=1
    fi
    # A trust made again fails its validation (DOM2 still holds the old trust's secrets for a
    # while: WERR_ACCOUNT_DISABLED); both sides are written all the same.
    in_node dc1 samba-tool domain trust create dom2.lab --type="$type" --direction=both \
        ${replacing:+--skip-validation} --create-location=both -U "DOM2\\administrator%$PASS" --ipaddress=127.0.0.12 \
        -s "$ROOT/live/dc1/etc/smb.conf" >>"$RUN/trust.out" 2>&1 ||
        # On a loaded machine its last step, DC1 fetching DOM2's forest information through
        # winbind, can time out (WERR_SEM_TIMEOUT) after both sides' trust objects are made:
        # the trust stands if DC1 lists DOM2 (below).
        log "trust create said: $(tail -2 "$RUN/trust.out" | tr '\n' ' ')"
    echo "$type" >"$RUN/trust"
    if [ -n "${replacing:-}" ]; then
        # DC1's winbind keeps the trust it knew (over a minute here): a restart shows the new
        stop_daemon dc1
        start_dc 1
        wait_for 90 lists dc1 DOM1 || { log "DC1 did not come back"; return 1; }
    fi
    wait_for 60 lists dc1 DOM2 || { log "DC1 never listed DOM2"; return 1; }
    log "$type trust $(since "$t") s"
}

member_conf() { # SCAN
    cat <<EOF
[global]
    workgroup = DOM1
    realm = DOM1.LAB
    security = ads
    netbios name = M1
    interfaces = 127.0.0.21/8
    bind interfaces only = yes
    private dir = $RUN/m1/private
    state directory = $RUN/m1/state
    cache directory = $RUN/m1/cache
    lock directory = $RUN/m1/lock
    log file = $RUN/m1/log.%m
    idmap config * : backend = tdb
    idmap config * : range = 3000-7999
    idmap config DOM1 : backend = rid
    idmap config DOM1 : range = 100000-199999
    idmap config DOM2 : backend = rid
    idmap config DOM2 : range = 200000-299999
EOF
    # Samba's default is no; the line is left out then, as on most hosts.
    [ "$1" = yes ] && echo "    winbind scan trusted domains = yes"
    return 0
}

join_member() {
    local t
    t=$(now)
    mkdir -p "$RUN/m1"/{private,state,cache,lock} "$RUN/nodes/m1/etc.up/samba"
    member_conf no >"$RUN/nodes/m1/etc.up/samba/smb.conf"
    node_new m1 m1.dom1.lab
    in_node m1 net ads join -U "administrator%$PASS" --no-dns-updates >"$RUN/join.out" 2>&1 ||
        { log "member join failed; see $RUN/join.out"; return 1; }
    log "member join $(since "$t") s"
}

member() { # SCAN
    local scan=$1 t
    t=$(now)
    if [ -e "$RUN/m1-winbindd.pid" ] && [ "$(cat "$RUN/member-scan" 2>/dev/null)" = "$scan" ]; then
        return 0
    fi
    stop_daemon m1-winbindd
    # Through the host: the overlay's upper directory is not to be written while mounted.
    member_conf "$scan" | in_node m1 tee /etc/samba/smb.conf >/dev/null
    daemon m1 m1-winbindd winbindd --foreground --no-process-group --debug-stdout
    wait_for 60 lists m1 DOM1 || { log "the member's winbind never listed DOM1"; return 1; }
    if [ "$scan" = yes ]; then
        wait_for 60 lists m1 DOM2 || { log "the member's winbind never listed DOM2"; return 1; }
    fi
    echo "$scan" >"$RUN/member-scan"
    log "member winbind (scan $scan) $(since "$t") s"
}

winbind() { # freeze|thaw: the member's winbind stops answering (or answers again)
    kill "-$([ "$1" = freeze ] && echo STOP || echo CONT)" "$(cat "$RUN/m1-winbindd.pid")"
}

dc() { # N start|stop|freeze|thaw
    local n=$1 pid t
    t=$(now)
    case $2 in
    stop) stop_daemon "dc$n" ;;
    start)
        [ -e "$RUN/dc$n.pid" ] && return 0
        start_dc "$n"
        wait_for 90 lists "dc$n" "DOM$n" || { log "DC$n did not come up"; return 1; }
        ;;
    freeze | thaw)
        pid=$(cat "$RUN/dc$n.pid")
        kill "-$([ "$2" = freeze ] && echo STOP || echo CONT)" -- "-$pid"
        ;;
    *) log "dc: start, stop, freeze or thaw"; return 2 ;;
    esac
    log "DC$n $2 $(since "$t") s"
}

# Samba starts helpers on demand that leave their process group (samba-dcerpcd calls
# setsid): whatever runs in a host's mount namespace is the lab's.
kill_host_processes() { # NAME
    local holder p
    holder=$(holder "$1")
    [ -e "/proc/$holder/ns/mnt" ] || return 0
    # builtins only: the machine may run thousands of processes
    for p in /proc/[0-9]*; do
        if [ "${p#/proc/}" != "$holder" ] && [ "$p/ns/mnt" -ef "/proc/$holder/ns/mnt" ]; then
            kill -KILL "${p#/proc/}" 2>/dev/null || true
        fi
    done
}

down() {
    [ -d "$RUN" ] || return 0
    local pid host
    for host in "$RUN"/nodes/*/; do
        [ -e "$host/holder.pid" ] && kill_host_processes "$(basename "$host")"
    done
    if [ -e "$RUN/groups" ]; then
        # all at once, then one wait: processes that exit on a busy disk take seconds each
        for pid in $(cat "$RUN/groups"); do kill -KILL -- "-$pid" 2>/dev/null || true; done
        for pid in $(cat "$RUN/groups"); do stop_group "$pid"; done
    fi
    if [ -e "$RUN/mounts" ]; then
        while read -r m; do umount -l "$m" 2>/dev/null || true; done <"$RUN/mounts"
    fi
    rm -rf "$RUN"
}

command=${1:-}
shift || true
case $command in
provision) provision ;;
up | trust | member | winbind | dc | in | down)
    RUN=$1
    shift
    case $command in
    up) up ;;
    trust) trust "$@" ;;
    member) member "$@" ;;
    winbind) winbind "$@" ;;
    dc) dc "$@" ;;
    in)
        node=$1
        shift
        exec nsenter -t "$(holder "$node")" -m -u -- "$@"
        ;;
    down) down ;;
    esac
    ;;
*)
    sed -n '2,25p' "$0" >&2
    exit 2
    ;;
esac
