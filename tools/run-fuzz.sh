#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) into build-fuzz/ (or
# $QUORVEL_FUZZ_BUILD_DIR) and runs each on its committed seed corpus.
#   tools/run-fuzz.sh            5 seconds per target (what the test command runs)
#   tools/run-fuzz.sh 600        ten minutes per target
# Further arguments go to CMake (for example -DCMAKE_CXX_COMPILER_LAUNCHER=ccache).
set -eu
cd "$(dirname "$0")/.."
SECONDS_EACH="${1:-5}"
[ $# -gt 0 ] && shift
FUZZ_DIR="${QUORVEL_FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S . -B "$FUZZ_DIR" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DQUORVEL_FUZZ=ON -DQUORVEL_FUZZ_SECONDS="$SECONDS_EACH" -DQUORVEL_BUILD_APP=OFF \
    -DQUORVEL_BUILD_TOOLS=OFF -DQUORVEL_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build "$FUZZ_DIR" -j"$(nproc)" --target quorvel_fuzzers
status=0
ctest --test-dir "$FUZZ_DIR" -L fuzz --output-on-failure --timeout $((SECONDS_EACH + 300)) \
    -j"$(nproc)" || status=$?
# Executions and crashes of each target (libFuzzer's final statistics, its crash files).
for log in "$FUZZ_DIR"/shell/fuzz/work/*.log; do
    name=$(basename "$log" .log)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    crashes=$(find "$FUZZ_DIR/shell/fuzz/work/$name-crashes" -type f | wc -l)
    echo "fuzz_$name: ${runs:-0} executions, $crashes crash files"
done
exit "$status"
