// End rules of audio and video formats.
#include <algorithm>
#include <cstring>

#include "tracer/FileEnd.h"

namespace qnfat::fileend {

// The size at 4 counts the bytes after the 8-byte header, so size 36 ends at 44. At least 4 bytes
// are needed for the form type.
End Riff(SourceWindow& w) {
    auto size = w.Le32(4);
    if (!w.Equals(0, "RIFF") || !size || *size < 4)
        return std::nullopt;
    std::uint64_t end = 8ull + *size;
    if (end > w.Limit())
        return std::nullopt;
    // AVI files past 1 GiB go on in "RIFF....AVIX" chunks.
    if (w.Equals(8, "AVI ")) {
        // Each following chunk extends the end by its 8-byte header plus its size. One running
        // past Limit rejects the whole file.
        while (w.Equals(end, "RIFF") && w.Equals(end + 8, "AVIX")) {
            auto more = w.Le32(end + 4);
            if (!more || end + 8 + *more > w.Limit())
                return std::nullopt;
            end += 8ull + *more;
        }
    }
    // The offset is returned as is, not through Within.
    return end;
}

namespace {
// Length of the MPEG audio frame whose header is h, or 0 when it is no header.
std::uint32_t MpegFrameLength(const std::uint8_t* h, std::uint32_t& key) {
    // A header starts with eleven set bits.
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0)
        return 0;
    const std::uint32_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const std::uint32_t bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3,
                        padding = (h[2] >> 1) & 1;
    // Rejects reserved version and layer values, bitrate indexes 0 and 15, and sample rate index
    // 3. Index 0 is rejected because its frame length cannot be computed from the header.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    // Rows are indexed by the version bits; row 1 is never reached because version 1 is rejected
    // above.
    static const std::uint16_t rates[4][3] = {
        {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const std::uint16_t kbps[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // V1 L1
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // V1 L2
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // V1 L3
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},    // V2 L1
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},         // V2 L2, L3
    };
    const bool v1 = version == 3;
    const std::uint32_t layerNumber = 4 - layer; // 1, 2 or 3
    // Version bits 3 pick a row per layer. Other versions share one row for layer 1 and one for
    // layers 2 and 3.
    const std::uint32_t table = v1 ? layerNumber - 1 : (layerNumber == 1 ? 3 : 4);
    const std::uint32_t bitrate = kbps[table][bitrateIndex] * 1000u;
    const std::uint32_t rate = rates[version][rateIndex];
    // The masks keep the version, layer and sample rate bits and drop the protection, bitrate and
    // padding bits, so frames of differing bitrate still match.
    key = (h[1] & 0xFE) << 8 | (h[2] & 0x0C); // what every frame of one stream shares
    // Layer 1 counts 4-byte slots. 32 kbps at 32000 Hz gives (12 + 0) * 4 = 48 bytes.
    if (layerNumber == 1)
        return (12 * bitrate / rate + padding) * 4;
    const std::uint32_t perFrame = (layerNumber == 3 && !v1) ? 72 : 144;
    // 128 kbps at 44100 Hz in version 1 layer 3 gives 144 * 128000 / 44100 = 417, plus padding.
    return perFrame * bitrate / rate + padding;
}
} // namespace

// Skips an optional leading tag, then counts back-to-back frames of one stream. At least two
// frames are required, and the end includes a trailing 128-byte "TAG" block when it fits.
End Mp3(SourceWindow& w) {
    std::uint64_t pos = 0;
    if (w.Equals(0, "ID3")) {
        const std::uint8_t* h = w.Peek(0, 10);
        if (!h || h[3] < 2 || h[3] > 4)
            return std::nullopt;
        // The size is four 7-bit bytes, so 00 00 02 01 gives 2 * 128 + 1 = 257. A byte with its
        // top bit set rejects.
        std::uint32_t size = 0;
        for (int i = 6; i < 10; ++i) {
            if (h[i] & 0x80)
                return std::nullopt;
            size = size << 7 | h[i];
        }
        // Flag 0x10 in byte 5 adds 10 more bytes after the tag.
        pos = 10ull + size + ((h[5] & 0x10) ? 10 : 0);
        // Some writers leave zeros between the tag and the first frame.
        for (int skipped = 0; skipped < 4096 && w.U8(pos) == 0; ++skipped)
            ++pos;
    }
    std::uint32_t streamKey = 0;
    int frames = 0;
    for (;;) {
        const std::uint8_t* h = w.Peek(pos, 4);
        if (!h)
            break;
        std::uint32_t key = 0;
        std::uint32_t len = MpegFrameLength(h, key);
        // The walk stops at the first bytes that are no header, or that belong to a frame with a
        // different key. The end is then just past the last whole frame.
        if (len < 4 || (frames > 0 && key != streamKey))
            break;
        // A frame that runs past Limit means the stream is cut off, which gives no end at all.
        if (pos + len > w.Limit())
            return std::nullopt;
        streamKey = key;
        pos += len;
        ++frames;
    }
    if (frames < 2)
        return std::nullopt;
    if (w.Equals(pos, "TAG") && pos + 128 <= w.Limit())
        pos += 128; // ID3 version 1
    return pos;
}

