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

// The rules, one per format family (FileEnd*.cpp).
namespace fileend {
using End = std::optional<std::uint64_t>;
using KeepGoing = std::function<bool()>;
End Jpeg(SourceWindow& w);
End Png(SourceWindow& w);
End Gif(SourceWindow& w);
End Bmp(SourceWindow& w);
End Tiff(SourceWindow& w);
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

// A length read from the file, accepted when it is inside the window.
inline End Within(SourceWindow& w, std::uint64_t end, std::uint64_t minimum = 1) {
    if (end < minimum || end > w.Limit())
        return std::nullopt;
    return end;
}
} // namespace fileend

} // namespace qnfat
