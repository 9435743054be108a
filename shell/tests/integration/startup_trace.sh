#!/bin/sh
# The start-up trace the benchmarks read (QUORVEL_STARTUP_TRACE=1): on a fresh profile and
# again on the same, now existing, profile, the shell's events come in start-up order with
# non-decreasing times, the page's milestones keep the order of its start-up routine, and
# the page gets no answer from the database before the plugins are set up. With
# QUORVEL_STARTUP_TRACE_VISIT the views are then opened in the order given.
set -eu
BIN="${QUORVEL_BIN:?QUORVEL_BIN must name the folder holding quorvel}/quorvel"
[ -x "$BIN" ] || { echo "missing $BIN"; exit 1; }
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1600x1000x24" "$0" "$@"; fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 NO_AT_BRIDGE=1 GDK_BACKEND=x11
mkdir -p "$WORK/home"
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state" \
    XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" QUORVEL_STARTUP_TRACE=1

# Starts the app, waits for the trace line $2, stops the app; the trace is in $WORK/$1.trace.
run_until() {
    name=$1 last=$2
    "$BIN" 2>"$WORK/$name.err" &
    pid=$!
    for _ in $(seq 1 600); do
        grep -q "^startup-trace [0-9]* $last\$" "$WORK/$name.err" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    grep '^startup-trace ' "$WORK/$name.err" >"$WORK/$name.trace" || true
    if ! grep -q " $last\$" "$WORK/$name.trace"; then
        echo "FAIL($name): no \"$last\" in the trace"; cat "$WORK/$name.err"; exit 1
    fi
}

# Fails unless the events $2... appear in $WORK/$1.trace in this order with non-decreasing times.
expect_order() {
    name=$1; shift
    awk -v wanted="$*" -v name="$name" '
        BEGIN { count = split(wanted, order, " ") }
        { at[$3] = $2; line[$3] = NR }
        END {
            for (i = 1; i <= count; i++) {
                if (!(order[i] in at)) { print "FAIL(" name "): no event " order[i]; exit 1 }
                if (i > 1 && (line[order[i]] < line[order[i-1]] && order[i] !~ /^page:/ && order[i-1] !~ /^page:/)) {
                    print "FAIL(" name "): " order[i] " printed before " order[i-1]; exit 1
                }
                if (i > 1 && at[order[i]] + 0 < at[order[i-1]] + 0) {
                    print "FAIL(" name "): " order[i] " at " at[order[i]] " ms, before " order[i-1] " at " at[order[i-1]] " ms"; exit 1
                }
            }
        }' "$WORK/$name.trace" || { cat "$WORK/$name.trace"; exit 1; }
}

SHELL_EVENTS="main web-view-created plugins-ready window-created first-frame"
PAGE_EVENTS="page:bootstrap page:local-db page:session page:ui-shell page:mounted first-frame"

for profile in fresh existing; do
    run_until "$profile" first-frame
    expect_order "$profile" $SHELL_EVENTS
    expect_order "$profile" $PAGE_EVENTS
    expect_order "$profile" plugins-ready page:local-db
    echo "ok: $profile profile: $(tr '\n' ' ' <"$WORK/$profile.trace")"
done

QUORVEL_STARTUP_TRACE_VISIT=/leads,/settings,/ run_until visits visits-done
expect_order visits first-frame visited:/leads visited:/settings visited:/ visits-done
echo "ok: views opened in order"
