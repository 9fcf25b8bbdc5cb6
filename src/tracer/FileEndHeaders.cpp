// Header checks: what a format fixes beyond its magic number. A few bytes of
// noise or of another file's data can carry any short magic number; they
// rarely also carry a version in range, sane dimensions and a first structure
// that parses. Every check reads through the window (nothing past its limit)
// and reads little: the first sector, seldom more.
#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

#include "tracer/FileEnd.h"

namespace qnfat {

namespace {
// An empty optional fails, so a field that could not be read counts as out of range. Both bounds
// are inclusive. The 16- and 8-bit versions below apply the same test.
bool InRange(std::optional<std::uint32_t> v, std::uint32_t lo, std::uint32_t hi) {
    return v && *v >= lo && *v <= hi;
}
bool InRange16(std::optional<std::uint16_t> v, std::uint32_t lo, std::uint32_t hi) {
    return v && *v >= lo && *v <= hi;
}
bool InRange8(std::optional<std::uint8_t> v, std::uint32_t lo, std::uint32_t hi) {
    return v && *v >= lo && *v <= hi;
}
// Printable ASCII only, 0x20 to 0x7E. Tab, newline and carriage return are excluded here;
// Structured and the netpbm parsers admit them separately.
bool IsPrintable(std::uint8_t c) {
    return c >= 0x20 && c < 0x7F;
}
bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}
bool AllPrintable(const std::uint8_t* p, std::size_t n) {
    return std::all_of(p, p + n, IsPrintable);
}

// The first sector (or as much of the file as the window holds).
const std::uint8_t* FirstSector(SourceWindow& w, std::size_t& n) {
    // Takes at most 512 bytes and never more than the window's limit: a limit of 100 gives n =
    // 100, and a limit of 0 gives n = 0 and a null pointer without calling Peek.
    n = static_cast<std::size_t>(std::min<std::uint64_t>(512, w.Limit()));
    return n ? w.Peek(0, n) : nullptr;
}

// A header, unlike noise or compressed data, holds small numbers in wide
// fields (zero bytes), padding (one byte value repeated) or readable text.
bool Structured(SourceWindow& w, std::uint32_t patternEnd) {
    std::size_t n;
    const std::uint8_t* p = FirstSector(w, n);
    // A pattern that fills the whole sector leaves nothing after it to judge, so the header is
    // rejected rather than accepted.
    if (!p || patternEnd >= n)
        return false;
    // The pattern's own bytes (zeros among them) prove nothing.
    p += patternEnd;
    n -= patternEnd;
    // Counters of 16 bits are enough, because n is at most 512.
    std::array<std::uint16_t, 256> counts{};
    std::size_t printable = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ++counts[p[i]];
        printable += IsPrintable(p[i]) || p[i] == '\n' || p[i] == '\r' || p[i] == '\t';
    }
    const std::size_t most = *std::max_element(counts.begin(), counts.end());
    // Any one of three signs will do: at least 8 zero bytes, one byte value seen at least 16
    // times, or at least nine tenths text. With n = 100 after the pattern, 90 text bytes pass on
    // their own, and so do 8 zeros among otherwise random bytes.
    return counts[0] >= 8 || most >= 16 || printable * 10 >= n * 9;
}

// Decimal number after optional whitespace and '#' comment lines (netpbm).
bool NetpbmNumber(const std::uint8_t* p, std::size_t n, std::size_t& i, std::uint64_t& value) {
    // Skips whitespace, then any number of '#' comments, each running to its newline. The loop
    // repeats so that a comment followed by more blank lines or more comments is passed over too.
    for (;;) {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n'))
            ++i;
        if (i < n && p[i] == '#') {
            while (i < n && p[i] != '\n')
                ++i;
            continue;
        }
        break;
    }
    if (i >= n || !IsDigit(p[i]))
        return false;
    value = 0;
    std::size_t digits = 0;
    while (i < n && IsDigit(p[i])) {
        // At most 9 digits are accepted, so the value stays below 10^9 and the multiply cannot
        // overflow. A tenth digit rejects the header.
        if (++digits > 9)
            return false;
        value = value * 10 + (p[i++] - '0');
    }
    // The number must end in whitespace inside the buffer, so digits running into the end of the
    // sector fail.
    return i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n');
}

bool Netpbm(SourceWindow& w) {
    std::size_t n;
    const std::uint8_t* p = FirstSector(w, n);
    // Requiring n >= 8 makes p[1] and the start of the first number readable. p[1] chooses the
    // variant.
    if (!p || n < 8 || p[0] != 'P')
        return false;
    const std::uint8_t kind = p[1];
    std::size_t i = 2;
    std::uint64_t width = 0, height = 0, maxval = 0;
    // PAM is judged only by finding both keywords anywhere in the sector. The string_view takes
    // all n bytes, zeros included.
    if (kind == '7') { // PAM: "WIDTH n", "HEIGHT n" ... "ENDHDR" lines
        const std::string_view text(reinterpret_cast<const char*>(p), n);
        return text.find("HEIGHT ") != std::string_view::npos &&
               text.find("ENDHDR") != std::string_view::npos;
    }
    // For "P6\n# made\n640 480\n255\n", i starts at 2, the newline and comment line are skipped,
    // width = 640, height = 480, and the maxval read below gives 255. Dimensions must lie between
    // 1 and a million.
    if (!NetpbmNumber(p, n, i, width) || !NetpbmNumber(p, n, i, height) || width == 0 ||
        height == 0 || width > 1'000'000 || height > 1'000'000)
        return false;
    // Kind '4' carries no maxval, so valid dimensions are enough.
    if (kind == '4')
        return true;
    // The scale is an optional '-' followed by digits and dots. At least one digit is needed, and
    // it must end in whitespace inside the sector, so "-1.0\n" passes but "-.\n" does not.
    if (kind == 'F' || kind == 'f') { // PFM: a scale, a decimal with a sign giving the byte order
        while (i < n && (p[i] == ' ' || p[i] == '\r' || p[i] == '\n'))
            ++i;
        std::size_t start = i;
        if (i < n && p[i] == '-')
            ++i;
        bool digit = false;
        while (i < n && (IsDigit(p[i]) || p[i] == '.')) {
            digit |= IsDigit(p[i]);
            ++i;
        }
        return digit && i > start && i < n && (p[i] == '\n' || p[i] == '\r' || p[i] == ' ');
    }
    // Every other kind needs a maxval from 1 to 65535 after the dimensions.
    return NetpbmNumber(p, n, i, maxval) && maxval >= 1 && maxval <= 65535;
}

