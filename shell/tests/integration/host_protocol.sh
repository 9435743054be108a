#!/bin/sh
# quorvel-host answers every line, bad ones with an error, and keeps going.
set -eu
HOST="${QUORVEL_BIN:?QUORVEL_BIN must name the folder holding quorvel-host}/quorvel-host"
VERSION=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$(dirname "$0")/../../../package.json")
[ -n "$VERSION" ] || { echo "FAIL: no version in package.json"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
out=$(printf '%s\n' \
    'not json at all' \
    '[1,2,3]' \
    '{"id":7}' \
    '{"id":8,"cmd":42}' \
    '{"id":"x","cmd":"plugin:app|version"}' \
    '{"id":9,"cmd":"plugin:sql|select","args":{"db":"sqlite:tradewisp.db","query":"SELECT count(*) AS n FROM _schema_migrations","values":[]}}' \
    '{"id":10,"cmd":"plugin:sql|select","args":{"db":"sqlite:tradewisp.db","query":"SELEC nonsense","values":[]}}' \
    '{"id":11,"cmd":"plugin:sql|select","args":"not an object"}' \
    | env HOME="$WORK" XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state" "$HOST")
status=$?
expect() {
    printf '%s\n' "$out" | grep -qF -- "$1" || { echo "FAIL: no line with $1"; printf '%s\n' "$out"; exit 1; }
}
[ "$status" = 0 ] || { echo "FAIL: exit status $status"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" = 8 ] || { echo "FAIL: expected 8 answers"; printf '%s\n' "$out"; exit 1; }
[ "$(printf '%s\n' "$out" | grep -c '"id":null,"ok":false' || true)" = 2 ] || { echo "FAIL: malformed lines"; printf '%s\n' "$out"; exit 1; }
expect '"id":7,"ok":false'
expect '"id":8,"ok":false'
expect "{\"id\":\"x\",\"ok\":true,\"result\":\"$VERSION\"}"
expect '{"id":9,"ok":true,"result":[{"n":14}]}'
expect '"id":10,"ok":false,"error":"error returned from database: (code: 1)'
expect '"id":11,"ok":false'
echo "ok: quorvel-host answered every line"

# Input nested far too deeply (as an id, as a bound value) is answered, not a crash.
open=$(printf '%100000s' '' | tr ' ' '[')
close=$(printf '%100000s' '' | tr ' ' ']')
out=$(printf '%s\n' \
    "{\"id\":$open$close,\"cmd\":\"plugin:app|version\"}" \
    "{\"id\":12,\"cmd\":\"plugin:sql|select\",\"args\":{\"db\":\"sqlite:tradewisp.db\",\"query\":\"SELECT \$1 AS v\",\"values\":[$open$close]}}" \
    '{"id":13,"cmd":"plugin:app|version"}' \
    | env HOME="$WORK" XDG_DATA_HOME="$WORK/data" XDG_STATE_HOME="$WORK/state" "$HOST") || {
    echo "FAIL: deep input ended the host with status $?"; exit 1; }
[ "$(printf '%s\n' "$out" | wc -l)" = 3 ] || { echo "FAIL: expected 3 answers to deep input"; printf '%s\n' "$out" | cut -c1-300; exit 1; }
expect '{"id":null,"ok":false,"error":"malformed request: expected {\"id\", \"cmd\", \"args\"} (nested deeper than 256 levels)"}'
expect '{"id":12,"ok":false,"error":"invalid args `values` for command `plugin:sql|select`: nested deeper than 256 levels"}'
expect "{\"id\":13,\"ok\":true,\"result\":\"$VERSION\"}"
echo "ok: quorvel-host answered deeply nested input"
