#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demo need and the
# machine lacks (or the packages named as arguments). Does nothing when everything is there.
#   scripts/install-deps.sh [PACKAGE...]
set -euo pipefail

# The web servers and chromium serve the end-to-end and page tests; dpkg-dev gives cpack
# dpkg-shlibdeps for the package's dependencies; lintian, man-db (with groff-base) and
# systemd (systemd-analyze) check the package, its manual pages and its units. The
# command-handler service reads the directory through libwbclient; its tests run Samba
# domain controllers of their own, on loopback addresses that iproute2's ip adds.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev clang
          libclang-rt-14-dev lighttpd apache2 nginx fcgiwrap chromium curl python3 procps
          dpkg-dev lintian man-db groff-base systemd pkg-config libwbclient-dev samba
          samba-ad-dc samba-ad-provision winbind iproute2)
if (($#)); then
    packages=("$@")
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