bool Jpeg(SourceWindow& w) {
    // The marker byte after the start bytes is at 3, and its big-endian segment length is at 4.
    // The length counts its own two bytes, so values below 2 cannot occur.
    auto marker = w.U8(3);
    auto length = w.Be16(4);
    if (!marker || !length || *length < 2)
        return false;
    const std::uint8_t m = *marker;
    // APPn, comment, quantisation or Huffman tables, restart interval or a
    // frame header: what an encoder writes first. The next marker follows it.
    const bool first = (m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDB || m == 0xC4 ||
                       m == 0xDD || (m >= 0xC0 && m <= 0xC2);
    if (!first)
        return false;
    // A JFIF header is checked field by field; any other first segment must be
    // followed by the next marker.
    if (m == 0xE0 && w.Equals(6, "JFIF\0")) {
        auto major = w.U8(11), minor = w.U8(12), units = w.U8(13);
        auto x = w.Be16(14), y = w.Be16(16);
        auto thumbWidth = w.U8(18), thumbHeight = w.U8(19);
        // The fixed JFIF fields take 16 bytes, and each thumbnail pixel adds 3. A 0x0 thumbnail
        // needs length 16, and a 2x2 one needs 16 + 12 = 28. Density must be non-zero, and only
        // versions 1.00 to 1.02 pass.
        return InRange8(major, 1, 1) && InRange8(minor, 0, 2) && InRange8(units, 0, 2) &&
               InRange16(x, 1, 65535) && InRange16(y, 1, 65535) && thumbWidth && thumbHeight &&
               *length == 16u + 3u * *thumbWidth * *thumbHeight;
    }
    // The segment's length field starts at 4 and counts itself, so the next marker's 0xFF sits at
    // 4 + length. A length of 16 puts it at 20.
    auto next = w.U8(4ull + *length);
    return next && *next == 0xFF;
}

bool Png(SourceWindow& w) {
    // The first chunk's length is at 8, its type at 12 and its data from 16. Only an IHDR, MHDR or
    // JHDR first chunk is accepted.
    if (w.Equals(12, "IHDR")) {
        auto width = w.Be32(16);
        auto height = w.Be32(20);
        auto depth = w.U8(24);
        auto colour = w.U8(25);
        auto method = w.U8(26);
        auto filter = w.U8(27);
        auto interlace = w.U8(28);
        // IHDR data is always 13 bytes long. Each width, height and one-byte field must be
        // readable before its value is compared.
        if (!InRange(w.Be32(8), 13, 13) || !InRange(width, 1, 0x7FFFFFFF) ||
            !InRange(height, 1, 0x7FFFFFFF) || !depth || !colour || !method || !filter ||
            !interlace)
            return false;
        // Allowed depths and colour types are each checked on their own list. The pair is not
        // checked against each other.
        const bool depthOk =
            *depth == 1 || *depth == 2 || *depth == 4 || *depth == 8 || *depth == 16;
        const bool colourOk =
            *colour == 0 || *colour == 2 || *colour == 3 || *colour == 4 || *colour == 6;
        return depthOk && colourOk && *method == 0 && *filter == 0 && *interlace <= 1;
    }
    // MHDR must declare 28 data bytes. JHDR must declare 16, with both dimensions between 1 and
    // 65535.
    if (w.Equals(12, "MHDR"))
        return InRange(w.Be32(8), 28, 28);
    if (w.Equals(12, "JHDR"))
        return InRange(w.Be32(8), 16, 16) && InRange(w.Be32(16), 1, 65535) &&
               InRange(w.Be32(20), 1, 65535);
    return false;
}

bool Gif(SourceWindow& w) {
    if (!w.Equals(0, "GIF87a") && !w.Equals(0, "GIF89a"))
        return false;
    // The logical screen width and height follow the 6-byte signature, then a flags byte at 10.
    // Offsets 11 and 12 are skipped.
    auto width = w.Le16(6);
    auto height = w.Le16(8);
    auto flags = w.U8(10);
    if (!InRange16(width, 1, 65535) || !InRange16(height, 1, 65535) || !flags)
        return false;
    std::uint64_t pos = 13;
    // When the global colour table flag is set, the table holds 3 * 2^(size+1) bytes. Flags 0xF7
    // give 3 << 8 = 768, so the first block is read at 781.
    if (*flags & 0x80)
        pos += 3u << ((*flags & 7) + 1);
    // This offset can lie past the first sector and is read through the window. The byte must be
    // one of the three that can start the next block.
    auto b = w.U8(pos);
    return b && (*b == 0x21 || *b == 0x2C || *b == 0x3B);
}

bool Bmp(SourceWindow& w) {
    if (!w.Equals(0, "BM"))
        return false;
    // The info header size at 14 must be 40 to 124. Width, height, planes, bit count and
    // compression follow it at fixed offsets.
    auto header = w.Le32(14);
    auto width = w.Le32(18);
    auto height = w.Le32(22);
    auto planes = w.Le16(26);
    auto bits = w.Le16(28);
    auto compression = w.Le32(30);
    if (!header || !width || !height || !planes || !bits || !compression)
        return false;
    // Height is read as signed because BMP allows a negative height for row order. 0xFFFFFF00
    // becomes -256 and passes, but 0 is rejected.
    const auto h = static_cast<std::int32_t>(*height);
    const bool bitsOk =
        *bits == 1 || *bits == 4 || *bits == 8 || *bits == 16 || *bits == 24 || *bits == 32;
    return *header >= 40 && *header <= 124 && *width >= 1 && *width <= 100'000 && h != 0 &&
           h >= -100'000 && h <= 100'000 && *planes == 1 && bitsOk && *compression <= 6;
}

// The first image file directory: in the file, with a sane entry count and
// entries of known field types.
bool Tiff(SourceWindow& w) {
    // When fileend::TiffBigEndian returns nothing, the check fails. Otherwise its answer sets the
    // byte order for the IFD offset, count and every entry read.
    const std::optional<bool> order = fileend::TiffBigEndian(w);
    if (!order)
        return false;
    const bool big = *order;
    auto u16 = [&](std::uint64_t p) { return big ? w.Be16(p) : w.Le16(p); };
    auto ifd = big ? w.Be32(4) : w.Le32(4);
    // The first IFD must start after the 8-byte header and below the window limit.
    if (!ifd || *ifd < 8 || *ifd >= w.Limit())
        return false;
    auto count = u16(*ifd);
    if (!InRange16(count, 1, 1000))
        return false;
    // At most the first 4 entries are checked. Each is 12 bytes and begins 2 bytes after the
    // count, so with an IFD at 8 the first tag is at 10 and its type at 12, and the second tag is
    // at 22 and its type at 24.
    const std::uint32_t look = std::min<std::uint32_t>(*count, 4);
    std::uint16_t previous = 0;
    for (std::uint32_t i = 0; i < look; ++i) {
        auto tag = u16(*ifd + 2 + 12ull * i);
        auto type = u16(*ifd + 4 + 12ull * i);
        // Field types must be 1 to 18, and tags must not decrease. An equal tag passes, since only
        // a smaller one is rejected.
        if (!tag || !InRange16(type, 1, 18) || *tag < previous)
            return false;
        previous = *tag;
    }
    return true;
}

bool BigTiff(SourceWindow& w) {
    // "MM" selects big-endian. Anything else is read little-endian.
    const bool big = w.Equals(0, "MM");
    auto offset = big ? w.Be64(8) : w.Le64(8);
    // The 64-bit first IFD offset at 8 must point past the 16-byte header and inside the window.
    return offset && *offset >= 16 && *offset < w.Limit();
}

bool Ico(SourceWindow& w) {
    // The image count is at 4. The fields below belong to the first directory entry, which starts
    // at 6: its reserved byte at 9, data size at 14 and data offset at 18.
    auto count = w.Le16(4);
    if (!InRange16(count, 1, 256))
        return false;
    auto reserved = w.U8(9);
    auto size = w.Le32(14);
    auto offset = w.Le32(18);
    // The first image's data must begin after the whole directory, which is 6 + 16 bytes per
    // entry: with 2 images, offset 38 or more. Its size must be at least 40, and the offset below
    // 16 MiB.
    return reserved && *reserved == 0 && size && *size >= 40 && offset &&
           *offset >= 6u + 16u * *count && *offset < (1u << 24);
}

bool Riff(SourceWindow& w) {
    auto size = w.Le32(4);
    // The form type at 8 must be four printable bytes, and the chunk size must cover at least that
    // form type.
    const std::uint8_t* form = w.Peek(8, 4);
    return (w.Equals(0, "RIFF") || w.Equals(0, "RIFX")) && size && *size >= 4 && form &&
           std::all_of(form, form + 4, IsPrintable);
}

bool Wave(SourceWindow& w) {
    // The format chunk is taken to be the first chunk, at 12. That puts its size at 16, format tag
    // at 20, channels at 22, rate at 24 and bits per sample at 34.
    auto chunk = w.Le32(16);
    auto format = w.Le16(20);
    auto channels = w.Le16(22);
    auto rate = w.Le32(24);
    auto bits = w.Le16(34);
    // Riff(w) is checked alongside the format fields. A bit depth of 0 is allowed here, unlike the
    // channel count and rate.
    return Riff(w) && InRange(chunk, 14, 128) && format && *format != 0 &&
           InRange16(channels, 1, 64) && InRange(rate, 1000, 1'000'000) && InRange16(bits, 0, 64);
}

bool Psd(SourceWindow& w) {
    auto version = w.Be16(4);
    // All six reserved bytes after the version must be zero.
    const std::uint8_t* reserved = w.Peek(6, 6);
    if (!InRange16(version, 1, 2) || !reserved ||
        std::any_of(reserved, reserved + 6, [](std::uint8_t c) { return c != 0; }))
        return false;
    // Version 2 allows dimensions ten times larger than version 1: 300,000 instead of 30,000.
    const std::uint32_t most = *version == 1 ? 30'000 : 300'000;
    auto depth = w.Be16(22);
    auto mode = w.Be16(24);
    // The channel count is at 12 and the two dimensions at 14 and 18. Depth at 22 must be 1, 8, 16
    // or 32, and mode at 24 must be 0 to 9 except 5 and 6.
    return InRange16(w.Be16(12), 1, 56) && InRange(w.Be32(14), 1, most) &&
           InRange(w.Be32(18), 1, most) && depth &&
           (*depth == 1 || *depth == 8 || *depth == 16 || *depth == 32) && InRange16(mode, 0, 9) &&
           *mode != 5 && *mode != 6;
}

// A box type is four printable bytes, and spaces count as printable.
bool BoxType(const std::uint8_t* t) {
    return std::all_of(t, t + 4, [](std::uint8_t c) { return IsPrintable(c); });
}

// The first box and the one after it: sizes that fit, readable types.
bool IsoBmff(SourceWindow& w) {
    auto size = w.Be32(0);
    const std::uint8_t* type = w.Peek(4, 4);
    if (!size || !type || *size < 8 || *size > 4096 || !BoxType(type))
        return false;
    // The second box header begins right after the first box. A first size of 20 puts the next
    // size at 20 and its type at 24.
    auto next = w.Be32(*size);
    const std::uint8_t* nextType = w.Peek(*size + 4ull, 4);
    // If the second header cannot be read, the file passes only when it ends before a second
    // 8-byte header could fit. With size 24 and a limit of 30, 32 > 30 holds.
    if (!next || !nextType)
        return *size + 8ull > w.Limit(); // a file that is only its first box
    // Sizes 2 to 7 are rejected because a box header alone takes 8 bytes. Sizes 0 and 1 have their
    // own meanings in this box format.
    return (*next == 0 || *next == 1 || *next >= 8) && BoxType(nextType);
}

bool J2k(SourceWindow& w) {
    // Lsiz at 4 must equal 38 + 3 bytes per component, with the component count at 40. Three
    // components give 47. Both image dimensions at 8 and 12 need only be non-zero.
    auto lsiz = w.Be16(4);
    auto components = w.Be16(40);
    return InRange(w.Be32(8), 1, 0xFFFFFFFF) && InRange(w.Be32(12), 1, 0xFFFFFFFF) &&
           InRange16(components, 1, 16384) && lsiz && *lsiz == 38 + 3u * *components;
}

bool Exr(SourceWindow& w) {
    // The version byte at 4 must be 2, and the flag bits under mask 0xE1 must be clear. Only the
    // first 4 bytes of the attribute name are checked for text.
    auto version = w.U8(4);
    auto flags = w.U8(5);
    const std::uint8_t* name = w.Peek(8, 8);
    // Version 2, then the first attribute's name ("channels" in every writer).
    return version && *version == 2 && flags && (*flags & 0xE1) == 0 && name &&
           AllPrintable(name, 4);
}

bool Eps(SourceWindow& w) {
    // The PostScript section's offset at 4 must be 30 to 16 MiB and its length at 8 non-zero. The
    // section must begin with "%!".
    auto offset = w.Le32(4);
    auto length = w.Le32(8);
    return InRange(offset, 30, 1u << 24) && InRange(length, 1, 0xFFFFFFFF) &&
           w.Equals(*offset, "%!");
}

bool Wmf(SourceWindow& w) {
    // Units per inch are read at 14. Type, header size and version are at 22, 24 and 26: the
    // header size must be 9 and the version one of two values.
    auto inch = w.Le16(14);
    auto type = w.Le16(22);
    auto header = w.Le16(24);
    auto version = w.Le16(26);
    return InRange16(inch, 1, 10000) && InRange16(type, 1, 2) && InRange16(header, 9, 9) &&
           version && (*version == 0x100 || *version == 0x300);
}

bool Emf(SourceWindow& w) {
    // The first record must be type 1 with a size of 88 to 4096. The file's byte count at 48 must
    // cover that record, and there must be at least 2 records.
    auto type = w.Le32(0);
    auto size = w.Le32(4);
    auto version = w.Le32(44);
    auto bytes = w.Le32(48);
    auto records = w.Le32(52);
    return InRange(type, 1, 1) && InRange(size, 88, 4096) && version && *version == 0x10000 &&
           bytes && *bytes >= *size && InRange(records, 2, 0xFFFFFFFF);
}

bool Icns(SourceWindow& w) {
    // The total length at 4 is at least 16, so length - 8 cannot wrap. The first element's length
    // at 12 must be at least 8 and fit inside the file after the 8-byte file header.
    auto length = w.Be32(4);
    auto element = w.Be32(12);
    const std::uint8_t* type = w.Peek(8, 4);
    return length && *length >= 16 && type && BoxType(type) && element && *element >= 8 &&
           *element <= *length - 8;
}

bool Sgi(SourceWindow& w) {
    // Dimension count 1 to 3, both sizes non-zero, and 1 to 4 channels, all big-endian.
    auto dimension = w.Be16(4);
    auto x = w.Be16(6);
    auto y = w.Be16(8);
    auto z = w.Be16(10);
    return InRange16(dimension, 1, 3) && InRange16(x, 1, 65535) && InRange16(y, 1, 65535) &&
           InRange16(z, 1, 4);
}

bool Ras(SourceWindow& w) {
    // Dimensions must be 1 to 100,000. Depth must be 1, 8, 24 or 32, type 0 to 5, map type 0 to 2,
    // and map length at most 768.
    auto width = w.Be32(4);
    auto height = w.Be32(8);
    auto depth = w.Be32(12);
    auto type = w.Be32(20);
    auto mapType = w.Be32(24);
    auto mapLength = w.Be32(28);
    return InRange(width, 1, 100'000) && InRange(height, 1, 100'000) && depth &&
           (*depth == 1 || *depth == 8 || *depth == 24 || *depth == 32) && InRange(type, 0, 5) &&
           InRange(mapType, 0, 2) && InRange(mapLength, 0, 768);
}

bool Dicom(SourceWindow& w) {
    // The file meta information group (0002) follows, explicit little-endian.
    auto group = w.Le16(132);
    // The first element's value representation at 136, after its group and element numbers, must
    // be two capital letters.
    const std::uint8_t* vr = w.Peek(136, 2);
    return group && *group == 2 && vr && vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' &&
           vr[1] <= 'Z';
}

bool Dpx(SourceWindow& w) {
    // The version string at 8 is accepted in either case, for 1.0 or 2.0.
    return w.Equals(8, "V1.0") || w.Equals(8, "V2.0") || w.Equals(8, "v1.0") || w.Equals(8, "v2.0");
}

bool Cineon(SourceWindow& w) {
    // The image offset may be 1 KiB to 1 MiB. Both section sizes at 8 and 12 must be exactly 1024.
    auto offset = w.Be32(4);
    auto generic = w.Be32(8);
    auto industry = w.Be32(12);
    return InRange(offset, 1024, 1u << 20) && InRange(generic, 1024, 1024) &&
           InRange(industry, 1024, 1024);
}

bool Qoi(SourceWindow& w) {
    // Width and height may each be up to 2^20. Channels must be 3 or 4, and the colour space byte
    // 0 or 1.
    auto channels = w.U8(12);
    auto colourspace = w.U8(13);
    return InRange(w.Be32(4), 1, 1u << 20) && InRange(w.Be32(8), 1, 1u << 20) &&
           InRange8(channels, 3, 4) && InRange8(colourspace, 0, 1);
}

// A variable-length number of at most three bytes (BPG's ue7), or -1.
long Ue7(SourceWindow& w, std::uint64_t& pos) {
    // Each byte adds its low 7 bits, and a clear top bit ends the number. Bytes 0x85 0x00 give 5
    // << 7 | 0 = 640. A leading 0x80 is rejected, as is a third byte with its top bit set. pos
    // always moves past every byte read.
    long value = 0;
    for (int i = 0; i < 3; ++i) {
        auto b = w.U8(pos++);
        if (!b || (i == 0 && *b == 0x80))
            return -1;
        value = value << 7 | (*b & 0x7F);
        if (!(*b & 0x80))
            return value;
    }
    return -1;
}

bool Bpg(SourceWindow& w) {
    // Pixel format up to 5, bit depth 8 to 14, colour space up to 5, then the
    // width and height.
    auto format = w.U8(4);
    auto space = w.U8(5);
    // Pixel format is the top 3 bits of byte 4 and bit depth minus 8 the low 4, so 6 means 14. The
    // colour space is the high nibble of byte 5.
    if (!format || (*format >> 5) > 5 || (*format & 15) > 6 || !space || (*space >> 4) > 5)
        return false;
    std::uint64_t pos = 6;
    // Both reads share pos, so the height starts where the width ended. If the width fails, the
    // height is still read, but the result fails.
    const long width = Ue7(w, pos);
    const long height = Ue7(w, pos);
    return width > 0 && width <= 65535 && height > 0 && height <= 65535;
}

bool Flif(SourceWindow& w) {
    // Interlacing and animation in the high nibble, the channel count in the low.
    auto type = w.U8(4);
    auto depth = w.U8(5);
    // The depth byte is an ASCII digit '0' to '2'.
    return type && (*type >> 4) >= 3 && (*type >> 4) <= 6 && (*type & 15) >= 1 &&
           (*type & 15) <= 4 && depth && *depth >= '0' && *depth <= '2';
}

bool Vtf(SourceWindow& w) {
    // Version 7.0 to 7.6, a header size of 64 to 128, then width and height at 16 and 18, each 1
    // to 16384.
    return InRange(w.Le32(4), 7, 7) && InRange(w.Le32(8), 0, 6) && InRange(w.Le32(12), 64, 128) &&
           InRange16(w.Le16(16), 1, 16384) && InRange16(w.Le16(18), 1, 16384);
}

bool Astc(SourceWindow& w) {
    // Block sizes in x and y must be 4 to 12, and in z 1 to 6.
    auto x = w.U8(4);
    auto y = w.U8(5);
    auto z = w.U8(6);
    return InRange8(x, 4, 12) && InRange8(y, 4, 12) && InRange8(z, 1, 6);
}

bool Pvr(SourceWindow& w) {
    // Flags at 4 must be 0 or 2. After them come colour space, channel type, three dimensions, a
    // face count of 1 or 6, and 1 to 32 mip levels.
    auto flags = w.Le32(4);
    auto colour = w.Le32(16);
    auto channel = w.Le32(20);
    auto depth = w.Le32(32);
    auto faces = w.Le32(40);
    auto mips = w.Le32(44);
    return flags && (*flags == 0 || *flags == 2) && InRange(colour, 0, 1) &&
           InRange(channel, 0, 12) && InRange(w.Le32(24), 1, 65536) &&
           InRange(w.Le32(28), 1, 65536) && InRange(depth, 1, 65536) && faces &&
           (*faces == 1 || *faces == 6) && InRange(mips, 1, 32);
}

// GIMP brush ("GIMP" at 20) and pattern ("GPAT" at 20): big-endian header.
bool GimpBrush(SourceWindow& w) {
    // The header size at 0 must be 24 to 1024, and the version 1 to 3. Width and height are at 8
    // and 12, and bytes per pixel, 1 to 4, at 16.
    auto header = w.Be32(0);
    auto version = w.Be32(4);
    auto bytes = w.Be32(16);
    return InRange(header, 24, 1024) && InRange(version, 1, 3) && InRange(w.Be32(8), 1, 65536) &&
           InRange(w.Be32(12), 1, 65536) && InRange(bytes, 1, 4);
}

bool Iff(SourceWindow& w) {
    // An optional "AT&T" prefix moves the whole FORM header 4 bytes further on.
    const std::uint64_t base = w.Equals(0, "AT&T") ? 4 : 0;
    auto size = w.Be32(base + 4);
    const std::uint8_t* form = w.Peek(base + 8, 4);
    const std::uint8_t* chunk = w.Peek(base + 12, 4);
    // A size of exactly 4 holds only the form type, so no first chunk is required. Any larger form
    // needs a readable chunk ID.
    return w.Equals(base, "FORM") && size && *size >= 4 && form && BoxType(form) &&
           (*size == 4 || (chunk && BoxType(chunk)));
}

bool Id3(SourceWindow& w) {
    // Major version 2 to 4, with a revision byte other than 0xFF.
    auto major = w.U8(3);
    auto revision = w.U8(4);
    auto flags = w.U8(5);
    const std::uint8_t* size = w.Peek(6, 4);
    if (!InRange8(major, 2, 4) || !revision || *revision == 0xFF || !flags || !size)
        return false;
    // Only the flag bits a version defines may be set: version 3 leaves the top 3 bits, and
    // version 4 the top 4. Each size byte must keep its top bit clear.
    const std::uint8_t unused = *major == 2 ? 0x3F : *major == 3 ? 0x1F : 0x0F;
    return (*flags & unused) == 0 &&
           std::all_of(size, size + 4, [](std::uint8_t c) { return c < 0x80; });
}

bool Flac(SourceWindow& w) {
    // STREAMINFO first, 34 bytes; the smallest block at least 16 samples.
    auto type = w.U8(4);
    // The Be32 at 4 includes the type byte as its high byte. Only its low 24 bits are the block
    // length, which must be 34. The type test masks out the last-block bit.
    auto length = w.Be32(4);
    auto minBlock = w.Be16(8);
    auto maxBlock = w.Be16(10);
    return type && (*type & 0x7F) == 0 && length && (*length & 0xFFFFFF) == 34 &&
           InRange16(minBlock, 16, 65535) && maxBlock && *maxBlock >= *minBlock;
}

bool Ogg(SourceWindow& w) {
    // The segment count at 26 must be non-zero.
    auto version = w.U8(4);
    auto type = w.U8(5);
    auto segments = w.U8(26);
    // The first page of a stream: version 0, "beginning of stream" alone.
    return w.Equals(0, "OggS") && version && *version == 0 && type && *type == 2 &&
           InRange8(segments, 1, 255);
}

bool WavPack(SourceWindow& w) {
    // The block size must be 24 to 16 MiB, and the version 0x402 to 0x410.
    auto size = w.Le32(4);
    auto version = w.Le16(8);
    return InRange(size, 24, 1u << 24) && InRange16(version, 0x402, 0x410);
}

bool Tta(SourceWindow& w) {
    // Format 1 or 2, 1 to 32 channels, 8 to 32 bits, and a sample rate of 1 kHz to 1 MHz.
    auto format = w.Le16(4);
    auto channels = w.Le16(6);
    auto bits = w.Le16(8);
    auto rate = w.Le32(10);
    return InRange16(format, 1, 2) && InRange16(channels, 1, 32) && InRange16(bits, 8, 32) &&
           InRange(rate, 1000, 1'000'000);
}

bool Ape(SourceWindow& w) {
    // The version at 4 alone decides, and it must be 3800 to 4200.
    return InRange16(w.Le16(4), 3800, 4200);
}

bool Mpc7(SourceWindow& w) {
    // Only the low nibble of byte 3 is checked.
    auto version = w.U8(3);
    return version && (*version & 0x0F) == 7;
}

bool Mpc8(SourceWindow& w) {
    // The first packet key after the 4-byte magic must be "SH".
    return w.Equals(4, "SH");
}

bool Au(SourceWindow& w) {
    // The data offset at 4 must be 24 to 1 MiB. Encoding must be 1 to 27, the rate 1 kHz to 1 MHz,
    // and channels 1 to 64.
    auto offset = w.Be32(4);
    auto encoding = w.Be32(12);
    auto rate = w.Be32(16);
    auto channels = w.Be32(20);
    return InRange(offset, 24, 1u << 20) && InRange(encoding, 1, 27) &&
           InRange(rate, 1000, 1'000'000) && InRange(channels, 1, 64);
}

// Flash versions run from 1 to about 50; the length covers at least a header.
bool Swf(SourceWindow& w) {
    auto version = w.U8(3);
    auto length = w.Le32(4);
    // The version and length limits apply to all three variants before the variant is chosen.
    if (!InRange8(version, 1, 60) || !InRange(length, 21, 1u << 30))
        return false;
    if (w.Equals(0, "CWS")) {
        auto cmf = w.U8(8);
        auto flg = w.U8(9);
        // The zlib stream header at 8 must name deflate (method 8), with a window field of at most
        // 7. CMF * 256 + FLG must also be a multiple of 31, for example 0x78 0x9C.
        return cmf && flg && (*cmf & 0x0F) == 8 && (*cmf >> 4) <= 7 &&
               ((*cmf << 8) | *flg) % 31 == 0;
    }
    if (w.Equals(0, "ZWS")) {
        auto packed = w.Le32(8);
        auto properties = w.U8(12);
        // The packed size at 8 must be at least 5. The LZMA properties byte at 12 must be below
        // 225, which is 9 * 5 * 5 combinations.
        return InRange(packed, 5, 1u << 30) && properties && *properties < 225;
    }
    // FWS: the frame rectangle's field width, then a frame count.
    auto bits = w.U8(8);
    // The rectangle's field width is the top 5 bits of byte 8, and it must be non-zero.
    return bits && (*bits >> 3) >= 1;
}

bool Flv(SourceWindow& w) {
    // The reserved flag bits must be clear, and the audio or video bit must be set. The header
    // size at 5 must be 9, and the first previous-tag size 0.
    auto flags = w.U8(4);
    auto header = w.Be32(5);
    auto previous = w.Be32(9);
    return flags && (*flags & 0xFA) == 0 && (*flags & 5) != 0 && header && *header == 9 &&
           previous && *previous == 0;
}

bool Ebml(SourceWindow& w) {
    // The header's size, then its first element: EBMLVersion (42 86) or
    // another header element (42 xx).
    auto size = w.U8(4);
    // A zero byte has no length marker among its 8 bits, so it is rejected before the loop.
    if (!size || *size == 0)
        return false;
    int length = 1;
    // The length is one more than the number of leading zero bits: 0xA3 gives 1 and 0x10 gives 4.
    // The first element then begins at 4 + length.
    while (length <= 8 && !(*size & (0x80 >> (length - 1))))
        ++length;
    if (length > 8)
        return false;
    auto first = w.U8(4ull + length);
    return first && (*first == 0x42 || *first == 0xEC);
}

bool Mpeg(SourceWindow& w) {
    // Byte 4 follows the 4-byte pack start code, and its top bits choose the variant.
    auto b = w.U8(4);
    if (!b)
        return false;
    if ((*b & 0xC0) == 0x40) { // MPEG-2 pack header: marker bits, stuffing
        auto m1 = w.U8(6);
        auto m2 = w.U8(8);
        auto m3 = w.U8(12);
        auto stuffing = w.U8(13);
        // Each of these bytes must carry its fixed marker bits, and the stuffing byte's top 5 bits
        // must all be set.
        return (*b & 0x04) && m1 && (*m1 & 0x04) && m2 && (*m2 & 0x04) && m3 && (*m3 & 0x03) == 3 &&
               stuffing && (*stuffing & 0xF8) == 0xF8;
    }
    if ((*b & 0xF0) == 0x20) { // MPEG-1
        auto m1 = w.U8(6);
        auto m2 = w.U8(8);
        // The byte at 4 and those at 6 and 8 must have their low marker bit set.
        return (*b & 1) && m1 && (*m1 & 1) && m2 && (*m2 & 1);
    }
    return false;
}

bool MpegVideo(SourceWindow& w) {
    const std::uint8_t* p = w.Peek(4, 4);
    if (!p)
        return false;
    // Width and height take 12 bits each, then 4-bit aspect and rate codes. Bytes 14 00 F0 13 give
    // width 0x140 = 320, height 0x0F0 = 240, aspect 1 and rate 3.
    const std::uint32_t width = std::uint32_t(p[0]) << 4 | p[1] >> 4;
    const std::uint32_t height = std::uint32_t(p[1] & 15) << 8 | p[2];
    const std::uint32_t aspect = p[3] >> 4, rate = p[3] & 15;
    return width && height && aspect >= 1 && aspect <= 4 && rate >= 1 && rate <= 8;
}

bool Bink(SourceWindow& w) {
    auto version = w.U8(3);
    auto size = w.Le32(4);
    auto frames = w.Le32(8);
    auto width = w.Le32(20);
    auto height = w.Le32(24);
    // The version letter at 3 is 'a' to 'k'. The size must be non-zero, frames 1 to 10 million,
    // and dimensions at most 7680 by 4320.
    return version && ((*version >= 'a' && *version <= 'k') || *version == 'b') &&
           InRange(size, 1, 0xFFFFFFFF) && InRange(frames, 1, 10'000'000) &&
           InRange(width, 1, 7680) && InRange(height, 1, 4320);
}

bool Ivf(SourceWindow& w) {
    // Version 0, a header length of 32 and a printable codec tag. Width and height at 12 and 14
    // must be 1 to 16384.
    auto version = w.Le16(4);
    auto header = w.Le16(6);
    const std::uint8_t* codec = w.Peek(8, 4);
    return version && *version == 0 && header && *header == 32 && codec && BoxType(codec) &&
           InRange16(w.Le16(12), 1, 16384) && InRange16(w.Le16(14), 1, 16384);
}

bool Zip(SourceWindow& w) {
    // Fields of the first local file header: version needed, flags, method and file name length.
    auto version = w.Le16(4);
    auto flags = w.Le16(6);
    auto method = w.Le16(8);
    auto nameLength = w.Le16(26);
    // Only the low byte of the version counts, and it must be at most 63. The name length must be
    // 1 to 1024.
    if (!version || (*version & 0xFF) > 63 || !flags || !method || !InRange16(nameLength, 1, 1024))
        return false;
    const std::uint16_t m = *method;
    const bool known = m == 0 || m == 1 || m == 6 || m == 8 || m == 9 || m == 12 || m == 14 ||
                       m == 93 || m == 95 || m == 98 || m == 99;
    // The method must be on the known list, and flag bits under mask 0xD000 must be clear.
    return known && (*flags & 0xD000) == 0;
}

bool Pdf(SourceWindow& w) {
    // The three bytes at 5 must read as a version "1.d" or "2.d".
    const std::uint8_t* p = w.Peek(5, 3);
    return p && (p[0] == '1' || p[0] == '2') && p[1] == '.' && IsDigit(p[2]);
}

bool Rtf(SourceWindow& w) {
    // The byte at 5 may be a digit, a backslash, a brace or whitespace.
    auto c = w.U8(5);
    return c && (IsDigit(*c) || *c == '\\' || *c == '{' || *c == ' ' || *c == '\r' || *c == '\n');
}

bool Cfb(SourceWindow& w) {
    // The sector size shift must match the major version: 9 for version 3 and 12 for version 4.
    // The mini sector shift must be 6, and the byte-order field 0xFFFE.
    auto minor = w.Le16(24);
    auto major = w.Le16(26);
    auto order = w.Le16(28);
    auto shift = w.Le16(30);
    auto mini = w.Le16(32);
    return minor && major && (*major == 3 || *major == 4) && order && *order == 0xFFFE && shift &&
           *shift == (*major == 3 ? 9 : 12) && mini && *mini == 6;
}

bool SevenZip(SourceWindow& w) {
    auto major = w.U8(6);
    auto minor = w.U8(7);
    auto crc = w.Le32(8);
    const std::uint8_t* start = w.Peek(12, 20);
    // The CRC at 8 must match zlib's crc32 over the 20 bytes at 12, which noise almost never
    // satisfies. Major version 0, minor at most 10.
    return major && *major == 0 && minor && *minor <= 10 && crc && start &&
           crc32(0, start, 20) == *crc;
}

bool Gzip(SourceWindow& w) {
    auto flags = w.U8(3);
    auto extra = w.U8(8);
    auto os = w.U8(9);
    // The top 3 gzip flag bits must be clear. The extra-flags byte at 8 must be 0, 2 or 4, and the
    // OS byte at 9 at most 13 or 255.
    return flags && (*flags & 0xE0) == 0 && extra && (*extra == 0 || *extra == 2 || *extra == 4) &&
           os && (*os <= 13 || *os == 255);
}

bool Bzip2(SourceWindow& w) {
    // The level after "BZh" is an ASCII digit from '1' to '9'.
    auto level = w.U8(3);
    return w.Equals(0, "BZh") && level && *level >= '1' && *level <= '9';
}

bool Xz(SourceWindow& w) {
    const std::uint8_t* flags = w.Peek(6, 2);
    auto crc = w.Le32(8);
    // The two stream flag bytes at 6 must have their reserved bits clear. The CRC at 8 must match
    // crc32 over those two bytes.
    return flags && crc && flags[0] == 0 && (flags[1] & 0xF0) == 0 && crc32(0, flags, 2) == *crc;
}

bool Lzma(SourceWindow& w) {
    // Properties 5D (lc 3, lp 0, pb 2), a dictionary of 64 KiB or more, then the
    // size (unknown: all ones) or one below 1 TiB.
    auto dictionary = w.Le32(1);
    // The dictionary size at 1 must be at least 64 KiB. The 64-bit size at 5 must be all ones or
    // below 2^40. The properties byte at 0 is not read here.
    auto size = w.Le64(5);
    return dictionary && *dictionary >= (1u << 16) && size &&
           (*size == UINT64_MAX || *size < (1ull << 40));
}

bool Lz4(SourceWindow& w) {
    auto flags = w.U8(4);
    auto block = w.U8(5);
    // In the FLG byte, the top two bits must be 01 and bit 1 clear. In the BD byte, the reserved
    // bits must be clear and the block size code at least 4.
    return flags && (*flags >> 6) == 1 && (*flags & 0x02) == 0 && block && (*block & 0x8F) == 0 &&
           (*block >> 4) >= 4;
}

// The frame header, then the first block's header: a known block type and
// a size within the format's 128 KiB.
bool Zstd(SourceWindow& w) {
    auto descriptor = w.U8(4);
    // Bit 3 of the frame descriptor is reserved and must be clear.
    if (!descriptor || (*descriptor & 0x08) != 0)
        return false;
    const bool single = (*descriptor & 0x20) != 0;
    std::uint64_t pos = 5;
    if (!single) {
        // Without the single-segment bit, a window descriptor byte follows. Its exponent in the
        // top 5 bits must be at most 21.
        auto window = w.U8(pos++);
        if (!window || (*window >> 3) > 21)
            return false;
    }
    // The dictionary ID field takes 0, 1, 2 or 4 bytes, chosen by the descriptor's low two bits.
    static const std::uint8_t dictionaryBytes[] = {0, 1, 2, 4};
    pos += dictionaryBytes[*descriptor & 3];
    const std::uint32_t sizeFlag = *descriptor >> 6;
    // The content size field takes 0, 2, 4 or 8 bytes by the top two bits, except that flag 0 in a
    // single-segment frame takes 1. Descriptor 0x20 gives 5 + 0 + 1, so the block header is at 6.
    pos += sizeFlag == 0 ? (single ? 1 : 0) : sizeFlag == 1 ? 2 : sizeFlag == 2 ? 4 : 8;
    const std::uint8_t* block = w.Peek(pos, 3);
    if (!block)
        return false;
    const std::uint32_t header =
        block[0] | std::uint32_t(block[1]) << 8 | std::uint32_t(block[2]) << 16;
    // The 3-byte block header is little-endian. Bits 1 and 2 give the type, and type 3 is
    // rejected. The size above bit 3 must be at most 128 KiB.
    return ((header >> 1) & 3) != 3 && (header >> 3) <= (128u << 10);
}

bool Lzip(SourceWindow& w) {
    auto version = w.U8(4);
    auto dictionary = w.U8(5);
    // Dictionary: base 2^(low 5 bits) between 4 KiB and 512 MiB.
    return version && *version == 1 && dictionary && (*dictionary & 0x1F) >= 12 &&
           (*dictionary & 0x1F) <= 29;
}

// The flags byte, then LZW codes of 9 bits: the first a literal, each later
// one at most the next free code.
bool Compress(SourceWindow& w) {
    auto flags = w.U8(2);
    const std::uint8_t* p = w.Peek(3, 9);
    // Bits 0x60 must be clear, and the maximum code width in the low 5 bits must be 9 to 16.
    if (!flags || (*flags & 0x60) != 0 || (*flags & 0x1F) < 9 || (*flags & 0x1F) > 16 || !p)
        return false;
    // With the block-mode bit 0x80 set, one extra code is reserved, so the first free code is 257
    // instead of 256.
    const std::uint32_t firstFree = (*flags & 0x80) ? 257 : 256;
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t bit = 9 * k;
        // Codes are packed from the lowest bit up. Code k starts at bit 9k and is read from two
        // bytes: k = 7 starts at bit 63 and uses bytes 7 and 8, the last of the 9 peeked.
        const std::uint32_t code =
            ((p[bit / 8] | std::uint32_t(p[bit / 8 + 1]) << 8) >> (bit % 8)) & 0x1FF;
        // The first code must be a literal below 256. Code k may be at most firstFree + k - 1, the
        // highest code defined so far.
        if (k == 0 ? code > 255 : code > firstFree + k - 1)
            return false;
    }
    return true;
}

