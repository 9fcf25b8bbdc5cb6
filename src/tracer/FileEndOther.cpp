// End rules of documents, databases, executables and system files.
#include <algorithm>
#include <cstring>

#include "tracer/FileEnd.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qnfat::fileend {

namespace {
bool IsDigit(std::uint8_t c) {
    return c >= '0' && c <= '9';
}

// True when the bytes at pos start what an incremental update or a linearized
// file puts after a "%%EOF": an object, a cross-reference section or a trailer.
bool PdfGoesOn(SourceWindow& w, std::uint64_t pos) {
    // At most 64 bytes are examined, fewer near the limit. The inner min keeps a pos past Limit()
    // from wrapping the subtraction, so n becomes 0 there.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(64, w.Limit() - std::min(pos, w.Limit())));
    const std::uint8_t* p = w.Peek(pos, n);
    if (!p)
        return false;
    std::size_t i = 0;
    // Leading whitespace is skipped so that the line break after %%EOF, or blank lines before the
    // next section, still match.
    while (i < n && (p[i] == ' ' || p[i] == '\r' || p[i] == '\n' || p[i] == '\t'))
        ++i;
    auto word = [&](const char* s) {
        std::size_t l = std::strlen(s);
        // n - i >= l keeps memcmp inside the peeked bytes.
        return n - i >= l && std::memcmp(p + i, s, l) == 0;
    };
    if (word("xref") || word("trailer") || word("startxref"))
        return true;
    // "<number> <number> obj"
    std::size_t j = i;
    // Each step tests j < n first, so a header cut at the 64-byte edge reads as no continuation.
    // For example "12 0 obj" matches, while "12 0 R" fails at the final compare.
    if (j >= n || !IsDigit(p[j]))
        return false;
    while (j < n && IsDigit(p[j]))
        ++j;
    if (j >= n || p[j] != ' ')
        return false;
    ++j;
    if (j >= n || !IsDigit(p[j]))
        return false;
    while (j < n && IsDigit(p[j]))
        ++j;
    if (j >= n || p[j] != ' ')
        return false;
    ++j;
    return n - j >= 3 && std::memcmp(p + j, "obj", 3) == 0;
}
} // namespace

// Walks every %%EOF marker after the header; each one moves the end past the marker and one
// optional CR, LF or CR LF, and the walk stops at the first marker not followed by more PDF
// structure. An incrementally updated file therefore ends at its last %%EOF that leads on to more
// structure. With no marker at all, the default-constructed End is returned.
End Pdf(SourceWindow& w) {
    if (!w.Equals(0, "%PDF-"))
        return std::nullopt;
    static const std::uint8_t eof[] = {'%', '%', 'E', 'O', 'F'};
    End last;
    // The search starts at 5, past the "%PDF-" header.
    for (std::uint64_t from = 5;;) {
        auto at = w.Find(from, eof);
        if (!at)
            return last;
        std::uint64_t end = *at + 5;
        // A marker at 1000 followed by CR LF gives an end of 1007; followed by a space it gives
        // 1005.
        if (w.U8(end) == '\r') {
            ++end;
            if (w.U8(end) == '\n')
                ++end;
        } else if (w.U8(end) == '\n') {
            ++end;
        }
        last = end;
        if (!PdfGoesOn(w, end))
            return last;
        from = end;
    }
}

// Counts brace depth chunk by chunk, up to MaxPeek bytes per Peek, and ends one byte after the
// brace that closes the outermost group. For example "{\rtf1 x}" closes at offset 8, so it ends at
// 9. A zero byte rejects the file.
End Rtf(SourceWindow& w) {
    if (!w.Equals(0, "{\\rtf"))
        return std::nullopt;
    std::uint64_t pos = 0;
    std::uint64_t depth = 0;
    while (pos < w.Limit()) {
        std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(SourceWindow::MaxPeek, w.Limit() - pos));
        const std::uint8_t* p = w.Peek(pos, n);
        if (!p)
            return std::nullopt;
        std::size_t i = 0;
        for (; i < n; ++i) {
            const std::uint8_t c = p[i];
            if (c == 0)
                return std::nullopt; // RTF is text
            if (c == '\\') {
                if (i + 1 >= n)
                    break; // look at the escape with the next chunk
                // \binN: N raw bytes follow the control word.
                if (n - i > 4 && std::memcmp(p + i + 1, "bin", 3) == 0 && IsDigit(p[i + 4])) {
                    std::size_t j = i + 4;
                    std::uint64_t count = 0;
                    // Digits stop being read once count reaches the limit. For "\bin12 " with the
                    // backslash at i, j is i + 7 after the space, and pos advances by i + 7 + 12.
                    while (j < n && IsDigit(p[j]) && count < w.Limit())
                        count = count * 10 + (p[j++] - '0');
                    if (j < n && p[j] == ' ')
                        ++j;
                    pos += j + count;
                    // Setting i past n marks that pos has already moved, so the outer loop skips
                    // its pos += i and peeks again at the byte after the binary data.
                    i = n + 1; // restart at the new position
                    break;
                }
                ++i;
                continue;
            }
            if (c == '{')
                ++depth;
            else if (c == '}' && depth > 0 && --depth == 0)
                return Within(w, pos + i + 1);
        }
        if (i == n + 1)
            continue;
        pos += i;
    }
    // Reaching the limit with groups still open gives no end.
    return std::nullopt;
}

