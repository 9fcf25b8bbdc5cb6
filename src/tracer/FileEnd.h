#pragma once
// The real end of a traced file, found by the rules of its format: where the
// format says it ends (an end marker, a size field, the last structure it
// describes). Every rule reads through the window, so nothing past the limit
// (the most the file may be) is ever read, and a structure that runs past it,
// or that does not parse, gives "no end": the caller then keeps the limit.
#include <cstdint>
#include <functional>
#include <optional>

#include "tracer/EndRules.h"
#include "tracer/SourceWindow.h"

namespace qnfat {

// Length in bytes (1 ≤ length ≤ w.Limit()) or nothing. `keepGoing` is asked
// between chunks of the costly rules (decompression) and ends them early.
std::optional<std::uint64_t> FindFileEnd(EndRule rule, SourceWindow& w,
                                         const std::function<bool()>& keepGoing = {});

// True when the header at the window's start shows what its format fixes
// beyond the magic number (FileEndHeaders.cpp). None passes everything.
// `patternEnd`: where the record's pattern ends in the first sector; the
// generic checks do not count its bytes as evidence.
bool HeaderPlausible(HeaderCheck check, SourceWindow& w, std::uint32_t patternEnd = 0);

// The rules, one per format family (FileEnd*.cpp).
namespace fileend {
using End = std::optional<std::uint64_t>;
using KeepGoing = std::function<bool()>;
End Jpeg(SourceWindow& w);
End Png(SourceWindow& w);
End Gif(SourceWindow& w);
End Bmp(SourceWindow& w);
End Tiff(SourceWindow& w);
// The byte order a TIFF header names: true for "MM\0*" (big-endian), false for
// "II*\0"; none when the window holds no TIFF header.
std::optional<bool> TiffBigEndian(SourceWindow& w);
// A TIFF's numbers, read in that byte order.
struct TiffReader {
    SourceWindow& w;
    bool big;
    std::optional<std::uint16_t> U16(std::uint64_t p) const { return big ? w.Be16(p) : w.Le16(p); }
    std::optional<std::uint32_t> U32(std::uint64_t p) const { return big ? w.Be32(p) : w.Le32(p); }
};
End Psd(SourceWindow& w);
End Emf(SourceWindow& w);
End Wmf(SourceWindow& w);
End Icns(SourceWindow& w);
End Zip(SourceWindow& w);
End Gzip(SourceWindow& w, const KeepGoing& keepGoing);
End Cfb(SourceWindow& w);
End SevenZip(SourceWindow& w);
End Tar(SourceWindow& w);
End Cab(SourceWindow& w);
End Xz(SourceWindow& w);
End Zstd(SourceWindow& w);
End Rar(SourceWindow& w);
End Bzip2(SourceWindow& w);
End Ar(SourceWindow& w);
End Riff(SourceWindow& w);
End Mp3(SourceWindow& w);
End Ogg(SourceWindow& w);
End IsoBmff(SourceWindow& w);
End Ebml(SourceWindow& w);
End Flv(SourceWindow& w);
End Iff(SourceWindow& w);
End Midi(SourceWindow& w);
End Au(SourceWindow& w);
End Asf(SourceWindow& w);
End Swf(SourceWindow& w, const KeepGoing& keepGoing);
End Mpeg(SourceWindow& w);
End Pdf(SourceWindow& w);
End Rtf(SourceWindow& w);
End Sqlite(SourceWindow& w);
End Elf(SourceWindow& w);
End Pe(SourceWindow& w);
End Woff(SourceWindow& w);
End Evtx(SourceWindow& w);
End Regf(SourceWindow& w);
End Blend(SourceWindow& w);
End Dex(SourceWindow& w);
End Text(SourceWindow& w);

// Text as plain-text carving sees it: tabs, line and page breaks, printable
// ASCII, and bytes of 0x80 and above (UTF-8, or a single-byte code page).
// Other control bytes and DEL end it.
std::size_t TextRunLength(const std::uint8_t* p, std::size_t n);
// n text bytes that read as text: valid UTF-8 (a sequence cut at either end
// allowed), or mostly ASCII as code-page text is, not a run of high bytes.
bool PlausibleText(const std::uint8_t* p, std::size_t n);
// A 512-byte sector of a text file: text throughout, or text (at least 16
// bytes) followed by zeros only, as the last sector of a short file reads.
bool TextSector(const std::uint8_t* sector);

// A length read from the file, accepted when it is inside the window.
inline End Within(SourceWindow& w, std::uint64_t end, std::uint64_t minimum = 1) {
    if (end < minimum || end > w.Limit())
        return std::nullopt;
    return end;
}
} // namespace fileend

} // namespace qnfat
