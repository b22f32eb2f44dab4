#!/usr/bin/env bash
# Builds the three executables (scripts/build.sh: the shipped build) unless they are up to date, and
# writes the Debian package; its path is the last line of the output.
#   scripts/package.sh [--maintainer "NAME <EMAIL>"] [--revision N] [CMAKE_ARGUMENT...]
# The build is ${BUILD_DIR:-build}, the test suite's (scripts/test.sh); CMAKE_ARGUMENTs go to its
# configure step (e.g. a compiler launcher). The version is project()'s in CMakeLists.txt, read back from the configured
# build, so the package and the executables always say the same; the Debian revision N (default
# 1) follows it after a hyphen. The maintainer is --maintainer, else DEBFULLNAME and DEBEMAIL as
# dch(1) takes them, else a placeholder address under example.org.
set -euo pipefail
cd "$(dirname "$0")/.."
maintainer="" revision=1
while [ $# -gt 0 ]; do
  case "$1" in
  --maintainer) maintainer="$2"; shift 2 ;;
  --maintainer=*) maintainer="${1#*=}"; shift ;;
  --revision) revision="$2"; shift 2 ;;
  --revision=*) revision="${1#*=}"; shift ;;
  *) break ;;
  esac
done
if [ -z "$maintainer" ] && [ -n "${DEBEMAIL:-}" ]; then
  case "$DEBEMAIL" in
  *"<"*">") maintainer="$DEBEMAIL" ;;
  *) maintainer="${DEBFULLNAME:-railwarden maintainers} <$DEBEMAIL>" ;;
  esac
fi
maintainer="${maintainer:-railwarden maintainers <railwarden@example.org>}"
[[ "$maintainer" =~ ^[^\<\>]+\ \<[^@\ \<\>]+@[^@\ \<\>]+\.[^@\ \<\>]+\>$ ]] ||
  { echo "package.sh: the maintainer must read 'NAME <USER@DOMAIN>', not '$maintainer'" >&2; exit 2; }
[[ "$revision" =~ ^[0-9A-Za-z.+~]+$ ]] || { echo "package.sh: bad Debian revision '$revision'" >&2; exit 2; }

# Reproducible: the changelog's date is the last commit's, unless set (as the build date is).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
# The executables are the shipped build's (scripts/build.sh: Release with Debian's build flags), in
# the build directory the test suite ran, so the package holds what was tested; a build directory
# that already holds them up to date is not built again.
build_dir="$(realpath -m "${BUILD_DIR:-build}")"
BUILD_DIR="$build_dir" BUILD_TARGETS="railwarden railwarden-snmp railwarden-fleet" scripts/build.sh "$@" >/dev/null

upstream="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
[ -n "$upstream" ] || { echo "package.sh: no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
version="$upstream-$revision"
arch="$(dpkg --print-architecture)"
stage="$build_dir/package"
root="$stage/root"
rm -rf "$stage"
mkdir -p "$root/DEBIAN"

for exe in src/app/railwarden tools/railwarden-snmp tools/railwarden-fleet; do
  install -D -m 0755 "$build_dir/$exe" "$root/usr/bin/${exe##*/}"
  strip --remove-section=.comment --remove-section=.note "$root/usr/bin/${exe##*/}"
done
install -D -m 0644 deploy/debian/railwarden.yml "$root/etc/zarn/railwarden.yml"
# Secrets: readable by root only (systemd reads it before the service drops to its own user).
install -D -m 0600 deploy/debian/railwarden.env "$root/etc/zarn/railwarden.env"
install -D -m 0644 deploy/debian/railwarden.service "$root/lib/systemd/system/railwarden.service"
# On-board forwarding to the ground: Prometheus in agent mode (Suggests: prometheus).
install -D -m 0644 deploy/onboard/railwarden-forward.yml "$root/etc/zarn/railwarden-forward.yml"
install -D -m 0644 deploy/onboard/railwarden-forward.service "$root/lib/systemd/system/railwarden-forward.service"
install -D -m 0644 deploy/debian/railwarden.lintian-overrides "$root/usr/share/lintian/overrides/railwarden"
for page in deploy/debian/man/*.1; do
  install -D -m 0644 "$page" "$root/usr/share/man/man1/${page##*/}"
  gzip -9n "$root/usr/share/man/man1/${page##*/}"
done
doc="$root/usr/share/doc/railwarden"
install -D -m 0644 deploy/debian/copyright "$doc/copyright"
install -D -m 0644 deploy/debian/fleet.example.yml "$doc/fleet.example.yml"
install -D -m 0644 README.md "$doc/README.md"
for file in prometheus.yml ground.yml railwarden.rules.yml fleet.rules.yml; do
  install -D -m 0644 "deploy/prometheus/$file" "$doc/prometheus/$file"
done

# One changelog entry per package built: the version is the build's, not a second copy here.
changelog="$doc/changelog.Debian"
cat >"$changelog" <<CHANGELOG
railwarden ($version) bookworm; urgency=medium

  * railwarden $upstream, built for Debian 12 (bookworm).

 -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
CHANGELOG
gzip -9n "$changelog"

# Depends: the shared libraries the executables load, as dpkg-shlibdeps finds them.
mkdir -p "$stage/shlibs/debian"
printf 'Source: railwarden\n\nPackage: railwarden\nArchitecture: any\n' >"$stage/shlibs/debian/control"
depends="$(cd "$stage/shlibs" &&
  dpkg-shlibdeps -O "$root/usr/bin/railwarden" "$root/usr/bin/railwarden-snmp" "$root/usr/bin/railwarden-fleet" \
    2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$depends" ] || { cat "$stage/shlibdeps.log" >&2; echo "package.sh: no Depends from dpkg-shlibdeps" >&2; exit 1; }
# Built-Using: the source packages whose headers are compiled in (header-only fmt; Asio and Beast).
built_using=""
for header in /usr/include/fmt/format-inl.h /usr/include/boost/beast.hpp; do
  owner="$(dpkg-query -S "$header" | cut -d: -f1)"
  built_using+="${built_using:+, }$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")"
done

installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
cat >"$root/DEBIAN/control" <<CONTROL
Package: railwarden
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Suggests: prometheus
Built-Using: $built_using
Section: net
Priority: optional
Description: SNMP device metrics of a train unit for Prometheus
 railwarden polls the network devices of one train unit (switches, wireless
 access points, the central control unit) over SNMPv2c and SNMPv3 and serves
 every value as a Prometheus gauge labelled with the train's identity.
 Includes railwarden-snmp (ask one device as the service would) and
 railwarden-fleet (check a fleet file, show what a unit would poll).
CONTROL
(cd "$root" && find etc -type f -printf '/%p\n' | sort) >"$root/DEBIAN/conffiles"
# The units are installed but not enabled: the environment file must be filled in first. The
# scripts are what dh_installsystemd generates for such units (see each one's comment).
for script in postinst prerm postrm; do
  install -m 0755 "deploy/debian/$script" "$root/DEBIAN/$script"
done
(cd "$root" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/md5sums"

deb="$build_dir/railwarden_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
realpath "$deb"
