#!/usr/bin/env bash
# Yield on the cards people bring most, against The Sleuth Kit and PhotoRec.
#
# Each card is made with mkfs.fat and mtools, filled with generated photos
# (JPEG, PNG; phone-style long names), videos, documents (PDF, DOCX, ZIP) and
# notes (text, CSV, source, HTML, XML), then:
#   same      quick-formatted with the same cluster size (4 GiB FAT32, 32 KiB clusters)
#   fat16     a 1 GiB FAT16 camera card, quick-formatted the same way
#   newfiles  as "same", then ten new photos written after the format
#   other     formatted again with other clusters (4 KiB, then 16 KiB)
#   deltree   a folder of 70 photos deleted with mdeltree (2 KiB clusters)
# and recovered by `qnfat recover` (with --previous on "other"), `qnfat carve
# --all`, `tsk_recover -e` and `photorec` (every file type, whole space). Counted: original files given back
# byte-identical under their own name, and byte-identical at all (by content:
# PhotoRec names files by sector, so only this count applies to it). qnfat's
# files that it called not whole are counted too: none may be called whole and
# differ.
#
# usage: bench/formatted_card_bench.sh [WORKDIR]   (default /tmp/qnfat-cards)
# needs: python3 with Pillow (Debian python3-pil), mtools, mkfs.fat,
#        tsk_recover (sleuthkit) and photorec (testdisk) for the comparison
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-cards}
qnfat=${QNFAT:-$repo/build/src/qnfat}
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 TZ=UTC LC_ALL=C.UTF-8
py=/usr/bin/python3

for tool in tsk_recover photorec mkfs.fat mcopy; do
    command -v "$tool" >/dev/null || { echo "formatted_card_bench.sh: '$tool' not found" >&2; exit 1; }
