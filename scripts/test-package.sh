#!/usr/bin/env bash
# Builds the Debian package once and checks it: lintian, its files, the service's start line
# (tests/deploy/package_test.sh), then, as root, its installation, upgrade, removal and purge in a
# clean Debian 12 root (tests/deploy/install_test.sh; skipped without root). Extra arguments go
# to scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
deb="$(scripts/package.sh "$@" | tail -n 1)"
tests/deploy/package_test.sh "$deb"
tests/deploy/install_test.sh "$deb"
