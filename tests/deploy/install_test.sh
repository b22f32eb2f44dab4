#!/usr/bin/env bash
# The package on a clean Debian 12 system, as an operator meets it: a minimal bookworm root
# (debootstrap --variant=minbase, from the Debian mirror apt already uses) where
#   - `apt-get install ./railwarden_*.deb` resolves what the package needs;
#   - every executable runs, and the service serves /metrics against snmpd (the demo's, on a
#     loopback port of the host), its start line stating the package's version;
#   - the operator enables the unit and edits the configuration; an upgrade with --force-confold
#     keeps the edit and the enablement;
#   - remove stops and masks the unit and keeps the configuration;
#   - purge leaves none of the package's files, links or logs behind.
# systemd does not run in a chroot: the service runs as its unit would start it, and the unit's
# links and the maintainer scripts' work are checked on the file system.
# Runs as root; otherwise it is skipped (exit 77), or with CI=true fails, saying so.
#   tests/deploy/install_test.sh build-release/railwarden_*.deb
# RW_DEBOOTSTRAP_CACHE=DIR keeps the downloaded base packages for the next run.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
deb="$(realpath "$1")"
. "$src/tests/support/skip.sh"
[ "$(id -u)" -eq 0 ] || missing "root, for debootstrap and chroot"
start=$(date +%s)
work="$(mktemp -d /tmp/rw-install-XXXXXX)"
root="$work/root"
snmpd_pid="" service_pid=""
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  [ -z "$snmpd_pid" ] || kill "$snmpd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "[$(($(date +%s) - start)) s] $*"; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
reserved_port() {  # tcp|udp: a loopback port held for this script while it runs (tests/support/ports.py)
  python3 "$src/tests/support/ports.py" reserve "$1" $$
}

mirror="$(apt-get indextargets --format '$(REPO_URI) $(ORIGIN) $(CODENAME)' 'Identifier: Packages' |
  awk '$2 == "Debian" && $3 == "bookworm" {print $1; exit}')"
[ -n "$mirror" ] || fail "apt has no Debian bookworm mirror configured"
step "debootstrap --variant=minbase bookworm from $mirror"
cache=()
[ -z "${RW_DEBOOTSTRAP_CACHE:-}" ] || { mkdir -p "$RW_DEBOOTSTRAP_CACHE"; cache=(--cache-dir="$(realpath "$RW_DEBOOTSTRAP_CACHE")"); }
debootstrap --variant=minbase "${cache[@]}" bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
grep -q '^127.0.0.1[[:space:]].*\blocalhost\b' "$root/etc/hosts" 2>/dev/null || echo "127.0.0.1 localhost" >>"$root/etc/hosts"
mount -t proc proc "$root/proc"

# The files of the clean system, to compare with after purge. Caches and package databases
# change with any apt run and are left out.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./dev -o -path ./run -o -path ./var/cache \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log/apt -o -path ./var/log/dpkg.log \
    -o -path ./var/log/alternatives.log -o -path ./etc/ld.so.cache \) -prune -o -print | sort)
}
snapshot >"$work/before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
version="$(in_root dpkg-query -W -f='${Version}' railwarden)"
upstream="${version%-*}"
package_files="$(in_root dpkg -L railwarden)"

step "every executable runs"
in_root railwarden -h 2>&1 | grep -q -- '-config' || fail "railwarden -h"
in_root railwarden-snmp -h | grep -q 'usage: railwarden-snmp' || fail "railwarden-snmp -h"
in_root railwarden-fleet check /usr/share/doc/railwarden/fleet.example.yml || fail "railwarden-fleet check"
in_root railwarden-fleet show /usr/share/doc/railwarden/fleet.example.yml ICNG 4711 | grep -q '^range:' ||
  fail "railwarden-fleet show"

# The demo's snmpd on a loopback port of the host (the chroot shares its network), serving a socket
# bound for it.
python3 "$src/tests/support/ports.py" activated udp "$work/agent.port" snmpd -f -Lf "$work/snmpd.log" -C \
  -c "$src/demo/snmpd.conf" --persistentDir="$work/snmpd" -M /dev/null "udp:127.0.0.1:{port}" &
