#!/usr/bin/env bash
# The desktop app's event loop while a tree build runs on the benchmark image:
# the longest gap between two ticks of a 10 ms timer on the user-interface
# thread (what a user feels as a frozen window), and the build's time in the
# app against `qnfat tree` on the same image.
#
# usage: bench/gui_event_loop_bench.sh [IMAGE]
#        IMAGE defaults to /tmp/qnfat-bench/large.img (made by bench/tree_bench.sh)
# env:   BUILD=build (the build folder), RUNS=3 (the best run is reported)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
image=${1:-/tmp/qnfat-bench/large.img}
build=${BUILD:-$repo/build}
runs=${RUNS:-3}
bench="$build/bench/qnfat_gui_event_loop_bench"
qnfat="$build/src/qnfat"

[[ -f "$image" ]] || { echo "gui_event_loop_bench.sh: no image $image (run bench/tree_bench.sh)" >&2; exit 2; }
[[ -x "$bench" && -x "$qnfat" ]] || { echo "gui_event_loop_bench.sh: build first (scripts/build.sh)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run" && chmod 700 "$work/run"
export TMPDIR="$work" HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
export QT_QPA_PLATFORM=offscreen

cat "$image" >/dev/null # a warm cache for both
best_cli=
for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$qnfat" tree "$image" >/dev/null
    t=$((($(date +%s%N) - start) / 1000000))
    [[ -z "$best_cli" || $t -lt $best_cli ]] && best_cli=$t
done
echo "qnfat tree: $(awk -v ms="$best_cli" 'BEGIN { printf "%.3f", ms / 1000 }') s (best of $runs)"
for ((i = 0; i < runs; i++)); do
    echo "-- app run $((i + 1))"
    "$bench" "$image"
done
