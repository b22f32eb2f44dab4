#!/usr/bin/env bash
# The packages under a real systemd: a clean Debian 12 root (tests/deploy/debian_root.sh) booted
# with systemd-nspawn, on a private network with an snmpd inside, where apt installs the built
# packages and the units run as on a train, each with a drop-in `SystemCallErrorNumber=kill`, so
# that a system call the seccomp filter refuses kills the service with SIGSYS instead of failing
# silently with EPERM. Checked:
#   - railwarden starts and serves /metrics and /livez; the switch (SNMPv2c) and the CCU (SNMPv3,
#     SHA-256/AES) answer with a community and pass phrases full of what systemd's parser of
#     /etc/zarn/railwarden.env treats specially (spaces at the ends, backslash, #, quotes, $), each
#     written in one of the three forms railwarden.env documents: they reached the service as meant
#     or the agent would not answer;
#   - /etc/zarn holds no secret that others can read;
#   - the journal holds no SIGSYS, EPERM, error or fatal line; systemd-analyze security <= 1.5;
#   - reload reopens the log files in the same process; kill -9 is followed by a new process;
#   - restarts never stop while the configuration is missing (past the old limit of 30), and the
#     unit comes back when it returns; exit 0 and exit 2 are not restarted; stop ends with 0;
#   - railwarden-status, as installed, lists every device as up;
#   - the forwarder's unit starts, reloads, comes back after kill -9 and stops under the same
#     filter, and rates <= 1.5;
#   - an upgrade to the next version with a changed template restarts the service, leaves the
#     train's settings file as it was and asks nothing; purge leaves nothing behind.
#   tests/deploy/systemd_test.sh railwarden_*.deb railwarden-forward_*.deb
# RW_DEBIAN_ROOT_CACHE: where the clean root is kept (default: build/debian-root).
# Needs root and systemd-nspawn (package systemd-container); lib.sh (skip) says what happens without.
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tests/deploy/lib.sh"
take_packages "$@"
[ "$(id -u)" -eq 0 ] || skip "the systemd test needs root (chroot, systemd-nspawn, cgroups)"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (package systemd-container)"

cache="${RW_DEBIAN_ROOT_CACHE:-$src/build/debian-root}"
base="$(clean_root systemd)" || exit $?
work="$(mktemp -d /tmp/rw-systemd-XXXXXX)"
root="$work/root"
name="rw-systemd-$$"
nspawn_pid="" pid1=""
cgroups=()
cleanup() {
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    [ -z "$pid1" ] || in_container systemctl poweroff >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  # The container's systemd made cgroups of its own inside: deepest first.
  for cgroup in "${cgroups[@]}"; do find "$cgroup" -depth -type d -exec rmdir {} \; 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_container() {
  nsenter -t "$pid1" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" </dev/null
}
unit_property() { in_container systemctl show -P "$2" "$1"; }  # UNIT PROPERTY

step "a clean Debian 12 root with systemd, from $base"
cp -a "$base" "$root"
rm -f "$root/.complete"
mkdir -p "$root/root/debs" "$root/root/next"
cp "${debs[@]}" "$root/root/debs/"
# What the packages need beyond the root, fetched now: the container has no network. The cache
# keeps it for the next run.
cp -a "$cache/archives/." "$root/var/cache/apt/archives/" 2>/dev/null || true
in_root apt-get install -y -q --no-install-recommends --download-only "${debs[@]/#*\//\/root\/debs\/}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install --download-only"; }
cp -an "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true

# The next version, as an upgrade brings it: a higher version and a changed template of the
# train's settings file.
for deb in "${debs[@]}"; do
  package="$(dpkg-deb -f "$deb" Package)"
  dpkg-deb -R "$deb" "$work/next-$package"
  sed -i 's/^\(Version: .*\)$/\1+next1/; s/^\(Depends: .*railwarden (= [^)]*\))/\1+next1)/' \
    "$work/next-$package/DEBIAN/control"
  template="$work/next-$package/usr/share/railwarden/railwarden.env"
  [ ! -f "$template" ] || echo "# A line the next version's template adds." >>"$template"
  dpkg-deb --root-owner-group -Zxz -b "$work/next-$package" "$root/root/next/$package.deb" >/dev/null
