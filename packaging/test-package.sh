#!/bin/sh
# Builds the Debian package from a built tree, unpacks it into a throw-away root and checks
# its files, its control data and the recorded package kind; then runs lintian on it.
#   test-package.sh <build dir>
set -eu
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
deb=$(ls "$work"/out/quorvel_*.deb)
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The files, installed into a throw-away root.
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/quorvel \
    usr/share/applications/com.tradewisp.desktop.desktop \
    usr/share/metainfo/com.tradewisp.desktop.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/com.tradewisp.desktop.svg \
    usr/share/icons/hicolor/32x32/apps/com.tradewisp.desktop.png \
    usr/share/doc/quorvel/copyright usr/share/doc/quorvel/changelog.gz; do
    [ -f "$work/root/$file" ] || fail "missing /$file"
done
[ -x "$work/root/usr/bin/quorvel" ] || fail "/usr/bin/quorvel is not executable"
unexpected=$(cd "$work/root" && find . -type f | grep -v -e '^./usr/bin/quorvel$' \
    -e '^./usr/share/applications/' -e '^./usr/share/metainfo/' -e '^./usr/share/icons/hicolor/' \
    -e '^./usr/share/doc/quorvel/' || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# The packaged executable records "deb"; the build tree's copy stays "unknown".
grep -aq 'QUORVEL_PACKAGE_KIND=deb' "$work/root/usr/bin/quorvel" || fail "package kind not recorded"
grep -aq 'QUORVEL_PACKAGE_KIND=unknown' "$build/shell/quorvel" || fail "build tree copy was changed"
if command -v file >/dev/null && file "$work/root/usr/bin/quorvel" | grep -q 'not stripped'; then
    fail "the executable is not stripped"
fi

# Control data: dependencies found by dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libwebkit2gtk-4.1 libgtk-3 libsqlite3 libsodium libcurl libsecret-1 libzip libzstd; do
    echo "$depends" | grep -q "$library" || fail "Depends lacks $library"
done
[ "$(dpkg-deb -f "$deb" Package)" = quorvel ] || fail "package name"
dpkg-deb -f "$deb" Version | grep -q '^[0-9]' || fail "version"

# The desktop entry and the metainfo are well formed where the tools are present.
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$work/root/usr/share/applications/com.tradewisp.desktop.desktop"
fi
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net --explain "$work/root/usr/share/metainfo/com.tradewisp.desktop.metainfo.xml" || true
fi

# lintian: no errors.
command -v lintian >/dev/null || fail "lintian is not installed (tools/setup.sh installs it)"
lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then fail "lintian reports errors"; fi
echo "ok"
