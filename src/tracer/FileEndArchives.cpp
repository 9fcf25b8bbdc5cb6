// End rules of archive and compound formats.
#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "tracer/FileEnd.h"

namespace qnfat::fileend {

namespace {
// Views the first n bytes of a literal as a byte span for Find; n is passed so the literal's
// terminating zero is not part of the pattern.
std::span<const std::uint8_t> Sig(const char* s, std::size_t n) {
    return {reinterpret_cast<const std::uint8_t*>(s), n};
}
} // namespace

End Zip(SourceWindow& w) {
    // Only a local file header at offset 0 starts a zip here; anything else has no end.
    if (!w.Equals(0, "PK\x03\x04"))
        return std::nullopt;
    // The end record whose central directory ends right before it, counted
    // from this file's start: an end record of a zip stored inside this one
    // counts from its own start and fails the test.
    for (std::uint64_t from = 0;;) {
        auto at = w.Find(from, Sig("PK\x05\x06", 4));
        if (!at)
            return std::nullopt;
        // The next search resumes one byte past this candidate, so a record that fails the tests
        // below does not stop the scan.
        from = *at + 1;
        // End record fields: central directory size at +12, its offset at +16 and comment length
        // at +20; the fixed record is 22 bytes.
        auto cdSize = w.Le32(*at + 12), cdOffset = w.Le32(*at + 16);
        auto comment = w.Le16(*at + 20);
        if (!cdSize || !cdOffset || !comment)
            continue;
        std::uint64_t size = *cdSize, offset = *cdOffset, dirEnd = *at;
        // A field of all ones sends the search to the Zip64 end record. It is reached through the
        // 20-byte locator just before this record, whose +8 holds its offset; that record gives
        // the directory size at +40 and the offset at +48.
        if (*cdSize == 0xFFFFFFFFu || *cdOffset == 0xFFFFFFFFu) {
            if (*at < 20 || !w.Equals(*at - 20, "PK\x06\x07"))
                continue;
            auto z = w.Le64(*at - 20 + 8);
            if (!z || !w.Equals(*z, "PK\x06\x06"))
                continue;
            auto s64 = w.Le64(*z + 40), o64 = w.Le64(*z + 48);
            if (!s64 || !o64)
                continue;
            size = *s64;
            offset = *o64;
            // With Zip64 the central directory ends where the Zip64 record starts, not at the
            // classic record.
            dirEnd = *z;
        } else if (*at >= 20 && w.Equals(*at - 20, "PK\x06\x07")) {
            auto z = w.Le64(*at - 20 + 8);
            if (z && w.Equals(*z, "PK\x06\x06"))
                dirEnd = *z;
        }
        // The directory must end exactly at dirEnd. For example, offset 1000 and size 200 need
        // dirEnd 1200. A nested zip's record, counted from its own start, fails here.
        if (offset > dirEnd || dirEnd - offset != size)
            continue;
        // An empty archive has no central header to check; otherwise the directory must begin with
        // a central header signature.
        if (size != 0 && !w.Equals(offset, "PK\x01\x02"))
            continue;
        // The file ends after the 22-byte record and its comment; a record at 5000 with a 10-byte
        // comment ends at 5032.
        std::uint64_t end = *at + 22 + *comment;
        // A record that passes but whose comment runs past the limit ends the search with nothing;
        // later records are not tried.
        if (end > w.Limit())
            return std::nullopt;
        return end;
    }
}

namespace {
// One deflate-based stream through zlib; returns the bytes it took (header
// and trailer included), or nothing when it does not end inside the window.
End InflateLength(SourceWindow& w, std::uint64_t start, int windowBits,
                  const KeepGoing& keepGoing) {
    // Zero-initialised so zlib's allocator fields are null and its defaults are used.
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK)
        return std::nullopt;
    // The output is discarded; this buffer only gives inflate room to make progress.
    std::vector<std::uint8_t> out(64 << 10);
    std::uint64_t pos = start;
    End result;
    int rc = Z_OK;
    // Feeds the window in chunks of at most MaxPeek bytes and asks keepGoing before each one.
    // Stopping early leaves rc short of Z_STREAM_END, so the result is nothing.
    while (rc != Z_STREAM_END && pos < w.Limit() && keepGoing()) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(SourceWindow::MaxPeek, w.Limit() - pos));
        const std::uint8_t* p = w.Peek(pos, n);
        if (!p)
            break;
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(n);
        // Input consumed before this chunk, so what this chunk gave can be counted even when
        // inflate stops partway through it.
        const uLong before = z.total_in;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, Z_NO_FLUSH);
        } while (rc == Z_OK && z.avail_in > 0);
        // Data and other errors end the attempt; Z_BUF_ERROR only means no progress was possible
        // and is judged below.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            break;
        // Advances only by what inflate took, so bytes past the stream's end are not counted.
        pos += z.total_in - before;
        // No progress while input is still waiting means inflate is stuck.
        if (rc == Z_BUF_ERROR && z.avail_in > 0)
            break;
    }
    // Only a finished stream gives a length: start plus everything inflate consumed, header and
    // trailer included.
    if (rc == Z_STREAM_END)
        result = start + z.total_in;
    inflateEnd(&z);
    return result;
}
} // namespace

