#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets, one folder per target under OUTDIR,
# with the tools the tests use: sfdisk writes tables, mkfs.fat formats, mtools
# fills volumes (no root, no mounting), tests/tracer/make_samples.py writes the
# carving samples, and the built qnfat saves scan information files.
#
#   fuzz/make_seeds.sh OUTDIR [BUILD_DIR]
#
# BUILD_DIR (default build-fuzz, else build) holds src/qnfat and src/Signature.
# Inputs are kept small (1 MiB at most) so that each run stays fast: volumes are
# cropped to their first sectors, which hold the boot sector, the FATs and the
# first folders.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: fuzz/make_seeds.sh OUTDIR [BUILD_DIR]}
build=${2:-}
if [[ -z "$build" ]]; then
    build="$root/build-fuzz"
    [[ -x "$build/src/qnfat" ]] || build="$root/build"
fi
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
# The settings the test helpers use: same bytes on every run.
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 SOURCE_DATE_EPOCH=1718000000 TZ=UTC LC_ALL=C.UTF-8

work=$(mktemp -d "${TMPDIR:-/tmp}/qnfat-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# crop IN OUT BYTES [PREFIX_HEX]: the first BYTES of IN, behind an optional prefix.
crop() {
    python3 - "$@" <<'EOF'
import sys
src, dst, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
prefix = bytes.fromhex(sys.argv[4]) if len(sys.argv) > 4 else b""
with open(src, "rb") as f:
    data = f.read(n)
with open(dst, "wb") as f:
    f.write(prefix + data)
EOF
}

# fill IMG OFFSET_BYTES: folders, long and short names, a deleted file, a file
# spanning clusters.
fill() {
    local spec="$1@@$2"
    printf 'Dear Grandma, the garden is fine.\n' >"$work/letter.txt"
    head -c 5000 /dev/zero | tr '\0' 'x' >"$work/long.txt"
    mmd -i "$spec" ::/Docs ::/Docs/Old ::/Pictures
    mcopy -i "$spec" "$work/letter.txt" "::/Docs/Letter to Grandma.txt"
    mcopy -i "$spec" "$work/long.txt" ::/Docs/Old/LONG.TXT
    mcopy -i "$spec" "$work/letter.txt" ::/Pictures/gone.txt
    mcopy -i "$spec" "$work/letter.txt" ::/README.TXT
    mdel -i "$spec" ::/Pictures/gone.txt
}

# Volumes: FAT16 of 4 MiB and FAT32 of 33 MiB (the smallest each type allows
# with one sector per cluster), bare and inside partitioned disks.
truncate -s 4M "$work/fat16.img"
mkfs.fat -F 16 -s 1 --invariant "$work/fat16.img" >/dev/null
fill "$work/fat16.img" 0
truncate -s 33M "$work/fat32.img"
mkfs.fat -F 32 -s 1 --invariant "$work/fat32.img" >/dev/null 2>&1
fill "$work/fat32.img" 0

truncate -s 40M "$work/disk.img"
sfdisk --no-reread --no-tell-kernel -q "$work/disk.img" >/dev/null <<'EOF'
label: dos
start=2048, size=8192, type=6
start=10240, size=67584, type=c
EOF
dd if="$work/fat16.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc status=none
dd if="$work/fat32.img" of="$work/disk.img" bs=512 seek=10240 count=67584 conv=notrunc status=none
# The copies' hidden-sectors fields, as on a real partition.
python3 - "$work/disk.img" <<'EOF'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    for start in (2048, 10240):
        f.seek(start * 512 + 0x1C)
        f.write(struct.pack("<I", start))
EOF

# A table with a chain of extended boot records packed into the first 1 MiB,
# each volume's first sectors copied from the formatted volumes.
truncate -s 1M "$work/chain.img"
sfdisk --no-reread --no-tell-kernel -q "$work/chain.img" >/dev/null <<'EOF'
label: dos
start=63, size=200, type=c
start=300, size=1700, type=5
start=363, size=300, type=e
start=726, size=300, type=6
start=1089, size=300, type=b
EOF
for at in 63:fat32 363:fat16 726:fat16 1089:fat32; do
    dd if="$work/${at#*:}.img" of="$work/chain.img" bs=512 seek="${at%%:*}" count=8 \
        conv=notrunc status=none
done

# partition_table_fuzz: the first sectors of each disk.
mkdir -p "$out/partition_table_fuzz"
crop "$work/disk.img" "$out/partition_table_fuzz/two-primaries" 4096
crop "$work/chain.img" "$out/partition_table_fuzz/extended-chain" 1048576
crop "$work/disk.img" "$out/partition_table_fuzz/with-boot-sectors" 1048576

# table IMG SECTOR_SIZE: the sfdisk script on stdin written for that logical
# sector size (sfdisk itself takes an image file for 512-byte sectors, so
# fdisk -b loads the script for the others).
table() {
    if [[ "$2" == 512 ]]; then
        sfdisk --no-reread --no-tell-kernel -q "$1" >/dev/null
    else
        cat >"$work/script"
        local said
        said=$(printf 'I\n%s\nw\n' "$work/script" | fdisk -b "$2" "$1" 2>&1)
        [[ "$said" == *"Script successfully applied"* ]] || {
            echo "make_seeds.sh: fdisk -b $2 refused the script: $said" >&2
            return 1
        }
    fi
}

# Small whole GPT disks (both headers, both entry arrays) with fixed ids, for
# 512- to 4096-byte sectors: 128 logical sectors each.
for n in 512 1024 2048 4096; do
    truncate -s $((128 * n)) "$work/gpt-$n.img"
    first=$((2 + 16384 / n))
    table "$work/gpt-$n.img" "$n" <<EOF2
label: gpt
label-id: 6F1D3C2B-8A4E-4B5C-9D7E-0123456789AB
sector-size: $n
first-lba: $first
start=$first, size=20, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B, uuid=11111111-2222-3333-4455-66778899AABB, name="EFI system"
start=$((first + 20)), size=30, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=01234567-89AB-CDEF-0123-456789ABCDEF, name="Data", attrs="RequiredPartition GUID:60"
start=$((first + 50)), size=10, type=0657FD6D-A4AB-43C4-84E5-0933C84B4F4F, uuid=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE, name="swap"
EOF2
done

# gpt_fuzz: a switch byte (bits 0-1: sector size 512 << k; bit 2: make the CRCs
# right before reading), then a whole disk; also with the primary header wiped,
# so that the backup is read.
mkdir -p "$out/gpt_fuzz"
for k in 0 1 2 3; do
    n=$((512 << k))
    crop "$work/gpt-$n.img" "$out/gpt_fuzz/gpt-$n" $((128 * n)) "0$k"
    crop "$work/gpt-$n.img" "$out/gpt_fuzz/gpt-$n-resign" $((128 * n)) "0$((k + 4))"
    cp "$work/gpt-$n.img" "$work/wiped.img"
    dd if=/dev/zero of="$work/wiped.img" bs="$n" seek=1 count=1 conv=notrunc status=none
    crop "$work/wiped.img" "$out/gpt_fuzz/gpt-$n-no-primary" $((128 * n)) "0$k"
done

# sector_size_fuzz: the GPT disks, MBR disks of 512- and 4096-byte sectors whose
# partition (at 64 KiB) holds a FAT volume, and a FAT volume without a table.
mkdir -p "$out/sector_size_fuzz"
for n in 512 4096; do
    cp "$work/gpt-$n.img" "$out/sector_size_fuzz/gpt-$n"
    truncate -s 4M "$work/mbr-$n.img"
    table "$work/mbr-$n.img" "$n" <<EOF2
label: dos
label-id: 0x12345678
start=$((65536 / n)), size=$((2 * 1048576 / n)), type=c
EOF2
    mkfs.fat -S "$n" --offset $((65536 / n)) --invariant "$work/mbr-$n.img" 2048 >/dev/null 2>&1
    crop "$work/mbr-$n.img" "$out/sector_size_fuzz/mbr-fat-$n" $((65536 + 4096))
done
truncate -s 4M "$work/floppy-4096.img"
mkfs.fat -S 4096 --invariant "$work/floppy-4096.img" >/dev/null 2>&1
crop "$work/floppy-4096.img" "$out/sector_size_fuzz/fat-4096" 4096

# boot_sector_fuzz: a switch byte, then the boot sector and the FAT32 backup.
mkdir -p "$out/boot_sector_fuzz"
for flags in 00 01 02; do
    crop "$work/fat16.img" "$out/boot_sector_fuzz/fat16-$flags" 4096 "$flags"
    crop "$work/fat32.img" "$out/boot_sector_fuzz/fat32-$flags" 4096 "$flags"
done

# tree_build_fuzz: bare volumes cropped past their first folders.
mkdir -p "$out/tree_build_fuzz"
crop "$work/fat16.img" "$out/tree_build_fuzz/fat16" 262144
crop "$work/fat32.img" "$out/tree_build_fuzz/fat32" 1048576

# directory_parse_fuzz: a switch byte, then the clusters of real directories.
mkdir -p "$out/directory_parse_fuzz"
python3 - "$work" "$out/directory_parse_fuzz" <<'EOF'
import struct, sys
work, dst = sys.argv[1], sys.argv[2]
for name, fat32 in (("fat16", False), ("fat32", True)):
    with open(f"{work}/{name}.img", "rb") as f:
        img = f.read(1 << 20)
    reserved, fats = struct.unpack_from("<H", img, 14)[0], img[16]
    fat_sectors = struct.unpack_from("<I", img, 36)[0] if fat32 else struct.unpack_from("<H", img, 22)[0]
    root_entries = struct.unpack_from("<H", img, 17)[0]
    data = (reserved + fats * fat_sectors) * 512 + root_entries * 32
    flag = b"\x80" if fat32 else b"\x00"
    if not fat32:
        root = (reserved + fats * fat_sectors) * 512
        with open(f"{dst}/{name}-root", "wb") as f:
            f.write(flag + img[root:root + root_entries * 32])
    # The first clusters hold the root (FAT32) and the folders made first.
    for i in range(6):
        cluster = img[data + i * 512:data + (i + 1) * 512]
        if any(cluster):
            with open(f"{dst}/{name}-cluster{i + 2}", "wb") as f:
                f.write(flag + cluster)
EOF

# volume_scan_fuzz: a switch byte (scan kind), then a disk whose volume starts
# one track in; for the thorough scan also with its boot sectors wiped.
mkdir -p "$out/volume_scan_fuzz"
for vol in fat16 fat32; do
    cp "$work/chain.img" "$work/scan-$vol.img"
    dd if="$work/$vol.img" of="$work/scan-$vol.img" bs=512 seek=63 count=$((2048 - 63)) \
        conv=notrunc status=none
    cp "$work/scan-$vol.img" "$work/wiped-$vol.img"
    dd if=/dev/zero of="$work/wiped-$vol.img" bs=512 seek=63 count=8 conv=notrunc status=none
    for flags in 00 01 02 20 21 22; do
        crop "$work/scan-$vol.img" "$out/volume_scan_fuzz/$vol-$flags" 1048576 "$flags"
    done
    crop "$work/wiped-$vol.img" "$out/volume_scan_fuzz/wiped-$vol-22" 1048576 22
done

# carving_fuzz and signature_load_fuzz: the samples of the carving tests, one
# per seed and all of them on sector boundaries in one.
mkdir -p "$out/carving_fuzz" "$out/signature_load_fuzz"
python3 "$root/tests/tracer/make_samples.py" "$work/samples" >/dev/null
python3 - "$work/samples" "$out/carving_fuzz" <<'EOF'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
everything = bytearray()
for name in sorted(os.listdir(src)):
    with open(os.path.join(src, name), "rb") as f:
        data = f.read()
    padded = data + bytes(-len(data) % 512)
    with open(os.path.join(dst, name), "wb") as f:
        f.write(b"\x00" + padded)
    everything += padded
with open(os.path.join(dst, "all-samples"), "wb") as f:
    f.write(b"\x00" + everything)
with open(os.path.join(dst, "all-samples-untrimmed"), "wb") as f:
    f.write(b"\x01" + everything)
EOF
if [[ -f "$build/src/Signature" ]]; then
    cp "$build/src/Signature" "$out/signature_load_fuzz/database"
    # The first records alone, the last of them marked as the end, followed by
    # samples they match.
    python3 - "$build/src/Signature" "$work/samples" "$out/signature_load_fuzz" <<'EOF'
import os, struct, sys
db, samples, dst = sys.argv[1:4]
with open(db, "rb") as f:
    data = f.read()
records = [bytearray(data[i:i + 832]) for i in range(0, len(data) - 831, 832)]
for count in (1, 8, 40):
    part = [bytearray(r) for r in records[:count]]
    struct.pack_into("<I", part[-1], 828, 0)
    blob = b"".join(part)
    blob += bytes(-len(blob) % 512)
    for name in ("image.png", "photo.jpg", "archive.zip"):
        with open(os.path.join(samples, name), "rb") as f:
            blob += f.read()
        blob += bytes(-len(blob) % 512)
    with open(os.path.join(dst, f"first-{count}"), "wb") as f:
        f.write(blob)
EOF
else
    echo "make_seeds.sh: no $build/src/Signature; signature seeds skipped" >&2
fi

# fat_scan_info_fuzz and tracer_scan_info_fuzz: files saved by qnfat itself.
mkdir -p "$out/fat_scan_info_fuzz" "$out/tracer_scan_info_fuzz"
qnfat="$build/src/qnfat"
if [[ -x "$qnfat" ]]; then
    export ASAN_OPTIONS=detect_leaks=0
    for n in 1 2; do
        "$qnfat" tree "$work/disk.img" --volume "$n" --save-scan "$out/fat_scan_info_fuzz/volume$n.qs3" \
            >/dev/null 2>&1 || echo "make_seeds.sh: saving volume $n as .qs3 failed" >&2
    done
    # A disk of the carving samples, so the traced tree has files.
    cat "$out/carving_fuzz/all-samples" | tail -c +2 >"$work/samples.img"
    "$qnfat" carve "$work/samples.img" --all --save-scan "$out/tracer_scan_info_fuzz/samples.qf3" \
        >/dev/null 2>&1 || echo "make_seeds.sh: saving the carving as .qf3 failed" >&2
else
    echo "make_seeds.sh: no $qnfat; scan information seeds skipped" >&2
fi

find "$out" -type f | wc -l | xargs echo "make_seeds.sh: seeds in $out:"
