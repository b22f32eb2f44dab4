#!/usr/bin/env bash
# Checks a built Debian package as Debian would take it: its metadata, lintian (no error, no
# warning that is not overridden with its reason), then unpacks it into a scratch root and runs
# what it installed: every executable, the fleet checker on the example fleet file, the service
# up to its start line (which must state the package's version), and systemd's own checks of the
# unit (verify, and the offline security rating, which must stay at 1.5 or lower).
#   tests/deploy/package_test.sh build-release/railwarden_*.deb
set -euo pipefail
deb="$(realpath "$1")"
work="$(mktemp -d /tmp/rw-package-XXXXXX)"
service_pid=""
cleanup() {
  [ -z "$service_pid" ] || kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
echo "package: $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = railwarden ] || fail "wrong package name"
version="$(field Version)"
upstream="${version%-*}"
[[ "$version" =~ ^[0-9]+(\.[0-9]+)+-[0-9A-Za-z.+~]+$ ]] || fail "version $version is not UPSTREAM-REVISION"
# The executables load Debian's shared libraries; a security update of each must reach them.
names() { echo " $(sed 's/ *([^)]*)//g; s/,/ /g' <<<"$1") "; }  # " NAME NAME ... " of a relation field
depends="$(field Depends)"
for library in libc6 libstdc++6 libnettle8 zlib1g libyaml-cpp0.7; do
  [[ "$(names "$depends")" == *" $library "* ]] || fail "Depends lacks $library: $depends"
done
built_using="$(field Built-Using)"
for source in fmtlib boost1.74; do
  [[ "$(names "$built_using")" == *" $source "* ]] || fail "Built-Using lacks $source: $built_using"
done
grep -Eq '^([a-z0-9.+-]+ \(= [^)]+\)(, |$))+$' <<<"$built_using" || fail "Built-Using is not NAME (= VERSION), ...: $built_using"

listing="$(dpkg-deb -c "$deb")"
check_entry() {  # MODE PATH: the file is in the package, owned by root, with that mode
  grep -Eq "^$1 root/root .* \./$2\$" <<<"$listing" || fail "no $1 root/root $2 in: $listing"
}
check_entry -rwxr-xr-x usr/bin/railwarden
check_entry -rwxr-xr-x usr/bin/railwarden-snmp
check_entry -rwxr-xr-x usr/bin/railwarden-fleet
check_entry -rw-r--r-- etc/zarn/railwarden.yml
check_entry -rw------- etc/zarn/railwarden.env
check_entry -rw-r--r-- lib/systemd/system/railwarden.service
check_entry -rw-r--r-- etc/zarn/railwarden-forward.yml
check_entry -rw-r--r-- lib/systemd/system/railwarden-forward.service
check_entry -rw-r--r-- usr/share/doc/railwarden/fleet.example.yml
check_entry -rw-r--r-- usr/share/doc/railwarden/copyright
check_entry -rw-r--r-- usr/share/doc/railwarden/changelog.Debian.gz
for page in railwarden railwarden-snmp railwarden-fleet; do check_entry -rw-r--r-- "usr/share/man/man1/$page.1.gz"; done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort | tr '\n' ' ' | grep -qx \
  "/etc/zarn/railwarden-forward.yml /etc/zarn/railwarden.env /etc/zarn/railwarden.yml " || fail "conffiles"

lintian_out="$work/lintian.out"
# --fail-on warning: every warning is fixed or overridden (with its reason) in the package. (With
# --show-overrides lintian would count the overridden ones too.)
if ! lintian --fail-on error,warning --display-info "$deb" >"$lintian_out" 2>&1; then
  cat "$lintian_out" >&2
  fail "lintian"
fi
grep -v '^running with root privileges' "$lintian_out" || true
echo "lintian: no error, no warning; overridden:"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/lintian/overrides/railwarden | grep -v '^#' | grep . | sed 's/^/  /'

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The changelog's newest entry is this version, and its trailer names the maintainer.
changelog="$(zcat "$root/usr/share/doc/railwarden/changelog.Debian.gz")"
[ "$(head -n 1 <<<"$changelog")" = "railwarden ($version) bookworm; urgency=medium" ] ||
  fail "changelog entry: $(head -n 1 <<<"$changelog")"
grep -qF -- " -- $(field Maintainer)  " <<<"$changelog" || fail "changelog trailer: $changelog"
# The shipped environment file holds no pass phrase: its secrets are empty placeholders.
grep -Eq '^CCU_SNMP_(AUTH|PRIV)PASSPHRASE=.+' "$root/etc/zarn/railwarden.env" && fail "a pass phrase is shipped"

usage="$("$root/usr/bin/railwarden" -h 2>&1)" || fail "railwarden -h failed: $usage"
grep -q -- "-config" <<<"$usage" || fail "railwarden -h: $usage"
snmp_usage="$("$root/usr/bin/railwarden-snmp" -h)" || fail "railwarden-snmp -h failed"
grep -q "usage: railwarden-snmp" <<<"$snmp_usage" || fail "railwarden-snmp -h: $snmp_usage"
fleet="$root/usr/share/doc/railwarden/fleet.example.yml"
findings="$("$root/usr/bin/railwarden-fleet" check "$fleet")" || fail "example fleet: $findings"
[ -z "$findings" ] || fail "the example fleet has findings: $findings"
shown="$("$root/usr/bin/railwarden-fleet" show "$fleet" ICNG 4711)" || fail "show failed"
grep -q '^range: "4700-4799"$' <<<"$shown" || fail "show: $shown"

# Each manual page documents every option its executable's usage names.
manual() { zcat "$root/usr/share/man/man1/$1.1.gz"; }
for option in $(grep -o '^  -[a-z]' <<<"$snmp_usage"); do
  manual railwarden-snmp | grep -q "^\.B[IR]* \\\\$option " || fail "railwarden-snmp.1 lacks $option"
done
manual railwarden | grep -q '^\.BI \\-config ' || fail "railwarden.1 lacks -config"
for command in check show; do
  manual railwarden-fleet | grep -q "^\.B railwarden\\\\-fleet $command" || fail "railwarden-fleet.1 lacks $command"
done

# The service's start line states the package's upstream version. One device on a loopback port
# nobody answers is enough to get there; the ports are free ones.
cat >"$work/fleet.yml" <<'YAML'
train_types:
  PKG:
    ranges:
      "1-9":
        switches:
          snmp_version: 2
          location:
            front: {IP: "0.0.0.1:9"}
          snmp_items:
            sysName: .1.3.6.1.2.1.1.5.0
YAML
cat >"$work/railwarden.yml" <<YAML
logging: {stdout_level: info}
service:
  port: 0
  fleet_file: $work/fleet.yml
  snmp: {interval: 1s, timeout: 1s, user: u, security_level: noAuthNoPriv, auth_protocol: NoAuth, priv_protocol: NoPriv}
metrics: {prometheus: {port: $(python3 -c "import socket; s=socket.socket(); s.bind(('127.0.0.1',0)); print(s.getsockname()[1])"), enabled: true}}
YAML
HOSTNAME=localhost ZARN_RSU_TYPE=PKG ZARN_RSU_NR=5 "$root/usr/bin/railwarden" -config "$work/railwarden.yml" \
  >"$work/service.out" 2>&1 &
service_pid=$!
for _ in $(seq 100); do
  grep -q 'msg="Started ' "$work/service.out" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
start_line="$(grep 'msg="Started ' "$work/service.out")" || fail "no start line: $(cat "$work/service.out")"
grep -qF "msg=\"Started railwarden($upstream) on RSU PKG 5" <<<"$start_line" ||
  fail "the start line does not state version $upstream: $start_line"
kill "$service_pid"
wait "$service_pid" || fail "railwarden did not stop cleanly on SIGTERM"
service_pid=""

# The units as systemd reads them, in the scratch root (the targets they name come from the host;
# prometheus, which the package only suggests, stands in as an empty executable).
for target in sysinit basic multi-user network-online shutdown; do
  [ -e "/lib/systemd/system/$target.target" ] && cp "/lib/systemd/system/$target.target" "$root/lib/systemd/system/"
done
mkdir -p "$root/bin" && cp /bin/kill "$root/bin/"
printf '#!/bin/sh\n' >"$root/usr/bin/prometheus" && chmod 0755 "$root/usr/bin/prometheus"
for unit in railwarden.service railwarden-forward.service; do
  verify="$(systemd-analyze verify --root="$root" "$unit" 2>&1)" || fail "systemd-analyze verify $unit: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify $unit: $verify"
  rating="$(systemd-analyze security --offline=true --threshold=15 "$root/lib/systemd/system/$unit" 2>&1 |
    grep 'Overall exposure')" || fail "systemd-analyze security rates $unit above 1.5: $rating"
  echo "$unit: $rating"
done
echo "package check passed: railwarden $version"
