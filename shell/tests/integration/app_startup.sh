#!/bin/sh
# Starts the real quorvel executable with throw-away folders:
#  - a normal start stays up and shows its window "Quorvel";
#  - an impossible log folder, a data folder that is a file or a read-only database ends
#    it with status 101, a reason on stderr, and no window (quorvel-host: 101 as well).
set -eu
BIN="${QUORVEL_BIN:?QUORVEL_BIN must name the folder holding quorvel}/quorvel"
[ -x "$BIN" ] || { echo "missing $BIN"; exit 1; }
# A display of its own: tests run beside it may show windows titled "Quorvel" too.
if [ -z "${QUORVEL_STARTUP_DISPLAY:-}" ]; then
    QUORVEL_STARTUP_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"
fi

WORK=$(mktemp -d)
READ_ONLY=""
cleanup() {
    [ -z "$READ_ONLY" ] || chattr -i "$READ_ONLY" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11

profile() {
    mkdir -p "$WORK/$1/home"
    echo "HOME=$WORK/$1/home XDG_DATA_HOME=$WORK/$1/data XDG_STATE_HOME=$WORK/$1/state XDG_CONFIG_HOME=$WORK/$1/config XDG_CACHE_HOME=$WORK/$1/cache"
}

window_shown() { xwininfo -root -tree | grep -q '"Quorvel"'; }

# 1. A normal start stays up with its window.
env $(profile normal) "$BIN" >"$WORK/normal.out" 2>&1 &
PID=$!
shown=no
for _ in $(seq 1 100); do
    if window_shown; then shown=yes; break; fi
    kill -0 "$PID" 2>/dev/null || break
    sleep 0.1
done
sleep 1
if ! kill -0 "$PID" 2>/dev/null; then echo "FAIL: the app exited early"; cat "$WORK/normal.out"; exit 1; fi
kill "$PID"; wait "$PID" 2>/dev/null || true
[ "$shown" = yes ] || { echo "FAIL: no window titled Quorvel"; exit 1; }
# The X server drops the ended app's window on its own time; the cases below look for none.
for _ in $(seq 1 50); do window_shown || break; sleep 0.1; done
if window_shown; then echo "FAIL: the window outlived the app"; exit 1; fi
[ -f "$WORK/normal/state/com.tradewisp.desktop/logs/quorvel.log" ] || { echo "FAIL: no log file"; exit 1; }
echo "ok: normal start shows the window"

# 2. Failures before the window: status 101, the reason on stderr, no window.
expect_fatal() {
    name=$1; shift
    status=0
    env "$@" timeout 20 "$BIN" >"$WORK/$name.out" 2>"$WORK/$name.err" || status=$?
    if [ "$status" != 101 ]; then echo "FAIL($name): status $status, expected 101"; cat "$WORK/$name.err"; exit 1; fi
    grep -q "fatal error during start-up" "$WORK/$name.err" || { echo "FAIL($name): no fatal report"; cat "$WORK/$name.err"; exit 1; }
    if window_shown; then echo "FAIL($name): a window stayed open"; exit 1; fi
    echo "ok: $name -> 101: $(cat "$WORK/$name.err")"
}

mkdir -p "$WORK/badlog"
touch "$WORK/badlog/state-file"
expect_fatal unwritable-log $(profile badlog) XDG_STATE_HOME="$WORK/badlog/state-file"

mkdir -p "$WORK/baddata/data"
touch "$WORK/baddata/data/com.tradewisp.desktop"
expect_fatal data-folder-is-a-file $(profile baddata)

# A database the user cannot write: found at start-up, not at the first save.
mkdir -p "$WORK/readonly/home"
env $(profile readonly) "$(dirname "$BIN")/quorvel-host" </dev/null
database="$WORK/readonly/data/com.tradewisp.desktop/tradewisp.db"
chmod 0400 "$database"
if [ "$(id -u)" = 0 ]; then
    # Modes do not stop root; the immutable flag does.
    if chattr +i "$database" 2>/dev/null; then READ_ONLY="$database"; else database=""; fi
fi
if [ -n "$database" ]; then
    expect_fatal readonly-database $(profile readonly)
    grep -q "attempt to write a readonly database" "$WORK/readonly-database.err" || {
        echo "FAIL(readonly-database): reason not reported"; exit 1; }
    status=0
    env $(profile readonly) "$(dirname "$BIN")/quorvel-host" </dev/null 2>"$WORK/host.err" || status=$?
    [ "$status" = 101 ] || { echo "FAIL(readonly-database): quorvel-host ended $status"; exit 1; }
    grep -q "attempt to write a readonly database" "$WORK/host.err" || {
        echo "FAIL(readonly-database): quorvel-host gave no reason"; cat "$WORK/host.err"; exit 1; }
    echo "ok: quorvel-host -> 101: $(cat "$WORK/host.err")"
else
    echo "skipped: cannot make a file read-only for root here"
fi
