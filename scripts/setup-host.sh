#!/usr/bin/env bash
# Prepares this host for Pellorin and its services, as root; running it again changes nothing.
#   setup-host.sh [--web-user USER] [BUILD_DIR]
#   setup-host.sh --uninstall [--web-user USER] [BUILD_DIR]
# With BUILD_DIR it first installs that build (`cmake --install`: Pellorin in
# /usr/lib/cgi-bin, the services in /usr/sbin, their units and the tmpfiles.d entry); the
# Debian package runs it without, its files being in place already. Then:
#   - the system account and group kestrane (no login shell, no home) for both services;
#   - /run/kestrane-pipes, owner and group kestrane, mode 1770, the services' endpoints;
#   - the web server's account (default www-data) joins group kestrane, so that Pellorin
#     reaches the services and makes its reply pipe there;
#   - with systemd running: the units enabled and (re)started.
# --uninstall takes all of this back, in the opposite order.
set -euo pipefail

account=kestrane
pipe_dir=/run/kestrane-pipes
units=(kestrane-logserver.service kestrane-cmdhandler.service)
web_user=www-data
uninstall=false
build=""
while (($#)); do
    case $1 in
        --uninstall) uninstall=true ;;
        --web-user) web_user=${2:?--web-user needs a name}; shift ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) build=$1 ;;
    esac
    shift
done
[ "$(id -u)" = 0 ] || { echo "setup-host.sh must run as root" >&2; exit 1; }

systemd_running() { [ -d /run/systemd/system ]; }
member_of_group() { [[ " $(id -nG "$1" 2>/dev/null) " == *" $account "* ]]; }

install_host() {
    if [ -n "$build" ]; then
        cmake --install "$build"
    fi
    getent group "$account" >/dev/null || groupadd --system "$account"
    getent passwd "$account" >/dev/null ||
        useradd --system --gid "$account" --no-create-home --home-dir /nonexistent \
            --shell /usr/sbin/nologin --comment "Kestrane services" "$account"

    # A symlink here would hand the services' endpoints to whoever made it.
    if [ -L "$pipe_dir" ]; then
        echo "$pipe_dir is a symbolic link; remove it and run again" >&2
        exit 1
    fi
    install -d -o "$account" -g "$account" -m 1770 "$pipe_dir"

    if id "$web_user" >/dev/null 2>&1; then
        if ! member_of_group "$web_user"; then
            gpasswd -a "$web_user" "$account" >/dev/null
            echo "$web_user joined group $account: restart the web server (and fcgiwrap) so its processes have it"
        fi
    else
        echo "no account $web_user: add the web server's account to group $account yourself"
    fi

    if systemd_running; then
        systemctl daemon-reload
        systemctl enable "${units[@]}"
        systemctl restart "${units[@]}"
    else
        echo "systemd is not running: start kestrane-logserver and kestrane-cmdhandler yourself"
    fi
}

uninstall_host() {
    if systemd_running; then
        systemctl disable --now "${units[@]}" 2>/dev/null || true
    fi
    if [ -n "$build" ] && [ -f "$build/install_manifest.txt" ]; then
        xargs -d '\n' rm -f <"$build/install_manifest.txt"
        # Our own folders go too; shared ones such as lib/cgi-bin stay.
        sed -n 's#^\(.*/share\(/doc\)\{0,1\}/pellorin\)/.*#\1#p' "$build/install_manifest.txt" |
            sort -u | xargs -r -d '\n' rm -rf
    fi
    if systemd_running; then
        systemctl daemon-reload
    fi
    if id "$web_user" >/dev/null 2>&1 && member_of_group "$web_user"; then
        gpasswd -d "$web_user" "$account" >/dev/null
    fi
    if [ -d "$pipe_dir" ] && [ ! -L "$pipe_dir" ]; then
        rm -rf "$pipe_dir"
    fi
    if getent passwd "$account" >/dev/null; then
        userdel "$account"
    fi
    if getent group "$account" >/dev/null; then
        groupdel "$account"
    fi
}

if $uninstall; then
    uninstall_host
else
    install_host
fi
