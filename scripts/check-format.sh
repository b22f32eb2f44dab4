#!/usr/bin/env bash
# Fails, naming each file and line, when a C++ file of the tree differs from what clang-format
# (Debian's, installed by install-deps.sh) makes of it with the repository's .clang-format.
# With --fix the files are rewritten instead.
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
while IFS= read -r f; do
  [ -f "$f" ] && files+=("$f")  # a file deleted but not yet committed is left out
done < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
fi