bool Lzh(SourceWindow& w) {
    const std::uint8_t* p = w.Peek(2, 5);
    auto level = w.U8(20);
    // The method ID at 2 must end with '-' at 6, and its fifth byte at 5 must be a digit, 's' or
    // 'd'. The header level at 20 must be at most 3.
    return p && p[4] == '-' && (IsDigit(p[3]) || p[3] == 's' || p[3] == 'd') && level &&
           *level <= 3;
}

bool Tar(SourceWindow& w) {
    // The whole 512-byte header must be readable, because the checksum covers all of it.
    const std::uint8_t* h = w.Peek(0, 512);
    if (!h)
        return false;
    std::uint64_t stored = 0;
    int digits = 0;
    // The stored checksum is octal digits read until a NUL or a space, and any other byte rejects
    // the header. At least one digit is needed.
    for (int i = 148; i < 156 && h[i] != 0 && h[i] != ' '; ++i) {
        if (h[i] < '0' || h[i] > '7')
            return false;
        stored = stored * 8 + (h[i] - '0');
        ++digits;
    }
    std::uint64_t sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return digits > 0 && stored == sum;
}

bool Cab(SourceWindow& w) {
    auto size = w.Le32(8);
    auto files = w.Le32(16);
    auto minor = w.U8(24);
    auto major = w.U8(25);
    auto folders = w.Le16(26);
    // The cabinet size at 8 must be at least 36, and the first file's offset at 16 must lie
    // between 36 and that size. The version must be 1.3, with at least one folder.
    return InRange(size, 36, 0xFFFFFFFF) && files && *files >= 36 && *files < *size && minor &&
           *minor == 3 && major && *major == 1 && InRange16(folders, 1, 65535);
}

