#!/usr/bin/env bash
# Builds the Debian package, checks its metadata, unpacks it into a scratch root and runs what it
# installed: the executables, the fleet checker on the example fleet file, and systemd's own
# checks of the unit (verify, and the offline security rating, which must stay at 1.5 or lower).
set -euo pipefail
src="$RW_SOURCE_DIR"
work="$(mktemp -d /tmp/rw-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb="$(BUILD_DIR="${RW_PACKAGE_BUILD_DIR:-$src/build-release}" "$src/scripts/package.sh" | tail -n 1)"
[ -f "$deb" ] || fail "scripts/package.sh did not name a package: $deb"
echo "package: $deb"

[ "$(dpkg-deb -f "$deb" Package)" = railwarden ] || fail "wrong package name"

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
check_entry -rw-r--r-- usr/share/doc/railwarden/fleet.example.yml
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | sort | tr '\n' ' ' | grep -qx \
  "/etc/zarn/railwarden.env /etc/zarn/railwarden.yml " || fail "conffiles"

root="$work/root"
dpkg-deb -x "$deb" "$root"
# The executables are linked statically: they load no shared library, and the package depends on none.
for exe in railwarden railwarden-snmp railwarden-fleet; do
  needed="$(readelf -d "$root/usr/bin/$exe" | grep '(NEEDED)' || true)"
  [ -z "$needed" ] || fail "$exe loads shared libraries: $needed"
  readelf -h "$root/usr/bin/$exe" | grep -q 'DYN (Position-Independent Executable' ||
    fail "$exe is not position-independent"
done
depends="$(dpkg-deb -f "$deb" Depends)"
[ -z "$depends" ] || fail "Depends names libraries that are linked in: $depends"
# The shipped environment file holds no pass phrase: its secrets are empty placeholders.
grep -Eq '^CCU_SNMP_(AUTH|PRIV)PASSPHRASE=.+' "$root/etc/zarn/railwarden.env" && fail "a pass phrase is shipped"

usage="$("$root/usr/bin/railwarden" -h 2>&1)" || fail "railwarden -h failed: $usage"
grep -q -- "-config" <<<"$usage" || fail "railwarden -h: $usage"
usage="$("$root/usr/bin/railwarden-snmp" -h)" || fail "railwarden-snmp -h failed"
grep -q "usage: railwarden-snmp" <<<"$usage" || fail "railwarden-snmp -h: $usage"
fleet="$root/usr/share/doc/railwarden/fleet.example.yml"
findings="$("$root/usr/bin/railwarden-fleet" check "$fleet")" || fail "example fleet: $findings"
[ -z "$findings" ] || fail "the example fleet has findings: $findings"
shown="$("$root/usr/bin/railwarden-fleet" show "$fleet" ICNG 4711)" || fail "show failed"
grep -q '^range: "4700-4799"$' <<<"$shown" || fail "show: $shown"

# The unit as systemd reads it, in the scratch root (the targets and the reload command it names
# come from the host).
for target in sysinit basic multi-user network-online shutdown; do
  [ -e "/lib/systemd/system/$target.target" ] && cp "/lib/systemd/system/$target.target" "$root/lib/systemd/system/"
done
mkdir -p "$root/bin" && cp /bin/kill "$root/bin/"
verify="$(systemd-analyze verify --root="$root" railwarden.service 2>&1)" || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"
unit="$root/lib/systemd/system/railwarden.service"
rating="$(systemd-analyze security --offline=true --threshold=15 "$unit" 2>&1 | grep 'Overall exposure')" ||
  fail "systemd-analyze security rates the unit above 1.5: $rating"
echo "$rating"
