# Sourced by the deployment tests that work in a clean Debian root (install_test.sh,
# systemd_test.sh): their arguments, their messages, and the root they copy.

# A test that cannot run its check says why in one line: skipped outside CI (exit 77, which ctest
# and scripts/test-package.sh report as skipped), a failure with CI=true (tests/support/skip.sh).
. "$(dirname "${BASH_SOURCE[0]}")/../support/skip.sh"
skip() { missing "$@"; }  # REASON

fail() { echo "FAIL: $*" >&2; exit 1; }
test_started=$(date +%s)
step() { echo "[$(($(date +%s) - test_started)) s] $*"; }

take_packages() {  # PACKAGE.deb...: sets debs to their absolute paths
  debs=()
  local deb
  for deb in "$@"; do debs+=("$(realpath "$deb")"); done
  [ ${#debs[@]} -gt 0 ] || { echo "usage: $0 PACKAGE.deb..." >&2; exit 2; }
}

# The path of the clean root of that kind (tests/deploy/debian_root.sh), kept in
# RW_DEBIAN_ROOT_CACHE (default build/debian-root). Call it as base="$(clean_root KIND)" ||
# exit $?, so that its skip or failure ends the test alike.
clean_root() {  # KIND
  local src
  src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
  "$src/tests/deploy/debian_root.sh" "${RW_DEBIAN_ROOT_CACHE:-$src/build/debian-root}" "$1"
}