bool Cpio(SourceWindow& w) {
    const std::uint8_t* p = w.Peek(6, 70);
    if (!p)
        return false;
    // The old format's 70 header bytes after the magic must all be octal digits. Any other magic
    // has its 104 bytes checked as hexadecimal digits.
    if (w.Equals(0, "070707")) // old ASCII: octal fields
        return std::all_of(p, p + 70, [](std::uint8_t c) { return c >= '0' && c <= '7'; });
    const std::uint8_t* q = w.Peek(6, 104);
    return q && std::all_of(q, q + 104, [](std::uint8_t c) {
               return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
           });
}

bool Rpm(SourceWindow& w) {
    auto major = w.U8(4);
    auto minor = w.U8(5);
    auto type = w.Be16(6);
    // Major version 3 or 4, minor at most 1, and a package type of 0 or 1.
    return InRange8(major, 3, 4) && minor && *minor <= 1 && InRange16(type, 0, 1);
}

bool Sqlite(SourceWindow& w) {
    auto page = w.Be16(16);
    auto write = w.U8(18);
    auto read = w.U8(19);
    auto reserved = w.U8(20);
    const std::uint8_t* fractions = w.Peek(21, 3);
    // Both file format version bytes must be 1 or 2. The three payload fraction bytes must hold
    // their fixed values.
    if (!page || !InRange8(write, 1, 2) || !InRange8(read, 1, 2) || !reserved || !fractions)
        return false;
    // A stored page size of 1 stands for 65536. The size must then be a power of two of at least
    // 512: 4096 passes, and 3000 fails on (size & (size - 1)).
    const std::uint32_t size = *page == 1 ? 65536 : *page;
    return size >= 512 && (size & (size - 1)) == 0 && fractions[0] == 64 && fractions[1] == 32 &&
           fractions[2] == 32;
}

