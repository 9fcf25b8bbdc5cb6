#!/usr/bin/env bash
# Benchmark of saving to an FTP server: `qnfat recover --ftp` uploading every
# file of a 640 MiB FAT32 volume (320 files of 1.5-2.5 MiB in 16 folders) to a
# pyftpdlib server on 127.0.0.1, against `lftp -e "mirror -R"` uploading the
# same files from a local folder to the same server, in one run (best of 2
# each, warm cache).
#
# usage: bench/ftp_bench.sh [WORKDIR]   (default /tmp/qnfat-ftp-bench)
# needs: lftp (comparison only), python3-pyftpdlib, mtools
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/qnfat-ftp-bench}
qnfat=${QNFAT:-$repo/build/src/qnfat}
PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8

command -v lftp >/dev/null || { echo "ftp_bench.sh: install lftp for the comparison" >&2; exit 1; }
/usr/bin/python3 -c "import pyftpdlib" 2>/dev/null ||
    { echo "ftp_bench.sh: install python3-pyftpdlib" >&2; exit 1; }
[[ -x "$qnfat" ]] || { echo "ftp_bench.sh: build qnfat first (scripts/build.sh)" >&2; exit 1; }

mkdir -p "$work"
image=$work/volume.img
files=$work/files
if [[ ! -f "$image" ]]; then
    rm -rf "$files"
    mkdir -p "$files"
    python3 - "$files" <<'PY'
import os, random, sys
random.seed(7)
root = sys.argv[1]
for d in range(16):
    folder = os.path.join(root, f"Folder{d:02d}")
    os.makedirs(folder)
    for f in range(20):
        size = random.randint(1_500_000, 2_500_000)
        with open(os.path.join(folder, f"file{f:03d}.bin"), "wb") as out:
            out.write(os.urandom(size))
PY
    truncate -s 700M "$image"
    mkfs.fat -F 32 -s 8 "$image" >/dev/null
    mcopy -s -i "$image" "$files"/* ::/
fi
bytes=$(du -sb "$files" | cut -f1)

home=$work/home
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
rm -rf "$home"
mkdir -p "$home"
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -u bench -P bench-pass -w -d "$home" \
    >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
sleep 1

now() { date +%s.%N; }
timed() { # timed CMD...: runs CMD (output discarded) and prints its wall time
    local t0 t1
    t0=$(now)
    "$@" >/dev/null 2>&1
    t1=$(now)
    python3 -c "print(f'{$t1-$t0:.3f}')"
}
clear_home() { rm -rf "${home:?}"/* "$home"/.[!.]* 2>/dev/null || true; }

cat "$image" "$files"/*/* >/dev/null
export QNFAT_FTP_PASSWORD=bench-pass
run_qnfat() { "$qnfat" recover "$image" --ftp "ftp://bench@127.0.0.1:$port/" --tls off; }
run_lftp() {
    lftp -u bench,bench-pass -p "$port" -e "set ftp:ssl-allow no; mirror -R $files /up; quit" 127.0.0.1
}
tq1=$(timed run_qnfat); n=$(find "$home" -type f | wc -l); clear_home
tl1=$(timed run_lftp); clear_home
tq2=$(timed run_qnfat); clear_home
tl2=$(timed run_lftp); clear_home
python3 - "$tq1" "$tq2" "$tl1" "$tl2" "$n" "$bytes" <<'PY'
import sys
tq1, tq2, tl1, tl2, n, b = map(float, sys.argv[1:])
q, l = min(tq1, tq2), min(tl1, tl2)
print(f"files uploaded by qnfat: {int(n)} ({b/2**20:.0f} MiB)")
print(f"qnfat recover --ftp:  {q:.3f} s  ({b/2**20/q:.0f} MiB/s, best of 2)")
print(f"lftp mirror -R:       {l:.3f} s  ({b/2**20/l:.0f} MiB/s, best of 2)")
print(f"ratio qnfat/lftp:     {q/l:.2f}")
PY
