#!/usr/bin/env bash
# Serves one CGI program from lighttpd on 127.0.0.1, in the foreground, until killed.
#   run-lighttpd.sh WORKDIR CGI_PROGRAM PIPE_DIR
# Prints "port N" once it has chosen a free port; the program answers at
# http://127.0.0.1:N/cgi-bin/<its file name>. Runs the CGI as www-data when that user exists.
# lighttpd's own messages go to standard error.
set -euo pipefail

work=$1 program=$2 pipedir=$3
lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
[ -x "$lighttpd" ] || { echo "lighttpd is not installed" >&2; exit 3; }

mkdir -p "$work/www/cgi-bin"
chmod 755 "$work" "$work/www" "$work/www/cgi-bin"
install -m 755 "$program" "$work/www/cgi-bin/"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user_line=""
if id www-data >/dev/null 2>&1 && [ "$(id -u)" = 0 ]; then
    user_line='server.username = "www-data"
server.groupname = "www-data"'
fi

cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.modules = ("mod_setenv", "mod_cgi")
$user_line
\$HTTP["url"] =~ "^/cgi-bin/" {
    cgi.assign = ("" => "")
}
setenv.add-environment = ("KESTRANE_PIPE_DIR" => "$pipedir")
CONF

echo "port $port"
exec "$lighttpd" -D -f "$work/lighttpd.conf"