bool JavaClass(SourceWindow& w) {
    // The major version at 6 must be 45 to 80, and the constant pool count at 8 at least 2.
    return InRange16(w.Be16(6), 45, 80) && InRange16(w.Be16(8), 2, 65535);
}

bool MachO(SourceWindow& w) {
    auto cpu = w.Le32(4);
    auto type = w.Le32(12);
    auto commands = w.Le32(16);
    auto size = w.Le32(20);
    // Only the low 24 bits of the CPU type are compared, so the 64-bit flag in the high byte does
    // not matter.
    const std::uint32_t arch = cpu ? (*cpu & 0xFFFFFF) : 0;
    // The file type must be 1 to 12, with 1 to 1000 load commands. Their total size must be at
    // least 8 bytes per command and below 16 MiB.
    return cpu && (arch == 7 || arch == 12 || arch == 18 || arch == 1) && InRange(type, 1, 12) &&
           InRange(commands, 1, 1000) && size && *size >= 8u * *commands && *size < (1u << 24);
}

bool Elf(SourceWindow& w) {
    auto cls = w.U8(4);
    auto data = w.U8(5);
    auto version = w.U8(6);
    if (!InRange8(cls, 1, 2) || !InRange8(data, 1, 2) || !version || *version != 1)
        return false;
    // The data byte picks the byte order for the later fields. The class byte picks where the
    // header size sits: 40 for 32-bit and 52 for 64-bit. That size must be 52 or 64 respectively.
    auto type = *data == 1 ? w.Le16(16) : w.Be16(16);
    auto ehsize = *data == 1 ? w.Le16(*cls == 1 ? 40 : 52) : w.Be16(*cls == 1 ? 40 : 52);
    return InRange16(type, 1, 4) && ehsize && *ehsize == (*cls == 1 ? 52 : 64);
}

