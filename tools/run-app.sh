#!/bin/sh
# Installs what is missing, builds, and starts the app on the user's display.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${QUORVEL_BUILD_DIR:-build}"
QUORVEL_BUILD_TARGET=quorvel ./tools/setup.sh
exec "./$BUILD_DIR/shell/quorvel"
