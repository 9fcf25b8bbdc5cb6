#!/usr/bin/env bash
# Benchmark of `qnfat image` on a large disk image, against `cp` of the same
# file and GNU ddrescue (Debian gddrescue, for comparison only), in one run.
#
#   copy:  IMAGE -> a new file in WORKDIR, each tool in turn, repeated RUNS
#          times; the output is flushed to the disk inside the timed region
#          (qnfat flushes by itself, cp and ddrescue are followed by
#          `sync OUT`), and also timed as the tools leave it (no flush);
#   read:  `qnfat image IMAGE /dev/null` against `cat IMAGE > /dev/null`, the
#          copy loop without the writing.
# The qnfat copy is compared with IMAGE byte for byte once.
#
# IMAGE is WORKDIR/large.img of tree_bench.sh (2.25 GiB FAT32 disk, free
# clusters left as holes) when it exists; otherwise a 2 GiB file is made here:
# 1 GiB of random bytes, then 1 GiB of holes.
#
# usage: bench/image_bench.sh [WORKDIR]   (default /tmp/qnfat-bench)
# env:   QNFAT=path/to/qnfat (default build/src/qnfat), RUNS=3 (best reported)
# disk:  one copy of IMAGE at a time in WORKDIR, removed after each run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
runs=${RUNS:-3}

die() {
    echo "image_bench.sh: $*" >&2
    exit 1
}
command -v ddrescue >/dev/null || die "install gddrescue for the comparison"
[[ -x "$qnfat" ]] || die "build qnfat first (scripts/build.sh)"
mkdir -p "$work"
work=$(cd "$work" && pwd)

image=$work/large.img
if [[ ! -f "$image" ]]; then
    image=$work/image-bench.img
    if [[ ! -f "$image" ]]; then
        echo "== making $image (1 GiB random, 1 GiB holes)"
        head -c $((1 << 30)) /dev/urandom >"$image"
        truncate -s $((2 << 30)) "$image"
    fi
fi
bytes=$(stat -c %s "$image")
out=$work/image-bench.out
map=$work/image-bench.map

now_ns() { date +%s%N; }
clean() { rm -f "$out" "$out.bad" "$map"; sync; }

# best NAME CMD...: runs CMD `runs` times on a fresh output, prints the best
# wall time in seconds.
best() {
    local name=$1 t0 t1 ns best_ns=
    shift
    for ((i = 0; i < runs; i++)); do
        clean
        t0=$(now_ns)
        "$@" >/dev/null 2>&1 || die "$name failed: $*"
        t1=$(now_ns)
        ns=$((t1 - t0))
        if [[ -z "$best_ns" || $ns -lt $best_ns ]]; then best_ns=$ns; fi
    done
    awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

flushed_cp() { cp "$image" "$out" && sync "$out"; }
flushed_ddrescue() { ddrescue -q "$image" "$out" "$map" && sync "$out"; }

echo "== image: $image ($bytes bytes), best of $runs"
cat "$image" >/dev/null # warm cache: every tool reads from memory

t_read_cat=$(best cat sh -c "cat '$image' >/dev/null")
t_read_q=$(best "qnfat to /dev/null" "$qnfat" image "$image" /dev/null --bad-list "$work/null.bad")
rm -f "$work/null.bad"

t_q=$(best qnfat "$qnfat" image "$image" "$out")
t_cp=$(best cp flushed_cp)
t_dd=$(best ddrescue flushed_ddrescue)
t_cp_raw=$(best "cp (no flush)" cp "$image" "$out")
t_dd_raw=$(best "ddrescue (no flush)" ddrescue -q "$image" "$out" "$map")

# One more qnfat run, checked against the source.
clean
"$qnfat" image "$image" "$out" >/dev/null 2>&1 || die "qnfat image failed"
cmp -s "$image" "$out" || die "the qnfat image differs from $image"
allocated=$(($(stat -c %b "$out") * $(stat -c %B "$out")))
clean

awk -v q="$t_q" -v cp="$t_cp" -v dd="$t_dd" -v cpr="$t_cp_raw" -v ddr="$t_dd_raw" \
    -v rq="$t_read_q" -v rc="$t_read_cat" -v bytes="$bytes" -v alloc="$allocated" 'BEGIN {
    mib = bytes / 1048576
    printf "copy, flushed to disk:\n"
    printf "  qnfat image          %7.3f s  %6.0f MiB/s\n", q, mib / q
    printf "  cp + sync            %7.3f s  %6.0f MiB/s   qnfat/cp       %.2f\n", cp, mib / cp, q / cp
    printf "  ddrescue + sync      %7.3f s  %6.0f MiB/s   qnfat/ddrescue %.2f\n", dd, mib / dd, q / dd
    printf "copy, as the tools leave it:\n"
    printf "  cp                   %7.3f s   qnfat/cp       %.2f\n", cpr, q / cpr
    printf "  ddrescue             %7.3f s   qnfat/ddrescue %.2f\n", ddr, q / ddr
    printf "read only:\n"
    printf "  qnfat image to /dev/null %7.3f s   cat %.3f s   ratio %.2f\n", rq, rc, rq / rc
    printf "qnfat image: identical to the source; %.0f MiB allocated of %.0f MiB\n", alloc / 1048576, mib
}'
