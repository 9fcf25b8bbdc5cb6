#!/usr/bin/env python3
"""Writes the files of a camera card into a folder, for the carving tests.

    make_card.py DIR

Photos (JPEG and PNG made with Pillow, several over 1 MiB), videos shaped as
cameras write them (MP4 boxes: ftyp, mdat, moov), documents (a PDF with a
photo inside, a DOCX and a ZIP holding photos), and plain notes (text, CSV,
source, HTML, XML). Deterministic: the same bytes on every run.
"""
import io
import os
import random
import struct
import sys
import zipfile

from PIL import Image

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(20261213)


def put(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def photo(width, height, seed, grain):
    """A smooth scene (upscaled coarse noise) with sensor grain on top."""
    r = random.Random(seed)
    coarse = Image.frombytes("RGB", (width // 40, height // 40), r.randbytes(width // 40 * (height // 40) * 3))
    scene = coarse.resize((width, height), Image.BICUBIC)
    noise = Image.frombytes("RGB", (width, height), r.randbytes(width * height * 3))
    return Image.blend(scene, noise, grain)


def jpeg(img, quality):
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=quality)
    return buf.getvalue()


def png(img):
    buf = io.BytesIO()
    img.save(buf, "PNG")
    return buf.getvalue()


photos = {}
for i in range(8):
    w, h = [(2400, 1600), (1600, 1200), (2000, 1500), (1200, 900)][i % 4]
    photos["DSC_%04d.JPG" % (i + 1)] = jpeg(photo(w, h, 100 + i, 0.12 + 0.04 * (i % 3)), 90 + i % 8)
for name, data in photos.items():
    put(name, data)
put("screenshot.png", png(photo(900, 700, 7, 0.25)))
put("diagram.png", png(photo(400, 300, 8, 0.0)))


def box(kind, body):
    return struct.pack(">I", 8 + len(body)) + kind + body


# Videos: the media data first (as cameras write it), the index last.
for i, size in enumerate([6 << 20, 3 << 20]):
    media = rng.randbytes(size)
    moov = box(b"moov", box(b"mvhd", bytes(4) + struct.pack(">IIII", 0, 0, 1000, 5000) + bytes(80))
               + box(b"trak", box(b"tkhd", bytes(84))))
    put("MOV_%04d.MP4" % (i + 1), box(b"ftyp", b"isom\0\0\x02\0isomiso2avc1mp41") + box(b"mdat", media) + moov)

# A PDF with a photo inside (a DCT stream) and a page of text.
image = photos["DSC_0003.JPG"]
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 4 0 R >> >> /Contents 5 0 R >>",
    b"<< /Type /XObject /Subtype /Image /Width 2000 /Height 1500 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
    b"/Filter /DCTDecode /Length %d >>\nstream\n" % len(image) + image + b"\nendstream",
]
text = b"BT /F1 12 Tf 72 720 Td (Holiday report: the photos of the trip.) Tj ET\n" * 40
objects.append(b"<< /Length %d >>\nstream\n" % len(text) + text + b"endstream")
pdf = bytearray(b"%PDF-1.4\n%\xE2\xE3\xCF\xD3\n")
offsets = []
for n, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n" % n + body + b"\nendobj\n"
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
for o in offsets:
    pdf += b"%010d 00000 n \n" % o
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
put("report.pdf", bytes(pdf))

# A DOCX with a photo, and a ZIP of photos as they are stored (not deflated).
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types><Override ContentType="application/'
               'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    z.writestr("word/document.xml", "<w:document>" + "<w:p>Minutes of the meeting.</w:p>" * 400 + "</w:document>")
    z.writestr(zipfile.ZipInfo("word/media/image1.jpeg"), photos["DSC_0004.JPG"], zipfile.ZIP_STORED)
put("minutes.docx", buf.getvalue())
buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
    for name in ("DSC_0001.JPG", "DSC_0002.JPG"):
        z.writestr(zipfile.ZipInfo("album/" + name), photos[name])
put("album.zip", buf.getvalue())

# The notes: what a formatted card should give back too.
put("notes.txt", "Shopping: milk, bread, coffee.\nCall Anna about the weekend.\n".encode())
rows = ["date,place,amount,currency"]
for i in range(40000):
    rows.append("2024-%02d-%02d,%s,%d.%02d,EUR" % (1 + i % 12, 1 + i % 28, rng.choice(["Café Zoë", "Market", "Station", "Bakery"]),
                                                  rng.randrange(1, 500), rng.randrange(100)))
put("expenses.csv", ("\n".join(rows) + "\n").encode())
put("resize.py", ("#!/usr/bin/env python3\n# Resizes the photos of a folder.\nimport sys\n\n"
                  + "def step(n):\n    return n * 2\n\n" * 60).encode())
put("index.html", ("<!DOCTYPE html>\n<html><head><title>Trip</title></head><body>\n"
                   + "<p>Day one: the lake, the mountains.</p>\n" * 300 + "</body></html>\n").encode())
put("catalog.xml", ('<?xml version="1.0" encoding="UTF-8"?>\n<photos>\n'
                    + "".join('  <photo file="DSC_%04d.JPG" rating="%d"/>\n' % (i, i % 5) for i in range(500))
                    + "</photos>\n").encode())
