#!/usr/bin/env bash
# Formats the C++ (clang-format, .clang-format) and the page and its tests (prettier, web/.prettierrc.json).
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; list the files that differ and exit 1 if any does
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

CLANG_FORMAT="${CLANG_FORMAT:-clang-format}"
command -v "$CLANG_FORMAT" >/dev/null || { echo "$0: $CLANG_FORMAT not found (apt install clang-format)" >&2; exit 2; }
source scripts/node-env.sh
use_page_node >/dev/null
npm_ci_when_changed web >/dev/null

# Tracked files only: build trees, generated sources and installed packages are left alone.
mapfile -t cpp < <(git ls-files -- '*.cpp' '*.hpp' '*.h')
mapfile -t page < <(git ls-files -- 'web/src' 'web/shell' 'web/*.ts' 'web/index.html' 'web/tools' 'tests/page' \
  | grep -E '\.(ts|tsx|js|mjs|css|html)$' | sed 's|^|../|')

status=0
if [ "$check" = 1 ]; then
  for f in "${cpp[@]}"; do
    "$CLANG_FORMAT" --style=file "$f" | cmp -s - "$f" || { echo "$f"; status=1; }
  done
  (cd web && node_modules/.bin/prettier --config .prettierrc.json --list-different "${page[@]}") | sed 's|^\.\./||' || status=1
else
  printf '%s\0' "${cpp[@]}" | xargs -0 -r "$CLANG_FORMAT" --style=file -i
  (cd web && node_modules/.bin/prettier --config .prettierrc.json --write --log-level warn "${page[@]}")
fi
exit "$status"
