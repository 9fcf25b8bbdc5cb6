#!/usr/bin/env bash
# Configures, builds and runs the test suite.
#   bash scripts/test.sh              RelWithDebInfo build in build/
#   bash scripts/test.sh --sanitize   ASan + UBSan build in build-asan/
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

sanitize=0
for arg in "$@"; do
    case "$arg" in
    --sanitize) sanitize=1 ;;
    -h | --help)
        echo "usage: bash scripts/test.sh [--sanitize]"
        exit 0
        ;;
    *)
        echo "test.sh: unknown argument: $arg" >&2
        exit 2
        ;;
    esac
done

cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQNFAT_WERROR=ON)
build_dir=build
if ((sanitize)); then
    build_dir=build-asan
    # The benchmarks are timed in the normal build only.
    cmake_args+=(-DQNFAT_SANITIZE=ON -DQNFAT_BENCH=OFF)
    # Leaks and undefined behaviour fail the run instead of scrolling past.
    export ASAN_OPTIONS=detect_leaks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j2
