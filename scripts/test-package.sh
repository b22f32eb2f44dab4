#!/usr/bin/env bash
# Builds the Debian packages once and checks them: lintian --pedantic, their files, the service's
# start line (tests/deploy/package_test.sh). RW_INSTALL_TEST=1 (CI sets it) adds, as root, a clean
# Debian 12 root made once by debootstrap (tests/deploy/debian_root.sh, kept in
# $RW_DEBIAN_ROOT_CACHE, default BUILD_DIR/debian-root) for two tests: the installation, unit
# verification, removal and purge in a minbase copy of it (tests/deploy/install_test.sh), and the
# units under a real systemd booted in another copy with systemd-nspawn
# (tests/deploy/systemd_test.sh). The root is made while the packages are built and linted.
# Exit status 77: a test could not run here and said why (outside CI; in CI that fails).
# Extra arguments go to scripts/package.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export RW_DEBIAN_ROOT_CACHE="${RW_DEBIAN_ROOT_CACHE:-$(realpath -m "${BUILD_DIR:-build-release}")/debian-root}"
started=$(date +%s)
elapsed() { echo "$(($(date +%s) - started)) s"; }

root_pid=""
if [ "${RW_INSTALL_TEST:-0}" = 1 ]; then
  # Mostly waiting on the mirror and the disk: it overlaps the build and lintian.
  tests/deploy/debian_root.sh "$RW_DEBIAN_ROOT_CACHE" systemd >"${TMPDIR:-/tmp}/rw-debian-root.$$.log" 2>&1 &
  root_pid=$!
fi
mapfile -t debs < <(scripts/package.sh "$@" | tail -n 2)
echo "packages built ($(elapsed)): ${debs[*]}"
tests/deploy/package_test.sh "${debs[@]}"
echo "package check done ($(elapsed))"
[ -n "$root_pid" ] || exit 0

skipped=0
run() {  # TEST...: runs one test; a skip (77) is remembered, any other failure ends the script
  local status=0
  "$@" || status=$?
  case $status in
  0) ;;
  77) skipped=1 ;;
  *) exit $status ;;
  esac
}
root_status=0
wait "$root_pid" || root_status=$?
cat "${TMPDIR:-/tmp}/rw-debian-root.$$.log"
rm -f "${TMPDIR:-/tmp}/rw-debian-root.$$.log"
[ $root_status -eq 0 ] || [ $root_status -eq 77 ] || exit $root_status
echo "clean Debian root ready ($(elapsed))"
run tests/deploy/install_test.sh "${debs[@]}"
echo "install test done ($(elapsed))"
run tests/deploy/systemd_test.sh "${debs[@]}"
echo "systemd test done ($(elapsed))"
[ $skipped -eq 0 ] || exit 77
