#!/usr/bin/env bash
# End-to-end benchmark of `qnfat carve --all` (the Ziza Ruvize with every type
# of the database active) on a disk image of 2 GiB or more, against
# `cat IMAGE > /dev/null` on a warm cache and against the open-source carvers
# PhotoRec (`photorec /cmd`, every file type enabled) and foremost (`-t all`).
#
# The image: WORKDIR/large.img when tree_bench.sh has made it (a 2.25 GiB FAT32
# disk of ~101,800 small files and ~1.1 GiB of random data), else a 2 GiB image
# of random bytes with the carving tests' sample files planted every 8 MiB.
#
# usage: bench/carve_bench.sh [WORKDIR]    (default /tmp/qnfat-bench)
# env:   QNFAT=path/to/qnfat (default build/src/qnfat, built when missing)
#        RUNS=3 (timed runs of cat and qnfat; the best is reported; the peers
#        run once, they write every file they find)
#        PEERS=0 skips PhotoRec and foremost
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
runs=${RUNS:-3}
peers=${PEERS:-1}
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export LC_ALL=C

die() {
    echo "carve_bench.sh: $*" >&2
    exit 1
}
command -v python3 >/dev/null || die "python3 not found"
if ((peers)); then
    command -v photorec >/dev/null || die "photorec not found (Debian package 'testdisk'; or PEERS=0)"
    command -v foremost >/dev/null || die "foremost not found (Debian package 'foremost'; or PEERS=0)"
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)

if [[ ! -x "$qnfat" ]]; then
    echo "== building qnfat"
    cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
    cmake --build "$repo/build" --target qnfat >/dev/null
fi

now_ns() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

image=$work/large.img
if [[ ! -f "$image" ]]; then
    image=$work/carve.img
    if [[ ! -f "$image" ]]; then
        echo "== building a 2 GiB image of random data with sample files (once; cached in $work)"
        samples=$work/carve-samples
        rm -rf "$samples"
        python3 "$repo/tests/tracer/make_samples.py" "$samples"
        python3 - "$image" "$samples" <<'PY'
import os, sys
image, samples = sys.argv[1], sys.argv[2]
files = [open(os.path.join(samples, n), "rb").read() for n in sorted(os.listdir(samples))]
step = 8 << 20
with open(image, "wb") as out:
    for i in range(2048 // 8):
        block = bytearray(os.urandom(step))
        f = files[i % len(files)]
        block[0:len(f)] = f
        out.write(block)
PY
    fi
fi
size=$(stat -c %s "$image")
echo "== image: $image ($((size >> 20)) MiB)"

# Best wall time of RUNS runs of a command, in nanoseconds.
best() {
    local b=0 t0 t1 i
    for ((i = 0; i < runs; i++)); do
        t0=$(now_ns)
        "$@" >/dev/null 2>&1
        t1=$(now_ns)
        if ((b == 0 || t1 - t0 < b)); then b=$((t1 - t0)); fi
    done
    echo "$b"
}

cat "$image" >/dev/null
cat "$image" >/dev/null
cat_ns=$(best cat "$image")
carve_ns=$(best "$qnfat" carve "$image" --all --json)
"$qnfat" carve "$image" --all --json >"$work/carve.json"
traced=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["files"]))' "$work/carve.json")
types=$("$qnfat" carve --list-types --all --json | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["types"]))')

echo "   cat IMAGE > /dev/null           $(secs "$cat_ns") s"
echo "   qnfat carve --all --json        $(secs "$carve_ns") s  ($types types active, $traced files traced)"
awk -v a="$carve_ns" -v b="$cat_ns" 'BEGIN { printf "   speed of qnfat / speed of cat    %.2f\n", b / a }'

# Saving as well, as the peers always write what they find.
out=$work/carve-out
rm -rf "$out"
t0=$(now_ns)
"$qnfat" carve "$image" --all --out "$out" >/dev/null 2>&1
t1=$(now_ns)
save_ns=$((t1 - t0))
saved=$(find "$out" -type f | wc -l)
echo "   qnfat carve --all --out DIR     $(secs "$save_ns") s  ($saved files written)"
rm -rf "$out"

if ((peers)); then
    pr=$work/photorec-out
    rm -rf "$pr"
    mkdir -p "$pr"
    t0=$(now_ns)
    photorec /log /d "$pr/recup" /cmd "$image" partition_none,fileopt,everything,enable,search >/dev/null 2>&1 || true
    t1=$(now_ns)
    pr_ns=$((t1 - t0))
    pr_files=$(find "$pr" -type f ! -name report.xml | wc -l)
    echo "   photorec /cmd (all types)       $(secs "$pr_ns") s  ($pr_files files written)"
    rm -rf "$pr" photorec.log

    fm=$work/foremost-out
    rm -rf "$fm"
    t0=$(now_ns)
    foremost -Q -t all -i "$image" -o "$fm" >/dev/null 2>&1 || true
    t1=$(now_ns)
    fm_ns=$((t1 - t0))
    fm_files=$(find "$fm" -type f ! -name audit.txt | wc -l)
    echo "   foremost -t all                 $(secs "$fm_ns") s  ($fm_files files written)"
    rm -rf "$fm"
    fmq=$work/foremost-q-out
    rm -rf "$fmq"
    t0=$(now_ns)
    foremost -Q -q -t all -i "$image" -o "$fmq" >/dev/null 2>&1 || true
    t1=$(now_ns)
    fmq_ns=$((t1 - t0))
    fmq_files=$(find "$fmq" -type f ! -name audit.txt | wc -l)
    echo "   foremost -q -t all (sectors)    $(secs "$fmq_ns") s  ($fmq_files files written)"
    rm -rf "$fmq"
fi