End Gzip(SourceWindow& w, const KeepGoing& keepGoing) {
    if (!w.Equals(0, "\x1F\x8B\x08"))
        return std::nullopt;
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer around the deflate data.
    End end = InflateLength(w, 0, 16 + MAX_WBITS, keepGoing);
    // Members may follow one another (bgzip, pigz --independent, cat a.gz b.gz).
    while (end && w.Equals(*end, "\x1F\x8B\x08")) {
        End next = InflateLength(w, *end, 16 + MAX_WBITS, keepGoing);
        // A following member that does not finish inside the window is dropped, and the end of the
        // last complete member stands.
        if (!next)
            break;
        end = next;
    }
    return end;
}

End Swf(SourceWindow& w, const KeepGoing& keepGoing) {
    if (w.Equals(0, "FWS")) {
        // An uncompressed SWF stores its whole length at offset 4; at least 9 bytes are required.
        auto len = w.Le32(4);
        return len ? Within(w, *len, 9) : std::nullopt;
    }
    if (w.Equals(0, "CWS"))
        return InflateLength(w, 8, MAX_WBITS, keepGoing);
    if (w.Equals(0, "ZWS")) {
        // The LZMA variant stores the packed size at offset 8, and the data starts 17 bytes in.
        // The file therefore ends at 17 plus that size.
        auto packed = w.Le32(8);
        return packed ? Within(w, 17ull + *packed) : std::nullopt;
    }
    return std::nullopt;
}