bool Pe(SourceWindow& w) {
    // The offset at 0x3C must point past the 64-byte DOS header and within 64 KiB. The 4-byte PE
    // signature must be found there.
    auto lfanew = w.Le32(0x3C);
    return lfanew && *lfanew >= 0x40 && *lfanew <= (64u << 10) && w.Equals(*lfanew, "PE\0\0");
}

bool Dex(SourceWindow& w) {
    const std::uint8_t* v = w.Peek(4, 4);
    auto header = w.Le32(36);
    auto endian = w.Le32(40);
    // The version is three digits and a NUL. The header size must be 0x70, and the endian tag must
    // hold its one fixed value.
    return v && IsDigit(v[0]) && IsDigit(v[1]) && IsDigit(v[2]) && v[3] == 0 && header &&
           *header == 0x70 && endian && *endian == 0x12345678;
}

// TrueType and OpenType: a table count and the binary-search fields derived from it.
bool Sfnt(SourceWindow& w) {
    auto tables = w.Be16(4);
    auto range = w.Be16(6);
    auto selector = w.Be16(8);
    if (!InRange16(tables, 1, 100) || !range || !selector)
        return false;
    std::uint16_t power = 1, log = 0;
    // Finds the largest power of two not above the table count. 11 tables give power 8 and log 3,
    // so the search range must be 128 and the entry selector 3.
    while (power * 2 <= *tables) {
        power *= 2;
        ++log;
    }
    const std::uint8_t* tag = w.Peek(12, 4);
    // The first table record's tag at 12 must also be four printable bytes.
    return *range == power * 16 && *selector == log && tag && BoxType(tag);
}

