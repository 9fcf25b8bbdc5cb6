#!/usr/bin/env bash
# End-to-end benchmark of `qnfat tree` on real disk images.
#
#   large: a 2300 MiB disk, one FAT32 partition (type 0x0c at sector 2048, 4 KiB
#          clusters) with ~101,800 files and folders (long names on most, folders
#          nested up to 5 deep) and ~1.1 GiB of random data in a few big files,
#          so the folder search has real bytes in most of the data area.
#          Measures qnfat's time against `cat IMAGE >/dev/null` on a warm cache,
#          its peak RSS and the RSS per entry.
#   small: a 256 MiB disk, FAT32 with 512-byte clusters, ~101,000 empty files.
#          Measures peak RSS per entry with the fixed cost taken out, using two
#          baselines: `qnfat partitions` on the same image and `qnfat tree` on a
#          nearly empty volume of the same geometry.
#
# Images are made with sfdisk, mkfs.fat and mtools only (no root, no mounting)
# and cached in WORKDIR; a change of recipe rebuilds them.
#
# usage: bench/tree_bench.sh [WORKDIR]    (default /tmp/qnfat-bench)
# env:   QNFAT=path/to/qnfat (default build/src/qnfat, built when missing)
#        RUNS=3 (timed runs per measurement; the best is reported)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
runs=${RUNS:-3}

# sfdisk and mkfs.fat live in sbin, which a normal user's PATH may leave out.
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 SOURCE_DATE_EPOCH=1718000000 TZ=UTC LC_ALL=C

die() {
    echo "tree_bench.sh: $*" >&2
    exit 1
}
for tool in sfdisk mkfs.fat mcopy mmd python3 truncate; do
    command -v "$tool" >/dev/null || die "'$tool' not found (run scripts/setup.sh)"
done
# %M (peak RSS) needs GNU time; the shell keyword cannot report it.
[[ -x /usr/bin/time ]] || die "/usr/bin/time not found (Debian package 'time')"

mkdir -p "$work"
work=$(cd "$work" && pwd)
# qnfat keeps its working FAT in $TMPDIR; keep it next to the images.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

if [[ ! -x "$qnfat" ]]; then
    echo "== building qnfat"
    cmake -S "$repo" -B "$repo/build" -G Ninja >/dev/null
    cmake --build "$repo/build" --target qnfat >/dev/null
fi

readonly sector=512 part_start=2048
readonly part_offset=$((part_start * sector))

now_ns() { date +%s%N; }
secs() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# Runs a command quietly; shows its output only when it fails.
quiet() {
    local log
    if ! log=$("$@" 2>&1); then
        printf '%s\n' "$log" >&2
        die "failed: $*"
    fi
}

# new_disk IMAGE MIB SECTORS_PER_CLUSTER: an MBR disk with one FAT32 partition
# from sector 2048 to the end, freshly formatted.
new_disk() {
    local img=$1 mib=$2 spc=$3
    local total=$((mib * 2048))
    rm -f "$img"
    truncate -s $((total * sector)) "$img"
    quiet sfdisk --no-reread --no-tell-kernel -q "$img" <<EOF
label: dos
label-id: 0x51a3c0de
start=$part_start, size=$((total - part_start)), type=c
EOF
    # The block count is in KiB; -h makes the hidden-sectors field agree with the
    # partition start.
    quiet mkfs.fat -F 32 -s "$spc" -h "$part_start" -n QNBENCH --invariant \
        --offset "$part_start" "$img" $(((total - part_start) * sector / 1024))
}

# gen_tree KIND DIR: writes the host folder tree that is copied into an image,
# and DIR.paths, every path below DIR one a line (the expected tree).
gen_tree() {
    python3 - "$1" "$2" <<'EOF'
import os, sys

kind, root = sys.argv[1], sys.argv[2]
os.makedirs(root)
paths = []
# Text filler, so small files hold real bytes of varied length.
text = b"".join(b"line %05d of a small benchmark file, nothing to see here\n" % i
                for i in range(200))

def mkdir(rel):
    os.mkdir(os.path.join(root, rel))
    paths.append(rel)

def put(rel, data):
    with open(os.path.join(root, rel), "wb") as f:
        f.write(data)
    paths.append(rel)

def file_name(i):
    # Three in five carry a long name; the rest fit 8.3 (lower and upper case).
    r = i % 5
    if r < 3:
        return "Quarterly report %05d - final version.txt" % i
    if r == 3:
        return "note%04d.txt" % (i % 10000)
    return "F%05d.DAT" % i

if kind == "large":
    n = 0
    for a in range(10):
        top = "Archive %d Collection" % (2010 + a) if a % 2 == 0 else "ARCH%d" % a
        mkdir(top)
        for b in range(10):
            mid = "%s/Volume %02d of the archive" % (top, b)
            mkdir(mid)
            for c in range(10):
                leaf = "%s/Folder %03d with a long name" % (mid, c) if c % 3 else "%s/DIR%03d" % (mid, c)
                mkdir(leaf)
                for f in range(100):
                    size = 200 + (n * 7919) % 6000
                    put("%s/%s" % (leaf, file_name(n)), (b"%d\n" % n + text * 2)[:size])
                    n += 1
                if c == 0:
                    # A deeper branch: depth 5 below the root.
                    mkdir(leaf + "/Backup")
                    mkdir(leaf + "/Backup/Older copies of the files")
                    for f in range(5):
                        put("%s/Backup/Older copies of the files/%s" % (leaf, file_name(n)),
                            text[: 300 + f])
                        n += 1
else:
    n = 0
    for a in range(10):
        top = "Group %02d of empty notes" % a
        mkdir(top)
        for b in range(100):
            leaf = "%s/Folder %03d" % (top, b) if b % 2 else "%s/D%03d" % (top, b)
            mkdir(leaf)
            for f in range(100):
                put("%s/%s" % (leaf, file_name(n)), b"")
                n += 1

with open(root + ".paths", "w") as f:
    f.write("\n".join(sorted(paths)) + "\n")
EOF
}

