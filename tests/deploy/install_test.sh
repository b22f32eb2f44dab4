#!/usr/bin/env bash
# The packages on a clean Debian 12 system as apt meets them, without a running systemd: a minimal
# bookworm root (debootstrap --variant=minbase, shared with the systemd test through
# tests/deploy/debian_root.sh) where
#   - `apt-get install` of the packages resolves everything they need;
#   - systemd-analyze verify of every unit they install is clean, with nothing in the root but the
#     packages, their dependencies and systemd itself (whose targets the units name and whose tool
#     this is): each command a unit runs must come with them;
#   - every executable runs;
#   - a fresh install makes /etc/zarn/railwarden.env from the template, root's alone (0600), and no
#     file in /etc/zarn that others may read holds a secret;
#   - remove stops nothing it cannot reach, masks the units and keeps the configuration;
#   - purge leaves none of the packages' files, links or settings behind.
# What the units do under systemd is tests/deploy/systemd_test.sh's.
#   tests/deploy/install_test.sh railwarden_*.deb railwarden-forward_*.deb
# RW_DEBIAN_ROOT_CACHE: where the clean root is kept (default: build/debian-root).
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
. "$src/tests/deploy/lib.sh"
take_packages "$@"
[ "$(id -u)" -eq 0 ] || skip "the install test needs root (chroot)"

cache="${RW_DEBIAN_ROOT_CACHE:-$src/build/debian-root}"
base="$(clean_root minbase)" || exit $?
work="$(mktemp -d /tmp/rw-install-XXXXXX)"
root="$work/root"
cleanup() {
  mountpoint -q "$root/proc" && umount "$root/proc"
  rm -rf "$work"
}
trap cleanup EXIT
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@" </dev/null; }

step "a clean minbase root, from $base"
cp -a "$base" "$root"
rm -f "$root/.complete"
mount -t proc proc "$root/proc"
# The files of the clean system, to compare with after purge. Caches and package databases
# change with any apt run and are left out.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./dev -o -path ./run -o -path ./var/cache \
    -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/log/apt -o -path ./var/log/dpkg.log \
    -o -path ./var/log/alternatives.log -o -path ./etc/ld.so.cache \) -prune -o -print | sort)
}
snapshot >"$work/before"

step "apt-get install ${debs[*]##*/}"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
cp -a "$cache/archives/." "$root/var/cache/apt/archives/" 2>/dev/null || true
in_root apt-get install -y -q --no-install-recommends "${debs[@]/#*\//\/tmp\/debs\/}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
mkdir -p "$cache/archives"
cp -an "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
packages=()
for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
package_files="$(in_root dpkg -L "${packages[@]}")"

step "systemd-analyze verify of every installed unit, with systemd and nothing else added"
in_root apt-get install -y -q --no-install-recommends systemd >>"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get install systemd"; }
cp -an "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true
units="$(grep -E '^/lib/systemd/system/[^/]+\.(service|timer|socket)$' <<<"$package_files" || true)"
[ -n "$units" ] || fail "no unit installed"
for unit in $units; do
  # --man=no: the manual pages named by Documentation= are installed, but a minimal system has
  # no man(1) to look them up with.
  verify="$(in_root systemd-analyze verify --man=no "$unit" 2>&1)" || fail "systemd-analyze verify $unit: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify $unit: $verify"
  echo "  ${unit##*/}: clean"
done

step "every executable runs"
in_root railwarden -h 2>&1 | grep -q -- '-config' || fail "railwarden -h"
in_root railwarden-snmp -h | grep -q 'usage: railwarden-snmp' || fail "railwarden-snmp -h"
in_root railwarden-status -h | grep -q 'usage: railwarden-status' || fail "railwarden-status -h"
in_root railwarden-fleet check /usr/share/doc/railwarden/fleet.example.yml || fail "railwarden-fleet check"

step "the train's settings file on a fresh install"
ls -l "$root/etc/zarn"
[ "$(stat -c '%a %U:%G' "$root/etc/zarn/railwarden.env")" = "600 root:root" ] || fail "railwarden.env is not 0600 root"
cmp -s "$root/etc/zarn/railwarden.env" "$root/usr/share/railwarden/railwarden.env" || fail "railwarden.env is not the template"
# Readable by others: the configuration (no secret in it), never the settings.
while read -r mode path; do
  [ "${mode:7:1}" = r ] || continue
  case "$path" in */railwarden.env) fail "$path is readable by others ($mode)" ;; esac
  grep -Eq '^[[:space:]]*(community|auth_pass|priv_pass):[[:space:]]*[^[:space:]#]' "$root$path" &&
    fail "$path ($mode) holds a secret"
done < <(find "$root/etc/zarn" -type f -printf '%M /%P\n' | sed "s| /| /etc/zarn/|")
! grep -q '^/etc/zarn/railwarden.env$' "$root/var/lib/dpkg/info/railwarden.conffiles" 2>/dev/null ||
  fail "railwarden.env is a conffile"

# The operator fills in the settings; remove must keep them.
echo "ZARN_RSU_NR=4711" >>"$root/etc/zarn/railwarden.env"
echo "# the fleet" >"$root/etc/zarn/fleet.yml"

step "remove"
in_root apt-get remove -y -q "${packages[@]}" >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "remove"; }
[ ! -e "$root/usr/bin/railwarden" ] || fail "remove left /usr/bin/railwarden"
[ -f "$root/etc/zarn/railwarden.yml" ] || fail "remove took the configuration"
grep -q '^ZARN_RSU_NR=4711$' "$root/etc/zarn/railwarden.env" || fail "remove took the settings"

step "purge"
in_root apt-get purge -y -q "${packages[@]}" >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "purge"; }
for package in "${packages[@]}"; do ! in_root dpkg -s "$package" >/dev/null 2>&1 || fail "dpkg still knows $package"; done
# What purge may leave: the operator's own fleet file (and so the directory holding it), and what
# the packages the installation pulled in brought or made. Only paths of railwarden's can be the
# packages' (every file they ship or make has the name, or lives in /etc/zarn).
while IFS= read -r path; do
  path="${path#.}"
  case "$path" in
  /etc/zarn | /etc/zarn/fleet.yml) echo "  left, not the packages': $path"; continue ;;
  esac
  owner="$(in_root dpkg-query -S "$path" 2>/dev/null | cut -d: -f1 || true)"
  [ -n "$owner" ] && [[ ! " ${packages[*]} " == *" $owner "* ]] && continue
  fail "purge left $path"
done < <(comm -13 "$work/before" <(snapshot) | grep -E 'railwarden|^\./etc/zarn(/|$)' || true)
while IFS= read -r path; do
  [ "$path" = /. ] || [ -d "$root$path" ] || [ ! -e "$root$path" ] || fail "purge left $path"
done <<<"$package_files"
step "install test passed"
