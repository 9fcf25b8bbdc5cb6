#!/usr/bin/env python3
"""Writes small, valid files of many types into a folder, for the carving tests.

    make_samples.py DIR

Each file is made here with the standard library or crafted byte by byte after
its format's public description; names are "<type>.<extension>". Deterministic:
the same bytes on every run.
"""
import bz2
import gzip
import io
import lzma
import os
import random
import sqlite3
import struct
import sys
import tarfile
import wave
import zipfile
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261213)


def noise(n):
    return bytes(rng.getrandbits(8) for _ in range(n))


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# PNG: signature, IHDR, IDAT, a text chunk, IEND.
def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


w, h = 64, 48
raw = b"".join(b"\0" + noise(w * 3) for _ in range(h))
put("image.png", b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    + png_chunk(b"tEXt", b"Comment\0made for a test") + png_chunk(b"IDAT", zlib.compress(raw))
    + png_chunk(b"IEND", b""))

# GIF89a: global colour table, a comment extension, one image, trailer.
gif = bytearray(b"GIF89a" + struct.pack("<HHBBB", 16, 16, 0xF1, 0, 0) + noise(12))
gif += b"\x21\xFE\x05hello\x00"
gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, 16, 16, 0) + b"\x02"
data = noise(300)
for i in range(0, len(data), 255):
    block = data[i:i + 255]
    gif += bytes([len(block)]) + block
gif += b"\x00\x3B"
put("image.gif", bytes(gif))

# BMP: 24-bit, BITMAPINFOHEADER, rows padded to 4 bytes.
bw, bh = 33, 20
stride = (bw * 3 + 3) // 4 * 4
pixels = noise(stride * bh)
put("image.bmp", b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
    + struct.pack("<IiiHHIIiiII", 40, bw, bh, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)

# WAV through the wave module.
buf = io.BytesIO()
with wave.open(buf, "wb") as wf:
    wf.setnchannels(1)
    wf.setsampwidth(2)
    wf.setframerate(8000)
    wf.writeframes(noise(20000))
put("sound.wav", buf.getvalue())

# AVI: RIFF "AVI " with a header list and a movie list.
def riff_chunk(kind, body):
    return kind + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


hdrl = b"LIST" + struct.pack("<I", 4 + 8 + 56) + b"hdrl" + riff_chunk(b"avih", noise(56))
movi = b"LIST" + struct.pack("<I", 4 + 8 + 3000) + b"movi" + riff_chunk(b"00dc", noise(3000))
idx1 = riff_chunk(b"idx1", noise(16))
body = b"AVI " + hdrl + movi + idx1
put("movie.avi", b"RIFF" + struct.pack("<I", len(body)) + body)

# WebP (lossless chunk).
vp8l = riff_chunk(b"VP8L", b"\x2f" + noise(400))
put("image.webp", b"RIFF" + struct.pack("<I", 4 + len(vp8l)) + b"WEBP" + vp8l)

# ZIP family through zipfile.
def zip_bytes(entries, stored_first=None):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        if stored_first:
            z.writestr(zipfile.ZipInfo(stored_first[0]), stored_first[1], compress_type=zipfile.ZIP_STORED)
        for name, text in entries:
            z.writestr(name, text)
        z.comment = b"archive comment"
    return buf.getvalue()


def ooxml(folder, main_type):
    types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Override PartName="/%s/main.xml" ContentType="application/vnd.openxmlformats-officedocument.%s+xml"/>'
             '</Types>' % (folder, main_type))
    return zip_bytes([("[Content_Types].xml", types), ("_rels/.rels", "<Relationships/>"),
                      ("%s/main.xml" % folder, "x" * 3000 + "".join(chr(65 + rng.randrange(26)) for _ in range(4000)))])


put("archive.zip", zip_bytes([("readme.txt", "hello " * 500), ("data.bin", noise(5000).hex())]))
put("letter.docx", ooxml("word", "wordprocessingml.document.main"))
put("sheet.xlsx", ooxml("xl", "spreadsheetml.sheet.main"))
put("slides.pptx", ooxml("ppt", "presentationml.presentation.main"))
put("text.odt", zip_bytes([("content.xml", "<office:document-content/>" * 50), ("META-INF/manifest.xml", "<m/>")],
                          ("mimetype", "application/vnd.oasis.opendocument.text")))
