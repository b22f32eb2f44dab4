#!/usr/bin/env bash
# Builds the Debian packages once and checks them: lintian --pedantic, their files, the service's
# start line (tests/deploy/package_test.sh). RW_INSTALL_TEST=1 (CI sets it) adds, as root, a clean
# Debian 12 root made once by debootstrap (tests/deploy/debian_root.sh, kept in
# $RW_DEBIAN_ROOT_CACHE, default BUILD_DIR/debian-root) for two tests, run side by side: the
# installation, unit verification, removal and purge in a minbase copy of it
# (tests/deploy/install_test.sh), and the units under a real systemd booted in another copy with
# systemd-nspawn (tests/deploy/systemd_test.sh). The root is made while the packages are built
# and linted.
# Exit status 77: a test could not run here and said why (outside CI; in CI that fails).
# Extra arguments go to scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export RW_DEBIAN_ROOT_CACHE="${RW_DEBIAN_ROOT_CACHE:-$(realpath -m "${BUILD_DIR:-build}")/debian-root}"
started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

root_pid=""
if [ "${RW_INSTALL_TEST:-0}" = 1 ]; then
  # Mostly waiting on the mirror and the disk: it overlaps the build and lintian.
  tests/deploy/debian_root.sh "$RW_DEBIAN_ROOT_CACHE" systemd >"${TMPDIR:-/tmp}/rw-debian-root.$$.log" 2>&1 &
  root_pid=$!
fi
mapfile -t debs < <(scripts/package.sh "$@" | tail -n 2)
[ ${#debs[@]} -eq 2 ] && [ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] || { echo "scripts/package.sh failed" >&2; exit 1; }
echo "packages built ($(elapsed)): ${debs[*]}"
tests/deploy/package_test.sh "${debs[@]}"
echo "package check done ($(elapsed))"
[ -n "$root_pid" ] || exit 0

root_status=0
wait "$root_pid" || root_status=$?
cat "${TMPDIR:-/tmp}/rw-debian-root.$$.log"
rm -f "${TMPDIR:-/tmp}/rw-debian-root.$$.log"
[ $root_status -eq 0 ] || [ $root_status -eq 77 ] || exit $root_status
echo "clean Debian root ready ($(elapsed))"
# The two tests work in copies of their own and mostly wait on dpkg and systemd: side by side.
logs="$(mktemp -d)"
tests/deploy/install_test.sh "${debs[@]}" >"$logs/install" 2>&1 &
install_pid=$!
tests/deploy/systemd_test.sh "${debs[@]}" >"$logs/systemd" 2>&1 &
systemd_pid=$!
install_status=0 systemd_status=0
wait "$install_pid" || install_status=$?
cat "$logs/install"
echo "install test done ($(elapsed))"
wait "$systemd_pid" || systemd_status=$?
cat "$logs/systemd"
echo "systemd test done ($(elapsed))"
rm -rf "$logs"
for status in $install_status $systemd_status; do
  [ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
done
# 77: a test could not run here (it said why); reported as skipped, not passed.
[ $install_status -ne 77 ] && [ $systemd_status -ne 77 ] || exit 77