bool Ttc(SourceWindow& w) {
    auto major = w.Be16(4);
    auto minor = w.Be16(6);
    auto fonts = w.Be32(8);
    auto first = w.Be32(12);
    // The first font's offset must lie past the 12-byte header and 4 bytes of offset per font: 2
    // fonts need 20 or more.
    return InRange16(major, 1, 2) && minor && *minor == 0 && InRange(fonts, 1, 1000) && first &&
           *first >= 12 + 4u * *fonts;
}

bool Woff(SourceWindow& w) {
    auto length = w.Be32(8);
    auto tables = w.Be16(12);
    auto reserved = w.Be16(14);
    // The total length must be at least 44, tables 1 to 100, and the reserved field 0.
    return length && *length >= 44 && InRange16(tables, 1, 100) && reserved && *reserved == 0;
}

bool Pcap(SourceWindow& w) {
    // Only the one magic order chosen here is read little-endian. Any other is read big-endian.
    const bool little = w.Equals(0, "\xD4\xC3\xB2\xA1");
    auto major = little ? w.Le16(4) : w.Be16(4);
    auto minor = little ? w.Le16(6) : w.Be16(6);
    auto snap = little ? w.Le32(16) : w.Be32(16);
    // The version must be exactly 2.4, and the snapshot length 1 to 2^31 - 1.
    return major && *major == 2 && minor && *minor == 4 && InRange(snap, 1, 0x7FFFFFFF);
}

bool Pcapng(SourceWindow& w) {
    auto length = w.Le32(4);
    // The byte-order magic at 8 decides how the block length is read. `length` is only required to
    // be readable.
    const bool little = w.Equals(8, "\x4D\x3C\x2B\x1A");
    const bool big = w.Equals(8, "\x1A\x2B\x3C\x4D");
    if (!little && !big)
        return false;
    auto size = little ? w.Le32(4) : w.Be32(4);
    auto major = little ? w.Le16(12) : w.Be16(12);
    // The block length must be at least 28, a multiple of 4 and below 1 MiB. The major version
    // must be 1.
    return length && size && *size >= 28 && *size % 4 == 0 && *size < (1u << 20) && major &&
           *major == 1;
}

bool Gettext(SourceWindow& w) {
    const bool little = w.Equals(0, "\xDE\x12\x04\x95");
    // One magic value selects little-endian, and any other is read big-endian.
    auto u32 = [&](std::uint64_t p) { return little ? w.Le32(p) : w.Be32(p); };
    auto revision = u32(4);
    auto strings = u32(8);
    auto originals = u32(12);
    // The revision's major part, its top 16 bits, must be 0 or 1. There may be up to a million
    // strings. The table offset must be at least 28, past the fixed header, and below 256 MiB.
    return revision && (*revision >> 16) <= 1 && InRange(strings, 0, 1'000'000) &&
           InRange(originals, 28, 1u << 28);
}

bool Regf(SourceWindow& w) {
    // Major version 1 and minor 2 to 6 are required. The first hive bin must start at 4096, which
    // lies outside the first sector.
    return InRange(w.Le32(20), 1, 1) && InRange(w.Le32(24), 2, 6) && w.Equals(4096, "hbin");
}

bool Blend(SourceWindow& w) {
    const std::uint8_t* p = w.Peek(7, 5);
    // The pointer-size character at 7 must be '_' or '-', and the endianness character at 8 'v' or
    // 'V'. Three version digits follow.
    return p && (p[0] == '_' || p[0] == '-') && (p[1] == 'v' || p[1] == 'V') && IsDigit(p[2]) &&
           IsDigit(p[3]) && IsDigit(p[4]);
}

bool Luac(SourceWindow& w) {
    auto version = w.U8(4);
    auto format = w.U8(5);
    // The version byte must be 0x50 to 0x54, and the format byte 0.
    return InRange8(version, 0x50, 0x54) && format && *format == 0;
}

bool Wad(SourceWindow& w) {
    auto lumps = w.Le32(4);
    auto table = w.Le32(8);
    // The lump count must be 1 to a million, and the directory must start past the 12-byte header.
    return InRange(lumps, 1, 1'000'000) && table && *table >= 12;
}

bool Pak(SourceWindow& w) {
    auto offset = w.Le32(4);
    auto size = w.Le32(8);
    // The directory must start past the 12-byte header, and its size must be a non-zero multiple
    // of 64.
    return offset && *offset >= 12 && size && *size % 64 == 0 && *size > 0;
}

bool Dwg(SourceWindow& w) {
    const std::uint8_t* v = w.Peek(4, 2);
    // Only the two version digits at 4 are checked.
    return v && IsDigit(v[0]) && IsDigit(v[1]);
}

bool Glb(SourceWindow& w) {
    auto version = w.Le32(4);
    auto length = w.Le32(8);
    // Container version 2 is required. The total length must cover the 12-byte header and the
    // first chunk header, and that first chunk must be "JSON".
    return InRange(version, 2, 2) && InRange(length, 20, 0xFFFFFFFF) && w.Equals(16, "JSON");
}

bool Ply(SourceWindow& w) {
    // The line after the first 4 bytes must start with one of three keywords, each followed by a
    // space.
    return w.Equals(4, "format ") || w.Equals(4, "comment ") || w.Equals(4, "obj_info ");
}

// RAR 1.5 to 4: the archive header block; RAR 5: the main archive header.
bool Rar(SourceWindow& w) {
    if (w.Equals(0, "Rar!\x1A\x07\x01\x00")) {
        auto size = w.U8(12), type = w.U8(13);
        // The header size at 12 must fit in one byte with its top bit clear, at least 3. The
        // header type at 13 must be 1.
        return size && *size >= 3 && *size < 0x80 && type && *type == 1;
    }
    auto type = w.U8(9);
    // The block after the 7-byte marker holds its type at 9 and its size at 12. The type must be
    // 0x73, and the size 13 to 1023.
    auto size = w.Le16(12);
    return type && *type == 0x73 && size && *size >= 13 && *size < 1024;
}