done
version="$(dpkg-deb -f "${debs[0]}" Version)"

# The peers inside: the system's snmpd as the train's switch (SNMPv2c) and CCU (SNMPv3, the
# shipped SHA256/AES), whose community and pass phrases each hold a space, a backslash, a #, a
# quote and a $, and the first two spaces at both ends. Written into railwarden.env in its three
# forms: single quotes, double quotes with escapes, unquoted with escapes.
community=' c0m m\un#i"ty$HOME '
auth_phrase="a'uth \"phr\\ase\" #\$HOME"
priv_phrase="pr\\iv phr#ase 'x' \"y\" \$HOME"
settings_community="RAILWARDEN__SERVICE__SNMP__COMMUNITY='$community'"
settings_auth='CCU_SNMP_AUTHPASSPHRASE="a'"'"'uth \"phr\\ase\" #\$HOME"'
settings_priv='CCU_SNMP_PRIVPASSPHRASE=pr\\iv phr#ase '"'x'"' "y" $HOME'
snmpd_quoted() { local v="${1//\\/\\\\}"; printf '"%s"' "${v//\"/\\\"}"; }  # net-snmp's quoting
# rocommunity takes its word through net-snmp's unescaping twice: a backslash needs four.
snmpd_community() { local v="${1//\\/\\\\\\\\}"; printf '"%s"' "${v//\"/\\\"}"; }
cat >"$root/etc/snmp/snmpd.conf" <<CONF
agentAddress udp:127.0.0.1:161
rocommunity $(snmpd_community "$community") 127.0.0.1
createUser rwtest SHA-256 $(snmpd_quoted "$auth_phrase") AES $(snmpd_quoted "$priv_phrase")
rouser rwtest authPriv
sysName railwarden-nspawn
CONF
ln -sf /lib/systemd/system/snmpd.service "$root/etc/systemd/system/multi-user.target.wants/snmpd.service"
mkdir -p "$root/etc/zarn"
cat >"$root/etc/zarn/fleet.yml" <<'YAML'
train_types:
  NSPAWN:
    ranges:
      "1-9":
        switches:
          snmp_version: 2
          location:
            front: {IP: 0.0.0.1}
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
        CCU:
          IP: 0.0.0.1
          snmp_version: 3
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
YAML
# A system call that the filter refuses kills the process with SIGSYS instead of failing with
# EPERM, which the service might only log or work around.
for unit in railwarden railwarden-forward; do
  mkdir -p "$root/etc/systemd/system/$unit.service.d"
  printf '[Service]\nSystemCallErrorNumber=kill\n' >"$root/etc/systemd/system/$unit.service.d/syscall-kill.conf"
done

# The files of the clean system, to compare with after purge (caches, package databases and
# logs change with any apt run or boot and are left out).
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./tmp -o -path ./dev -o -path ./run \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log \
    -o -path ./var/lib/systemd -o -path ./var/lib/snmp -o -path ./var/lib/private -o -path ./root \
    -o -path ./etc/ld.so.cache -o -path ./etc/machine-id \) -prune -o -print | sort)
}
snapshot >"$work/before"

step "boot it with systemd-nspawn"
(
  # The container's own cgroup, beside the host's: systemd inside takes it over.
  if [ -d /sys/fs/cgroup/unified ]; then
    for hierarchy in systemd unified; do
      mkdir -p "/sys/fs/cgroup/$hierarchy/$name"
      echo "$BASHPID" >"/sys/fs/cgroup/$hierarchy/$name/cgroup.procs"
    done
  else
    mkdir -p "/sys/fs/cgroup/$name"
    echo "$BASHPID" >"/sys/fs/cgroup/$name/cgroup.procs"
  fi
  exec systemd-nspawn -q -D "$root" -b --register=no --keep-unit --private-network -M "$name"
) >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!
if [ -d /sys/fs/cgroup/unified ]; then
  cgroups=("/sys/fs/cgroup/systemd/$name" "/sys/fs/cgroup/unified/$name")
