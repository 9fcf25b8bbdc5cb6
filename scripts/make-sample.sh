#!/usr/bin/env bash
# Builds the bundled sample disk: a 48 MiB image with an MBR and one FAT32
# partition (type 0x0c, sectors 2048 to the end) holding photos, letters and
# music under long names, with damage a recovery has to undo:
#
#   - "Holiday Photos 2024/Family Dinner.jpg" and
#     "Documents/Letters/Job Application.txt" are deleted with mdel: their
#     entries keep 0xE5 as first byte and their data stays in place.
#   - The root's entry for the folder "Projects" (its short entry and the
#     long-name entries in front of it) is overwritten, so no directory entry
#     leads to it any more. Its first cluster still starts with "." and ".."
#     (parent cluster 0 = root), which is how a folder search finds it again
#     and shows it as LostFolder[<first cluster>] with all its contents.
#
# Only sfdisk, mkfs.fat and mtools are used: no root, no mounting. Timestamps,
# volume id and disk id are fixed, so the image is the same on every run.
#
# usage: bash scripts/make-sample.sh OUTPUT.img
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 OUTPUT.img" >&2
    exit 2
fi
out=$1

# sfdisk and mkfs.fat live in sbin, which a normal user's PATH may leave out.
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
for tool in sfdisk mkfs.fat mmd mcopy mdel mdir od dd truncate; do
    command -v "$tool" >/dev/null || {
        echo "make-sample.sh: '$tool' not found (run scripts/setup.sh)" >&2
        exit 1
    }
done

die() {
    echo "make-sample.sh: $*" >&2
    exit 1
}

readonly sector=512
readonly disk_sectors=98304 # 48 MiB
readonly part_start=2048
readonly part_sectors=$((disk_sectors - part_start))
readonly part_offset=$((part_start * sector))

# mtools: no geometry check on a partition inside an image, long names on,
# all timestamps taken from SOURCE_DATE_EPOCH (2024-06-10 06:13:20 UTC).
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 SOURCE_DATE_EPOCH=1718000000 TZ=UTC LC_ALL=C

img="$out.tmp.$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/qnfat-sample.XXXXXX")
trap 'rm -rf "$work"; rm -f "$img"' EXIT
vol="$img@@$part_offset"

# Runs a command quietly; shows its output only when it fails.
quiet() {
    local log
    if ! log=$("$@" 2>&1); then
        printf '%s\n' "$log" >&2
        die "failed: $*"
    fi
}

# --- disk, partition table, file system ------------------------------------

rm -f "$img"
truncate -s $((disk_sectors * sector)) "$img"
quiet sfdisk --no-reread --no-tell-kernel -q "$img" <<EOF
label: dos
label-id: 0x51a3c0de
start=$part_start, size=$part_sectors, type=c
EOF
# 512-byte clusters give ~95000 clusters: a genuine FAT32 (over 65524), and
# every folder spills into several clusters soon, like on a real disk.
# The block count is in KiB; -h makes the boot sector's hidden-sectors field
# agree with the partition start.
quiet mkfs.fat -F 32 -s 1 -h "$part_start" -n QUARNEL --invariant \
    --offset "$part_start" "$img" $((part_sectors * sector / 1024))

# --- content -----------------------------------------------------------------

# Deterministic filler: TEXT repeated up to BYTES bytes.
filler() { head -c "$1" < <(yes "$2"); }

# A file that starts and ends like a JPEG (SOI + JFIF APP0 ... EOI), so that
# signature carving has something to find as well.
fake_jpeg() {
    printf '\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00'
    filler "$1" "$2"
    printf '\xff\xd9'
}

put() { # put HOSTFILE "::/dest"
    quiet mcopy -i "$vol" "$1" "$2"
}

quiet mmd -i "$vol" "::/Holiday Photos 2024" ::/Documents ::/Documents/Letters ::/Music \
    ::/Projects "::/Projects/Source Code"