End Cfb(SourceWindow& w) {
    if (!w.Equals(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"))
        return std::nullopt;
    // Sector shift at 0x1E, FAT sector count at 0x2C, first DIFAT sector at 0x44 and DIFAT sector
    // count at 0x48; a shift of 9 or 12 means 512- or 4096-byte sectors.
    auto shift = w.Le16(0x1E);
    auto fatCount = w.Le32(0x2C), difat = w.Le32(0x44), difatCount = w.Le32(0x48);
    if (!shift || !fatCount || !difat || !difatCount || (*shift != 9 && *shift != 12))
        return std::nullopt;
    const std::uint64_t S = 1ull << *shift;
    // Each sector holds S/4 sector numbers, for example 128 for 512-byte sectors.
    const std::uint32_t perSector = static_cast<std::uint32_t>(S / 4);
    // Rejects a count of FAT sectors larger than the number of sectors the window can hold, which
    // also bounds the loops below.
    if (*fatCount == 0 || *fatCount > w.Limit() / S)
        return std::nullopt;
    // The FAT sectors: 109 in the header, the rest along the DIFAT chain.
    std::vector<std::uint32_t> fat;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(109, *fatCount); ++i) {
        auto id = w.Le32(0x4C + 4ull * i);
        if (!id)
            return std::nullopt;
        fat.push_back(*id);
    }
    std::uint32_t next = *difat;
    // Each DIFAT sector lists perSector - 1 FAT sector numbers and links to the next one in its
    // last four bytes. The hop limits end a chain that loops.
    for (std::uint32_t hops = 0; fat.size() < *fatCount; ++hops) {
        if (hops >= *difatCount || hops > *fatCount || next >= 0xFFFFFFFAu)
            return std::nullopt;
        // Sector n starts at (n + 1) * S because the header fills the first sector-sized block;
        // with S = 512, sector 3 is at 2048.
        std::uint64_t at = (std::uint64_t(next) + 1) * S;
        for (std::uint32_t i = 0; i + 1 < perSector && fat.size() < *fatCount; ++i) {
            auto id = w.Le32(at + 4ull * i);
            if (!id)
                return std::nullopt;
            fat.push_back(*id);
        }
        auto link = w.Le32(at + S - 4);
        if (!link)
            return std::nullopt;
        next = *link;
    }
    // The file ends after its highest sector in use.
    std::int64_t highest = -1;
    for (std::size_t f = 0; f < fat.size(); ++f) {
        // A FAT sector number in the reserved range cannot name a real sector, so the file is
        // refused.
        if (fat[f] >= 0xFFFFFFFAu)
            return std::nullopt;
        const std::uint8_t* p =
            w.Peek((std::uint64_t(fat[f]) + 1) * S, static_cast<std::size_t>(S));
        if (!p)
            return std::nullopt;
        // Scans each FAT sector from its last entry backwards. The first entry that is not all
        // ones marks the highest sector this part of the FAT uses, numbered f * perSector + i.
        for (std::uint32_t i = perSector; i-- > 0;) {
            std::uint32_t v = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 |
                              std::uint32_t(p[4 * i + 2]) << 16 | std::uint32_t(p[4 * i + 3]) << 24;
            if (v != 0xFFFFFFFFu) {
                highest =
                    std::max<std::int64_t>(highest, static_cast<std::int64_t>(f * perSector + i));
                break;
            }
        }
    }
    if (highest < 0)
        return std::nullopt;
    // Sector highest ends at (highest + 2) * S once the header block is counted; highest 10 with S
    // 512 ends at 6144.
    return Within(w, (static_cast<std::uint64_t>(highest) + 2) * S);
}

End SevenZip(SourceWindow& w) {
    if (!w.Equals(0, "7z\xBC\xAF\x27\x1C"))
        return std::nullopt;
    // Next-header offset at 12 and size at 20, both counted from the end of the 32-byte start
    // header.
    auto offset = w.Le64(12), size = w.Le64(20);
    // Bounding each value by the limit first keeps the sum below from overflowing.
    if (!offset || !size || *offset > w.Limit() || *size > w.Limit())
        return std::nullopt;
    // Offset 1000 and size 50 end at 32 + 1000 + 50 = 1082; at least 33 bytes are required.
    return Within(w, 32 + *offset + *size, 33);
}

namespace {
bool AllZero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Reads a tar number field. A set top bit means base-256 with the rest big-endian. Otherwise the
// field is leading spaces, octal digits, then NUL or a space, and an empty field reads as zero.
std::optional<std::uint64_t> Octal(const std::uint8_t* p, std::size_t n) {
    if (p[0] & 0x80) { // GNU base-256
        std::uint64_t v = p[0] & 0x7F;
        for (std::size_t i = 1; i < n; ++i) {
            // Refusing a value at or above 2^55 keeps the result below 2^63 after the shift.
            if (v >> 55)
                return std::nullopt;
            v = v << 8 | p[i];
        }
        return v;
    }
    std::uint64_t v = 0;
    std::size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    bool any = false;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i) {
        v = v * 8 + (p[i] - '0');
        any = true;
    }
    // Any other byte after the digits makes the field invalid.
    if (i < n && p[i] != 0 && p[i] != ' ')
        return std::nullopt;
    return any ? std::optional<std::uint64_t>(v) : std::optional<std::uint64_t>(0);
}
} // namespace

