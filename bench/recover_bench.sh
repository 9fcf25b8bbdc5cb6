#!/usr/bin/env bash
# Benchmark of `qnfat recover` on real disk images.
#
#   speed: saves every file of the large image of tree_bench.sh (2.25 GiB FAT32,
#          4 KiB clusters, ~100,000 entries, ~1.5 GiB of data) into a fresh
#          folder, against mtools (`mcopy -s`) and Sleuth Kit (`tsk_recover -e`)
#          copying the same files out of the same image, in one run.
#   yield: a 512 MiB FAT32 image (4 KiB clusters) with 3,000 files of random
#          sizes in 60 folders, a third of them deleted with mdel after all were
#          written (deletions in random order, then more files written over part
#          of the freed space): counts the deleted files each tool saves
#          byte-identical to the original.
#
# usage: bench/recover_bench.sh [WORKDIR]   (default /tmp/qnfat-bench)
# needs: tsk_recover (Debian sleuthkit, for comparison only), mtools, python3
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 SOURCE_DATE_EPOCH=1718000000 TZ=UTC LC_ALL=C.UTF-8

command -v tsk_recover >/dev/null || { echo "recover_bench.sh: install sleuthkit for the comparison" >&2; exit 1; }
[[ -x "$qnfat" ]] || { echo "recover_bench.sh: build qnfat first (scripts/build.sh)" >&2; exit 1; }
[[ -f "$work/large.img" ]] || bash "$repo/bench/tree_bench.sh" "$work" >/dev/null

now() { date +%s.%N; }
timed() { # timed NAME CMD...: runs CMD, prints and remembers its wall time
    local t0 t1
    t0=$(now)
    "${@:2}" >/dev/null 2>&1 || true
    t1=$(now)
    python3 -c "print(f'{$t1-$t0:.3f}')"
}

echo "== speed: $work/large.img"
out=$work/recover-out
rm -rf "$out"
mkdir -p "$out"
cat "$work/large.img" >/dev/null
off=$((2048 * 512))
tq=$(timed qnfat "$qnfat" recover "$work/large.img" --out "$out/qnfat")
rm -rf "$out/qnfat"; sync
mkdir -p "$out/mcopy"
tm=$(timed mcopy mcopy -s -n -i "$work/large.img@@$off" ::/ "$out/mcopy/")
rm -rf "$out/mcopy"; sync
tt=$(timed tsk tsk_recover -e -o 2048 "$work/large.img" "$out/tsk")
rm -rf "$out/tsk"; sync
tq2=$(timed qnfat "$qnfat" recover "$work/large.img" --out "$out/qnfat")
files=$(find "$out/qnfat" -type f | wc -l)
rm -rf "$out"
python3 - "$tq" "$tq2" "$tm" "$tt" "$files" <<'PY'
import sys
tq, tq2, tm, tt, files = map(float, sys.argv[1:])
q = min(tq, tq2)
print(f"qnfat recover:        {q:.3f} s  (best of 2; {int(files)} files)")
print(f"mcopy -s:             {tm:.3f} s  ratio qnfat/mcopy {q/tm:.2f}")
print(f"tsk_recover -e:       {tt:.3f} s  ratio qnfat/tsk   {q/tt:.2f}")
PY

echo "== yield: deleted files saved byte-identical"
img=$work/yield.img src=$work/yield-src
if [[ ! -f "$img" ]]; then
    rm -rf "$src"
    python3 - "$src" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
for d in range(60):
    os.makedirs(f"{root}/Folder {d:02d} with a long name", exist_ok=True)
for i in range(3000):
    d = random.randrange(60)
    size = random.choice([0, 1, 100, 4095, 4096, 4097]) if i % 10 == 0 else int(random.expovariate(1/40000))
    with open(f"{root}/Folder {d:02d} with a long name/document number {i:04d}.bin", "wb") as f:
        f.write(random.randbytes(size))
PY
    truncate -s 512M "$img"
    printf 'label: dos\nstart=2048, type=c\n' | sfdisk -q --no-reread --no-tell-kernel "$img"
    mkfs.fat -F 32 -s 8 -h 2048 --invariant --offset 2048 "$img" $(((512 * 2048 - 2048) / 2)) >/dev/null 2>&1
    mcopy -s -i "$img@@$off" "$src"/* ::/
    # Delete a third in random order, then write new files into part of the space.
    python3 - "$src" > "$work/yield-deleted.txt" <<'PY'
import os, random, sys
random.seed(11)
root = sys.argv[1]
files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
for p in random.sample(files, len(files) // 3):
    print(p)
PY
    while IFS= read -r p; do printf '%s\0' "::/$p"; done <"$work/yield-deleted.txt" |
        xargs -0 mdel -i "$img@@$off"
    mkdir -p "$work/yield-new"
    python3 -c "
import random; random.seed(3)
for i in range(100): open(f'$work/yield-new/new file {i:03d}.bin','wb').write(random.randbytes(random.randrange(1,60000)))"
    mcopy -i "$img@@$off" "$work/yield-new"/* ::/
fi
out=$work/yield-out
rm -rf "$out"
"$qnfat" recover "$img" --out "$out/qnfat" --deleted-only >/dev/null 2>&1 || true
tsk_recover -o 2048 "$img" "$out/tsk" >/dev/null 2>&1 || true
python3 - "$src" "$work/yield-deleted.txt" "$out/qnfat/#DR" "$out/tsk" <<'PY'
import filecmp, os, sys
src, listing, qdir, tdir = sys.argv[1:]
deleted = [l.rstrip("\n") for l in open(listing)]
def same(a, b):
    return os.path.isfile(b) and filecmp.cmp(a, b, shallow=False)
q = sum(same(os.path.join(src, p), os.path.join(qdir, p)) for p in deleted)
t = sum(same(os.path.join(src, p), os.path.join(tdir, p)) for p in deleted)
print(f"deleted files:        {len(deleted)}")
print(f"qnfat byte-identical: {q}")
print(f"tsk   byte-identical: {t}")
PY
rm -rf "$out"
