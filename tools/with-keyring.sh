#!/bin/sh
# Runs a command on a private D-Bus session with an unlocked, throw-away Secret Service
# (gnome-keyring), so tests never touch the user's own keyring.
#   tools/with-keyring.sh <command> [args...]
set -eu
if [ -z "${QUORVEL_IN_TEST_KEYRING:-}" ]; then
    export QUORVEL_IN_TEST_KEYRING=1
    exec dbus-run-session -- "$0" "$@"
fi
KEYRING_HOME=$(mktemp -d)
trap 'rm -rf "$KEYRING_HOME"' EXIT
printf %s quorvel-test | HOME="$KEYRING_HOME" XDG_DATA_HOME="$KEYRING_HOME/data" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