# copy_tree IMAGE DIR: one sequential `mcopy -s` of everything in DIR to the
# root (parallel mtools writers on one image would corrupt it).
copy_tree() {
    local img=$1 dir=$2
    local -a top=("$dir"/*)
    quiet mcopy -s -i "$img@@$part_offset" "${top[@]}" ::/
}

# Bumping this rebuilds cached images.
readonly recipe=1

build_large() {
    local img=$work/large.img stamp=$work/large.recipe
    [[ -f "$img" && -f "$work/large-tree.paths" && "$(cat "$stamp" 2>/dev/null)" == "$recipe" ]] &&
        return
    echo "== building the large image (once; cached in $work)"
    rm -f "$stamp"
    local t0 t1
    new_disk "$img" 2300 8
    rm -rf "$work/large-tree" "$work/large-tree.paths"
    t0=$(now_ns)
    gen_tree large "$work/large-tree"
    t1=$(now_ns)
    echo "   host tree generated in $(secs $((t1 - t0))) s"
    # Big files of random bytes, one at a time so the host copy stays small;
    # the first goes in before the tree so folders sit between big files.
    local big=$work/big.bin i
    for i in 1 2 3; do
        if ((i == 2)); then
            t0=$(now_ns)
            copy_tree "$img" "$work/large-tree"
            t1=$(now_ns)
            echo "   mcopy -s of the tree: $(secs $((t1 - t0))) s"
        fi
        head -c $((370 << 20)) /dev/urandom >"$big"
        t0=$(now_ns)
        quiet mcopy -i "$img@@$part_offset" "$big" "::/Disk image backup $i.bin"
        t1=$(now_ns)
        echo "   mcopy of a 370 MiB file: $(secs $((t1 - t0))) s"
        printf 'Disk image backup %d.bin\n' "$i" >>"$work/large-tree.paths"
    done
    rm -f "$big"
    sort -o "$work/large-tree.paths" "$work/large-tree.paths"
    rm -rf "$work/large-tree"
    echo "$recipe" >"$stamp"
}

build_small() {
    local img=$work/small.img stamp=$work/small.recipe
    if [[ ! -f "$img" || ! -f "$work/base.img" || ! -f "$work/small-tree.paths" ||
        "$(cat "$stamp" 2>/dev/null)" != "$recipe" ]]; then
        echo "== building the small image (once; cached in $work)"
        rm -f "$stamp"
        new_disk "$img" 256 1
        rm -rf "$work/small-tree" "$work/small-tree.paths"
        gen_tree small "$work/small-tree"
        local t0 t1
        t0=$(now_ns)
        copy_tree "$img" "$work/small-tree"
        t1=$(now_ns)
        echo "   mcopy -s of the tree: $(secs $((t1 - t0))) s"
        rm -rf "$work/small-tree"
        # Same geometry with a single folder: the fixed cost of a tree run (the
        # scan buffer, the working FAT, the libraries) without the entries.
        new_disk "$work/base.img" 256 1
        quiet mmd -i "$work/base.img@@$part_offset" ::/Only
        echo "$recipe" >"$stamp"
    fi
}

# timed LABEL CMD...: runs CMD `runs` times with stdout to /dev/null; sets
# best_ns (least wall time, ns), best_rss (peak RSS KiB of the run with the
# least RSS) and best_cpu (user+sys seconds of the fastest run).
timed() {
    local label=$1 i t0 t1 ns rss cpu u s
    shift
    best_ns='' best_rss='' best_cpu=''
    for ((i = 0; i < runs; i++)); do
        t0=$(now_ns)
        /usr/bin/time -f '%M %U %S' -o "$work/time.out" "$@" >/dev/null 2>"$work/stderr.out" ||
            die "$label failed: $(tail -3 "$work/stderr.out")"
        t1=$(now_ns)
        ns=$((t1 - t0))
        read -r rss u s <"$work/time.out"
        cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
        if [[ -z "$best_ns" ]] || ((ns < best_ns)); then best_ns=$ns best_cpu=$cpu; fi
        if [[ -z "$best_rss" ]] || ((rss < best_rss)); then best_rss=$rss; fi
    done
}

# check_json FILE PATHS: prints "entries folders matched expected extra" for a
# tree's JSON output against the expected path list; `extra` names up to three
# entries that were not expected (or "-").
check_json() {
    python3 - "$1" "$2" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    entries = json.load(f)["entries"]
with open(sys.argv[2], encoding="utf-8") as f:
    expected = set(f.read().split("\n")) - {""}
got = [e["path"] for e in entries]
folders = sum(1 for e in entries if e["folder"])
extra = [p for p in got if p not in expected]
print(len(entries), folders, len(set(got) & expected), len(expected),
      ",".join(extra[:3]).replace(" ", "_") or "-")
EOF
}

# syscalls IMAGE: pread64/read call counts of one tree run, when strace exists.
syscalls() {
    if ! command -v strace >/dev/null; then
        echo "strace not installed (Debian package 'strace'); read calls not counted"
        return
    fi
    strace -c -f -e trace=pread64,read -o "$work/strace.out" "$qnfat" tree "$1" --json \
        >/dev/null 2>&1 || true
    awk '$NF == "pread64" || $NF == "read" { printf "%s calls: %s  ", $NF, $4 } END { print "" }' \
        "$work/strace.out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
per_entry() { awk -v kib="$1" -v n="$2" 'BEGIN { printf "%.0f", kib * 1024 / n }'; }

build_large
build_small

echo
echo "qnfat: $qnfat"
echo "machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"

# ---- large image: speed -----------------------------------------------------------

img=$work/large.img
size=$(stat -c %s "$img")
echo
echo "== large: $img ($(awk -v b="$size" 'BEGIN { printf "%.2f GiB", b / 2^30 }'))"
cat "$img" >/dev/null # warm the page cache
timed cat cat "$img"
cat_ns=$best_ns
# The same bytes in 4 MiB reads, the batch size of the folder search.
timed dd dd if="$img" of=/dev/null bs=4M
dd_ns=$best_ns
timed "qnfat tree --json" "$qnfat" tree "$img" --json
tree_ns=$best_ns tree_rss=$best_rss tree_cpu=$best_cpu
timed "qnfat tree" "$qnfat" tree "$img"
text_ns=$best_ns text_rss=$best_rss
"$qnfat" tree "$img" --json >"$work/large.json" 2>/dev/null
read -r n folders matched expected extra < <(check_json "$work/large.json" "$work/large-tree.paths")
json_mib=$(awk -v b="$(stat -c %s "$work/large.json")" 'BEGIN { printf "%.1f", b / 2^20 }')
rm -f "$work/large.json"

echo "entries found:          $n ($folders folders); $matched of $expected expected paths; unexpected: $extra"
echo "cat IMAGE >/dev/null:   $(secs "$cat_ns") s  (best of $runs, warm cache)"
echo "dd bs=4M >/dev/null:    $(secs "$dd_ns") s  (best of $runs)"
echo "qnfat tree --json:      $(secs "$tree_ns") s  (best of $runs; user+sys $tree_cpu s; $json_mib MiB of JSON)"
echo "qnfat tree (text):      $(secs "$text_ns") s  (peak RSS $text_rss KiB)"
echo "ratio qnfat/cat:        $(ratio "$tree_ns" "$cat_ns")  (text output: $(ratio "$text_ns" "$cat_ns"))"
echo "peak RSS:               $tree_rss KiB"
echo "peak RSS per entry:     $(per_entry "$tree_rss" "$n") bytes"
echo "syscalls of one run:    $(syscalls "$img")"

# ---- small image: memory ----------------------------------------------------------

img=$work/small.img
echo
echo "== small: $img (256 MiB, 512-byte clusters)"
timed "qnfat tree --json" "$qnfat" tree "$img" --json
small_ns=$best_ns small_rss=$best_rss
timed "qnfat partitions" "$qnfat" partitions "$img"
part_rss=$best_rss
timed "qnfat tree --json (near-empty)" "$qnfat" tree "$work/base.img" --json
base_rss=$best_rss
timed "qnfat tree (text)" "$qnfat" tree "$img"
small_text_rss=$best_rss
"$qnfat" tree "$img" --json >"$work/small.json" 2>/dev/null
read -r n folders matched expected extra < <(check_json "$work/small.json" "$work/small-tree.paths")
rm -f "$work/small.json"

echo "entries found:          $n ($folders folders); $matched of $expected expected paths; unexpected: $extra"
echo "qnfat tree --json:      $(secs "$small_ns") s, peak RSS $small_rss KiB"
echo "qnfat partitions:       peak RSS $part_rss KiB"
echo "tree, near-empty twin:  peak RSS $base_rss KiB"
echo "bytes per entry, raw:                      $(per_entry "$small_rss" "$n")"
echo "bytes per entry, less 'partitions' RSS:    $(per_entry $((small_rss - part_rss)) "$n")"
echo "bytes per entry, less near-empty tree RSS: $(per_entry $((small_rss - base_rss)) "$n")"
echo "text output: peak RSS $small_text_rss KiB, $(per_entry $((small_text_rss - base_rss)) "$n") bytes per entry less near-empty tree RSS"

rm -rf "$TMPDIR" "$work/time.out" "$work/stderr.out" "$work/strace.out"
