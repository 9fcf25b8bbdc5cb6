/*
 * Dispatches a traced file's end rule to its format routine in fileend and turns the answer into a
 * length the caller can use. Only the Gzip and Swf rules take the keep-going callback, because
 * they can run zlib over the data. Every other rule reads size fields, markers or structures
 * through the window. Whatever a rule returns is checked once more against the window's limit
 * before it leaves here.
 */
#include "tracer/FileEnd.h"

namespace qnfat {

std::optional<std::uint64_t> FindFileEnd(EndRule rule, SourceWindow& w,
                                         const std::function<bool()>& keepGoing) {
    using namespace fileend;
    // An empty callback becomes one that always says go on, so the decompressing rules can call it
    // without testing it first.
    const KeepGoing go = keepGoing ? keepGoing : [] { return true; };
    End end;
    switch (rule) {
    // None means the format gives no end, and Count only sizes the enum, so neither has a routine;
    // the caller keeps the limit.
    case EndRule::None:
    case EndRule::Count:
        return std::nullopt;
    case EndRule::Jpeg:
        end = Jpeg(w);
        break;
    case EndRule::Png:
        end = Png(w);
        break;
    case EndRule::Gif:
        end = Gif(w);
        break;
    case EndRule::Bmp:
        end = Bmp(w);
        break;
    case EndRule::Riff:
        end = Riff(w);
        break;
    case EndRule::Zip:
        end = Zip(w);
        break;
    case EndRule::Pdf:
        end = Pdf(w);
        break;
    case EndRule::Gzip:
        end = Gzip(w, go);
        break;
    case EndRule::Cfb:
        end = Cfb(w);
        break;
    case EndRule::Mp3:
        end = Mp3(w);
        break;
    case EndRule::Tiff:
        end = Tiff(w);
        break;
    case EndRule::Ogg:
        end = Ogg(w);
        break;
    case EndRule::IsoBmff:
        end = IsoBmff(w);
        break;
    case EndRule::Ebml:
        end = Ebml(w);
        break;
    case EndRule::Flv:
        end = Flv(w);
        break;
    case EndRule::SevenZip:
        end = SevenZip(w);
        break;
    case EndRule::Tar:
        end = Tar(w);
        break;
    case EndRule::Cab:
        end = Cab(w);
        break;
    case EndRule::Sqlite:
        end = Sqlite(w);
        break;
    case EndRule::Elf:
        end = Elf(w);
        break;
    case EndRule::Pe:
        end = Pe(w);
        break;
    case EndRule::Iff:
        end = Iff(w);
        break;
    case EndRule::Midi:
        end = Midi(w);
        break;
    case EndRule::Au:
        end = Au(w);
        break;
    case EndRule::Emf:
        end = Emf(w);
        break;
    case EndRule::Wmf:
        end = Wmf(w);
        break;
    case EndRule::Woff:
        end = Woff(w);
        break;
    case EndRule::Icns:
        end = Icns(w);
        break;
    case EndRule::Rtf:
        end = Rtf(w);
        break;
    case EndRule::Psd:
        end = Psd(w);
        break;
    case EndRule::Xz:
        end = Xz(w);
        break;
    case EndRule::Zstd:
        end = Zstd(w);
        break;
    case EndRule::Asf:
        end = Asf(w);
        break;
    case EndRule::Swf:
        end = Swf(w, go);
        break;
    case EndRule::Evtx:
        end = Evtx(w);
        break;
    case EndRule::Regf:
        end = Regf(w);
        break;
    case EndRule::Blend:
        end = Blend(w);
        break;
    case EndRule::Dex:
        end = Dex(w);
        break;
    case EndRule::Rar:
        end = Rar(w);
        break;
    case EndRule::Bzip2:
        end = Bzip2(w);
        break;
    case EndRule::Ar:
        end = Ar(w);
        break;
    case EndRule::Mpeg:
        end = Mpeg(w);
        break;
    case EndRule::Text:
        end = Text(w);
        break;
    }
    // A rule that reports zero or a length past the limit is treated as no end, so the 1 to
    // Limit() contract holds even for a rule that did not go through Within. A rule that found
    // nothing passes through as nothing.
    if (end && (*end == 0 || *end > w.Limit()))
        return std::nullopt;
    return end;
}

} // namespace qnfat