// The end is page size times page count. The count is used only when the change counter at 24
// equals the version-valid-for number at 92, which is how SQLite marks the in-header size as
// current.
End Sqlite(SourceWindow& w) {
    if (!w.Equals(0, "SQLite format 3"))
        return std::nullopt;
    auto pageSize = w.Be16(16);
    auto changes = w.Be32(24), pages = w.Be32(28), valid = w.Be32(92);
    if (!pageSize || !changes || !pages || !valid || *pages == 0 || *changes != *valid)
        return std::nullopt;
    // A stored 1 stands for 65536, which does not fit in 16 bits. The size must then be a power of
    // two of at least 512; for example 4096 with 10 pages gives 40960.
    std::uint32_t size = *pageSize == 1 ? 65536u : *pageSize;
    if (size < 512 || (size & (size - 1)))
        return std::nullopt;
    return Within(w, std::uint64_t(size) * *pages);
}

// The end is the furthest byte reached by the header, both header tables, and every segment and
// section with file bytes. Byte 4 picks 32- or 64-bit field widths and byte 5 picks byte order.
// Any unreadable field rejects the file.
End Elf(SourceWindow& w) {
    const std::uint8_t* id = w.Peek(0, 16);
    if (!id ||
        std::memcmp(id,
                    "\x7F"
                    "ELF",
                    4) != 0 ||
        (id[4] != 1 && id[4] != 2) || (id[5] != 1 && id[5] != 2))
        return std::nullopt;
    const bool wide = id[4] == 2, big = id[5] == 2;
    auto u16 = [&](std::uint64_t p) { return big ? w.Be16(p) : w.Le16(p); };
    auto u32 = [&](std::uint64_t p) { return big ? w.Be32(p) : w.Le32(p); };
    // Reads an address-sized field: 8 bytes in 64-bit files, otherwise 4 bytes widened to 64 bits.
    auto word = [&](std::uint64_t p) -> std::optional<std::uint64_t> {
        if (wide)
            return big ? w.Be64(p) : w.Le64(p);
        auto v = u32(p);
        if (!v)
            return std::nullopt;
        return *v;
    };
    auto phoff = word(wide ? 32 : 28), shoff = word(wide ? 40 : 32);
    auto phentsize = u16(wide ? 54 : 42), phnum = u16(wide ? 56 : 44);
    auto shentsize = u16(wide ? 58 : 46), shnum = u16(wide ? 60 : 48);
    if (!phoff || !shoff || !phentsize || !phnum || !shentsize || !shnum)
        return std::nullopt;
    // Table offsets past the limit reject the file, so the sums below start from a bounded offset.
    if (*phoff > w.Limit() || *shoff > w.Limit())
        return std::nullopt;
    // The start value is the header size itself.
    std::uint64_t end = wide ? 64 : 52;
    if (*phnum)
        end = std::max(end, *phoff + std::uint64_t(*phnum) * *phentsize);
    if (*shnum)
        end = std::max(end, *shoff + std::uint64_t(*shnum) * *shentsize);
    for (std::uint32_t i = 0; i < *phnum; ++i) {
        std::uint64_t p = *phoff + std::uint64_t(i) * *phentsize;
        auto offset = word(p + (wide ? 8 : 4)), size = word(p + (wide ? 32 : 16));
        if (!offset || !size)
            return std::nullopt;
        // Entries whose offset or size exceeds the limit are left out of the end. For example, a
        // section at 0x1000 of size 0x200 raises the end to 0x1200.
        if (*offset <= w.Limit() && *size <= w.Limit())
            end = std::max(end, *offset + *size);
    }
    for (std::uint32_t i = 0; i < *shnum; ++i) {
        std::uint64_t p = *shoff + std::uint64_t(i) * *shentsize;
        auto type = u32(p + 4);
        auto offset = word(p + (wide ? 24 : 16)), size = word(p + (wide ? 32 : 20));
        if (!type || !offset || !size)
            return std::nullopt;
        if (*type == 8)
            continue; // no bytes in the file
        if (*offset <= w.Limit() && *size <= w.Limit())
            end = std::max(end, *offset + *size);
    }
    return Within(w, end);
}