End Tar(SourceWindow& w) {
    std::uint64_t pos = 0;
    for (;;) {
        const std::uint8_t* h = w.Peek(pos, 512);
        if (!h)
            return std::nullopt;
        // An all-zero block marks the end only when a second one follows. A zero block at offset 0
        // is no archive.
        if (AllZero(h, 512)) {
            if (pos == 0)
                return std::nullopt;
            const std::uint8_t* h2 = w.Peek(pos + 512, 512);
            if (!h2 || !AllZero(h2, 512))
                return std::nullopt;
            std::uint64_t end = pos + 1024;
            // Writers pad the archive to a whole 10 KiB record with zeros.
            std::uint64_t record = (end + 10239) / 10240 * 10240;
            // The padding counts only when the whole record fits the window and reads as zeros;
            // otherwise the end stays after the two zero blocks.
            if (record <= w.Limit()) {
                bool zeros = true;
                for (std::uint64_t p = end; p < record && zeros; p += 512) {
                    const std::uint8_t* z = w.Peek(p, 512);
                    zeros = z && AllZero(z, 512);
                }
                if (zeros)
                    end = record;
            }
            return end;
        }
        // The checksum at 148 is the byte sum of the header, with its own eight bytes counted as
        // spaces.
        auto stored = Octal(h + 148, 8);
        std::uint64_t sum = 0;
        for (int i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : h[i];
        // The ustar magic at 257 is required as well, so a header without it ends the walk with
        // nothing.
        if (!stored || *stored != sum || std::memcmp(h + 257, "ustar", 5) != 0)
            return std::nullopt;
        // Size at 124; data is padded to whole 512-byte blocks, so size 1000 advances 512 + 1024.
        auto size = Octal(h + 124, 12);
        if (!size || *size > w.Limit())
            return std::nullopt;
        pos += 512 + (*size + 511) / 512 * 512;
    }
}

End Cab(SourceWindow& w) {
    // The cabinet's total size sits at offset 8; at least 36 bytes are required.
    auto size = w.Le32(8);
    if (!w.Equals(0, "MSCF") || !size)
        return std::nullopt;
    return Within(w, *size, 36);
}

End Xz(SourceWindow& w) {
    if (!w.Equals(0, "\xFD"
                     "7zXZ\0"))
        return std::nullopt;
    // The stream flags at 6 and 7 must be repeated in the footer.
    const std::uint8_t* flags = w.Peek(6, 2);
    if (!flags)
        return std::nullopt;
    const std::uint8_t f0 = flags[0], f1 = flags[1];
    // Looks for the footer's YZ magic, which sits at offset 10 of the 12-byte footer; the footer
    // must start on a 4-byte boundary.
    for (std::uint64_t from = 12;;) {
        auto yz = w.Find(from, Sig("YZ", 2));
        if (!yz)
            return std::nullopt;
        from = *yz + 1;
        if (*yz < 10 || (*yz - 10) % 4 != 0)
            continue;
        std::uint64_t footer = *yz - 10;
        const std::uint8_t* p = w.Peek(footer, 12);
        if (!p || p[8] != f0 || p[9] != f1)
            continue;
        std::uint32_t stored = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                               std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
        // The footer's CRC32 covers its backward size and flags, 6 bytes. A match ends the file
        // after the footer of the first stream that checks.
        if (crc32(0, p + 4, 6) == stored)
            return footer + 12;
    }
}

End Zstd(SourceWindow& w) {
    std::uint64_t pos = 0;
    End end;
    // Walks frames back to back. end keeps the end of the last complete frame and is returned as
    // soon as a later frame fails.
    while (w.Equals(pos, "\x28\xB5\x2F\xFD")) {
        auto fhd = w.U8(pos + 4);
        if (!fhd || (*fhd & 0x08))
            return end; // reserved bit
        // Single-segment frames have no window byte, and their content size field is at least one
        // byte.
        const bool single = *fhd & 0x20;
        const std::uint32_t dictSizes[] = {0, 1, 2, 4};
        const std::uint32_t fcsSizes[] = {single ? 1u : 0u, 2, 4, 8};
        // For example, descriptor 0x20 gives 5 + 0 + 0 + 1, so the first block header is at pos +
        // 6.
        std::uint64_t p = pos + 5 + (single ? 0 : 1) + dictSizes[*fhd & 3] + fcsSizes[*fhd >> 6];
        for (;;) {
            const std::uint8_t* b = w.Peek(p, 3);
            if (!b)
                return end;
            std::uint32_t header =
                std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16;
            // A block header is 3 little-endian bytes: bit 0 marks the last block, bits 1 and 2
            // give the type, and the rest give the size.
            std::uint32_t type = (header >> 1) & 3, size = header >> 3;
            if (type == 3)
                return end;
            // Type 1 (RLE) carries one byte whatever its size; other types carry size bytes; type
            // 3 was refused above.
            p += 3 + (type == 1 ? 1 : size);
            if (p > w.Limit())
                return end;
            if (header & 1)
                break;
        }
        // Bit 2 of the descriptor adds a 4-byte checksum after the last block.
        if (*fhd & 0x04)
            p += 4;
        if (p > w.Limit())
            return end;
        end = p;
        pos = p;
    }
    return end;
}

namespace {
// RAR 5 variable-length integer.
bool Vint(SourceWindow& w, std::uint64_t& pos, std::uint64_t& value) {
    // Reads seven bits per byte, low bits first, while the top bit is set; a value longer than ten
    // bytes is refused.
    value = 0;
    for (int i = 0; i < 10; ++i) {
        auto b = w.U8(pos++);
        if (!b)
            return false;
        value |= std::uint64_t(*b & 0x7F) << (7 * i);
        if (!(*b & 0x80))
            return true;
    }
    return false;
}
} // namespace

End Rar(SourceWindow& w) {
    // Each RAR 5 header has a 4-byte CRC, then header size, type and flags, then optional
    // extra-area and data sizes, all as variable-length integers.
    if (w.Equals(0, "Rar!\x1A\x07\x01\x00")) {
        std::uint64_t pos = 8;
        for (;;) {
            std::uint64_t p = pos + 4, headerSize = 0, type = 0, flags = 0, extra = 0, data = 0;
            if (!Vint(w, p, headerSize) || headerSize == 0 || headerSize > (2u << 20))
                return std::nullopt;
            // The header size counts from here, just past its own field.
            std::uint64_t body = p;
            if (!Vint(w, p, type) || !Vint(w, p, flags))
                return std::nullopt;
            if ((flags & 1) && !Vint(w, p, extra))
                return std::nullopt;
            if ((flags & 2) && !Vint(w, p, data))
                return std::nullopt;
            // Only types 1 to 5 are accepted; type 5 is the end-of-archive header, and the file
            // ends after it.
            if (type == 0 || type > 5 || data > w.Limit())
                return std::nullopt;
            std::uint64_t next = body + headerSize + data;
            if (type == 5)
                return Within(w, next);
            if (next > w.Limit())
                return std::nullopt;
            pos = next;
        }
    }
    // RAR 4 blocks carry the type at +2, flags at +3 and header size at +5; types run from 0x72 to
    // 0x7B, and 0x7B ends the archive.
    if (w.Equals(0, "Rar!\x1A\x07\x00")) {
        std::uint64_t pos = 7;
        for (;;) {
            auto type = w.U8(pos + 2);
            auto flags = w.Le16(pos + 3), size = w.Le16(pos + 5);
            if (!type || !flags || !size || *size < 7 || *type < 0x72 || *type > 0x7B)
                return std::nullopt;
            if (*type == 0x7B)
                return Within(w, pos + *size);
            std::uint64_t add = 0;
            // Flag 0x8000, or a file block (0x74), means a 32-bit data size follows at +7; a file
            // block with flag 0x100 adds its high half from +32.
            if ((*flags & 0x8000) || *type == 0x74) {
                auto a = w.Le32(pos + 7);
                if (!a)
                    return std::nullopt;
                add = *a;
                if (*type == 0x74 && (*flags & 0x100)) {
                    auto high = w.Le32(pos + 32);
                    if (!high)
                        return std::nullopt;
                    add |= std::uint64_t(*high) << 32;
                }
            }
            std::uint64_t next = pos + *size + add;
            if (next > w.Limit())
                return std::nullopt;
            pos = next;
        }
    }
    return std::nullopt;
}

End Bzip2(SourceWindow& w) {
    // A stream ends with the 48-bit marker 0x177245385090 at any bit position,
    // a 32-bit checksum and padding to a whole byte; streams may follow.
    constexpr std::uint64_t Magic = 0x177245385090ull;
    std::uint64_t stream = 0;
    End end;
    // Each stream starts with BZh and a block-size digit from 1 to 9.
    while (w.Equals(stream, "BZh") && w.U8(stream + 3) >= '1' && w.U8(stream + 3) <= '9') {
        bool found = false;
        for (std::uint64_t pos = stream + 4; pos + 8 <= w.Limit() && !found;) {
            std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(SourceWindow::MaxPeek, w.Limit() - pos));
            const std::uint8_t* p = w.Peek(pos, n);
            if (!p)
                return end;
            for (std::size_t i = 0; i + 8 <= n; ++i) {
                std::uint64_t v = 0;
                for (int k = 0; k < 8; ++k)
                    v = v << 8 | p[i + k];
                for (int s = 0; s < 8; ++s)
                    if (((v << s) >> 16) == Magic) {
                        // Marker at byte 100 with shift 3: 800 + 3 + 48 + 32 = 883 bits, which
                        // rounds up to byte 111.
                        std::uint64_t bit = (pos + i) * 8 + static_cast<std::uint64_t>(s) + 48 + 32;
                        stream = (bit + 7) / 8;
                        found = true;
                        break;
                    }
                if (found)
                    break;
            }
            if (!found)
                pos += n > 7 ? n - 7 : 1;
        }
        // A stream whose marker is not found ends the walk with the streams before it.
        if (!found || stream > w.Limit())
            return end;
        end = stream;
    }
    return end;
}

End Ar(SourceWindow& w) {
    if (!w.Equals(0, "!<arch>\n"))
        return std::nullopt;
    std::uint64_t pos = 8;
    int members = 0;
    while (pos < w.Limit()) {
        const std::uint8_t* h = w.Peek(pos, 60);
        // Each member header is 60 bytes ending in a backquote and newline; the first block that
        // is not one ends the walk.
        if (!h || h[58] != '`' || h[59] != '\n')
            break;
        std::uint64_t size = 0;
        int digits = 0;
        // Decimal size in bytes 48 to 57, read up to the first non-digit.
        for (int i = 48; i < 58 && h[i] >= '0' && h[i] <= '9'; ++i, ++digits)
            size = size * 10 + (h[i] - '0');
        if (digits == 0)
            break;
        // Member data is padded to an even length; size 13 advances 60 + 13 + 1.
        std::uint64_t next = pos + 60 + size + (size & 1);
        if (next > w.Limit())
            return std::nullopt;
        pos = next;
        ++members;
    }
    // At least one member is needed; the end falls after the last whole member.
    return members ? Within(w, pos) : std::nullopt;
}

} // namespace qnfat::fileend
