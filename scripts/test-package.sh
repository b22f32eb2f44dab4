#!/usr/bin/env bash
# Builds the Debian package once and checks it: lintian, its files, the service's start line
# (tests/deploy/package_test.sh). RW_INSTALL_TEST=1 adds, as root, its installation, upgrade,
# removal and purge in a clean Debian 12 root (tests/deploy/install_test.sh: five to ten minutes
# on a busy 2-core machine, most of them debootstrap). Extra arguments go to scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
deb="$(scripts/package.sh "$@" | tail -n 1)"
tests/deploy/package_test.sh "$deb"
if [ "${RW_INSTALL_TEST:-0}" = 1 ]; then
  tests/deploy/install_test.sh "$deb"
fi
