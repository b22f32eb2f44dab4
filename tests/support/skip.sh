# What a shell test does when the machine lacks what its check needs (root, a tool, a mirror):
# outside CI it exits with ctest's skip code, with CI=true, where every check must run, it fails and
# says what is missing. tests/support/skips.py and skip.hpp do the same for Python and C++.
# Sourced:  . "$src/tests/support/skip.sh"; [ "$(id -u)" -eq 0 ] || missing "root (debootstrap, chroot)"
SKIP_RETURN_CODE=77

missing() {  # WHAT: ends the script
  if [ "${CI:-}" = true ]; then
    echo "FAIL: cannot run here: $* (CI=true: every check must run)" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit "$SKIP_RETURN_CODE"
}
