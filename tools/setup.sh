#!/bin/sh
# Installs what is missing (Debian packages, npm packages) and builds everything into
# build/ (or $QUORVEL_BUILD_DIR). Safe to run again: each step is skipped when there is nothing to do.
set -eu
cd "$(dirname "$0")/.."

PACKAGES="build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libsqlite3-dev sqlite3 nlohmann-json3-dev libsodium-dev
  libssl-dev libcurl4-openssl-dev libzip-dev libsecret-1-dev libzstd-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev clang-format clang-14 libclang-rt-14-dev
  xvfb xauth x11-utils webkit2gtk-driver chromium
  dbus dbus-x11 gnome-keyring libsecret-tools"

missing=""
for package in $PACKAGES; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
done
if ! command -v node >/dev/null 2>&1; then missing="$missing nodejs npm"; fi
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
    echo "Node.js 20 or newer is needed (found $(node --version))." >&2
    exit 1
fi

# npm ci only when the lock file changed since the last install.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
fi

BUILD_DIR="${QUORVEL_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DQUORVEL_BUILD_APP=ON -DQUORVEL_BUILD_TOOLS=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target "${QUORVEL_BUILD_TARGET:-all}"
