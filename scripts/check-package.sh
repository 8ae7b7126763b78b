#!/usr/bin/env bash
# Builds the Debian package of a built tree and checks it:
#   check-package.sh BUILD_DIR
# - its contents (dpkg-deb --contents): the CGI program where Debian's web servers look for
#   it, the services in /usr/sbin, their units, the tmpfiles.d entry and the set-up script;
# - the units run the services under their account with the endpoint directory;
# - as root, on a host without the package or the kestrane account: installing it sets the
#   host up (account, directory with owner and mode, the web server's group), a service
#   starts under its account there, and purging it takes everything back. The package is
#   purged also when a check fails.
set -euo pipefail
build=$(cd "$1" && pwd)
fail() { echo "package check: $*" >&2; exit 1; }

rm -f "$build"/pellorin_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/pellorin_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "cpack made no package"

contents=$(dpkg-deb --contents "$deb")
expect_entry() { # MODE PATH
    grep -Eq "^$1 .* \./${2#/}\$" <<<"$contents" || fail "no $2 with mode $1 in the package"
}
expect_entry -rwxr-xr-x /usr/lib/cgi-bin/Pellorin
expect_entry -rwxr-xr-x /usr/sbin/kestrane-cmdhandler
expect_entry -rwxr-xr-x /usr/sbin/kestrane-logserver
expect_entry -rw-r--r-- /usr/lib/systemd/system/kestrane-cmdhandler.service
expect_entry -rw-r--r-- /usr/lib/systemd/system/kestrane-logserver.service
expect_entry -rw-r--r-- /usr/lib/tmpfiles.d/kestrane.conf
expect_entry -rwxr-xr-x /usr/share/pellorin/setup-host.sh
expect_entry -rw-r--r-- /usr/share/pellorin/www/index.html
expect_entry -rw-r--r-- /usr/share/pellorin/web-servers/nginx/pellorin.conf
# Nothing of the build's tests or benchmarks.
! grep -Eq 'test|bench|gtest' <<<"$contents" || fail "test or benchmark files in the package"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$deb" "$unpacked"
packaged() { cat "$unpacked/${1#/}"; }
for service in cmdhandler logserver; do
    unit=$(packaged "/usr/lib/systemd/system/kestrane-$service.service")
    for line in User=kestrane Group=kestrane Environment=KESTRANE_PIPE_DIR=/run/kestrane-pipes \
        "ExecStart=/usr/sbin/kestrane-$service"; do
        grep -qx "$line" <<<"$unit" || fail "kestrane-$service.service lacks $line"
    done
done
# The one process every run's traces wait on keeps pace with a burst of runs.
grep -qx 'Nice=-10' <<<"$(packaged /usr/lib/systemd/system/kestrane-logserver.service)" ||
    fail "kestrane-logserver.service does not raise its priority"
grep -qx 'd /run/kestrane-pipes 1770 kestrane kestrane -' <<<"$(packaged /usr/lib/tmpfiles.d/kestrane.conf)" ||
    fail "the tmpfiles.d entry is not the endpoint directory's"
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "no shared-library dependencies in \"$depends\""
echo "package contents: ok ($(basename "$deb"))"

if [ "$(id -u)" != 0 ]; then
    echo "package install: skipped (needs root)"
    exit 0
fi
if dpkg-query -W pellorin >/dev/null 2>&1 || getent passwd kestrane >/dev/null ||
    getent group kestrane >/dev/null; then
    echo "package install: skipped (pellorin or the kestrane account is already on this host)"
    exit 0
fi

service_pid=""
cleanup() {
    [ -z "$service_pid" ] || { kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; }
    dpkg --purge pellorin >/dev/null 2>&1 || true
    rm -rf "$unpacked"
}
trap cleanup EXIT

dpkg -i "$deb" >/dev/null
check_host() {
    [ "$(getent passwd kestrane | cut -d: -f7)" = /usr/sbin/nologin ] || fail "no kestrane account without a login shell"
    [ "$(stat -c '%U:%G %a' /run/kestrane-pipes)" = "kestrane:kestrane 1770" ] ||
        fail "/run/kestrane-pipes is $(stat -c '%U:%G %a' /run/kestrane-pipes)"
    if id www-data >/dev/null 2>&1; then
        [[ " $(id -nG www-data) " == *" kestrane "* ]] || fail "www-data is not in group kestrane"
    fi
}
check_host
/usr/share/pellorin/setup-host.sh >/dev/null # again: nothing changes
check_host

# The service serves from the directory under its own account, as its unit runs it.
out=$(mktemp)
KESTRANE_PIPE_DIR=/run/kestrane-pipes setpriv --reuid=kestrane --regid=kestrane --init-groups \
    /usr/sbin/kestrane-cmdhandler >"$out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
    grep -q listening "$out" && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
done
grep -q listening "$out" || fail "kestrane-cmdhandler did not start as kestrane: $(cat "$out")"

# The installed CGI, as the web server's account runs it, gets the service's list.
if id www-data >/dev/null 2>&1; then
    answer=$(cd / && env -i REQUEST_METHOD=GET KESTRANE_PIPE_DIR=/run/kestrane-pipes \
        setpriv --reuid=www-data --regid=www-data --init-groups /usr/lib/cgi-bin/Pellorin 2>&1)
    grep -q '"ERROR_CODE" : 0' <<<"$answer" && grep -q '"NAME" : "CORP"' <<<"$answer" ||
        fail "the installed Pellorin did not get the service's list as www-data: $answer"
fi
kill "$service_pid"
wait "$service_pid" || true
service_pid=""
rm -f "$out"

dpkg --purge pellorin >/dev/null
! getent passwd kestrane >/dev/null || fail "the kestrane account outlived the package"
! getent group kestrane >/dev/null || fail "the kestrane group outlived the package"
[ ! -e /run/kestrane-pipes ] || fail "/run/kestrane-pipes outlived the package"
[ ! -e /usr/lib/cgi-bin/Pellorin ] || fail "Pellorin outlived the package"
echo "package install, set-up and removal: ok"
