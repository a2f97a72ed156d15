# Sourced by the scripts that run the page's tools (Vite, Vitest, Playwright), which need Node ^20.19 or
# >=22.12. Debian 12's own Node is 18.20: where the Node on PATH is older than that, the Node pinned with
# its digest in scripts/node/package-lock.json is installed from the npm registry into
# scripts/node/node_modules (once) and put first in PATH for the rest of the calling script.

page_node_ok() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number);
             process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)' 2>/dev/null
}

use_page_node() {
  page_node_ok && return 0
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/node"
  if [ ! -x "$dir/node_modules/.bin/node" ]; then
    echo "== $(node --version 2>/dev/null || echo 'no node') is too old for the page's tools: installing Node from the npm registry into $dir"
    case "$(uname -m)" in
      x86_64) ;;
      *) echo "no pinned Node for $(uname -m): install Node 22 and run again" >&2; return 1 ;;
    esac
    # --ignore-scripts: the package is the binary itself; nothing of it runs while it installs.
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund) || return 1
  fi
  export PATH="$dir/node_modules/.bin:$PATH"
  page_node_ok || { echo "the Node in $dir does not run here" >&2; return 1; }
}