else
  cgroups=("/sys/fs/cgroup/$name")
fi
for _ in $(seq 600); do
  kill -0 "$nspawn_pid" 2>/dev/null || { cat "$work/console.log" >&2; fail "systemd-nspawn ended"; }
  for child in $(pgrep -P "$nspawn_pid" || true); do
    [ "$(cat "/proc/$child/comm" 2>/dev/null)" = systemd ] && pid1="$child"
  done
  if [ -n "$pid1" ]; then
    state="$(in_container systemctl is-system-running 2>/dev/null || true)"
    [ "$state" = running ] || [ "$state" = degraded ] && break
  fi
  sleep 0.1
done
[ "${state:-}" = running ] || { in_container systemctl --failed --no-pager >&2 || true; fail "boot: ${state:-no systemd}"; }
in_container systemctl is-active --quiet snmpd || fail "snmpd does not run in the container"

step "apt-get install the packages"
in_container apt-get install -y -q --no-install-recommends "${debs[@]/#*\//\/root\/debs\/}" >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install"; }
[ "$(in_container dpkg-query -W -f='${Version}' railwarden)" = "$version" ] || fail "railwarden $version is not installed"
[ "$(in_container stat -c '%a %U:%G' /etc/zarn/railwarden.env)" = "600 root:root" ] ||
  fail "railwarden.env is not 0600 root: $(in_container ls -l /etc/zarn)"
cmp -s "$root/etc/zarn/railwarden.env" "$root/usr/share/railwarden/railwarden.env" ||
  fail "railwarden.env is not the template"

# The operator fills in the train's file (the test's values: a poll every second).
sed -i -e '/^HOSTNAME=/d' -e '/^ZARN_RSU_/d' -e '/^RAILWARDEN__SERVICE__SNMP__COMMUNITY=/d' \
  -e '/^CCU_SNMP_/d' "$root/etc/zarn/railwarden.env"
cat >>"$root/etc/zarn/railwarden.env" <<ENV
HOSTNAME=localhost
ZARN_RSU_TYPE=NSPAWN
ZARN_RSU_NR=5
RAILWARDEN__SERVICE__SNMP__USER=rwtest
RAILWARDEN__SERVICE__SNMP__INTERVAL=1s
$settings_community
$settings_auth
$settings_priv
ENV

# Nothing in /etc/zarn that others may read holds a secret.
while read -r mode path; do
  [ "${mode:7:1}" = r ] || continue
  for secret in "$community" "$auth_phrase" "$priv_phrase"; do
    ! grep -qF -- "$secret" "$root$path" || fail "$path ($mode) holds a secret and others may read it"
  done
  grep -q 'community' "$root$path" && grep -Eq '^[[:space:]]*community:[[:space:]]*[^[:space:]#]' "$root$path" &&
    fail "$path ($mode) sets a community"
done < <(in_container find /etc/zarn -type f -printf '%M %p\n')

step "railwarden starts and serves"
in_container systemctl enable --now railwarden.service >/dev/null 2>&1 || fail "systemctl enable --now railwarden"
cursor() { in_container journalctl -n 0 --show-cursor --no-pager | sed -n 's/^-- cursor: //p'; }
journal_clean() {  # UNIT [CURSOR]: no SIGSYS, EPERM, error or fatal line in its journal (after CURSOR)
  local bad
  bad="$(in_container journalctl -u "$1" ${2:+--after-cursor="$2"} -o cat --no-pager |
    grep -Ei 'SIGSYS|status=31|bad system call|EPERM|operation not permitted|permission denied|level=(error|fatal|panic)' || true)"
  [ -z "$bad" ] || fail "$1's journal: $bad"
}
wait_for_metrics() {  # PATTERN...: every pattern matches a line of /metrics within 30 s
  local metrics="" pattern ok
  for _ in $(seq 300); do
    metrics="$(in_container curl -sf http://127.0.0.1:8180/metrics || true)"
    ok=1
    for pattern in "$@"; do grep -Eq -- "$pattern" <<<"$metrics" || ok=0; done
    [ $ok = 1 ] && return 0
    sleep 0.1
  done
  journal_clean railwarden "${since:-}"  # a SIGSYS says more than what is missing
  echo "$metrics" | grep -E 'connected|railwarden_poll_failures_total.*[1-9]$' >&2 || true
  in_container journalctl -u railwarden --no-pager -n 30 >&2 || true
  fail "/metrics never matched: $*"
}
wait_for_metrics '^switches_front_connected\{.*\} 1$' '^CCU_main_connected\{.*\} 1$' \
  '^switches_front_sysName\{.*string_value="railwarden-nspawn".*\} 1$'
