# Sourced by the scripts that run the page's tools (Vite, Vitest, Playwright), which need Node ^20.19 or
# >=22.12. Debian 12's own Node is 18.20: where the Node on PATH is older than that, the Node pinned with
# its digest in scripts/node/package-lock.json is installed from the npm registry into
# scripts/node/node_modules (once) and put first in PATH for the rest of the calling script.
# npm_ci_when_changed installs a folder's packages from its lock file only when they are missing or the lock
# file changed since they were installed: a run with everything in place asks no registry.

page_node_ok() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number);
             process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)' 2>/dev/null
}

npm_ci_when_changed() {  # FOLDER [npm ci options...]
  local dir=$1 stamp want
  shift
  stamp="$dir/node_modules/.installed-from"
  want="$(cat "$dir/package.json" "$dir/package-lock.json" | sha256sum | cut -d' ' -f1)" || return 1
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && return 0
  # npm ci empties node_modules first, so the mark of an earlier install goes with it.
  (cd "$dir" && npm ci --no-audit --no-fund "$@") || return 1
  echo "$want" >"$stamp"
}

use_page_node() {
  page_node_ok && return 0
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node"
  case "$(uname -m)" in
    x86_64) ;;
    *) echo "no pinned Node for $(uname -m): install Node 22 and run again" >&2; return 1 ;;
  esac
  [ -x "$dir/node_modules/.bin/node" ] ||
    echo "== $(node --version 2>/dev/null || echo 'no node') is too old for the page's tools: installing Node from the npm registry into $dir"
  # --ignore-scripts: the package is the binary itself; nothing of it runs while it installs.
  npm_ci_when_changed "$dir" --ignore-scripts || return 1
  export PATH="$dir/node_modules/.bin:$PATH"
  page_node_ok || { echo "the Node in $dir does not run here" >&2; return 1; }
}