// The first member header: a decimal size and the "`\n" that ends it.
bool Ar(SourceWindow& w) {
    const std::uint8_t* h = w.Peek(8, 60);
    // The member header is the 60 bytes after the 8-byte global magic, and it must end in "`\n".
    if (!h || h[58] != '`' || h[59] != '\n')
        return false;
    bool digit = false;
    // The size field, bytes 48 to 57, may hold only digits and spaces. It needs at least one
    // digit.
    for (int i = 48; i < 58; ++i) {
        if (IsDigit(h[i]))
            digit = true;
        else if (h[i] != ' ')
            return false;
    }
    return digit;
}

bool Crx(SourceWindow& w) {
    auto version = w.Le32(4), header = w.Le32(8);
    // Version 2 or 3, with a header length of 1 to 1 MiB.
    return InRange(version, 2, 3) && InRange(header, 1, 1u << 20);
}

// Password Safe 3: random salt and keys, then a key-stretching iteration
// count of at least 2048.
bool PasswordSafe(SourceWindow& w) {
    // Only the iteration count at 36 is tested, against a range of 2048 to 2^26.
    return InRange(w.Le32(36), 2048, 1u << 26);
}

// The first sector of a text format: text for at least 32 bytes past the
// pattern, or a short file's text and then zeros.
bool TextHeader(SourceWindow& w, std::uint32_t patternEnd) {
    std::size_t n;
    const std::uint8_t* p = FirstSector(w, n);
    if (!p)
        return false;
    const std::size_t text = fileend::TextRunLength(p, n);
    // The run of text measured by fileend::TextRunLength must go past the pattern, and
    // fileend::PlausibleText must accept it.
    if (text <= patternEnd || !fileend::PlausibleText(p, text))
        return false;
    // Either the text continues 32 bytes past the pattern, or to the end of a shorter sector, or
    // only zeros follow it. With n = 512 and patternEnd = 10, a run of 42 is enough. With n = 20,
    // the text must fill all 20 bytes unless zeros follow it.
    return text >= std::min<std::size_t>(n, patternEnd + 32u) ||
           std::all_of(p + text, p + n, [](std::uint8_t c) { return c == 0; });
}
} // namespace

bool HeaderPlausible(HeaderCheck check, SourceWindow& w, std::uint32_t patternEnd) {
    // Sends each check kind to its parser. None and Count accept without reading the window.
    switch (check) {
    case HeaderCheck::None:
    case HeaderCheck::Count:
        return true;
    case HeaderCheck::Struct:
        return Structured(w, patternEnd);
    case HeaderCheck::Text:
        return TextHeader(w, patternEnd);
    case HeaderCheck::Jpeg:
        return Jpeg(w);
    case HeaderCheck::Png:
        return Png(w);
    case HeaderCheck::Gif:
        return Gif(w);
    case HeaderCheck::Bmp:
        return Bmp(w);
    case HeaderCheck::Tiff:
        return Tiff(w);
    case HeaderCheck::BigTiff:
        return BigTiff(w);
    case HeaderCheck::Ico:
        return Ico(w);
    case HeaderCheck::Riff:
        return Riff(w);
    case HeaderCheck::Wave:
        return Wave(w);
    case HeaderCheck::Psd:
        return Psd(w);
    case HeaderCheck::IsoBmff:
        return IsoBmff(w);
    case HeaderCheck::J2k:
        return J2k(w);
    case HeaderCheck::Exr:
        return Exr(w);
    case HeaderCheck::Netpbm:
        return Netpbm(w);
    case HeaderCheck::Eps:
        return Eps(w);
    case HeaderCheck::Wmf:
        return Wmf(w);
    case HeaderCheck::Emf:
        return Emf(w);
    case HeaderCheck::Icns:
        return Icns(w);
    case HeaderCheck::Sgi:
        return Sgi(w);
    case HeaderCheck::Ras:
        return Ras(w);
    case HeaderCheck::Dicom:
        return Dicom(w);
    case HeaderCheck::Dpx:
        return Dpx(w);
    case HeaderCheck::Cineon:
        return Cineon(w);
    case HeaderCheck::Qoi:
        return Qoi(w);
    case HeaderCheck::Bpg:
        return Bpg(w);
    case HeaderCheck::Flif:
        return Flif(w);
    case HeaderCheck::Vtf:
        return Vtf(w);
    case HeaderCheck::Astc:
        return Astc(w);
    case HeaderCheck::Pvr:
        return Pvr(w);
    case HeaderCheck::GimpBrush:
        return GimpBrush(w);
    case HeaderCheck::Iff:
        return Iff(w);
    case HeaderCheck::Id3:
        return Id3(w);
    case HeaderCheck::Flac:
        return Flac(w);
    case HeaderCheck::Ogg:
        return Ogg(w);
    case HeaderCheck::WavPack:
        return WavPack(w);
    case HeaderCheck::Tta:
        return Tta(w);
    case HeaderCheck::Ape:
        return Ape(w);
    case HeaderCheck::Mpc7:
        return Mpc7(w);
    case HeaderCheck::Mpc8:
        return Mpc8(w);
    case HeaderCheck::Au:
        return Au(w);
    case HeaderCheck::Swf:
        return Swf(w);
    case HeaderCheck::Flv:
        return Flv(w);
    case HeaderCheck::Ebml:
        return Ebml(w);
    case HeaderCheck::Mpeg:
        return Mpeg(w);
    case HeaderCheck::MpegVideo:
        return MpegVideo(w);
    case HeaderCheck::Bink:
        return Bink(w);
    case HeaderCheck::Ivf:
        return Ivf(w);
    case HeaderCheck::Zip:
        return Zip(w);
    case HeaderCheck::Pdf:
        return Pdf(w);
    case HeaderCheck::Rtf:
        return Rtf(w);
    case HeaderCheck::Cfb:
        return Cfb(w);
    case HeaderCheck::SevenZip:
        return SevenZip(w);
    case HeaderCheck::Gzip:
        return Gzip(w);
    case HeaderCheck::Bzip2:
        return Bzip2(w);
    case HeaderCheck::Xz:
        return Xz(w);
    case HeaderCheck::Lzma:
        return Lzma(w);
    case HeaderCheck::Lz4:
        return Lz4(w);
    case HeaderCheck::Zstd:
        return Zstd(w);
    case HeaderCheck::Lzip:
        return Lzip(w);
    case HeaderCheck::Compress:
        return Compress(w);
    case HeaderCheck::Lzh:
        return Lzh(w);
    case HeaderCheck::Tar:
        return Tar(w);
    case HeaderCheck::Cab:
        return Cab(w);
    case HeaderCheck::Cpio:
        return Cpio(w);
    case HeaderCheck::Rpm:
        return Rpm(w);
    case HeaderCheck::Sqlite:
        return Sqlite(w);
    case HeaderCheck::JavaClass:
        return JavaClass(w);
    case HeaderCheck::MachO:
        return MachO(w);
    case HeaderCheck::Elf:
        return Elf(w);
    case HeaderCheck::Pe:
        return Pe(w);
    case HeaderCheck::Dex:
        return Dex(w);
    case HeaderCheck::Sfnt:
        return Sfnt(w);
    case HeaderCheck::Ttc:
        return Ttc(w);
    case HeaderCheck::Woff:
        return Woff(w);
    case HeaderCheck::Pcap:
        return Pcap(w);
    case HeaderCheck::Pcapng:
        return Pcapng(w);
    case HeaderCheck::Gettext:
        return Gettext(w);
    case HeaderCheck::Regf:
        return Regf(w);
    case HeaderCheck::Blend:
        return Blend(w);
    case HeaderCheck::Luac:
        return Luac(w);
    case HeaderCheck::Wad:
        return Wad(w);
    case HeaderCheck::Pak:
        return Pak(w);
    case HeaderCheck::Dwg:
        return Dwg(w);
    case HeaderCheck::Glb:
        return Glb(w);
    case HeaderCheck::Ply:
        return Ply(w);
    case HeaderCheck::Rar:
        return Rar(w);
    case HeaderCheck::Ar:
        return Ar(w);
    case HeaderCheck::Crx:
        return Crx(w);
    case HeaderCheck::PasswordSafe:
        return PasswordSafe(w);
    }
    // A check value that no case handles reaches this line and is accepted.
    return true;
}

} // namespace qnfat