done
[[ -x "$qnfat" ]] || { echo "formatted_card_bench.sh: build qnfat first (scripts/build.sh)" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/files"
files=$work/files

# The content: the carving tests' camera card, and phone photos with long names.
"$py" "$repo/tests/tracer/make_card.py" "$files/card" >/dev/null
"$py" - "$files/phone" <<'EOF'
import io, os, random, sys
from PIL import Image
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
r = random.Random(7)
for i in range(70):
    w, h = r.choice([(1600, 1200), (1200, 900), (2000, 1500)])
    coarse = Image.frombytes("RGB", (w // 40, h // 40), r.randbytes(w // 40 * (h // 40) * 3))
    scene = coarse.resize((w, h), Image.BICUBIC)
    noise = Image.frombytes("RGB", (w, h), r.randbytes(w * h * 3))
    buf = io.BytesIO()
    Image.blend(scene, noise, 0.1).save(buf, "JPEG", quality=88)
    name = "IMG_20240610_%06d_%03d.jpg" % (101500 + i * 7, i)
    open(os.path.join(out, name), "wb").write(buf.getvalue())
EOF

# fill IMAGE OFFSET: the card's folders and files, one file at a time as a camera writes
fill() {
    local img=$1 n=0
    mmd -i "$img" ::/DCIM ::/DCIM/100PHONE ::/Documents
    for f in "$files"/phone/*.jpg; do mcopy -i "$img" "$f" ::/DCIM/100PHONE/; done
    for f in "$files"/card/*; do mcopy -i "$img" "$f" ::/Documents/; done
}

card() { # NAME SIZE MKFS-ARGS...
    local img=$work/$1.img
    truncate -s "$2" "$img"
    mkfs.fat "${@:3}" -i 11112222 "$img" >/dev/null
    fill "$img"
}

card same 4G -F 32 -s 64
mkfs.fat -F 32 -s 64 -i 33334444 "$work/same.img" >/dev/null
card fat16 1G -F 16 -s 64
mkfs.fat -F 16 -s 64 -i 33334444 "$work/fat16.img" >/dev/null
card newfiles 4G -F 32 -s 64
mkfs.fat -F 32 -s 64 -i 33334444 "$work/newfiles.img" >/dev/null
mmd -i "$work/newfiles.img" ::/DCIM ::/DCIM/100PHONE
for i in $(seq 0 9); do
    head -c $((300000 + i * 40000)) /dev/urandom >"$work/new.jpg"
    mcopy -i "$work/newfiles.img" "$work/new.jpg" "::/DCIM/100PHONE/NEW_$i.JPG"
done
card other 2G -F 32 -s 8
mkfs.fat -F 32 -s 32 -i 33334444 "$work/other.img" >/dev/null
card deltree 256M -F 32 -s 4
mdeltree -i "$work/deltree.img" ::/DCIM/100PHONE

count() { # ORIGINALS OUTPUT: "by-name by-content"
    "$py" - "$1" "$2" <<'EOF'
import hashlib, os, sys
def files(top):
    for d, _, names in os.walk(top):
        for n in names:
            p = os.path.join(d, n)
            if os.path.isfile(p) and not os.path.islink(p):
                yield n, hashlib.sha256(open(p, "rb").read()).hexdigest()
originals = list(files(sys.argv[1]))
got = list(files(sys.argv[2])) if os.path.isdir(sys.argv[2]) else []
hashes = {h for _, h in got}
named = {(n.lower(), h) for n, h in got}
print(sum((n.lower(), h) in named for n, h in originals), sum(h in hashes for _, h in originals))
EOF
}

printf '\n%-9s %6s | %-42s | %-11s | %-15s | %-8s\n' card files \
    "qnfat recover: by name / content (exit; not whole, wrong)" "qnfat carve" "tsk_recover -e" "photorec"
for name in same fat16 newfiles other deltree; do
    img=$work/$name.img
    originals=$work/originals-$name
    rm -rf "$originals"
    mkdir -p "$originals"
    cp "$files"/phone/* "$originals/"
    [[ $name == deltree ]] || cp "$files"/card/* "$originals/"
    total=$(find "$originals" -type f | wc -l)
    flags=()
    [[ $name == other ]] && flags=(--previous)
    rc=0
    "$qnfat" recover "$img" "${flags[@]}" --out "$work/q-$name" --json >"$work/q-$name.json" 2>/dev/null || rc=$?
    read -r qn qc <<<"$(count "$originals" "$work/q-$name")"
    # Files qnfat called whole that differ from every original: must be none.
    wrong=$("$py" - "$work/q-$name.json" "$originals" <<'EOF'
import hashlib, json, os, sys
out = json.load(open(sys.argv[1]))
orig = {}
for n in os.listdir(sys.argv[2]):
    orig[n.lower()] = hashlib.sha256(open(os.path.join(sys.argv[2], n), "rb").read()).hexdigest()
bad = 0
for item in out["saved"]:
    name = os.path.basename(item["source"]).lower()
    if item["folder"] or item["status"] != "ok" or name not in orig:
        continue
    if hashlib.sha256(open(item["output"], "rb").read()).hexdigest() != orig[name]:
        bad += 1
print(bad, len(out["summary"]["notWhole"]))
EOF
)
    "$qnfat" carve "$img" --all --out "$work/c-$name" >/dev/null 2>&1 || true
    read -r _ cc <<<"$(count "$originals" "$work/c-$name")"
    tsk_recover -e "$img" "$work/t-$name" >/dev/null 2>&1 || true
    read -r tn tc <<<"$(count "$originals" "$work/t-$name")"
    mkdir -p "$work/p-$name"
    photorec /log /d "$work/p-$name/recup" /cmd "$img" fileopt,everything,enable,wholespace,search >/dev/null 2>&1 || true
    read -r _ pc <<<"$(count "$originals" "$work/p-$name")"
    read -r qwrong qnot <<<"$wrong"
    printf '%-9s %6d | %5d / %5d (%d; %d, %d) %26s | %11d | %5d / %5d   | %8d\n' \
        "$name" "$total" "$qn" "$qc" "$rc" "$qnot" "$qwrong" "" "$cc" "$tn" "$tc" "$pc"
    rm -rf "$work/q-$name" "$work/c-$name" "$work/t-$name" "$work/p-$name" photorec.log
done
