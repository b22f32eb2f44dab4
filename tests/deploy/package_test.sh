#!/usr/bin/env bash
# Checks the built Debian packages as Debian would take them: their metadata, lintian --pedantic
# (no error, warning or pedantic note that is not overridden with its reason), then unpacks
# railwarden into a scratch root and runs what it installed: every executable, the fleet checker on
# the example fleet file, the service up to its start line (which must state the package's
# version), the manual pages, and systemd's offline security rating of each unit (1.5 or lower).
# Installing them and running the units is tests/deploy/install_test.sh's and systemd_test.sh's.
#   tests/deploy/package_test.sh build/railwarden_*.deb build/railwarden-forward_*.deb
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
deb="$(realpath "$1")"
forward_deb="$(realpath "$2")"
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
# init-system-helpers: the maintainer scripts' deb-systemd-helper and deb-systemd-invoke.
for package in libc6 libstdc++6 libnettle8 zlib1g libyaml-cpp0.7 libfmt9 init-system-helpers; do
  [[ "$(names "$depends")" == *" $package "* ]] || fail "Depends lacks $package: $depends"
done
# Header-only libraries compiled in: Static-Built-Using (bookworm's field for them), not Built-Using.
[ -z "$(field Built-Using)" ] || fail "Built-Using is set: $(field Built-Using)"
built_using="$(field Static-Built-Using)"
[[ "$(names "$built_using")" == *" boost1.74 "* ]] || fail "Static-Built-Using lacks boost1.74: $built_using"
[[ "$(names "$built_using")" != *" fmtlib "* ]] || fail "Static-Built-Using names fmt, which is linked: $built_using"
grep -Eq '^([a-z0-9.+-]+ \(= [^)]+\)(, |$))+$' <<<"$built_using" ||
  fail "Static-Built-Using is not NAME (= VERSION), ...: $built_using"
# The version is the changelog's, which the repository keeps.
[ "$version" = "$(dpkg-parsechangelog -l "$src/deploy/debian/changelog" -S Version)" ] ||
  fail "version $version is not deploy/debian/changelog's"
# The forwarder's unit comes in a package of its own, with the forwarder among its dependencies.
[ "$(dpkg-deb -f "$forward_deb" Package)" = railwarden-forward ] || fail "no railwarden-forward package"
[ "$(dpkg-deb -f "$forward_deb" Version)" = "$version" ] || fail "railwarden-forward's version"
forward_depends="$(dpkg-deb -f "$forward_deb" Depends)"
[[ "$(names "$forward_depends")" == *" railwarden "* ]] || fail "railwarden-forward does not depend on railwarden"

listing="$(dpkg-deb -c "$deb")"
check_entry() {  # MODE PATH: the file is in the package, owned by root, with that mode
  grep -Eq "^$1 root/root .* \./$2\$" <<<"$listing" || fail "no $1 root/root $2 in: $listing"
}
check_entry -rwxr-xr-x usr/bin/railwarden
check_entry -rwxr-xr-x usr/bin/railwarden-snmp
check_entry -rwxr-xr-x usr/bin/railwarden-fleet
check_entry -rwxr-xr-x usr/bin/railwarden-status
check_entry -rw-r--r-- etc/zarn/railwarden.yml
# The train's settings are made by postinst from this template, not shipped in /etc.
check_entry -rw-r--r-- usr/share/railwarden/railwarden.env
grep -q 'railwarden\.env$' <<<"$(grep ' \./etc/' <<<"$listing")" && fail "railwarden.env is shipped in /etc"
check_entry -rw-r--r-- lib/systemd/system/railwarden.service
check_entry -rw-r--r-- usr/share/doc/railwarden/fleet.example.yml
check_entry -rw-r--r-- usr/share/doc/railwarden/copyright
check_entry -rw-r--r-- usr/share/doc/railwarden/changelog.Debian.gz
check_entry -rw-r--r-- usr/share/man/man8/railwarden.8.gz
for page in railwarden-snmp railwarden-fleet railwarden-status; do check_entry -rw-r--r-- "usr/share/man/man1/$page.1.gz"; done
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/zarn/railwarden.yml ] || fail "conffiles"
forward_listing="$(dpkg-deb -c "$forward_deb")"
for entry in etc/zarn/railwarden-forward.yml lib/systemd/system/railwarden-forward.service; do
  grep -Eq -- "-rw-r--r-- root/root .* \./$entry\$" <<<"$forward_listing" || fail "railwarden-forward lacks $entry"
  grep -q "\./$entry\$" <<<"$listing" && fail "railwarden ships $entry"
