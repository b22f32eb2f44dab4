#!/usr/bin/env bash
# A clean Debian 12 root for the deployment tests, made once and kept in a cache directory, so that
# the install test and the systemd test share one debootstrap:
#   tests/deploy/debian_root.sh CACHE minbase   CACHE/minbase: debootstrap --variant=minbase bookworm
#   tests/deploy/debian_root.sh CACHE systemd   CACHE/systemd: that, with systemd, systemd-sysv, dbus
#                                               (what booting it takes) and snmpd and curl (the peers)
# Prints the root's path. The tests copy it and never change it. The packages debootstrap and apt
# downloaded stay in CACHE/debs and CACHE/archives for the next root. Concurrent calls wait for
# each other (flock). Exits 77 (lib.sh) without root or without a Debian mirror in apt's sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./lib.sh
cache="$(realpath -m "$1")" kind="$2"
[ "$(id -u)" -eq 0 ] || skip "a Debian root needs root (debootstrap, chroot)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9

in_root() {  # ROOT COMMAND...
  local root="$1"
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

if [ ! -f "$cache/minbase/.complete" ]; then
  mirror="$(apt-get indextargets --format '$(REPO_URI) $(ORIGIN) $(CODENAME)' 'Identifier: Packages' |
    awk '$2 == "Debian" && $3 == "bookworm" {print $1; exit}')"
  [ -n "$mirror" ] || skip "apt has no Debian bookworm mirror configured"
  rm -rf "$cache/minbase" && mkdir -p "$cache/debs"
  debootstrap --variant=minbase --cache-dir="$cache/debs" bookworm "$cache/minbase" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || { tail -n 20 "$cache/debootstrap.log" >&2; echo "FAIL: debootstrap" >&2; exit 1; }
  grep -q '^127.0.0.1[[:space:]].*\blocalhost\b' "$cache/minbase/etc/hosts" 2>/dev/null ||
    echo "127.0.0.1 localhost" >>"$cache/minbase/etc/hosts"
  # A root for tests, thrown away after each: dpkg need not sync every file it unpacks.
  echo force-unsafe-io >"$cache/minbase/etc/dpkg/dpkg.cfg.d/unsafe-io"
  in_root "$cache/minbase" apt-get update -qq >"$cache/apt.log" 2>&1 || { cat "$cache/apt.log" >&2; exit 1; }
  touch "$cache/minbase/.complete"
fi

if [ "$kind" = systemd ] && [ ! -f "$cache/systemd/.complete" ]; then
  rm -rf "$cache/systemd"
  cp -a "$cache/minbase" "$cache/systemd"
  mkdir -p "$cache/archives"
  cp -a "$cache/archives/." "$cache/systemd/var/cache/apt/archives/"
  in_root "$cache/systemd" apt-get install -y -q --no-install-recommends systemd systemd-sysv dbus snmpd curl \
    >"$cache/apt.log" 2>&1 || { cat "$cache/apt.log" >&2; exit 1; }
  cp -a "$cache/systemd/var/cache/apt/archives/"*.deb "$cache/archives/"
  in_root "$cache/systemd" apt-get clean
  # The machine's identity is made at each boot; the system's own snmpd stays off until a test
  # configures it.
  : >"$cache/systemd/etc/machine-id"
  rm -f "$cache/systemd/etc/systemd/system/multi-user.target.wants/snmpd.service"
  touch "$cache/systemd/.complete"
fi
echo "$cache/$kind"