// Walks consecutive "OggS" pages, each a 27-byte header, a table of h[26] sizes and a body of
// their sum. It stops at the first non-page and needs at least one page.
End Ogg(SourceWindow& w) {
    std::uint64_t pos = 0;
    int pages = 0;
    for (;;) {
        const std::uint8_t* h = w.Peek(pos, 27);
        if (!h || std::memcmp(h, "OggS", 4) != 0 || h[4] != 0)
            break;
        const std::uint8_t segments = h[26];
        const std::uint8_t* table = w.Peek(pos + 27, segments);
        if (!table)
            return std::nullopt;
        std::uint64_t body = 0;
        // Segment sizes 255, 255 and 10 give a 520-byte body.
        for (int i = 0; i < segments; ++i)
            body += table[i];
        std::uint64_t next = pos + 27 + segments + body;
        if (next > w.Limit())
            return std::nullopt;
        pos = next;
        ++pages;
    }
    return pages ? Within(w, pos) : std::nullopt;
}

namespace {
// Only listed types count, so a walk stops at data that merely parses as a size.
bool TopLevelBox(const std::uint8_t* t) {
    static const char* const known[] = {
        "ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta", "moof", "mfra", "pdin",
        "styp", "sidx", "ssix", "prft", "emsg", "pnot", "PICT", "junk", "jP  ", "jp2h", "jp2c",
        "jp2i", "xml ", "ipr ", "asoc", "rreq", "jpch", "jplh", "cgrp", "ftbl", "dbtl"};
    for (const char* k : known)
        if (std::memcmp(t, k, 4) == 0)
            return true;
    return false;
}
} // namespace

// Walks boxes by their big-endian size and ends after the last whole box before an unlisted type
// or an undersized box. At least one box is needed.
End IsoBmff(SourceWindow& w) {
    std::uint64_t pos = 0;
    int boxes = 0;
    while (pos < w.Limit()) {
        const std::uint8_t* h = w.Peek(pos, 8);
        if (!h || !TopLevelBox(h + 4))
            break;
        std::uint64_t size =
            std::uint32_t(h[0]) << 24 | std::uint32_t(h[1]) << 16 | std::uint32_t(h[2]) << 8 | h[3];
        // Size 1 means a 64-bit size follows the type. That header is 16 bytes, so anything
        // smaller is invalid.
        if (size == 1) {
            auto large = w.Be64(pos + 8);
            if (!large)
                return std::nullopt;
            size = *large;
            if (size < 16)
                break;
        } else if (size == 0) {
            return std::nullopt; // runs to the end of the file, wherever that was
        } else if (size < 8) {
            break;
        }
        // Written as Limit - pos so the comparison cannot overflow; the loop condition keeps pos
        // below Limit.
        if (size > w.Limit() - pos)
            return std::nullopt;
        pos += size;
        ++boxes;
    }
    return boxes ? Within(w, pos) : std::nullopt;
}

namespace {
// EBML variable-size integer: its length in bytes, value, and whether all its
// value bits are set ("unknown size").
bool EbmlSize(SourceWindow& w, std::uint64_t pos, int& length, std::uint64_t& value,
              bool& unknown) {
    // The length is the count of leading zero bits plus one. A zero first byte would need more
    // than eight bytes, so it is rejected.
    auto first = w.U8(pos);
    if (!first || *first == 0)
        return false;
    length = 1;
    while (!(*first & (0x80 >> (length - 1))))
        ++length;
    // The length marker bit is masked off. 0x81 gives length 1 and value 1; 0x40 0x02 gives length
    // 2 and value 2.
    std::uint64_t v = *first & ((0xFFu >> length));
    bool ones = v == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
        auto b = w.U8(pos + static_cast<std::uint64_t>(i));
        if (!b)
            return false;
        v = v << 8 | *b;
        ones = ones && *b == 0xFF;
    }
    value = v;
    unknown = ones;
    return true;
}
} // namespace

// Skips the first element by its size, then requires the second four-byte ID at that offset. The
// end is that element's ID, size field and declared size; unknown sizes reject.
End Ebml(SourceWindow& w) {
    if (!w.Equals(0, "\x1A\x45\xDF\xA3"))
        return std::nullopt;
    int len = 0;
    std::uint64_t size = 0;
    bool unknown = false;
    // Sizes beyond Limit are rejected before they are added to pos.
    if (!EbmlSize(w, 4, len, size, unknown) || unknown || size > w.Limit())
        return std::nullopt;
    std::uint64_t pos = 4 + static_cast<std::uint64_t>(len) + size;
    if (!w.Equals(pos, "\x18\x53\x80\x67"))
        return std::nullopt;
    if (!EbmlSize(w, pos + 4, len, size, unknown) || unknown || size > w.Limit())
        return std::nullopt;
    return Within(w, pos + 4 + static_cast<std::uint64_t>(len) + size);
}