snmpd_pid=$!
for _ in $(seq 300); do [ -s "$work/agent.port" ] && break; sleep 0.1; done
agent_port="$(cat "$work/agent.port")"

# The operator: the fleet file in place, the environment file filled in (the demo's unit and pass
# phrases), the configuration edited, the unit enabled (the link `systemctl enable` makes).
sed "s/16161/$agent_port/" "$src/demo/fleet.yml" >"$root/etc/zarn/fleet.yml"
cat >>"$root/etc/zarn/railwarden.env" <<'ENV'
HOSTNAME=localhost
ZARN_RSU_TYPE=ICNG
ZARN_RSU_NR=4711
CCU_SNMP_AUTHPASSPHRASE=demo-auth-phrase
CCU_SNMP_PRIVPASSPHRASE=demo-priv-phrase
ENV
sed -i -e 's/^    interval: 30s$/    interval: 1s/' -e 's/^    user: railwarden$/    user: demo/' \
  -e 's/^    auth_protocol: SHA256$/    auth_protocol: SHA/' "$root/etc/zarn/railwarden.yml"
grep -q '^    interval: 1s$' "$root/etc/zarn/railwarden.yml" || fail "the interval edit did not apply"
edited="$(sha256sum <"$root/etc/zarn/railwarden.yml")"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s /lib/systemd/system/railwarden.service "$root/etc/systemd/system/multi-user.target.wants/railwarden.service"

# The service as its unit starts it: the environment file, the configuration, the log directory
# that LogsDirectory= makes for a DynamicUser= unit (/var/log/private/railwarden behind a link).
run_service() {  # OUT: starts the service; its ports are reserved ones of the host
  metrics_port="$(reserved_port tcp)"
  mkdir -p "$root/var/log/private/railwarden"
  [ -L "$root/var/log/railwarden" ] || ln -s private/railwarden "$root/var/log/railwarden"
  chroot "$root" env -i PATH=/usr/bin:/bin RAILWARDEN__SERVICE__PORT="$(reserved_port tcp)" \
    RAILWARDEN__METRICS__PROMETHEUS__PORT="$metrics_port" \
    sh -c 'set -a; . /etc/zarn/railwarden.env; exec /usr/bin/railwarden -config /etc/zarn/railwarden.yml' \
    >"$1" 2>&1 &
  service_pid=$!
}
stop_service() {
  kill "$service_pid"
  wait "$service_pid" || fail "railwarden did not stop cleanly"
  service_pid=""
}
check_service() {  # OUT: start line with the package's version, device gauges on /metrics
  local metrics=""
  for _ in $(seq 100); do
    metrics="$(curl -sf "http://127.0.0.1:$metrics_port/metrics" || true)"
    grep -q '^CCU_main_connected{.*} 1$' <<<"$metrics" && grep -q '^switches_front_sysName{' <<<"$metrics" && break
    kill -0 "$service_pid" 2>/dev/null || fail "railwarden ended: $(cat "$1")"
    sleep 0.2
  done
  grep -q '^CCU_main_connected{.*} 1$' <<<"$metrics" || fail "no CCU gauge on /metrics: $(cat "$1")"
  grep -q '^switches_front_sysName{.*string_value="railwarden-demo".*} 1$' <<<"$metrics" ||
    fail "no switch gauge on /metrics: $(grep switches_front <<<"$metrics")"
  grep -qF "msg=\"Started railwarden($upstream) on RSU ICNG 4711" "$1" ||
    fail "the start line does not state version $upstream: $(grep Started "$1")"
  [ -s "$root/var/log/private/railwarden/railwarden.log" ] || fail "no log file in /var/log/railwarden"
}
step "the service serves /metrics against snmpd"
run_service "$work/service-1.out"
check_service "$work/service-1.out"
stop_service