// The end is the largest of the header size at opt+60, the end of the certificate table and the
// end of each section's raw data. e_lfanew must be at most 64 KiB and must point at the PE
// signature.
End Pe(SourceWindow& w) {
    auto lfanew = w.Le32(0x3C);
    if (!w.Equals(0, "MZ") || !lfanew || *lfanew > (64u << 10) || !w.Equals(*lfanew, "PE\0\0"))
        return std::nullopt;
    // The COFF header follows the 4-byte signature, and the optional header starts 20 bytes after
    // the COFF header.
    const std::uint64_t coff = *lfanew + 4ull;
    auto sections = w.Le16(coff + 2), optionalSize = w.Le16(coff + 16);
    const std::uint64_t opt = coff + 20;
    auto magic = w.Le16(opt);
    if (!sections || !optionalSize || !magic || (*magic != 0x10B && *magic != 0x20B))
        return std::nullopt;
    // The 0x20B layout moves the directory count from 92 to 108 and the directory array from 96 to
    // 112.
    const bool plus = *magic == 0x20B;
    auto headers = w.Le32(opt + 60), directories = w.Le32(opt + (plus ? 108 : 92));
    if (!headers)
        return std::nullopt;
    std::uint64_t end = *headers;
    // The certificate table is the one directory that gives a file offset.
    if (directories && *directories > 4) {
        // This is entry 4 of the 8-byte directory entries; directories > 4 proves the entry
        // exists, and a zero offset means there is none.
        auto at = w.Le32(opt + (plus ? 112 : 96) + 4 * 8),
             size = w.Le32(opt + (plus ? 112 : 96) + 4 * 8 + 4);
        if (at && size && *at)
            end = std::max<std::uint64_t>(end, std::uint64_t(*at) + *size);
    }
    // Section headers follow the optional header at 40 bytes each, with raw size at +16 and raw
    // offset at +20. A section at 0x400 with raw size 0x200 gives 0x600.
    const std::uint64_t table = opt + *optionalSize;
    for (std::uint32_t i = 0; i < *sections; ++i) {
        auto size = w.Le32(table + 40ull * i + 16), at = w.Le32(table + 40ull * i + 20);
        if (!size || !at)
            return std::nullopt;
        if (*size)
            end = std::max<std::uint64_t>(end, std::uint64_t(*at) + *size);
    }
    return Within(w, end, 64);
}

End Woff(SourceWindow& w) {
    auto length = w.Be32(8);
    if ((!w.Equals(0, "wOFF") && !w.Equals(0, "wOF2")) || !length)
        return std::nullopt;
    return Within(w, *length, 44);
}

// Header block size plus 64 KiB per chunk: block 4096 with 3 chunks gives 200704.
End Evtx(SourceWindow& w) {
    auto block = w.Le16(40), chunks = w.Le16(42);
    if (!w.Equals(0, "ElfFile") || !block || !chunks || *block < 128)
        return std::nullopt;
    return Within(w, *block + 65536ull * *chunks);
}

// The bins size must be a multiple of 4096, and 4096 header bytes are added: 8192 gives 12288.
End Regf(SourceWindow& w) {
    auto bins = w.Le32(0x28);
    if (!w.Equals(0, "regf") || !bins || (*bins % 4096) != 0)
        return std::nullopt;
    return Within(w, 4096ull + *bins);
}

// Byte 7 '_' means 4-byte pointers and '-' means 8-byte pointers; byte 8 'V' means big-endian and
// 'v' little-endian. Block headers are walked from 12 until ENDB. Each header takes 16 bytes plus
// one pointer, so it is never shorter than 20 and the walk always advances. With 8-byte pointers,
// a block at 12 with size 100 leads to the next block at 136.
End Blend(SourceWindow& w) {
    const std::uint8_t* h = w.Peek(0, 12);
    if (!h || std::memcmp(h, "BLENDER", 7) != 0 || (h[7] != '_' && h[7] != '-') ||
        (h[8] != 'v' && h[8] != 'V'))
        return std::nullopt;
    const std::uint64_t pointer = h[7] == '_' ? 4 : 8;
    const bool big = h[8] == 'V';
    std::uint64_t pos = 12;
    while (pos < w.Limit()) {
        auto size = big ? w.Be32(pos + 4) : w.Le32(pos + 4);
        if (!size)
            return std::nullopt;
        std::uint64_t header = 16 + pointer;
        if (w.Equals(pos, "ENDB"))
            return Within(w, pos + header + *size);
        pos += header + *size;
    }
    // Passing the limit without ENDB gives no end.
    return std::nullopt;
}