[ "$(unit_property railwarden ActiveState)" = active ] || fail "railwarden is not active"
livez="$(in_container curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/livez)"
[ "$livez" = 200 ] || fail "/livez answered $livez"
# No authentication failure ever: the pass phrases were right from the first request on.
in_container curl -sf http://127.0.0.1:8180/metrics | grep -E '^railwarden_poll_failures_total\{.*reason="authentication".*\} [1-9]' &&
  fail "authentication failures"

exposure() {  # UNIT: systemd's rating of the unit's sandbox, at most 1.5
  local line
  line="$(in_container systemd-analyze security "$1" 2>&1 | grep 'Overall exposure level')" || fail "no rating of $1"
  awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+$/) exit !($i <= 1.5); exit 1 }' <<<"$line" ||
    fail "$1: $line"
  echo "  $line"
}
# The technician's view, from the installed configuration: every device up.
view="$(in_container railwarden-status)" || fail "railwarden-status: $view"
for device in switches_front CCU_main; do
  grep -Eq "^$device +127\.0\.0\.1:161 +yes " <<<"$view" || fail "railwarden-status: $view"
done
journal_clean railwarden
exposure railwarden.service

step "reload reopens the log files in the same process"
main_pid="$(unit_property railwarden MainPID)"
log=/var/log/railwarden/railwarden.log
in_container test -s "$log" || fail "no log file $log"
in_container mv "$log" "$log.rotated"
in_container systemctl reload railwarden.service || fail "systemctl reload"
for _ in $(seq 100); do in_container grep -q 'log files reopened on SIGHUP' "$log" 2>/dev/null && break; sleep 0.1; done
in_container grep -q 'log files reopened on SIGHUP' "$log" || fail "reload did not reopen $log"
[ "$(unit_property railwarden MainPID)" = "$main_pid" ] || fail "reload started a new process"
# The journal receives only warnings and above: the info lines went to the file alone.
in_container journalctl -u railwarden -o cat --no-pager | grep -q 'level=info' && fail "info lines in the journal"

step "kill -9 is followed by a new process"
in_container sh -c 'kill -9 "$1"' kill "$main_pid"
for _ in $(seq 400); do
  new_pid="$(unit_property railwarden MainPID)"
  [ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] && [ "$(unit_property railwarden ActiveState)" = active ] && break
  sleep 0.1
done
[ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] || fail "no new process after kill -9"
wait_for_metrics '^CCU_main_connected\{.*\} 1$'

step "restarts without end while the configuration is missing, none after exit 0 or 2"
# Scaled down: a pause of 50 ms in place of 15 s, 40 failed starts in place of minutes.
dropin="$root/etc/systemd/system/railwarden.service.d/test-restart.conf"
printf '[Service]\nRestartSec=50ms\n' >"$dropin"
in_container systemctl daemon-reload
mv "$root/etc/zarn/fleet.yml" "$work/fleet.yml"
in_container systemctl restart railwarden.service || true
for _ in $(seq 600); do [ "$(unit_property railwarden NRestarts)" -ge 40 ] && break; sleep 0.1; done
restarts="$(unit_property railwarden NRestarts)"
[ "$restarts" -ge 40 ] || fail "only $restarts restarts: $(in_container systemctl status railwarden --no-pager)"
[ "$(unit_property railwarden Result)" != start-limit-hit ] || fail "the start limit stopped the unit"
cp "$work/fleet.yml" "$root/etc/zarn/fleet.yml"
for _ in $(seq 300); do [ "$(unit_property railwarden SubState)" = running ] && break; sleep 0.1; done
wait_for_metrics '^CCU_main_connected\{.*\} 1$'
# Exit 0: a fleet file without this unit's range (the soft stop).
sed 's/"1-9"/"10-19"/' "$work/fleet.yml" >"$root/etc/zarn/fleet.yml"
in_container systemctl restart railwarden.service || true
for _ in $(seq 300); do [ "$(unit_property railwarden ActiveState)" = inactive ] && break; sleep 0.1; done
sleep 0.5
[ "$(unit_property railwarden ActiveState)-$(unit_property railwarden ExecMainStatus)" = inactive-0 ] ||
  fail "after exit 0: $(unit_property railwarden ActiveState), status $(unit_property railwarden ExecMainStatus)"
