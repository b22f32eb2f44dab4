#!/usr/bin/env bash
# Checks every name declared in src/ and tools/ against the tree's one naming scheme: clang-tidy's
# readability-identifier-naming alone, configured in .clang-tidy (docs/ARCHITECTURE.md, "Names").
# Any finding fails. Reads the compile database of a configured build, ${BUILD_DIR:-build} (the
# plain build's: scripts/build.sh writes it), and needs no compiled object: it can run beside
# anything that only waits. Installs clang-tidy 19 with apt-get when it is missing (Debian 12):
# the tree is C++23 (std::expected), which Debian's default clang-tidy 14 cannot parse.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
build_dir="$(cd "${BUILD_DIR:-build}" 2>/dev/null && pwd)" || build_dir=""
if [ -z "$build_dir" ] || [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check-names: no compile database in ${BUILD_DIR:-build}: configure it first (scripts/build.sh)" >&2
  exit 2
fi

packages=(clang-tidy-19)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The translation units of src/ and tools/, as patterns of their paths: with the unity build (the default) one per library
# and executable, whose .cpp files the check reads as headers (HeaderFilterRegex in .clang-tidy).
mapfile -t units < <(python3 - "$build_dir" "$root" <<'EOF'
import json, re, sys
build, root = sys.argv[1], sys.argv[2]
prefixes = tuple(f"{base}/{part}/" for base in (build, root) for part in ("src", "tools"))
for entry in json.load(open(f"{build}/compile_commands.json")):
    if entry["file"].startswith(prefixes):
        print("^" + re.escape(entry["file"]) + "$")  # run-clang-tidy takes patterns
EOF
)
if [ ${#units[@]} -eq 0 ]; then
  echo "check-names: the compile database of $build_dir holds no file of src/ or tools/" >&2
  exit 2
fi

# -w: the compiler's own warnings are the build's business (-Wall -Wextra there); here a warning
# is a name outside the scheme, and .clang-tidy makes each an error.
exec run-clang-tidy-19 -clang-tidy-binary clang-tidy-19 -p "$build_dir" -j "$(nproc)" -quiet -extra-arg=-w \
  "${units[@]}"