fake_jpeg 24000 "beach sunset, orange sky over the sea, frame row " >"$work/beach"
fake_jpeg 18000 "mountain lake, pine trees and still water, row " >"$work/lake"
fake_jpeg 20000 "family dinner on the terrace, candles, row " >"$work/dinner"
put "$work/beach" "::/Holiday Photos 2024/Beach Sunset.jpg"
put "$work/dinner" "::/Holiday Photos 2024/Family Dinner.jpg"
put "$work/lake" "::/Holiday Photos 2024/Mountain Lake.jpg"

{
    printf 'Dear Grandma,\n\n'
    filler 2900 "Thank you for the lovely scarf. The garden is in full bloom this June.
"
    printf '\nLove, Sam\n'
} >"$work/grandma"
{
    printf 'To the hiring team,\n\n'
    filler 2400 "I am writing to apply for the position of field engineer.
"
    printf '\nYours faithfully, Sam\n'
} >"$work/application"
filler 600 "milk, bread, apples, coffee, rice
" >"$work/shopping"
: >"$work/empty"
put "$work/grandma" "::/Documents/Letters/Letter to Grandma.txt"
put "$work/application" "::/Documents/Letters/Job Application.txt"
put "$work/shopping" "::/Documents/Shopping List.txt"
put "$work/empty" "::/Documents/Empty Note.txt"

filler 900 "#EXTINF:215,Quarnel Quartet - Slow Tide
" >"$work/playlist"
filler 1500 "la la la, the river runs to the sea
" >"$work/lyrics"
put "$work/playlist" "::/Music/Road Trip Playlist.m3u"
put "$work/lyrics" "::/Music/Song Lyrics.txt"

filler 3500 "Milestone: ship the recovery wizard; owner: Sam; status: on track
" >"$work/plan"
filler 1200 "2024-06,rent,850.00
" >"$work/budget"
filler 2000 "int main(void) { return recover_all_the_things(); }
" >"$work/main"
filler 700 "remember to back up before repartitioning
" >"$work/notes"
put "$work/plan" "::/Projects/Project Plan.txt"
put "$work/budget" "::/Projects/Budget 2024.csv"
put "$work/main" "::/Projects/Source Code/main.c"
put "$work/notes" "::/Projects/Source Code/Build Notes.txt"

filler 400 "Sample disk for Quarnel FAT Data Recovery.
" >"$work/readme"
put "$work/readme" ::/README.TXT

# Deleted last, so no later write reuses their clusters.
quiet mdel -i "$vol" "::/Holiday Photos 2024/Family Dinner.jpg"
quiet mdel -i "$vol" "::/Documents/Letters/Job Application.txt"

# --- destroy the root's entry for "Projects" ---------------------------------

# Little-endian unsigned integer of SIZE bytes at absolute OFFSET of the image.
le() { od -A n -t "u$2" --endian=little -j "$1" -N "$2" "$img" | tr -d ' '; }

bps=$(le $((part_offset + 11)) 2)
spc=$(le $((part_offset + 13)) 1)
reserved=$(le $((part_offset + 14)) 2)
nfats=$(le $((part_offset + 16)) 1)
fat_sectors=$(le $((part_offset + 36)) 4)
root_cluster=$(le $((part_offset + 44)) 4)
fat_offset=$((part_offset + reserved * bps))
data_offset=$((fat_offset + nfats * fat_sectors * bps))
cluster_bytes=$((spc * bps))
cluster_offset() { echo $((data_offset + ($1 - 2) * cluster_bytes)); }

# Every 32-byte slot of the root directory, in order along its cluster chain:
# slot_at[k] = image offset, slot_hex[k] = the 32 bytes as hex pairs.
slot_at=()
slot_hex=()
cluster=$root_cluster
for ((hops = 0; cluster >= 2 && cluster < 0x0FFFFFF8; hops++)); do
    ((hops < 1000)) || die "root directory chain does not end"
    base=$(cluster_offset "$cluster")
    k=0
    while read -r line; do
        slot_at+=($((base + k * 32)))
        slot_hex+=("$line")
        k=$((k + 1))
    done < <(od -A n -v -t x1 -w32 -j "$base" -N "$cluster_bytes" "$img")
    cluster=$(($(le $((fat_offset + cluster * 4)) 4) & 0x0FFFFFFF))
