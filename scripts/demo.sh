#!/usr/bin/env bash
# Installs the dependencies, builds the service and runs it as the local demo unit (demo/) until
# Ctrl-C. Ports: RAILWARDEN__SERVICE__PORT and RAILWARDEN__METRICS__PROMETHEUS__PORT override
# the demo's 8080 and 9100.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build "$build_dir" --target railwarden
set -a
# shellcheck source=../demo/env
. demo/env
set +a
echo "railwarden demo: health on http://127.0.0.1:${RAILWARDEN__SERVICE__PORT:-8080}/readyz," \
  "metrics on http://127.0.0.1:${RAILWARDEN__METRICS__PROMETHEUS__PORT:-9100}/metrics; Ctrl-C stops it" >&2
exec "$build_dir/src/app/railwarden" -config demo/railwarden.yml
