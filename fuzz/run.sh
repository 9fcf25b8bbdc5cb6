#!/usr/bin/env bash
# Builds the fuzz targets (clang, ASan, UBSan) and runs each on its corpus.
#
#   fuzz/run.sh [SECONDS] [TARGET...]
#
# SECONDS (default 30) is each target's run time; TARGET names a target with or
# without "_fuzz" (default: every target). Runs one target at a time, niced.
# Environment:
#   QNFAT_FUZZ_BUILD  build folder (default build-fuzz)
#   QNFAT_FUZZ_ARGS   extra libFuzzer flags, e.g. "-runs=10000000"
#   QNFAT_FUZZ_BUILD_STEP=0  run the targets as built (long runs while the tree changes)
# Seeds are made by fuzz/make_seeds.sh into BUILD/fuzz-seeds; inputs that add
# coverage collect in BUILD/fuzz-corpus/TARGET, crashes in BUILD/fuzz-artifacts.
# Exits non-zero when any target crashed, hung, leaked, ran out of memory or
# left a file in its temporary folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
shift || true
build=${QNFAT_FUZZ_BUILD:-$root/build-fuzz}

command -v clang++ >/dev/null && compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null || {
    echo "fuzz/run.sh: needs clang and libFuzzer: apt-get install clang libclang-rt-14-dev" >&2
    exit 2
}

if [[ "${QNFAT_FUZZ_BUILD_STEP:-1}" != 0 ]]; then
    if [[ ! -f "$build/build.ninja" ]]; then
        CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DQNFAT_FUZZ=ON -DQNFAT_TESTS=OFF -DQNFAT_BENCH=OFF -DQNFAT_GUI=OFF >/dev/null
    fi
    nice -n 19 cmake --build "$build"
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
    for f in "$build"/fuzz/*_fuzz; do targets+=("$(basename "$f")"); done
fi

seeds="$build/fuzz-seeds"
if [[ ! -d "$seeds" ]]; then
    bash "$root/fuzz/make_seeds.sh" "$seeds.new" "$build"
    mv "$seeds.new" "$seeds"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
    t=${t%_fuzz}_fuzz
    corpus="$build/fuzz-corpus/$t"
    artifacts="$build/fuzz-artifacts"
    log="$build/fuzz-logs/$t.log"
    mkdir -p "$corpus" "$seeds/$t" "$artifacts" "$(dirname "$log")"
    # The tree build's working FAT lives in TMPDIR: a private one shows any left behind.
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/qnfat-fuzz.XXXXXX")
    status=0
    # shellcheck disable=SC2086
    TMPDIR="$tmp" nice -n 19 "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/$t-" ${QNFAT_FUZZ_ARGS:-} "$corpus" "$seeds/$t" \
        >"$log" 2>&1 || status=$?
    left=$(find "$tmp" -mindepth 1 | head -5)
    rm -rf "$tmp"
    stats=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1 || true)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $t: ${runs:-?} runs, cov: ${stats#*cov: }" | sed "s/ exec\/s.*//"
    if ((status != 0)); then
        echo "fuzz: $t FAILED (exit $status); the report, from $log:" >&2
        grep -E -A30 '^==[0-9]+==ERROR|SUMMARY|runtime error|ALARM|out-of-memory|leak' "$log" |
            head -60 >&2 || tail -40 "$log" >&2
        failed+=("$t")
    elif [[ -n "$left" ]]; then
        echo "fuzz: $t left files in its temporary folder: $left" >&2
        failed+=("$t")
    fi
done

if ((${#failed[@]} > 0)); then
    echo "fuzz: failed: ${failed[*]}" >&2
    exit 1
fi
