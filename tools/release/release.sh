#!/bin/sh
# Builds a signed release: the Debian package, its minisign signature and the manifest.
#
#   QUORVEL_SIGNING_KEY=/secure/place/quorvel-update.key \
#     tools/release/release.sh --url-base https://<website>/updates/files [--notes TEXT] [--out DIR]
#
# The secret key never lives in the repository: keep it offline or in the release
# machine's secret store. The build must have been configured with the matching public key
# (-DQUORVEL_UPDATE_PUBKEY=$(build/tools/release/quorvel-release pubkey --public-key KEY.pub)).
# Writes DIR/quorvel_<version>_<arch>.deb, its .minisig and DIR/stable.json; publish the
# package under --url-base and stable.json as <website>/updates/stable.json.
set -eu
cd "$(dirname "$0")/../.."
BUILD_DIR="${QUORVEL_BUILD_DIR:-build}"
out=release-out
notes=""
url_base=""
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --notes) notes=$2; shift 2 ;;
        --url-base) url_base=$2; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
[ -n "$url_base" ] || { echo "--url-base is required" >&2; exit 2; }
[ -n "${QUORVEL_SIGNING_KEY:-}" ] || { echo "set QUORVEL_SIGNING_KEY to the secret key file" >&2; exit 2; }

tool="$BUILD_DIR/tools/release/quorvel-release"
cmake --build "$BUILD_DIR" -j"$(nproc)"
mkdir -p "$out"
cpack --config "$BUILD_DIR/CPackConfig.cmake" -G DEB -B "$out/cpack" >/dev/null
deb=$(ls "$out"/cpack/quorvel_*.deb)
mv "$deb" "$out/"
deb="$out/$(basename "$deb")"
rm -rf "$out/cpack"
version=$(dpkg-deb -f "$deb" Version)
arch=$(dpkg-deb -f "$deb" Architecture)
case "$arch" in
    amd64) key=linux-x86_64 ;;
    arm64) key=linux-aarch64 ;;
    *) key="linux-$arch" ;;
esac
"$tool" sign --secret-key "$QUORVEL_SIGNING_KEY" --version "$version" "$deb"
"$tool" manifest --version "$version" --url-base "$url_base" --notes "$notes" \
    --platform "$key-deb=$deb" --out "$out/stable.json"
echo "$out/stable.json"
