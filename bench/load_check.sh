#!/usr/bin/env bash
# Load check of the two HTTP servers of the real executable: wrk on loopback with 64 keep-alive
# connections for 30 s (LOAD_SECONDS) against /infoz on the service port and then /metrics on the
# metrics port. Reports requests per second, latency, every failed answer or socket error, and
# the resident memory of the service sampled every 5 s (it should stay flat).
# Usage: bench/load_check.sh [path/to/railwarden]   (default: build/src/app/railwarden)
set -euo pipefail
cd "$(dirname "$0")/.."
binary="${1:-build/src/app/railwarden}"
seconds="${LOAD_SECONDS:-30}"
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }

work="$(mktemp -d)"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
service_port="$(free_port)"
metrics_port="$(free_port)"
cat >"$work/fleet.yml" <<FLEET
train_types:
  TYPEA:
    ranges:
      400-499:
        subtype: A1
FLEET
cat >"$work/railwarden.yml" <<CONFIG
logging:
  stdout_level: warning
service:
  port: $service_port
  fleet_file: $work/fleet.yml
  snmp:
    interval: 30s
    timeout: 1s
    user: monitor
    security_level: noAuthNoPriv
    auth_protocol: SHA
    priv_protocol: AES
metrics:
  prometheus:
    enabled: true
    port: $metrics_port
CONFIG

HOSTNAME=localhost ZARN_RSU_TYPE=TYPEA ZARN_RSU_NR=417 "$binary" -config "$work/railwarden.yml" >"$work/service.log" 2>&1 &
pid=$!
cleanup() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 100); do
  curl -fs "http://127.0.0.1:$service_port/livez" >/dev/null && break
  sleep 0.1
done

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$pid/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$pid/status"; }

run() {  # name url
  local name="$1" url="$2" samples=""
  echo "== $name: wrk -t2 -c64 -d${seconds}s $url"
  local before; before="$(rss_kib)"
  wrk -t2 -c64 -d"${seconds}s" --latency "$url" >"$work/$name.wrk" &
  local wrk_pid=$!
  while kill -0 "$wrk_pid" 2>/dev/null; do
    samples+=" $(rss_kib)"
    sleep 5
  done
  wait "$wrk_pid"
  grep -E 'Requests/sec|Latency |requests in|Non-2xx|Socket errors|  50%|  99%' "$work/$name.wrk" | sed 's/^/   /'
  grep -qE 'Non-2xx|Socket errors' "$work/$name.wrk" && echo "   FAILED ANSWERS OR SOCKET ERRORS ABOVE" || echo "   every request answered 2xx"
  echo "   rss KiB: before $before, during$samples, after $(rss_kib); threads after: $(threads)"
}

run health "http://127.0.0.1:$service_port/infoz"
run metrics "http://127.0.0.1:$metrics_port/metrics"
echo "== service still answers: /livez $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$service_port/livez")"