# From here on the maintainer scripts see a running systemd (/run/systemd/system); a stand-in
# systemctl (systemd is not installed here) records what they ask of it, as deb-systemd-invoke
# passes it on.
mkdir -p "$root/run/systemd/system"
cat >"$root/usr/bin/systemctl" <<'SHIM'
#!/bin/sh
echo "$*" >>/tmp/systemctl.log
case "$*" in *is-enabled*) echo enabled ;; esac
SHIM
chmod 0755 "$root/usr/bin/systemctl"
asked_systemd() {  # WHAT: the maintainer scripts asked systemctl for WHAT since the last call
  grep -qxF -- "$1" "$root/tmp/systemctl.log" 2>/dev/null || fail "systemctl was not asked to $1: $(cat "$root/tmp/systemctl.log" 2>/dev/null)"
}

# An upgrade whose configuration file differs from the one the operator edited: the same package
# with a higher revision and one more line in railwarden.yml.
step "upgrade with --force-confold"
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $version+upgrade1/" "$work/next/DEBIAN/control"
echo "# shipped by the upgrade" >>"$work/next/etc/zarn/railwarden.yml"
dpkg-deb --root-owner-group -Zxz -b "$work/next" "$root/tmp/railwarden-next.deb" >/dev/null
in_root apt-get install -y -q -o Dpkg::Options::=--force-confold /tmp/railwarden-next.deb >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "upgrade"; }
[ "$(in_root dpkg-query -W -f='${Version}' railwarden)" = "$version+upgrade1" ] || fail "not upgraded"
[ "$(sha256sum <"$root/etc/zarn/railwarden.yml")" = "$edited" ] || fail "the upgrade replaced the edited railwarden.yml"
grep -q '^# shipped by the upgrade$' "$root/etc/zarn/railwarden.yml.dpkg-dist" || fail "no railwarden.yml.dpkg-dist"
grep -q '^ZARN_RSU_NR=4711$' "$root/etc/zarn/railwarden.env" || fail "the upgrade replaced railwarden.env"
[ -L "$root/etc/systemd/system/multi-user.target.wants/railwarden.service" ] || fail "the upgrade disabled the unit"
# The running services move to the new version; stopped ones stay stopped (try-restart).
asked_systemd "--system daemon-reload"
asked_systemd "try-restart railwarden.service railwarden-forward.service"
rm -f "$root/tmp/systemctl.log"
run_service "$work/service-2.out"
check_service "$work/service-2.out"
stop_service

step "remove"
in_root apt-get remove -y -q railwarden >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "remove"; }
[ ! -e "$root/usr/bin/railwarden" ] || fail "remove left /usr/bin/railwarden"
[ -f "$root/etc/zarn/railwarden.yml" ] && [ -f "$root/etc/zarn/railwarden.env" ] || fail "remove took the configuration"
[ "$(readlink "$root/etc/systemd/system/railwarden.service")" = /dev/null ] || fail "remove did not mask the unit"
asked_systemd "stop railwarden-forward.service railwarden.service"
rm -rf "$root/usr/bin/systemctl" "$root/run/systemd" "$root/tmp/systemctl.log"

step "purge"
in_root apt-get purge -y -q railwarden >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "purge"; }
! in_root dpkg -s railwarden >/dev/null 2>&1 || fail "dpkg still knows railwarden after purge"
# What purge may leave: the operator's own fleet file (and the directory holding it), systemd's
# directory of DynamicUser= logs, and the files of the libraries the package pulled in.
while IFS= read -r path; do
  path="${path#.}"
  case "$path" in
  /etc/zarn | /etc/zarn/fleet.yml | /var/log/private) echo "  left, not the package's: $path"; continue ;;
  esac
  owner="$(in_root dpkg-query -S "$path" 2>/dev/null | cut -d: -f1 || true)"
  [ -n "$owner" ] && [ "$owner" != railwarden ] && continue
  fail "purge left $path"
done < <(comm -13 "$work/before" <(snapshot))
while IFS= read -r path; do
  [ "$path" = /. ] || [ -d "$root$path" ] || [ ! -e "$root$path" ] || fail "purge left $path"
done <<<"$package_files"
step "install test passed: railwarden $version"
