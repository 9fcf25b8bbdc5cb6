// End rules of image formats.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "tracer/FileEnd.h"

namespace qnfat::fileend {

// Walks the markers from offset 2 and returns the end of the first 0xD9 marker, but only after a
// 0xDA segment has been seen. Any failed read, bad marker or missing 0xD9 before Limit gives no
// end.
End Jpeg(SourceWindow& w) {
    if (!w.Equals(0, "\xFF\xD8"))
        return std::nullopt;
    std::uint64_t pos = 2;
    bool sawScan = false;
    // Each pass expects pos on a 0xFF marker prefix. Length-carrying segments then advance by the
    // two marker bytes plus the length, which lands on the next marker.
    while (pos < w.Limit()) {
        auto ff = w.U8(pos), code = w.U8(pos + 1);
        if (!ff || !code || *ff != 0xFF)
            return std::nullopt;
        if (*code == 0xFF) { // fill byte before a marker
            ++pos;
            continue;
        }
        if (*code == 0xD9)
            return sawScan ? End(pos + 2) : std::nullopt;
        // These codes carry no length field, so only the two marker bytes are skipped.
        if (*code == 0x01 || (*code >= 0xD0 && *code <= 0xD7)) {
            pos += 2;
            continue;
        }
        // Reserved codes and a second start-of-image mean this is not one JPEG.
        if (*code < 0xC0 || *code == 0xD8)
            return std::nullopt;
        auto len = w.Be16(pos + 2);
        // The length counts its own two bytes, so a value below 2 cannot describe a segment.
        if (!len || *len < 2)
            return std::nullopt;
        // Example: a marker at 2 with length 16 moves pos to 2 + 2 + 16 = 20.
        pos += 2 + *len;
        if (*code != 0xDA)
            continue;
        // Here pos is on the first byte after the 0xDA segment's header, where the entropy-coded
        // data begins.
        sawScan = true;
        // Entropy-coded data: up to the next marker that is not a stuffed zero
        // or a restart. Thumbnails sit inside APP segments, skipped above.
        for (;;) {
            if (pos >= w.Limit())
                return std::nullopt;
            // Reads at most MaxPeek bytes per round, and fewer near Limit, so Peek is never asked
            // for bytes past the limit.
            std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(SourceWindow::MaxPeek, w.Limit() - pos));
            const std::uint8_t* p = w.Peek(pos, n);
            if (!p)
                return std::nullopt;
            const std::uint8_t* q = p;
            const std::uint8_t* e = p + n;
            bool found = false;
            while ((q = static_cast<const std::uint8_t*>(
                        std::memchr(q, 0xFF, static_cast<std::size_t>(e - q))))) {
                if (q + 1 >= e)
                    break; // the byte after it is in the next chunk
                std::uint8_t c = q[1];
                // Any of these second bytes keeps the scan going. Stepping q by one rechecks the
                // second byte, so in FF FF D9 the second 0xFF is still seen as a marker prefix.
                if (c == 0x00 || (c >= 0xD0 && c <= 0xD7) || c == 0xFF) {
                    q += 1;
                    continue;
                }
                found = true;
                break;
            }
            if (found) {
                // pos now sits on the 0xFF of the marker that ends the data, and the outer loop
                // parses it.
                pos += static_cast<std::uint64_t>(q - p);
                break;
            }
            // Re-examine a trailing 0xFF with the next chunk.
            std::uint64_t advance = n > 1 ? n - 1 : 1;
            pos += advance;
        }
    }
    return std::nullopt;
}

