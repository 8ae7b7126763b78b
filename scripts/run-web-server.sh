#!/usr/bin/env bash
# Serves Pellorin, and the page of www/ when given, from one real web server on 127.0.0.1,
# in the foreground, until it gets SIGTERM or SIGINT; then it stops every process it started.
#   run-web-server.sh lighttpd|apache2|nginx WORKDIR CGI_PROGRAM PIPE_DIR [PAGE_DIR]
# The server's configuration is web-servers/SERVER/standalone.conf with the Pellorin part
# web-servers/SERVER/pellorin.conf, the very lines an administrator installs, pointed at
# WORKDIR and PIPE_DIR. Prints "port N" once the server accepts connections; the program
# answers at http://127.0.0.1:N/cgi-bin/Pellorin. As root the server's workers and the CGI
# run as www-data, like a real server. The server's own messages go to standard error.
set -euo pipefail

server=$1 work=$2 program=$3 pipedir=$4 page=${5:-}
# Only the server's configuration may tell the CGI where the endpoints are.
unset KESTRANE_PIPE_DIR
conf_dir=$(cd "$(dirname "$0")/../web-servers/$server" && pwd)

if [ "$(id -u)" = 0 ] && id www-data >/dev/null 2>&1; then
    user=www-data group=www-data
else
    user=$(id -un) group=$(id -gn)
fi

case $server in
    lighttpd) needs=(lighttpd) ;;
    apache2) needs=(apache2) ;;
    nginx) needs=(nginx fcgiwrap) ;;
    *) echo "unknown web server: $server" >&2; exit 2 ;;
esac
for tool in "${needs[@]}"; do
    PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 3; }
done

mkdir -p "$work/www/cgi-bin" "$work/run" "$work/tmp"
chmod 755 "$work" "$work/www" "$work/www/cgi-bin"
# The workers' own place, for fcgiwrap's socket.
[ "$(id -u)" = 0 ] && chown "$user:$group" "$work/run"
install -m 755 "$program" "$work/www/cgi-bin/Pellorin"
if [ -n "$page" ]; then
    cp -r "$page"/. "$work/www/"
    chmod -R a+rX "$work/www"
fi

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# The administrator's lines, with the production paths swapped for this set-up's.
sed -e "s#/usr/lib/cgi-bin#$work/www/cgi-bin#g" -e "s#/run/kestrane-pipes#$pipedir#g" \
    -e "s#/run/fcgiwrap.socket#$work/run/fcgiwrap.socket#g" \
    "$conf_dir/pellorin.conf" >"$work/pellorin.conf"
sed -e "s#@WORK@#$work#g" -e "s#@PORT@#$port#g" -e "s#@USER@#$user#g" -e "s#@GROUP@#$group#g" \
    "$conf_dir/standalone.conf" >"$work/$server.conf"

pids=()
parent=$PPID
# Each server gets 10 s to stop on SIGTERM, then is killed.
stop() {
    trap - TERM INT EXIT
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 100); do
        alive=false
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=true; done
        $alive || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop; exit 0' TERM INT
trap stop EXIT

case $server in
    lighttpd)
        /usr/sbin/lighttpd -D -f "$work/lighttpd.conf" &
        pids+=($!)
        ;;
    apache2)
        /usr/sbin/apache2 -f "$work/apache2.conf" -DFOREGROUND &
        pids+=($!)
        ;;
    nginx)
        # Debian starts fcgiwrap from fcgiwrap.socket as www-data with its groups; so here.
        if [ "$(id -u)" = 0 ]; then
            setpriv --reuid="$user" --regid="$group" --init-groups \
                /usr/sbin/fcgiwrap -s "unix:$work/run/fcgiwrap.socket" &
        else
            /usr/sbin/fcgiwrap -s "unix:$work/run/fcgiwrap.socket" &
        fi
        pids+=($!)
        /usr/sbin/nginx -e stderr -p "$work" -c "$work/nginx.conf" &
        pids+=($!)
        ;;
esac

ready() {
    [ "$server" != nginx ] || [ -S "$work/run/fcgiwrap.socket" ] || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null
}

# Ready once the port accepts a connection; a server that died says why on standard error.
for _ in $(seq 200); do
    if ready; then
        echo "port $port"
        # Serves until told to stop, or until whoever started it is gone: a test killed on
        # its time-out leaves no server behind.
        while kill -0 "$parent" 2>/dev/null; do
            for pid in "${pids[@]}"; do
                kill -0 "$pid" 2>/dev/null || { echo "$server stopped on its own" >&2; exit 1; }
            done
            sleep 0.2
        done
        exit 0
    fi
    for pid in "${pids[@]}"; do
        kill -0 "$pid" 2>/dev/null || { echo "$server did not start" >&2; exit 1; }
    done
    sleep 0.05
done
echo "$server does not listen on port $port" >&2
exit 1