put("book.epub", zip_bytes([("META-INF/container.xml", "<container/>"), ("OEBPS/c1.xhtml", "<html/>" * 300)],
                           ("mimetype", "application/epub+zip")))
put("program.jar", zip_bytes([("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"), ("a/B.class", noise(900).hex())]))

# gzip, bzip2, xz through their modules.
put("notes.gz", gzip.compress(("gzip sample line\n" * 400).encode() + noise(3000), mtime=0))
put("notes.bz2", bz2.compress(("bzip2 sample line\n" * 400).encode() + noise(3000)))
put("notes.xz", lzma.compress(("xz sample line\n" * 400).encode() + noise(3000)))

# tar through tarfile (padded to its 10 KiB record).
buf = io.BytesIO()
with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as t:
    for name, payload in [("a.txt", b"first member\n" * 40), ("b.bin", noise(1500))]:
        info = tarfile.TarInfo(name)
        info.size = len(payload)
        info.mtime = 0
        t.addfile(info, io.BytesIO(payload))
put("bundle.tar", buf.getvalue())

# SQLite through sqlite3.
path = os.path.join(out, "records.sqlite")
if os.path.exists(path):
    os.remove(path)
con = sqlite3.connect(path)
con.execute("create table t (a integer, b text)")
con.executemany("insert into t values (?, ?)", [(i, "row %d" % i * 5) for i in range(300)])
con.commit()
con.close()

# JPEG: SOI, APP0, APP1 holding a whole thumbnail JPEG (with its own EOI),
# DQT, SOF0, DHT, SOS, entropy data with stuffed zeros and restart markers, EOI.
def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