cp "$work/fleet.yml" "$root/etc/zarn/fleet.yml"
# Exit 2: a bad command line.
printf '[Service]\nRestartSec=50ms\nExecStart=\nExecStart=/usr/bin/railwarden -no-such-flag\n' >"$dropin"
in_container systemctl daemon-reload
in_container systemctl restart railwarden.service || true
for _ in $(seq 300); do [ "$(unit_property railwarden ActiveState)" = failed ] && break; sleep 0.1; done
sleep 0.5
[ "$(unit_property railwarden ActiveState)-$(unit_property railwarden ExecMainStatus)" = failed-2 ] ||
  fail "after exit 2: $(unit_property railwarden ActiveState), status $(unit_property railwarden ExecMainStatus)"
rm "$dropin"
in_container systemctl daemon-reload
in_container systemctl reset-failed railwarden.service
in_container systemctl start railwarden.service
wait_for_metrics '^CCU_main_connected\{.*\} 1$'

# The deliberate fatal starts above are in the journal; what follows must add no such line.
since="$(cursor)"
step "stop ends with exit status 0"
in_container systemctl stop railwarden.service
[ "$(unit_property railwarden Result)-$(unit_property railwarden ExecMainStatus)" = success-0 ] ||
  fail "stop: result $(unit_property railwarden Result), status $(unit_property railwarden ExecMainStatus)"
in_container systemctl start railwarden.service
wait_for_metrics '^CCU_main_connected\{.*\} 1$'

# The forwarder's unit, from its own package, under the same filter.
forward_units="$(for deb in "${debs[@]}"; do dpkg-deb -c "$deb"; done | awk '{print $NF}' |
  grep -E '^\./lib/systemd/system/.*forward.*\.service$' | xargs -rn1 basename || true)"
operators_files=(/etc/zarn/fleet.yml)  # what the operator puts in place; purge leaves it
# The forwarder's own Debian package may start a service of its own that the unit does not need.
in_container systemctl disable --now prometheus.service victoria-metrics.service >/dev/null 2>&1 || true
for unit in $forward_units; do
  step "$unit: start, reload, kill -9 and stop under the same filter"
  unit_file="$root/lib/systemd/system/$unit"
  # The train's own files the unit reads, which no package ships: a password handed over as a
  # credential, the ground's CA certificate.
  for path in $(sed -n 's/^LoadCredential=[^:]*://p' "$unit_file"); do
    operators_files+=("${path%/*}" "$path")
    mkdir -p "$root${path%/*}" && printf 'test-password\n' >"$root$path" && chmod 0600 "$root$path"
  done
  for path in $(grep -o 'tlsCAFile=[^ ]*' "$unit_file" | cut -d= -f2); do
    operators_files+=("${path%/*}" "$path")
    mkdir -p "$root${path%/*}"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=ground.test -days 2 -out "$root$path" \
      >/dev/null 2>&1 || fail "no test CA for $unit"
  done
  in_container systemctl start "$unit" || fail "systemctl start $unit"
  sleep 3
  [ "$(unit_property "$unit" ActiveState)" = active ] ||
    fail "$unit: $(in_container journalctl -u "$unit" --no-pager -n 20)"
  pid="$(unit_property "$unit" MainPID)"
  if [ -n "$(unit_property "$unit" ExecReload)" ]; then
    in_container systemctl reload "$unit" || fail "systemctl reload $unit"
    sleep 1
    [ "$(unit_property "$unit" MainPID)" = "$pid" ] || fail "reload of $unit started a new process"
  fi
  in_container sh -c 'kill -9 "$1"' kill "$pid"
  for _ in $(seq 400); do
    new_pid="$(unit_property "$unit" MainPID)"
    [ "$new_pid" != 0 ] && [ "$new_pid" != "$pid" ] && [ "$(unit_property "$unit" ActiveState)" = active ] && break
    sleep 0.1
  done
  [ "$new_pid" != 0 ] && [ "$new_pid" != "$pid" ] || fail "no new $unit after kill -9"
  # Without a ground the forwarder reports failed sends: only the filter's marks count here.
  bad="$(in_container journalctl -u "$unit" -o cat --no-pager |
    grep -Ei 'SIGSYS|status=31|bad system call|operation not permitted' || true)"
  [ -z "$bad" ] || fail "$unit's journal: $bad"
  exposure "$unit"
  in_container systemctl stop "$unit"
  [ "$(unit_property "$unit" Result)" = success ] || fail "stop of $unit: $(unit_property "$unit" Result)"
