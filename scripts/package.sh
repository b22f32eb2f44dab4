#!/usr/bin/env bash
# Builds the executables (scripts/build.sh: the shipped build) unless they are up to date, and
# writes the Debian packages railwarden and railwarden-forward; their paths are the last two lines
# of the output.
#   scripts/package.sh [--maintainer "NAME <EMAIL>"] [CMAKE_ARGUMENT...]
# The build is ${BUILD_DIR:-build}, the test suite's (scripts/test.sh); CMAKE_ARGUMENTs go to its
# configure step (e.g. a compiler launcher). The version is the newest entry of
# deploy/debian/changelog, whose upstream part must be project()'s in CMakeLists.txt (read back
# from the configured build), so the package and the executables always say the same. The
# maintainer is --maintainer, else DEBFULLNAME and DEBEMAIL as dch(1) takes them, else a
# placeholder address under example.org. What each package holds is in
# deploy/debian/PACKAGE.install.
set -euo pipefail
cd "$(dirname "$0")/.."
maintainer=""
while [ $# -gt 0 ]; do
  case "$1" in
  --maintainer) maintainer="$2"; shift 2 ;;
  --maintainer=*) maintainer="${1#*=}"; shift ;;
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

# Reproducible: the files' dates are the last commit's, unless set (as the build date is).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || date +%s)"
fi
export SOURCE_DATE_EPOCH
# The executables are the shipped build's (scripts/build.sh: Release with Debian's build flags), in
# the build directory the test suite ran, so the package holds what was tested; a build directory
# that already holds them up to date is not built again.
build_dir="$(realpath -m "${BUILD_DIR:-build}")"
BUILD_DIR="$build_dir" BUILD_TARGETS="railwarden railwarden-snmp railwarden-fleet railwarden-status" \
  scripts/build.sh "$@" >/dev/null

# ---- Assembly: everything below reads the executables from $build_dir only. ----
# Libraries compiled into the executables from their headers alone, by the directory of their
# headers: Static-Built-Using names their source packages, at the versions the build compiled.
# One line each; a library that is linked as a shared library instead (as fmt is now: fmt::fmt) is
# in Depends through dpkg-shlibdeps and leaves this list, which the check below insists on.
header_only=(/usr/include/boost)

changelog=deploy/debian/changelog
version="$(dpkg-parsechangelog -l "$changelog" -S Version)"
upstream="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")"
[ -n "$upstream" ] || { echo "package.sh: no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
[ "${version%-*}" = "$upstream" ] ||
  { echo "package.sh: $changelog's newest entry is $version, the build is $upstream: add an entry" >&2; exit 1; }
# The manual pages' date and version are the release's.
release_date="$(date -u -d "$(dpkg-parsechangelog -l "$changelog" -S Date)" +%Y-%m-%d)"
arch="$(dpkg --print-architecture)"
stage="$build_dir/package"
rm -rf "$stage"
mkdir -p "$stage"

# Every header the shipped executables' objects were compiled with (ninja's record of them).
(cd "$build_dir" && ninja -t deps) | awk '
  /^[^ ].*: #deps/ { keep = ($1 ~ /^(src|tools)\//) ; next }
  keep && /^    \// { print $1 }' | sort -u >"$stage/headers"
needed="$(objdump -p "$build_dir/src/app/railwarden" "$build_dir"/tools/railwarden-* | awk '$1 == "NEEDED" {print $2}' | sort -u)"
static_built_using=""
for dir in "${header_only[@]}"; do
  header="$(grep -m 1 "^$dir/" "$stage/headers" || true)"
  [ -n "$header" ] || { echo "package.sh: nothing of $dir is compiled in: take it off header_only" >&2; exit 1; }
  owner="$(dpkg-query -S "$header" | cut -d: -f1)"
  for lib in $(dpkg-query -L "$owner" | grep -E '/lib[^/]*\.so$' || true); do
    soname="$(objdump -p "$(readlink -f "$lib")" 2>/dev/null | awk '$1 == "SONAME" {print $2}')"
    if [ -n "$soname" ] && grep -qxF "$soname" <<<"$needed"; then
      echo "package.sh: $soname is linked, so $dir is not header-only: take it off header_only" >&2
      exit 1
    fi
  done
  static_built_using+="${static_built_using:+, }$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")"
done

# Depends: the shared libraries the executables load, as dpkg-shlibdeps finds them.
mkdir -p "$stage/shlibs/debian"
printf 'Source: railwarden\n\nPackage: railwarden\nArchitecture: any\n' >"$stage/shlibs/debian/control"
shlibs="$(cd "$stage/shlibs" &&
  dpkg-shlibdeps -O "$build_dir/src/app/railwarden" "$build_dir"/tools/railwarden-{snmp,fleet,status} \
    2>"$stage/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p')"
[ -n "$shlibs" ] || { cat "$stage/shlibdeps.log" >&2; echo "package.sh: no Depends from dpkg-shlibdeps" >&2; exit 1; }

assemble() {  # PACKAGE: writes $build_dir/PACKAGE_VERSION_ARCH.deb from deploy/debian/PACKAGE.*
  local package="$1" root="$stage/$1" mode source target
  mkdir -p "$root/DEBIAN"
  while read -r mode source target; do
    case "$source" in build:*) source="$build_dir/${source#build:}" ;; esac
    install -D -m "$mode" "$source" "$root/$target"
    case "$target" in
    usr/bin/*) strip --remove-section=.comment --remove-section=.note "$root/$target" ;;
    usr/share/man/*)
      sed -i -e "s/@DATE@/$release_date/g" -e "s/@VERSION@/$upstream/g" "$root/$target"
      gzip -9n "$root/$target"
      ;;
    esac
  done < <(grep -v -e '^#' -e '^$' "deploy/debian/$package.install")
  local doc="$root/usr/share/doc/$package"
  install -D -m 0644 deploy/debian/copyright "$doc/copyright"
  install -m 0644 "$changelog" "$doc/changelog.Debian"
  gzip -9n "$doc/changelog.Debian"
  for script in postinst prerm postrm; do
    [ ! -f "deploy/debian/$package.$script" ] || install -m 0755 "deploy/debian/$package.$script" "$root/DEBIAN/$script"
  done
  (cd "$root" && find etc -type f -printf '/%p\n' 2>/dev/null | sort) >"$root/DEBIAN/conffiles"
  [ -s "$root/DEBIAN/conffiles" ] || rm "$root/DEBIAN/conffiles"
  (cd "$root" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' | sort -z |
    xargs -0 md5sum >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/md5sums"
  sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e "s/@MAINTAINER@/$maintainer/g" \
    -e "s/@INSTALLED_SIZE@/$(du -sk --exclude=DEBIAN "$root" | cut -f1)/g" -e "s/@SHLIBS@/$shlibs/g" \
    -e "s/@STATIC_BUILT_USING@/$static_built_using/g" "deploy/debian/$package.control" >"$root/DEBIAN/control"
  local deb_arch
  deb_arch="$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control")"
  local deb="$build_dir/${package}_${version}_${deb_arch}.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
  realpath "$deb"
}
assemble railwarden
assemble railwarden-forward
