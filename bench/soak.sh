#!/usr/bin/env bash
# Soak of the real executable: the demo unit polls a private snmpd (loopback, a free port) every
# 2 s while wrk hammers /livez on the service port and /metrics on the metrics port, and the HTTP
# abuse cases run against both ports over and over, for SOAK_SECONDS (default 600).
#
# Every SOAK_SAMPLE_SECONDS (default 10) it scrapes /metrics and checks that every device's
# sysUpTime series has advanced (each poll cycle's values keep arriving) and every _connected
# series is 1, and it samples resident memory and the thread count. At the end it stops the
# service with SIGTERM and counts error lines in its log.
#
# Fails when a series stalls, a device is not connected, resident memory grows by more than
# SOAK_RSS_GROWTH_KIB (default 16384) from the first sample to the largest later one, an error,
# fatal or panic line appears that SOAK_EXPECTED_ERRORS (an extended regular expression) does not
# match, or the shut-down does not end with status 0.
#
# Abuse cases: SOAK_ABUSE is a command run in a loop for the whole soak, with the environment
# RW_SERVICE_PORT, RW_METRICS_PORT and RW_SERVICE_PID naming what is under test. By default it is
# bench/soak_abuse.py (the HTTP abuse cases of tests/e2e) when that suite exists; "none" runs none.
#
# Usage: bench/soak.sh [seconds] [path/to/railwarden]   (default: 600 build/src/app/railwarden)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-${SOAK_SECONDS:-600}}"
binary="${2:-build/src/app/railwarden}"
sample="${SOAK_SAMPLE_SECONDS:-10}"
connections="${SOAK_CONNECTIONS:-32}"
growth_limit_kib="${SOAK_RSS_GROWTH_KIB:-16384}"
expected_errors="${SOAK_EXPECTED_ERRORS:-}"
abuse="${SOAK_ABUSE:-}"
if [ -z "$abuse" ] && [ -f tests/e2e/http_abuse_e2e.py ]; then abuse="/usr/bin/python3 bench/soak_abuse.py"; fi
[ "$abuse" = none ] && abuse=""
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
command -v snmpd >/dev/null || { echo "snmpd is not installed" >&2; exit 2; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {  # tcp or udp
  /usr/bin/python3 -c "import socket,sys; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1]=='udp' else socket.SOCK_STREAM); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])" "$1"
}
snmp_port="$(free_port udp)"
service_port="$(free_port tcp)"
metrics_port="$(free_port tcp)"

# The demo's devices on a port of their own: every switch and the CCU are this snmpd.
mkdir -p "$work/snmpd"
snmpd -C -c demo/snmpd.conf --persistentDir="$work/snmpd" -f -Lf "$work/snmpd.log" -M /dev/null \
  "127.0.0.1:$snmp_port" &
pids+=($!)
sed -E "s/0\.0\.0\.1:1616[123]/0.0.0.1:$snmp_port/" demo/fleet.yml >"$work/fleet.yml"
sed -e "s|/tmp/railwarden-demo/railwarden.log|$work/railwarden.log|" -e "s|demo/fleet.yml|$work/fleet.yml|" \
  demo/railwarden.yml >"$work/railwarden.yml"

(
  set -a
  # shellcheck source=../demo/env
  . demo/env
  set +a
  RAILWARDEN__SERVICE__PORT="$service_port" RAILWARDEN__METRICS__PROMETHEUS__PORT="$metrics_port" \
    exec "$binary" -config "$work/railwarden.yml"
) >"$work/service.log" 2>&1 &
service=$!
pids+=("$service")

metrics_url="http://127.0.0.1:$metrics_port/metrics"
livez_url="http://127.0.0.1:$service_port/livez"
# Series name and labels, then the value: "switches_front_sysUpTime{...} 12345".
scrape() { curl -fs --max-time 5 "$metrics_url" | grep -E '^[A-Za-z0-9_]+_(sysUpTime|connected)\{' || true; }
for _ in $(seq 150); do
  [ "$(scrape | grep -c '_sysUpTime{')" -ge 3 ] && break
  kill -0 "$service" 2>/dev/null || { cat "$work/service.log" >&2; echo "the service ended" >&2; exit 1; }
  sleep 0.2
done
series="$(scrape | grep -c '_sysUpTime{' || true)"
[ "$series" -ge 3 ] || { echo "no device values on $metrics_url" >&2; exit 1; }

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$service/status"; }
threads() { awk '/^Threads/ {print $2}' "/proc/$service/status"; }

echo "== soak ${seconds}s: $series devices polled every 2 s; wrk -c$connections on $livez_url and $metrics_url;" \
  "abuse: ${abuse:-none}"
wrk -t1 -c"$connections" -d"${seconds}s" "$livez_url" >"$work/livez.wrk" 2>&1 &
wrk_livez=$!
pids+=("$wrk_livez")
wrk -t1 -c"$connections" -d"${seconds}s" "$metrics_url" >"$work/metrics.wrk" 2>&1 &
wrk_metrics=$!
pids+=("$wrk_metrics")
abuse_rounds="$work/abuse.rounds"
: >"$abuse_rounds"
if [ -n "$abuse" ]; then
  (
    end=$((SECONDS + seconds))
    while [ "$SECONDS" -lt "$end" ]; do
      if RW_SERVICE_PORT="$service_port" RW_METRICS_PORT="$metrics_port" RW_SERVICE_PID="$service" \
        RAILWARDEN="$binary" bash -c "$abuse" >>"$work/abuse.log" 2>&1; then
        echo ok >>"$abuse_rounds"
      else
        echo failed >>"$abuse_rounds"
      fi
    done
  ) &
  abuse_loop=$!
  pids+=("$abuse_loop")
fi

stalls=0
disconnected=0
first_rss=""
max_rss=0
previous="$work/previous"
scrape | grep '_sysUpTime{' >"$previous"
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  sleep "$sample"
  kill -0 "$service" 2>/dev/null || { echo "the service ended during the soak" >&2; tail -20 "$work/service.log" >&2; exit 1; }
  started=$(date +%s%N)
  scrape >"$work/now"
  scrape_ms=$((($(date +%s%N) - started) / 1000000))
  grep '_sysUpTime{' "$work/now" >"$work/uptime" || true
  # A series that is missing now or has not advanced since the last sample has stalled.
  stalled=$(awk 'NR == FNR { before[$1] = $2; next } { now[$1] = $2 }
                 END { n = 0; for (k in before) if (!(k in now) || now[k] + 0 <= before[k] + 0) n++; print n }' \
    "$previous" "$work/uptime")
  down=$(awk '/_connected\{/ && $2 + 0 != 1 { n++ } END { print n + 0 }' "$work/now")
  mv "$work/uptime" "$previous"
  stalls=$((stalls + stalled))
  disconnected=$((disconnected + down))
  rss=$(rss_kib)
  [ -z "$first_rss" ] && first_rss=$rss
  [ "$rss" -gt "$max_rss" ] && max_rss=$rss
  printf '   t=%4ss rss=%6s KiB threads=%3s stalled=%s disconnected=%s scrape=%sms\n' \
    "$((seconds - end + SECONDS))" "$rss" "$(threads)" "$stalled" "$down" "$scrape_ms"
done
wait "$wrk_livez" "$wrk_metrics" || true
# The round under way when the time ran out finishes against a live service, not a stopping one.
[ -n "${abuse_loop:-}" ] && { wait "$abuse_loop" || true; }
last_rss=$(rss_kib)

stop_started=$(date +%s%N)
kill -TERM "$service"
status=0
wait "$service" || status=$?
stop_ms=$((($(date +%s%N) - stop_started) / 1000000))

echo "== wrk"
for name in livez metrics; do
  echo "   $name: $(grep -E 'requests in' "$work/$name.wrk" | sed 's/^ *//'); $(grep -E 'Requests/sec' "$work/$name.wrk" | sed 's/  */ /g')"
  grep -E 'Non-2xx|Socket errors' "$work/$name.wrk" | sed 's/^/   /' || true
done
if [ -n "$abuse" ]; then
  echo "== abuse rounds: $(grep -c ok "$abuse_rounds" || true) passed, $(grep -c failed "$abuse_rounds" || true) failed"
  grep -c failed "$abuse_rounds" >/dev/null && tail -20 "$work/abuse.log" | sed 's/^/   /'
fi
errors=$(grep -E 'level=(error|fatal|panic)' "$work/service.log" || true)
[ -n "$expected_errors" ] && errors=$(grep -vE "$expected_errors" <<<"$errors" || true)
error_lines=$(grep -c . <<<"$errors" || true)
growth=$((max_rss - first_rss))
echo "== figures"
echo "   resident memory KiB: first sample $first_rss, largest $max_rss, last $last_rss, growth $growth (limit $growth_limit_kib)"
echo "   stalled series samples: $stalls; disconnected samples: $disconnected"
echo "   unexpected error lines: $error_lines"
echo "   shut-down: status $status after ${stop_ms} ms"
[ "$error_lines" -gt 0 ] && head -10 <<<"$errors" | sed 's/^/   /'

failed=0
[ "$stalls" -eq 0 ] || failed=1
[ "$disconnected" -eq 0 ] || failed=1
[ "$growth" -le "$growth_limit_kib" ] || failed=1
[ "$error_lines" -eq 0 ] || failed=1
[ "$status" -eq 0 ] || failed=1
if [ -n "$abuse" ] && grep -q failed "$abuse_rounds"; then failed=1; fi
[ "$failed" -eq 0 ] && echo "== soak passed" || echo "== SOAK FAILED"
exit "$failed"
