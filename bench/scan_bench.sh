#!/usr/bin/env bash
# Benchmark of the lost-volume scans (`qnfat scan`) on a 2.25 GiB image.
#
#   thorough, full read: an image of random bytes the size of the large image
#       (no directory start anywhere, so every sector is read and examined),
#       against `cat IMAGE > /dev/null` on a warm cache.
#   lost volume: the large image of tree_bench.sh (FAT32 at sector 2048, 4 KiB
#       clusters) with its partition table zeroed. The quick scan against
#       TestDisk's quick search (`testdisk /cmd IMAGE partition_i386,analyze`),
#       and whether each found the volume at sector 2048; the thorough scan's
#       time and what it rebuilt.
#
# usage: bench/scan_bench.sh [WORKDIR]   (default /tmp/qnfat-bench)
# env:   QNFAT=path/to/qnfat (default build/src/qnfat), RUNS=3 (best of)
# needs: testdisk (Debian package, for the comparison only), python3
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
runs=${RUNS:-3}
die() { echo "scan_bench.sh: $*" >&2; exit 1; }
[[ -x "$qnfat" ]] || die "build qnfat first (scripts/build.sh)"
command -v testdisk >/dev/null || die "install testdisk for the comparison (apt-get install testdisk)"
[[ -f "$work/large.img" ]] || bash "$repo/bench/tree_bench.sh" "$work" >/dev/null

now_ns() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# best CMD...: least wall time of `runs` runs (ns) in $best, stdout to /dev/null
best() {
    local i t0 t1
    best=''
    for ((i = 0; i < runs; i++)); do
        t0=$(now_ns)
        "$@" >/dev/null 2>&1 || true
        t1=$(now_ns)
        if [[ -z "$best" ]] || ((t1 - t0 < best)); then best=$((t1 - t0)); fi
    done
}

lost=$work/lost.img
if [[ ! -f "$lost" || "$lost" -ot "$work/large.img" ]]; then
    echo "== making $lost (the large image without its partition table)"
    cp --sparse=always "$work/large.img" "$lost"
    dd if=/dev/zero of="$lost" bs=512 count=1 conv=notrunc status=none
fi
random=$work/random.img
size=$(stat -c %s "$work/large.img")
if [[ ! -f "$random" || $(stat -c %s "$random") != "$size" ]]; then
    echo "== making $random ($size bytes of random data)"
    head -c "$size" /dev/urandom >"$random"
fi

echo "qnfat: $qnfat"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"

echo
echo "== thorough scan, full read: $random"
cat "$random" >/dev/null
best cat "$random"
cat_ns=$best
best "$qnfat" scan "$random" --thorough
thorough_ns=$best
echo "cat IMAGE >/dev/null:        $(secs "$cat_ns") s  (best of $runs, warm cache)"
echo "qnfat scan --thorough:       $(secs "$thorough_ns") s  (best of $runs)"
echo "ratio thorough/cat:          $(ratio "$thorough_ns" "$cat_ns")"

echo
echo "== lost volume: $lost"
cat "$lost" >/dev/null
best "$qnfat" scan "$lost" --quick
quick_ns=$best
"$qnfat" scan "$lost" --quick --json >"$work/quick.json" 2>/dev/null
quick_found=$(python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["volumes"]; print(", ".join("%s at %d (%s, %d sectors)" % (x["name"], x["start"], "FAT32" if x["fatType"] == 2 else "FAT16", x["totalSectors"]) for x in v) or "nothing")' "$work/quick.json")

tdir=$work/testdisk
rm -rf "$tdir"
mkdir -p "$tdir"
td_best=''
for ((i = 0; i < runs; i++)); do
    rm -f "$tdir/testdisk.log"
    t0=$(now_ns)
    (cd "$tdir" && testdisk /log /cmd "$lost" partition_i386,analyze </dev/null >/dev/null 2>&1) || true
    t1=$(now_ns)
    if [[ -z "$td_best" ]] || ((t1 - t0 < td_best)); then td_best=$((t1 - t0)); fi
done
# The log lists each partition found with its CHS start; 255 heads, 63 sectors.
td_found=$(python3 - "$tdir/testdisk.log" <<'PY'
import re, sys
found = []
for line in open(sys.argv[1], errors="replace"):
    m = re.match(r"\s*(?:\d+ [*PLE] )?(FAT\d\d)\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s+\d+\s+(\d+)", line)
    if m:
        c, h, s = map(int, m.group(2, 3, 4))
        entry = "%s at %d (%s sectors)" % (m.group(1), (c * 255 + h) * 63 + s - 1, m.group(5))
        if entry not in found:
            found.append(entry)
print(", ".join(found) or "nothing")
PY
)
best "$qnfat" scan "$lost" --thorough
thorough_lost_ns=$best
"$qnfat" scan "$lost" --thorough --json >"$work/thorough.json" 2>/dev/null
thorough_found=$(python3 -c 'import json,sys; v=json.load(open(sys.argv[1]))["volumes"]; print(", ".join("%s at %d (%s, %d sectors per FAT)" % (x["name"].strip(), x["start"], "FAT32" if x["fatType"] == 2 else "FAT16", x["fatSectors"]) for x in v) or "nothing")' "$work/thorough.json")
rm -f "$work/quick.json" "$work/thorough.json"

echo "qnfat scan --quick:          $(secs "$quick_ns") s  (best of $runs); found: $quick_found"
echo "testdisk quick search:       $(secs "$td_best") s  (best of $runs); found: $td_found"
echo "ratio qnfat quick/testdisk:  $(ratio "$quick_ns" "$td_best")"
echo "qnfat scan --thorough:       $(secs "$thorough_lost_ns") s  (best of $runs); rebuilt: $thorough_found"
