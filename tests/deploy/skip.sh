# Sourced by the deployment tests: a test that cannot run its check says why in one line. Outside
# CI it exits 77, which ctest (SKIP_RETURN_CODE) and scripts/test-package.sh report as skipped, not
# passed; in CI (CI=true) it fails, since a check that CI cannot run is a check nobody runs.
skip() {  # REASON
  if [ "${CI:-}" = true ]; then
    echo "FAIL: cannot run: $1" >&2
    exit 1
  fi
  echo "SKIP: $1"
  exit 77
}