End Dex(SourceWindow& w) {
    auto size = w.Le32(32);
    if (!w.Equals(0, "dex\n") || !size)
        return std::nullopt;
    return Within(w, *size, 112);
}

} // namespace qnfat::fileend

namespace qnfat::fileend {

namespace {
// Every byte from 0x20 up counts except DEL, so 0x80 to 0xFF pass; tab, LF, CR and FF pass as
// well.
bool IsTextByte(std::uint8_t c) {
    return (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Valid UTF-8, except that up to three continuation bytes may open the run
// and a sequence may be cut at its end (the run is one sector of many).
bool Utf8(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    // i < 3 caps the skip; a fourth leading continuation byte then fails as a lead byte below.
    while (i < n && i < 3 && (p[i] & 0xC0) == 0x80)
        ++i;
    while (i < n) {
        const std::uint8_t c = p[i];
        std::size_t more;
        if (c < 0x80)
            more = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            more = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            more = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            more = 3;
        else
            return false;
        ++i;
        // A sequence cut at n returns true: 'a' followed by 0xE2 0x82 at the very end passes.
        for (std::size_t k = 0; k < more; ++k, ++i) {
            if (i >= n)
                return true;
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
    }
    return true;
}
} // namespace

std::size_t TextRunLength(const std::uint8_t* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && IsTextByte(p[i]))
        ++i;
    return i;
}

// Empty runs are never text. 100 bytes with 80 of them below 0x80 pass on the ASCII share, since
// 320 >= 300, even when they are not valid UTF-8.
bool PlausibleText(const std::uint8_t* p, std::size_t n) {
    if (n == 0)
        return false;
    std::size_t ascii = 0;
    for (std::size_t i = 0; i < n; ++i)
        ascii += p[i] < 0x80;
    if (ascii == n)
        return true;
    // Erased flash (0xFF) and other filler is "text" byte by byte, but neither
    // valid UTF-8 nor mostly ASCII.
    return Utf8(p, n) || ascii * 4 >= n * 3;
}

// True when one of the first 16 bytes is no text byte: most sectors of
// binary data, told apart in a few instructions since every sector is asked.
bool NoTextIn16(const std::uint8_t* p) {
#if defined(__SSE2__)
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, > -1 selects 0x00 to 0x7F and < 0x20 narrows that to control bytes. Bytes
    // of 0x80 and above are negative and never flagged, as in IsTextByte. p must have 16 readable
    // bytes.
    const __m128i low =
        _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(-1)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
    const __m128i space = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\f')),
                                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    // A byte is bad when it is a control byte other than the four whitespace bytes, or DEL;
    // movemask gathers one bit per byte.
    const __m128i bad =
        _mm_or_si128(_mm_andnot_si128(space, low), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    return _mm_movemask_epi8(bad) != 0;
#else
    return TextRunLength(p, 16) < 16;
#endif
}

// A 512-byte sector counts as text when its run fills it, or when the run is at least 16 bytes
// long and only zeros follow, as at a file's tail. 300 text bytes and 212 zeros pass; one 0x01
// among the zeros fails.
bool TextSector(const std::uint8_t* sector) {
    if (NoTextIn16(sector))
        return false;
    const std::size_t text = TextRunLength(sector, 512);
    if (text < 512) {
        if (text < 16)
            return false;
        for (std::size_t i = text; i < 512; ++i)
            if (sector[i] != 0)
                return false;
    }
    return PlausibleText(sector, text);
}

// Sector by sector: the file ends at its first byte that is no text, or
// before the first sector that as a whole does not read as text.
End Text(SourceWindow& w) {
    for (std::uint64_t pos = 0; pos < w.Limit(); pos += 512) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(512, w.Limit() - pos));
        const std::uint8_t* p = w.Peek(pos, n);
        if (!p)
            return std::nullopt;
        const std::size_t text = TextRunLength(p, n);
        // A first sector that fails gives no end at all; a later one ends the file at that
        // sector's start.
        if (!PlausibleText(p, text))
            return pos ? End(pos) : std::nullopt;
        // A zero at byte 188 of the sector at 512 ends the file at 700.
        if (text < n)
            return pos + text;
    }
    return std::nullopt; // text up to the limit: the end is not known
}

} // namespace qnfat::fileend
