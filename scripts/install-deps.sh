#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need, and a Node the page's tools accept.
# Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git ccache clang-format lld
  libzstd-dev zstd libcurl4-openssl-dev curl libssl-dev openssl libbrotli-dev brotli
  libasio-dev nlohmann-json3-dev rapidjson-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxrandr-dev libsecret-1-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth openbox xdotool x11-utils imagemagick
  dbus dbus-x11 gnome-keyring libsecret-tools
  chromium fonts-dejavu-core python3 hyperfine time pci.ids
  wine wine64 g++-mingw-w64-x86-64-posix libxres-dev
)

# Node and npm come from Debian only where the machine has none: a Node installed from elsewhere stays.
command -v node >/dev/null || PACKAGES+=(nodejs)
command -v npm >/dev/null || PACKAGES+=(npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian 12's own Node is older than the page's tools accept: bring the pinned one (scripts/node-env.sh).
source "$(dirname "$0")/node-env.sh"
use_page_node
node --version