done
journal_clean railwarden "$since"

step "upgrade to the next version"
settings_before="$(sha256sum <"$root/etc/zarn/railwarden.env")"
main_pid="$(unit_property railwarden MainPID)"
upgrade_log="$(in_container sh -c 'apt-get install -y -q --no-install-recommends /root/next/*.deb' 2>&1)" ||
  { echo "$upgrade_log" >&2; fail "upgrade"; }
[ "$(in_container dpkg-query -W -f='${Version}' railwarden)" = "$version+next1" ] || fail "not upgraded"
! grep -Eiq 'configuration file|conffile|\*\*\* .* \(Y/I/N/O/D/Z\)' <<<"$upgrade_log" ||
  fail "the upgrade asked about a configuration file: $upgrade_log"
[ "$(sha256sum <"$root/etc/zarn/railwarden.env")" = "$settings_before" ] || fail "the upgrade changed railwarden.env"
[ "$(in_container stat -c '%a %U:%G' /etc/zarn/railwarden.env)" = "600 root:root" ] || fail "railwarden.env's mode changed"
ls "$root/etc/zarn" | grep -E 'dpkg-(dist|new|old)' && fail "the upgrade left files beside the settings"
for _ in $(seq 100); do
  new_pid="$(unit_property railwarden MainPID)"
  [ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] && break
  sleep 0.1
done
[ "$new_pid" != 0 ] && [ "$new_pid" != "$main_pid" ] || fail "the upgrade did not restart railwarden"
wait_for_metrics '^CCU_main_connected\{.*\} 1$'
journal_clean railwarden "$since"

step "purge leaves nothing"
package_files="$(in_container dpkg -L railwarden railwarden-forward)"
in_container apt-get purge -y -q railwarden-forward railwarden >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "purge"; }
in_container dpkg -s railwarden >/dev/null 2>&1 && fail "dpkg still knows railwarden after purge"
[ -z "$(in_container systemctl list-unit-files --no-legend 'railwarden*')" ] || fail "units left after purge"
# New since the clean system: only what the forwarder's dependencies brought (their files and
# what their own scripts made), nothing of railwarden's and nothing in /etc/zarn but the
# operator's fleet file.
while IFS= read -r path; do
  path="${path#.}"
  [[ " ${operators_files[*]} " == *" $path "* ]] && continue
  case "$path" in
  /etc/systemd/system/railwarden*.service.d*) continue ;;  # the test's drop-ins
  /etc/zarn/* | *railwarden*) fail "purge left $path" ;;
  esac
done < <(comm -13 "$work/before" <(snapshot))
while IFS= read -r path; do
  [ "$path" = /. ] || [ -d "$root$path" ] || [ ! -e "$root$path" ] || fail "purge left $path"
done <<<"$package_files"
for path in /var/log/private/railwarden /var/log/railwarden /var/lib/private/railwarden-forward; do
  [ ! -e "$root$path" ] || fail "purge left $path"
done
step "systemd test passed: railwarden $version"