done

lintian_out="$work/lintian.out"
# --pedantic and --fail-on pedantic: every warning and pedantic note is fixed or overridden (with
# its reason) in the package; info notes are shown. (With --show-overrides lintian would count the
# overridden ones too.)
if ! lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb" "$forward_deb" >"$lintian_out" 2>&1; then
  cat "$lintian_out" >&2
  fail "lintian"
fi
grep -v '^running with root privileges' "$lintian_out" || true
echo "lintian --pedantic: no error, warning or pedantic note; overridden:"
for package in "$deb" "$forward_deb"; do
  name="$(dpkg-deb -f "$package" Package)"
  dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/lintian/overrides/$name" | grep -v '^#' | grep . | sed 's/^/  /'
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The changelog is the repository's, whole: its newest entry is this version.
zcat "$root/usr/share/doc/railwarden/changelog.Debian.gz" | cmp -s - "$src/deploy/debian/changelog" ||
  fail "the packaged changelog is not deploy/debian/changelog"
# The template holds no secret: the community and the pass phrases are empty.
grep -Eq "^(CCU_SNMP_(AUTH|PRIV)PASSPHRASE|RAILWARDEN__SERVICE__SNMP__COMMUNITY)=(.*[^'].*)\$" \
  "$root/usr/share/railwarden/railwarden.env" && fail "the template holds a secret"
grep -Eq '^[[:space:]]*(community|auth_pass|priv_pass):' "$root/etc/zarn/railwarden.yml" &&
  fail "railwarden.yml holds a secret"

usage="$("$root/usr/bin/railwarden" -h 2>&1)" || fail "railwarden -h failed: $usage"
grep -q -- "-config" <<<"$usage" || fail "railwarden -h: $usage"
snmp_usage="$("$root/usr/bin/railwarden-snmp" -h)" || fail "railwarden-snmp -h failed"
grep -q "usage: railwarden-snmp" <<<"$snmp_usage" || fail "railwarden-snmp -h: $snmp_usage"
fleet="$root/usr/share/doc/railwarden/fleet.example.yml"
findings="$("$root/usr/bin/railwarden-fleet" check "$fleet")" || fail "example fleet: $findings"
[ -z "$findings" ] || fail "the example fleet has findings: $findings"
shown="$("$root/usr/bin/railwarden-fleet" show "$fleet" ICNG 4711)" || fail "show failed"
grep -q '^range: "4700-4799"$' <<<"$shown" || fail "show: $shown"

# Each manual page documents every option its executable's usage names, and carries the
# release's date and version.
manual() { zcat "$root"/usr/share/man/man?/"$1".?.gz; }
release_date="$(date -u -d "$(dpkg-parsechangelog -l "$src/deploy/debian/changelog" -S Date)" +%Y-%m-%d)"
for page in railwarden railwarden-snmp railwarden-fleet railwarden-status; do
  manual "$page" | grep -Eq "^\.TH [^ ]+ [18] \"$release_date\" \"railwarden $upstream\"" ||
    fail "$page's .TH: $(manual "$page" | grep '^\.TH')"
done
for option in $(grep -o '^  -[a-z]' <<<"$snmp_usage"); do
  manual railwarden-snmp | grep -q "^\.B[IR]* \\\\$option " || fail "railwarden-snmp.1 lacks $option"
done
manual railwarden | grep -q '^\.BI \\-config ' || fail "railwarden.8 lacks -config"
for section in SIGNALS FILES ENVIRONMENT "EXIT STATUS"; do
  manual railwarden | grep -q "^\.SH $section\$" || fail "railwarden.8 lacks $section"
done
for option in -config -url; do
  manual railwarden-status | grep -q "^\.BI \\\\$option " || fail "railwarden-status.1 lacks $option"
done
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

# systemd's offline rating of each unit's sandbox (its verify in a clean root is install_test.sh's).
forward_root="$work/forward"
dpkg-deb -x "$forward_deb" "$forward_root"
for unit in "$root/lib/systemd/system/railwarden.service" "$forward_root"/lib/systemd/system/*.service; do
  rating="$(systemd-analyze security --offline=true --threshold=15 "$unit" 2>&1 | grep 'Overall exposure')" ||
    fail "systemd-analyze security rates ${unit##*/} above 1.5: $rating"
  echo "${unit##*/}: $rating"
done
echo "package check passed: railwarden $version"