done

# Short entry "PROJECTS   " with the directory attribute.
want="50 52 4f 4a 45 43 54 53 20 20 20 10"
target=-1
for k in "${!slot_hex[@]}"; do
    if [[ "${slot_hex[$k]:0:35}" == "$want" ]]; then
        ((target < 0)) || die "more than one PROJECTS entry in the root"
        target=$k
    fi
done
((target >= 0)) || die "no PROJECTS entry found in the root directory"

read -r -a entry <<<"${slot_hex[$target]}"
projects_cluster=$((16#${entry[21]}${entry[20]}${entry[27]}${entry[26]}))

# Its long-name entries are the live 0x0F slots right in front of it.
first=$target
while ((first > 0)); do
    read -r -a prev <<<"${slot_hex[$((first - 1))]}"
    [[ "${prev[11]}" == 0f && "${prev[0]}" != e5 ]] || break
    first=$((first - 1))
done
((first < target)) || die "PROJECTS has no long-name entries (was VFAT off?)"

# The replacement slot must not end the directory (first byte 0, or an
# attribute of 0, 0x18 or above 0x30, would), must not be taken as a long-name
# piece, and must not point at any cluster. So: a deleted (0xE5) archive
# entry with cluster 0 and size 0, whose case byte (offset 12) holds a value
# no valid entry has, so the directory parser skips it; mtools ignores it as
# deleted. The entries after it in the root are still read normally.
for ((k = first; k <= target; k++)); do
    { printf '\xe5DAMAGED   \x20\xff' && head -c 19 /dev/zero; } |
        dd of="$img" bs=1 seek="${slot_at[$k]}" count=32 conv=notrunc status=none
done

# --- check the result ----------------------------------------------------------

# The lost folder must still be findable: "." naming itself, ".." naming root.
dot=$(od -A n -v -t x1 -j "$(cluster_offset "$projects_cluster")" -N 64 "$img" | tr -s ' \n' ' ')
read -r -a d <<<"$dot"
[[ "${d[*]:0:12}" == "2e 20 20 20 20 20 20 20 20 20 20 10" ]] || die "Projects cluster lost its '.' entry"
[[ "${d[*]:32:12}" == "2e 2e 20 20 20 20 20 20 20 20 20 10" ]] || die "Projects cluster lost its '..' entry"
self=$((16#${d[21]}${d[20]}${d[27]}${d[26]}))
parent=$((16#${d[53]}${d[52]}${d[59]}${d[58]}))
((self == projects_cluster && parent == 0)) ||
    die "Projects '.'/'..' name clusters $self/$parent, expected $projects_cluster/0"

listing=$(mdir -/ -a -i "$vol" ::) || die "mdir cannot read the damaged volume"
expect_present=(
    "Directory for ::/Holiday Photos 2024" "Beach Sunset.jpg" "Mountain Lake.jpg"
    "Directory for ::/Documents/Letters" "Letter to Grandma.txt" "Shopping List.txt"
    "Empty Note.txt" "Directory for ::/Music" "Road Trip Playlist.m3u" "Song Lyrics.txt"
    "README   TXT"
)
for text in "${expect_present[@]}"; do
    grep -qF -- "$text" <<<"$listing" || die "'$text' missing from the damaged volume"
done
for text in Projects PROJECTS "Project Plan" "Source Code" "Family Dinner" "Job Application"; do
    if grep -qF -- "$text" <<<"$listing"; then
        die "'$text' still listed after the damage"
    fi
done

mv -f "$img" "$out"
echo "$out: 48 MiB disk, FAT32 at sector $part_start; deleted 'Family Dinner.jpg' and" \
    "'Job Application.txt'; root entry of 'Projects' (first cluster $projects_cluster) destroyed"
