#!/bin/sh
# Installs what is missing, builds, and runs every test headless:
# C++ unit tests (also under ASan+UBSan) and integration tests, the front end's
# Vitest suites (against the real headless host and the development cloud server),
# lint and type checks, and the end-to-end suites in the real app and in Chromium.
set -eu
cd "$(dirname "$0")/.."
BUILD_DIR="${QUORVEL_BUILD_DIR:-build}"
./tools/setup.sh -DQUORVEL_SANITIZED_TESTS=ON

export QUORVEL_HOST_BIN="$PWD/$BUILD_DIR/shell/quorvel-host"
export QUORVEL_DEV_CLOUD_BIN="$PWD/$BUILD_DIR/tools/dev-cloud/quorvel-dev-cloud"
export QUORVEL_APP_BIN="$PWD/$BUILD_DIR/shell/quorvel"
export QUORVEL_UI_DIST="$PWD/$BUILD_DIR/ui-dist"

echo "== C++ unit and integration tests"
xvfb-run -a -s "-screen 0 1600x1000x24" ctest --test-dir "$BUILD_DIR" --output-on-failure -j2

echo "== Fuzz targets, a short run of each (clang, ASan + UBSan; longer: tools/run-fuzz.sh 600)"
./tools/run-fuzz.sh 5

echo "== Lint, format and type checks"
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.hpp')
npx eslint --max-warnings=0 .
npx prettier --check . >/dev/null
npx vue-tsc --noEmit -p tsconfig.json

echo "== Front-end tests (against quorvel-host and quorvel-dev-cloud)"
./tools/with-keyring.sh npx vitest run

echo "== End-to-end tests (desktop app under Xvfb, browser preview in Chromium)"
./tools/with-keyring.sh xvfb-run -a -s "-screen 0 1600x1000x24" npx vitest run --config vitest.e2e.config.ts
