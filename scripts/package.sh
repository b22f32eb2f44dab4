#!/usr/bin/env bash
# Builds the three executables (Release) and writes the Debian package; its path is the last line
# of the output. The build goes to ${BUILD_DIR:-build-release}; extra arguments go to cmake's
# configure step (e.g. a compiler launcher).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$(realpath -m "${BUILD_DIR:-build-release}")"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRW_BUILD_TESTS=OFF -DRW_BUILD_BENCH=OFF \
  "$@" >/dev/null
cmake --build "$build_dir" --target railwarden railwarden-snmp railwarden-fleet >/dev/null

version="$(sed -n 's/^project(railwarden VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
arch="$(dpkg --print-architecture)"
stage="$build_dir/package"
root="$stage/root"
rm -rf "$stage"
mkdir -p "$root/DEBIAN"

install -D -s -m 0755 "$build_dir/src/app/railwarden" "$root/usr/bin/railwarden"
install -D -s -m 0755 "$build_dir/tools/railwarden-snmp" "$root/usr/bin/railwarden-snmp"
install -D -s -m 0755 "$build_dir/tools/railwarden-fleet" "$root/usr/bin/railwarden-fleet"
install -D -m 0644 deploy/debian/railwarden.yml "$root/etc/zarn/railwarden.yml"
# Secrets: readable by root only (systemd reads it before the service drops to its own user).
install -D -m 0600 deploy/debian/railwarden.env "$root/etc/zarn/railwarden.env"
install -D -m 0644 deploy/debian/railwarden.service "$root/lib/systemd/system/railwarden.service"
doc="$root/usr/share/doc/railwarden"
install -D -m 0644 deploy/debian/fleet.example.yml "$doc/fleet.example.yml"
install -D -m 0644 README.md "$doc/README.md"
install -D -m 0644 deploy/prometheus/railwarden.rules.yml "$doc/prometheus/railwarden.rules.yml"
install -D -m 0644 deploy/prometheus/prometheus.yml "$doc/prometheus/prometheus.yml"

# Depends: the shared libraries the executables really load, as dpkg-shlibdeps finds them; none when
# they are linked statically (the default), and then the package has no Depends field.
linked_dynamically=()
for exe in railwarden railwarden-snmp railwarden-fleet; do
  readelf -d "$root/usr/bin/$exe" | grep -q '(NEEDED)' && linked_dynamically+=("$root/usr/bin/$exe")
done
depends=""
if [ ${#linked_dynamically[@]} -gt 0 ]; then
  mkdir -p "$stage/shlibs/debian"
  printf 'Source: railwarden\n\nPackage: railwarden\nArchitecture: any\n' >"$stage/shlibs/debian/control"
  depends="$(cd "$stage/shlibs" && dpkg-shlibdeps -O "${linked_dynamically[@]}" 2>"$stage/shlibdeps.log" |
    sed -n 's/^shlibs:Depends=//p')"
  [ -n "$depends" ] || { cat "$stage/shlibdeps.log" >&2; echo "package.sh: no Depends from dpkg-shlibdeps" >&2; exit 1; }
  depends="Depends: $depends
"
fi

installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<CONTROL
Package: railwarden
Version: $version
Architecture: $arch
Maintainer: railwarden maintainers <railwarden@localhost>
Installed-Size: $installed_size
${depends}Section: net
Priority: optional
Description: SNMP device metrics of a train unit for Prometheus
 railwarden polls the network devices of one train unit (switches, wireless
 access points, the central control unit) over SNMPv2c and SNMPv3 and serves
 every value as a Prometheus gauge labelled with the train's identity.
 Includes railwarden-snmp (ask one device as the service would) and
 railwarden-fleet (check a fleet file, show what a unit would poll).
CONTROL
printf '/etc/zarn/railwarden.yml\n/etc/zarn/railwarden.env\n' >"$root/DEBIAN/conffiles"
# The unit is installed but not enabled: the environment file must be filled in first.
cat >"$root/DEBIAN/postinst" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi
SCRIPT
cat >"$root/DEBIAN/prerm" <<'SCRIPT'
#!/bin/sh
set -e
if [ "$1" = remove ] && [ -d /run/systemd/system ]; then systemctl stop railwarden.service || true; fi
SCRIPT
cat >"$root/DEBIAN/postrm" <<'SCRIPT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then systemctl daemon-reload || true; fi
SCRIPT
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm" "$root/DEBIAN/postrm"

deb="$build_dir/railwarden_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
realpath "$deb"