// Picks the chunk type that ends the stream from the eight-byte signature: IEND for the first two,
// MEND for the third. It then walks chunks until one of that type is passed.
End Png(SourceWindow& w) {
    const char* end = nullptr;
    if (w.Equals(0, "\x89PNG\r\n\x1A\n") || w.Equals(0, "\x8BJNG\r\n\x1A\n"))
        end = "IEND";
    else if (w.Equals(0, "\x8AMNG\r\n\x1A\n"))
        end = "MEND";
    else
        return std::nullopt;
    std::uint64_t pos = 8;
    for (;;) {
        auto len = w.Be32(pos);
        const std::uint8_t* type = w.Peek(pos + 4, 4);
        // Lengths above 0x7FFFFFFF are rejected, which bounds how far one chunk can move pos.
        if (!len || !type || *len > 0x7FFFFFFFu)
            return std::nullopt;
        // Each type byte must be an ASCII letter; anything else means pos is not on a chunk
        // boundary.
        for (int i = 0; i < 4; ++i) {
            std::uint8_t c = type[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return std::nullopt;
        }
        bool last = std::memcmp(type, end, 4) == 0;
        // A chunk is a 4-byte length, a 4-byte type, the data and 4 trailing bytes. An empty end
        // chunk at 33 therefore gives 33 + 12 + 0 = 45.
        pos += 12 + std::uint64_t(*len);
        if (last)
            return Within(w, pos);
        // Only non-final chunks are checked against Limit here; the end chunk's position always
        // goes to Within.
        if (pos >= w.Limit())
            return std::nullopt;
    }
}

namespace {
// Skips a chain of sub-blocks, each a size byte followed by that many bytes, and leaves pos just
// past the zero-size terminator. It returns false only when a size byte cannot be read.
bool SkipSubBlocks(SourceWindow& w, std::uint64_t& pos) {
    for (;;) {
        auto size = w.U8(pos);
        if (!size)
            return false;
        pos += 1;
        if (*size == 0)
            return true;
        pos += *size;
    }
}
} // namespace

// Skips the 13-byte header and an optional colour table, then walks blocks until byte 0x3B,
// returning the offset just past it.
End Gif(SourceWindow& w) {
    if (!w.Equals(0, "GIF87a") && !w.Equals(0, "GIF89a"))
        return std::nullopt;
    auto flags = w.U8(10);
    if (!flags)
        return std::nullopt;
    std::uint64_t pos = 13;
    // The low three flag bits n give 2^(n+1) three-byte entries. Flags 0xF7 give 3 << 8 = 768
    // bytes.
    if (*flags & 0x80)
        pos += 3u << ((*flags & 7) + 1);
    for (;;) {
        auto b = w.U8(pos);
        if (!b)
            return std::nullopt;
        if (*b == 0x3B)
            return Within(w, pos + 1);
        // Block 0x21 has a two-byte head before its sub-blocks.
        if (*b == 0x21) {
            pos += 2;
        } else if (*b == 0x2C) {
            // Block 0x2C is 10 bytes with its packed flags at offset 9. It may be followed by a
            // local table sized like the global one, then one more byte, then sub-blocks.
            auto f = w.U8(pos + 9);
            if (!f)
                return std::nullopt;
            pos += 10;
            if (*f & 0x80)
                pos += 3u << ((*f & 7) + 1);
            pos += 1; // LZW minimum code size
        } else {
            return std::nullopt;
        }
        if (!SkipSubBlocks(w, pos))
            return std::nullopt;
    }
}

// Reads the file size at 2, the pixel data offset at 10 and the header size at 14. The size field
// is used when it is consistent; otherwise the end is derived from header fields.
End Bmp(SourceWindow& w) {
    if (!w.Equals(0, "BM"))
        return std::nullopt;
    auto size = w.Le32(2), offset = w.Le32(10), header = w.Le32(14);
    if (!size || !offset || !header)
        return std::nullopt;
    static const std::uint32_t headers[] = {12, 40, 52, 56, 64, 108, 124};
    if (std::find(std::begin(headers), std::end(headers), *header) == std::end(headers))
        return std::nullopt;
    // Pixel data cannot begin inside the 14-byte file header plus the header it declares.
    if (*offset < 14 + *header)
        return std::nullopt;
    // The size field is used only when it reaches the pixel offset and exceeds 26.
    if (*size >= *offset && *size > 26)
        return Within(w, *size);
    // Some writers leave the size field zero: work it out from the header.
    if (*header < 40)
        return std::nullopt;
    auto width = w.Le32(18), height = w.Le32(22), compression = w.Le32(30), image = w.Le32(34);
    auto bpp = w.Le16(28);
    if (!width || !height || !compression || !image || !bpp)
        return std::nullopt;
    // A nonzero image size field gives the end directly as offset plus that size.
    if (*image)
        return Within(w, std::uint64_t(*offset) + *image);
    // A fixed stride is derived only for compression values 0 and 3; every other value rejects.
    if (*compression != 0 && *compression != 3)
        return std::nullopt;
    // Height is read as signed, and a negative height still counts its absolute value in rows.
    std::int64_t h = static_cast<std::int32_t>(*height);
    if (h < 0)
        h = -h;
    // Rows are padded to 4 bytes. Width 3 at 24 bits per pixel gives (72 + 31) / 32 * 4 = 12
    // bytes.
    std::uint64_t stride = (std::uint64_t(*width) * *bpp + 31) / 32 * 4;
    return Within(w, *offset + stride * static_cast<std::uint64_t>(h));
}

namespace {
// Bytes per element for each field type. It returns 0 for unlisted types, and the caller then
// skips that entry.
std::uint32_t TiffTypeSize(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}
} // namespace

// Returns true for the "MM" byte order, false for "II", and no value when neither header matches.
std::optional<bool> TiffBigEndian(SourceWindow& w) {
    if (w.Equals(0, "II*\0"))
        return false;
    if (w.Equals(0, "MM\0*"))
        return true;
    return std::nullopt;
}

// Follows the IFD chain and the IFD offsets found in entries, up to MaxIfds. The end is the
// furthest byte reached by the 8-byte header, any IFD, out-of-line value array, strip or tile
// range, or the offset/length pair from tags 513 and 514.
End Tiff(SourceWindow& w) {
    const std::optional<bool> order = TiffBigEndian(w);
    if (!order)
        return std::nullopt;
    const bool big = *order;
    TiffReader r{w, big};
    auto first = r.U32(4);
    if (!first)
        return std::nullopt;
    std::uint64_t end = 8;
    // The queue is popped from the back, and seen stops revisits, so a cyclic chain of next
    // offsets still terminates.
    std::vector<std::uint32_t> queue{*first};
    std::set<std::uint32_t> seen;
    constexpr std::size_t MaxIfds = 256;
    constexpr std::uint32_t MaxArray = 1u << 20;
    while (!queue.empty()) {
        std::uint32_t ifd = queue.back();
        queue.pop_back();
        // Offsets below 8 would point into the header.
        if (ifd < 8 || seen.count(ifd) || seen.size() >= MaxIfds)
            continue;
        seen.insert(ifd);
        auto count = r.U16(ifd);
        if (!count || *count == 0)
            return std::nullopt;
        // An IFD is a 2-byte count, 12-byte entries and a 4-byte next offset. Ten entries at 8 end
        // at 8 + 2 + 120 + 4 = 134.
        std::uint64_t ifdEnd = ifd + 2 + 12ull * *count + 4;
        end = std::max(end, ifdEnd);
        std::vector<std::uint64_t> offsets, lengths; // strips or tiles
        std::uint64_t jpegAt = 0, jpegLength = 0;
        for (std::uint32_t i = 0; i < *count; ++i) {
            std::uint64_t e = ifd + 2 + 12ull * i;
            auto tag = r.U16(e), type = r.U16(e + 2);
            auto n = r.U32(e + 4), value = r.U32(e + 8);
            if (!tag || !type || !n || !value)
                return std::nullopt;
            std::uint32_t unit = TiffTypeSize(*type);
            if (unit == 0)
                continue;
            std::uint64_t bytes = std::uint64_t(unit) * *n;
            // Values of up to 4 bytes sit inline at e + 8; larger arrays live at the offset stored
            // there.
            std::uint64_t at = bytes > 4 ? *value : e + 8;
            if (bytes > 4)
                end = std::max(end, at + bytes);
            // Appends the n 2- or 4-byte elements at at to out. It fails for other unit sizes, for
            // more than MaxArray elements, or on a failed read.
            auto values = [&](std::vector<std::uint64_t>& out) {
                if (*n > MaxArray || (unit != 2 && unit != 4))
                    return false;
                for (std::uint32_t k = 0; k < *n; ++k) {
                    std::optional<std::uint32_t> v;
                    if (unit == 2) {
                        auto s = r.U16(at + 2ull * k);
                        if (s)
                            v = *s;
                    } else {
                        v = r.U32(at + 4ull * k);
                    }
                    if (!v)
                        return false;
                    out.push_back(*v);
                }
                return true;
            };
            switch (*tag) {
            case 273:
            case 324:
                if (!values(offsets))
                    return std::nullopt;
                break;
            case 279:
            case 325:
                if (!values(lengths))
                    return std::nullopt;
                break;
            case 513:
                jpegAt = *value;
                break;
            case 514:
                jpegLength = *value;
                break;
            // Entries holding further IFD offsets. A failed read here is passed over instead of
            // rejecting the file.
            case 330:
            case 34665:
            case 34853:
            case 40965: {
                std::vector<std::uint64_t> ifds;
                if (values(ifds))
                    for (std::uint64_t v : ifds)
                        queue.push_back(static_cast<std::uint32_t>(v));
                break;
            }
            default:
                break;
            }
        }
        // Offsets and lengths pair by index; surplus entries in the longer list are ignored.
        for (std::size_t k = 0; k < std::min(offsets.size(), lengths.size()); ++k)
            end = std::max(end, offsets[k] + lengths[k]);
        if (jpegAt && jpegLength)
            end = std::max(end, jpegAt + jpegLength);
        // The next offset follows the last entry, and zero ends the chain.
        auto next = r.U32(ifd + 2 + 12ull * *count);
        if (next && *next)
            queue.push_back(*next);
    }
    return Within(w, end, 9);
}

// Checks version, channel count and dimensions for plausible ranges, then skips three
// length-prefixed sections. It measures the image data as raw rows (compression 0) or as a
// row-length table plus rows (compression 1).
End Psd(SourceWindow& w) {
    if (!w.Equals(0, "8BPS"))
        return std::nullopt;
    auto version = w.Be16(4), channels = w.Be16(12), depth = w.Be16(22);
    auto height = w.Be32(14), width = w.Be32(18);
    if (!version || !channels || !depth || !height || !width)
        return std::nullopt;
    if ((*version != 1 && *version != 2) || *channels == 0 || *channels > 56)
        return std::nullopt;
    if (*height == 0 || *width == 0 || *height > 300000 || *width > 300000)
        return std::nullopt;
    const bool psb = *version == 2;
    std::uint64_t pos = 26;
    // The three sections after the 26-byte header each start with a 4-byte length; in version 2
    // the third uses an 8-byte length.
    for (int section = 0; section < 3; ++section) {
        std::optional<std::uint64_t> len;
        if (section == 2 && psb)
            len = w.Be64(pos);
        else if (auto l = w.Be32(pos))
            len = *l;
        // Capping each length at Limit keeps the three additions to pos from overflowing.
        if (!len || *len > w.Limit())
            return std::nullopt;
        pos += (section == 2 && psb ? 8 : 4) + *len;
    }
    auto compression = w.Be16(pos);
    if (!compression)
        return std::nullopt;
    pos += 2;
    const std::uint64_t rows = std::uint64_t(*channels) * *height;
    if (*compression == 0) {
        // Raw rows round bits up to whole bytes. Width 5 at depth 1 gives (5 + 7) / 8 = 1 byte per
        // row.
        std::uint64_t rowBytes = (std::uint64_t(*width) * *depth + 7) / 8;
        return Within(w, pos + rows * rowBytes);
    }
    if (*compression != 1)
        return std::nullopt;
    // RLE: a table of compressed row lengths, then the rows.
    const std::uint32_t unit = psb ? 4 : 2;
    // The table has channels × height entries of 2 bytes, or 4 in version 2, and must fit within
    // Limit.
    if (rows * unit > w.Limit())
        return std::nullopt;
    std::uint64_t data = 0;
    // Sums the big-endian row lengths in batches, so each Peek asks for at most MaxPeek bytes.
    for (std::uint64_t i = 0; i < rows;) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(rows - i, SourceWindow::MaxPeek / unit));
        const std::uint8_t* p = w.Peek(pos + i * unit, n * unit);
        if (!p)
            return std::nullopt;
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint8_t* q = p + k * unit;
            data += unit == 2 ? (std::uint32_t(q[0]) << 8 | q[1])
                              : (std::uint32_t(q[0]) << 24 | std::uint32_t(q[1]) << 16 |
                                 std::uint32_t(q[2]) << 8 | q[3]);
        }
        i += n;
    }
    // The data ends after the table and the sum of all compressed row lengths.
    return Within(w, pos + rows * unit + data);
}

// Needs record type 1 at 0 and " EMF" at 40. The little-endian total size at 48 gives the end.
End Emf(SourceWindow& w) {
    auto type = w.Le32(0);
    auto bytes = w.Le32(48);
    if (!type || *type != 1 || !w.Equals(40, " EMF") || !bytes)
        return std::nullopt;
    return Within(w, *bytes, 88);
}

// After the fixed four-byte signature, the 16-bit value at 24 must be 9. The 32-bit count at 28 is
// in 2-byte words counted from offset 22, so 100 words give 22 + 200 = 222.
End Wmf(SourceWindow& w) {
    if (!w.Equals(0, "\xD7\xCD\xC6\x9A"))
        return std::nullopt;
    auto headerWords = w.Le16(24);
    auto sizeWords = w.Le32(28);
    if (!headerWords || *headerWords != 9 || !sizeWords)
        return std::nullopt;
    return Within(w, 22 + 2ull * *sizeWords, 40);
}

// The big-endian size at 4 is taken as the end offset, counting from the start of the file.
End Icns(SourceWindow& w) {
    auto size = w.Be32(4);
    if (!w.Equals(0, "icns") || !size)
        return std::nullopt;
    return Within(w, *size, 8);
}

} // namespace qnfat::fileend
