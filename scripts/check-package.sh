#!/usr/bin/env bash
# Builds the Debian package of a built tree and checks it:
#   check-package.sh BUILD_DIR
# - its contents (dpkg-deb --contents): the CGI program where Debian's web servers look for
#   it, the services in /usr/sbin, their units, the tmpfiles.d entry, the set-up script, the
#   manual pages and the Debian documents;
# - the units run the services under their account with the endpoint directory, and tell
#   systemd when they are ready;
# - lintian accepts it: no error, no warning, no override that is no longer needed;
# - each manual page renders without a warning, and a service's page names every option its
#   usage names;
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

command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian_pid="" service_pid="" installed=false
tmp=$(mktemp -d) # the unpacked package, lintian's report, the service's output
cleanup() {
    [ -z "$service_pid" ] || { kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; }
    [ -z "$lintian_pid" ] || { kill "$lintian_pid" 2>/dev/null || true; wait "$lintian_pid" 2>/dev/null || true; }
    ! $installed || dpkg --purge pellorin >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap cleanup EXIT
# lintian reads the package file alone and takes seconds: it runs while the rest is checked.
# Errors and warnings fail; so does an override that is no longer needed (the reason it
# gave is gone). Informational tags are shown, not held against the package.
lintian --display-info --fail-on error,warning "$deb" >"$tmp/lintian" 2>&1 &
lintian_pid=$!
lintian_start=$SECONDS
lintian_verdict() {
    local status=0 report
    wait "$lintian_pid" || status=$?
    lintian_pid=""
    report=$(grep -v -e '^running with root privileges is not recommended!$' -e '^N: ' "$tmp/lintian" || true)
    [ "$status" = 0 ] || fail "lintian (exit status $status): $report"
    ! grep -q 'unused-override' <<<"$report" || fail "lintian: $report"
    [ -z "$report" ] || sed 's/^/lintian: /' <<<"$report"
    echo "lintian: ok ($((SECONDS - lintian_start)) s)"
}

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
pages=(Pellorin.8 kestrane-cmdhandler.8 kestrane-logserver.8)
for page in "${pages[@]}"; do
    expect_entry -rw-r--r-- "/usr/share/man/man8/$page.gz"
done
expect_entry -rw-r--r-- /usr/share/doc/pellorin/copyright
expect_entry -rw-r--r-- /usr/share/doc/pellorin/changelog.gz
expect_entry -rw-r--r-- /usr/share/lintian/overrides/pellorin
# Nothing of the build's tests or benchmarks.
! grep -Eq 'test|bench|gtest' <<<"$contents" || fail "test or benchmark files in the package"

unpacked=$tmp/unpacked
dpkg-deb --extract "$deb" "$unpacked"
packaged() { cat "$unpacked/${1#/}"; }
for service in cmdhandler logserver; do
    unit=$(packaged "/usr/lib/systemd/system/kestrane-$service.service")
    for line in User=kestrane Group=kestrane Environment=KESTRANE_PIPE_DIR=/run/kestrane-pipes \
        Type=notify NotifyAccess=main "Documentation=man:kestrane-$service(8)"; do
        grep -qx "$line" <<<"$unit" || fail "kestrane-$service.service lacks $line"
    done
done
grep -qx 'ExecStart=/usr/sbin/kestrane-cmdhandler --source directory' \
    <<<"$(packaged /usr/lib/systemd/system/kestrane-cmdhandler.service)" ||
    fail "kestrane-cmdhandler.service does not serve the directory's domains"
grep -qx 'ExecStart=/usr/sbin/kestrane-logserver' \
    <<<"$(packaged /usr/lib/systemd/system/kestrane-logserver.service)" ||
    fail "kestrane-logserver.service does not run kestrane-logserver as it is"
# The one process every run's traces wait on keeps pace with a burst of runs.
grep -qx 'Nice=-10' <<<"$(packaged /usr/lib/systemd/system/kestrane-logserver.service)" ||
    fail "kestrane-logserver.service does not raise its priority"
grep -qx 'd /run/kestrane-pipes 1770 kestrane kestrane -' <<<"$(packaged /usr/lib/tmpfiles.d/kestrane.conf)" ||
    fail "the tmpfiles.d entry is not the endpoint directory's"
depends=$(dpkg-deb --field "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "no shared-library dependencies in \"$depends\""
# The changelog's latest entry is this version.
version=$(dpkg-deb --field "$deb" Version)
changelog_version=$(zcat "$unpacked/usr/share/doc/pellorin/changelog.gz" | sed -n '1s/^pellorin (\([^)]*\)).*/\1/p')
[ "$changelog_version" = "$version" ] ||
    fail "the changelog's latest entry is \"$changelog_version\", the package is $version: add an entry to packaging/debian/changelog"
echo "package contents: ok ($(basename "$deb"))"

# Warnings too: an administrator reads what man prints to the terminal.
for page in "${pages[@]}"; do
    file="$unpacked/usr/share/man/man8/$page.gz"
    for roff in '' default; do
        if [ "$roff" = default ]; then # the preprocessors the page asks for (tbl)
            warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
        else
            warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null)
        fi
        [ -z "$warnings" ] || fail "man -l $page: $warnings"
    done
done
# Every option a service's usage names is in its page (an unknown option prints the usage).
for service in cmdhandler logserver; do
    usage=$("$unpacked/usr/sbin/kestrane-$service" --help 2>&1 || true)
    page=$(MANWIDTH=200 man -l "$unpacked/usr/share/man/man8/kestrane-$service.8.gz" 2>/dev/null | col -b)
    for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$usage" | sort -u); do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$page" || fail "kestrane-$service takes $option, which its manual page does not name"
    done
done
echo "manual pages: ok (${pages[*]})"

# The units as systemd reads them, before anything is installed: copies that run the
# unpacked services (the installed ones are verified below, as root).
mkdir "$tmp/units"
for unit in kestrane-cmdhandler.service kestrane-logserver.service; do
    sed "s#=/usr/sbin/#=$unpacked/usr/sbin/#" "$unpacked/usr/lib/systemd/system/$unit" >"$tmp/units/$unit"
done
verified=$(systemd-analyze verify --man=no "$tmp"/units/*.service 2>&1) || fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
echo "units: systemd-analyze verify ok (as packaged)"


if [ "$(id -u)" != 0 ]; then
    echo "package install: skipped (needs root)"
    lintian_verdict
    exit 0
fi
if dpkg-query -W pellorin >/dev/null 2>&1 || getent passwd kestrane >/dev/null ||
    getent group kestrane >/dev/null; then
    echo "package install: skipped (pellorin or the kestrane account is already on this host)"
    lintian_verdict
    exit 0
fi

installed=true
dpkg -i "$deb" >/dev/null
# The installed units, as systemd reads them: their commands and manual pages exist.
verified=$(systemd-analyze verify /usr/lib/systemd/system/kestrane-cmdhandler.service \
    /usr/lib/systemd/system/kestrane-logserver.service 2>&1) || fail "systemd-analyze verify: $verified"
[ -z "$verified" ] || fail "systemd-analyze verify: $verified"
echo "units: systemd-analyze verify ok (installed, with their manual pages)"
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
out=$tmp/cmdhandler.out
# The sample list: this host is in no domain.
KESTRANE_PIPE_DIR=/run/kestrane-pipes setpriv --reuid=kestrane --regid=kestrane --init-groups \
    /usr/sbin/kestrane-cmdhandler --source sample >"$out" 2>&1 &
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

dpkg --purge pellorin >/dev/null
installed=false
! getent passwd kestrane >/dev/null || fail "the kestrane account outlived the package"
! getent group kestrane >/dev/null || fail "the kestrane group outlived the package"
[ ! -e /run/kestrane-pipes ] || fail "/run/kestrane-pipes outlived the package"
[ ! -e /usr/lib/cgi-bin/Pellorin ] || fail "Pellorin outlived the package"
echo "package install, set-up and removal: ok"
lintian_verdict