thumb = b"\xFF\xD8" + segment(0xDB, noise(65)) + segment(0xDA, noise(10)) + b"\x12\x34" + b"\xFF\xD9"
scan = bytearray()
for i in range(3000):
    b = rng.getrandbits(8)
    scan.append(b)
    if b == 0xFF:
        scan.append(0x00)
    if i % 700 == 699:
        scan += bytes([0xFF, 0xD0 + (i // 700) % 8])
put("photo.jpg", b"\xFF\xD8" + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    + segment(0xE1, b"Exif\0\0" + thumb) + segment(0xDB, noise(65))
    + segment(0xC0, b"\x08\x00\x10\x00\x10\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00")
    + segment(0xC4, noise(40)) + segment(0xDA, b"\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00")
    + bytes(scan) + b"\xFF\xD9")

# PDF with an incremental update: two "%%EOF" markers, the last one ends it.
pdf = (b"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
       b"2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n3 0 obj\n<< /Length 600 >>\nstream\n"
       + noise(600) + b"\nendstream\nendobj\nxref\n0 4\n0000000000 65535 f \ntrailer\n<< /Size 4 /Root 1 0 R >>\n"
       b"startxref\n200\n%%EOF\n4 0 obj\n<< /Producer (update) >>\nendobj\nxref\n4 1\n0000000700 00000 n \n"
       b"trailer\n<< /Size 5 /Root 1 0 R /Prev 200 >>\nstartxref\n900\n%%EOF\n")
put("paper.pdf", pdf)

# TIFF (Intel): header, one strip, IFD with an out-of-line value, at the end.
strip = noise(1200)
entries = [(256, 3, 1, 40), (257, 3, 1, 10), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 8), (277, 3, 1, 1), (279, 4, 1, len(strip))]
ifd_at = 8 + len(strip)
desc = b"a TIFF made for the carving tests\0"
desc_at = ifd_at + 2 + 12 * (len(entries) + 1) + 4
entries.append((270, 2, len(desc), desc_at))
entries.sort()
ifd = struct.pack("<H", len(entries))
for tag, typ, count, value in entries:
    ifd += struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 else struct.pack("<I", value))
ifd += struct.pack("<I", 0)
put("scan.tif", b"II*\0" + struct.pack("<I", ifd_at) + strip + ifd + desc)

# MP3: ID3v2.3 tag, MPEG-1 layer III frames (128 kbit/s, 44.1 kHz), ID3v1 tag.
frame_len = 144 * 128000 // 44100
tag_body = b"TIT2" + struct.pack(">I", 6) + b"\0\0" + b"\0Test!" + b"\0" * 20
def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
mp3 = b"ID3\x03\x00\x00" + syncsafe(len(tag_body)) + tag_body
for _ in range(12):
    mp3 += b"\xFF\xFB\x90\x64" + noise(frame_len - 4)
mp3 += b"TAG" + b"Title".ljust(30, b"\0") + noise(95)
put("song.mp3", mp3)

# Compound documents (512-byte sectors): header, FAT, directory, stream data.
def cfb(stream_name, data_sectors=9):
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [i + 1 for i in range(2, 2 + data_sectors - 1)] + [0xFFFFFFFE]
    fat += [0xFFFFFFFF] * (128 - len(fat))
    header = bytearray(512)
    header[0:8] = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"
    struct.pack_into("<HHHHH", header, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIIIII", header, 40, 0, 1, 1, 0, 0x1000, 0xFFFFFFFE, 0, 0xFFFFFFFE)
    struct.pack_into("<I", header, 72, 0)
    struct.pack_into("<I", header, 76, 0)
    for i in range(1, 109):
        struct.pack_into("<I", header, 76 + 4 * i, 0xFFFFFFFF)

    def entry(name, kind, start, size):
        e = bytearray(128)
        n = name.encode("utf-16-le") + b"\0\0"
        e[0:len(n)] = n
        struct.pack_into("<HBB", e, 64, len(n), kind, 1)
        struct.pack_into("<III", e, 68, 0xFFFFFFFF, 0xFFFFFFFF, 1 if kind == 5 else 0xFFFFFFFF)
        struct.pack_into("<II", e, 116, start, size)
        return bytes(e)

    directory = (entry("Root Entry", 5, 0xFFFFFFFE, 0) + entry(stream_name, 2, 2, data_sectors * 512)
                 + bytes(128) + bytes(128))
    return bytes(header) + b"".join(struct.pack("<I", v) for v in fat) + directory + noise(512 * data_sectors)


put("report.doc", cfb("WordDocument"))
put("budget.xls", cfb("Workbook", 5))
put("talk.ppt", cfb("PowerPoint Document", 7))

# MP4: ftyp, moov, mdat boxes.
def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


put("clip.mp4", box(b"ftyp", b"isom\0\0\x02\0isomiso2mp41") + box(b"moov", box(b"mvhd", noise(100)))
    + box(b"mdat", noise(4000)))

# MIDI: header and two tracks.
track = b"\x00\x90\x3C\x40\x60\x80\x3C\x00\x00\xFF\x2F\x00"
put("tune.mid", b"MThd" + struct.pack(">IHHH", 6, 1, 2, 96) + (b"MTrk" + struct.pack(">I", len(track)) + track) * 2)

# RTF with nested groups and escaped braces.
put("memo.rtf", b"{\\rtf1\\ansi{\\fonttbl{\\f0 Times;}}\\f0 Dear reader \\{not a group\\} " + b"text " * 200 + b"\\par}")

# Ogg: three pages of a Vorbis stream (first page: identification header).
def ogg_page(kind, seq, payload):
    segs = []
    n = len(payload)
    while n >= 255:
        segs.append(255)
        n -= 255
    segs.append(n)
    head = b"OggS\0" + bytes([kind]) + struct.pack("<qIII", seq * 1000, 0x1234, seq, 0) + bytes([len(segs)]) + bytes(segs)
    return head + payload


put("voice.ogg", ogg_page(2, 0, b"\x01vorbis" + noise(23)) + ogg_page(0, 1, noise(700)) + ogg_page(4, 2, noise(300)))

# Photoshop: raw image data, three channels.
psd = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 8, 12, 8, 3)
psd += struct.pack(">I", 0) + struct.pack(">I", 12) + noise(12) + struct.pack(">I", 0)
psd += struct.pack(">H", 0) + noise(3 * 8 * 12)
put("layers.psd", psd)

# 7-Zip: the signature header points at a next header right after packed data.
packed, next_header = noise(900), b"\x01" + noise(30)
sig = b"7z\xBC\xAF\x27\x1C\x00\x04"
start = struct.pack("<QQI", len(packed), len(next_header), zlib.crc32(next_header))
put("backup.7z", sig + struct.pack("<I", zlib.crc32(start)) + start + packed + next_header)

# Matroska: EBML header with its document type, then a sized segment.
ebml_body = b"\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08\x42\x82\x88matroska"
segment_body = noise(2500)
put("film.mkv", b"\x1A\x45\xDF\xA3" + bytes([0x80 | len(ebml_body)]) + ebml_body
    + b"\x18\x53\x80\x67" + b"\x01" + struct.pack(">Q", len(segment_body))[1:] + segment_body)