// The header length at 5 is bounded, and a zero back pointer must follow it. Each tag is then 11
// header bytes plus data, followed by a back pointer equal to 11 + data.
End Flv(SourceWindow& w) {
    auto header = w.Be32(5);
    if (!w.Equals(0, "FLV\x01") || !header || *header < 9 || *header > 1024)
        return std::nullopt;
    std::uint64_t pos = *header; // at a PreviousTagSize field
    if (w.Be32(pos) != 0u)
        return std::nullopt;
    for (;;) {
        const std::uint8_t* t = w.Peek(pos + 4, 11);
        if (!t)
            break;
        std::uint8_t type = t[0] & 0x1F;
        std::uint32_t data = std::uint32_t(t[1]) << 16 | std::uint32_t(t[2]) << 8 | t[3];
        // Only tag types 8, 9 and 18 continue the walk.
        if (type != 8 && type != 9 && type != 18)
            break;
        auto back = w.Be32(pos + 4 + 11 + data);
        // A back pointer that does not match this tag's size marks the end of the valid tags.
        if (!back || *back != 11 + data)
            break;
        pos += 4 + 11 + data;
    }
    // pos is on the last verified back pointer, and + 4 includes it in the end.
    return Within(w, pos + 4);
}

// The size counts the bytes after the 8-byte header. With the 4-byte prefix, the size moves to 8
// and the end to 12 + size.
End Iff(SourceWindow& w) {
    if (w.Equals(0, "FORM")) {
        auto size = w.Be32(4);
        return size ? Within(w, 8ull + *size, 12) : std::nullopt;
    }
    if (w.Equals(0, "AT&TFORM")) {
        auto size = w.Be32(8);
        return size ? Within(w, 12ull + *size, 16) : std::nullopt;
    }
    return std::nullopt;
}

// Walks exactly as many track chunks as the count at 10 says, each 8 bytes plus its length, and
// returns the offset after the last one.
End Midi(SourceWindow& w) {
    auto headerLength = w.Be32(4);
    auto tracks = w.Be16(10);
    if (!w.Equals(0, "MThd") || !headerLength || *headerLength < 6 || !tracks)
        return std::nullopt;
    std::uint64_t pos = 8ull + *headerLength;
    for (std::uint32_t t = 0; t < *tracks; ++t) {
        auto len = w.Be32(pos + 4);
        if (!w.Equals(pos, "MTrk") || !len)
            return std::nullopt;
        pos += 8ull + *len;
        if (pos > w.Limit())
            return std::nullopt;
    }
    return pos;
}

// The end is the data offset at 4, which must be at least 24, plus the data size at 8. A size of
// 0xFFFFFFFF is rejected.
End Au(SourceWindow& w) {
    auto offset = w.Be32(4), size = w.Be32(8);
    if (!w.Equals(0, ".snd") || !offset || !size || *size == 0xFFFFFFFFu || *offset < 24)
        return std::nullopt;
    return Within(w, std::uint64_t(*offset) + *size);
}

// Each object is a 16-byte ID followed by a 64-bit little-endian size. The walk continues while
// the next object matches one of the three listed IDs and needs the first of them to have
// appeared.
End Asf(SourceWindow& w) {
    static const std::uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const std::uint8_t following[][16] = {
        {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE,
         0x6C}, // data
        {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49,
         0xCB}, // simple index
        {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49,
         0xBE}, // index
    };
    if (!w.Equals(0, header))
        return std::nullopt;
    std::uint64_t pos = 0;
    bool data = false;
    for (;;) {
        auto size = w.Le64(pos + 16);
        // A size must cover the 24-byte ID and size field and fit before Limit.
        if (!size || *size < 24 || *size > w.Limit() - pos)
            return std::nullopt;
        pos += *size;
        bool known = false;
        for (std::size_t i = 0; i < std::size(following); ++i)
            if (w.Equals(pos, following[i])) {
                known = true;
                data = data || i == 0;
            }
        if (!known)
            break;
    }
    return data ? Within(w, pos) : std::nullopt;
}

// Walks 00 00 01 start codes until code 0xB9, returning the offset after its four bytes.
End Mpeg(SourceWindow& w) {
    std::uint64_t pos = 0;
    while (pos < w.Limit()) {
        const std::uint8_t* h = w.Peek(pos, 4);
        if (!h || h[0] != 0 || h[1] != 0 || h[2] != 1)
            return std::nullopt;
        const std::uint8_t code = h[3];
        if (code == 0xB9)
            return Within(w, pos + 4);
        h = w.Peek(pos, 14);
        if (!h)
            return std::nullopt;
        if (code == 0xBA) {
            // Top bits 01 give a 14-byte head plus the low 3 bits of byte 13; top nibble 0010
            // gives a 12-byte head.
            if ((h[4] & 0xC0) == 0x40)
                pos += 14 + (h[13] & 7);
            else if ((h[4] & 0xF0) == 0x20)
                pos += 12;
            else
                return std::nullopt;
        } else if (code >= 0xBB) {
            // Codes from 0xBB carry a 16-bit length after the code, so length 2000 advances by
            // 2006.
            pos += 6 + (std::uint32_t(h[4]) << 8 | h[5]);
        } else {
            // Codes below 0xB9 end the walk with no result.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace qnfat::fileend
