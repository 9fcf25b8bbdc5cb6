#pragma once
// How a traced file's real end is found, one rule per container format. The
// signature table names a rule per type; the Signature file keeps its number in
// the first reserved byte after the maximum size (offset 810), which the record
// layout leaves unread, so the file stays readable by anything that ignores it.
#include <cstdint>
#include <string_view>

namespace qnfat {

enum class EndRule : std::uint8_t {
    None = 0, // the format gives no end: the maximum size stands
    Jpeg,
    Png, // also MNG and JNG
    Gif,
    Bmp,
    Riff, // RIFF size field; AVI's AVIX continuation chunks
    Zip,
    Pdf,
    Gzip,
    Cfb,
    Mp3,
    Tiff,
    Ogg,
    IsoBmff, // MP4, MOV, 3GP, HEIF, JPEG 2000 boxes
    Ebml,    // Matroska, WebM
    Flv,
    SevenZip,
    Tar,
    Cab,
    Sqlite,
    Elf,
    Pe,
    Iff, // FORM size field (AIFF, ILBM, 8SVX...), also DjVu's AT&T prefix
    Midi,
    Au,
    Emf,
    Wmf,
    Woff, // WOFF and WOFF2: total length at offset 8
    Icns,
    Rtf,
    Psd,
    Xz,
    Zstd,
    Asf,
    Swf,
    Evtx,
    Regf,
    Blend,
    Dex,
    Rar,
    Bzip2,
    Ar,
    Mpeg, // program stream up to its end code
    Text, // up to the first byte that is no text
    Count
};

struct EndRuleName {
    EndRule rule;
    std::string_view name;
};

inline constexpr EndRuleName EndRuleNames[] = {
    {EndRule::None, "-"},    {EndRule::Jpeg, "jpeg"},       {EndRule::Png, "png"},
    {EndRule::Gif, "gif"},   {EndRule::Bmp, "bmp"},         {EndRule::Riff, "riff"},
    {EndRule::Zip, "zip"},   {EndRule::Pdf, "pdf"},         {EndRule::Gzip, "gzip"},
    {EndRule::Cfb, "cfb"},   {EndRule::Mp3, "mp3"},         {EndRule::Tiff, "tiff"},
    {EndRule::Ogg, "ogg"},   {EndRule::IsoBmff, "isobmff"}, {EndRule::Ebml, "ebml"},
    {EndRule::Flv, "flv"},   {EndRule::SevenZip, "7z"},     {EndRule::Tar, "tar"},
    {EndRule::Cab, "cab"},   {EndRule::Sqlite, "sqlite"},   {EndRule::Elf, "elf"},
    {EndRule::Pe, "pe"},     {EndRule::Iff, "iff"},         {EndRule::Midi, "midi"},
    {EndRule::Au, "au"},     {EndRule::Emf, "emf"},         {EndRule::Wmf, "wmf"},
    {EndRule::Woff, "woff"}, {EndRule::Icns, "icns"},       {EndRule::Rtf, "rtf"},
    {EndRule::Psd, "psd"},   {EndRule::Xz, "xz"},           {EndRule::Zstd, "zstd"},
    {EndRule::Asf, "asf"},   {EndRule::Swf, "swf"},         {EndRule::Evtx, "evtx"},
    {EndRule::Regf, "regf"}, {EndRule::Blend, "blend"},     {EndRule::Dex, "dex"},
    {EndRule::Rar, "rar"},   {EndRule::Bzip2, "bzip2"},     {EndRule::Ar, "ar"},
    {EndRule::Mpeg, "mpeg"}, {EndRule::Text, "text"},
};

inline bool EndRuleFromName(std::string_view name, EndRule& rule) {
    for (const auto& e : EndRuleNames)
        if (e.name == name) {
            rule = e.rule;
            return true;
        }
    return false;
}

inline std::string_view EndRuleToName(EndRule rule) {
    for (const auto& e : EndRuleNames)
        if (e.rule == rule)
            return e.name;
    return "?";
}

// What a match's header must show before it is taken for a file: the fields a
// format fixes beyond its magic number (versions, dimensions, length fields, a
// first structure that parses). A match that fails is not traced. The table
// names one per type; the Signature file keeps its number in the second
// reserved byte after the maximum size (offset 811).
enum class HeaderCheck : std::uint8_t {
    None = 0,
    Struct, // no fixed fields: the first sector must hold a header, not noise
    Text,   // text formats: the first sector is text
    Jpeg,
    Png,
    Gif,
    Bmp,
    Tiff,
    BigTiff,
    Ico,
    Riff,
    Wave,
    Psd,
    IsoBmff,
    J2k,
    Exr,
    Netpbm,
    Eps,
    Wmf,
    Emf,
    Icns,
    Sgi,
    Ras,
    Dicom,
    Dpx,
    Cineon,
    Qoi,
    Bpg,
    Flif,
    Vtf,
    Astc,
    Pvr,
    GimpBrush,
    Iff,
    Id3,
    Flac,
    Ogg,
    WavPack,
    Tta,
    Ape,
    Mpc7,
    Mpc8,
    Au,
    Swf,
    Flv,
    Ebml,
    Mpeg,
    MpegVideo,
    Bink,
    Ivf,
    Zip,
    Pdf,
    Rtf,
    Cfb,
    SevenZip,
    Gzip,
    Bzip2,
    Xz,
    Lzma,
    Lz4,
    Zstd,
    Lzip,
    Compress,
    Lzh,
    Tar,
    Cab,
    Cpio,
    Rpm,
    Sqlite,
    JavaClass,
    MachO,
    Elf,
    Pe,
    Dex,
    Sfnt,
    Ttc,
    Woff,
    Pcap,
    Pcapng,
    Gettext,
    Regf,
    Blend,
    Luac,
    Wad,
    Pak,
    Dwg,
    Glb,
    Ply,
    Rar,
    Ar,
    Crx,
    PasswordSafe,
    Count
};

struct HeaderCheckName {
    HeaderCheck check;
    std::string_view name;
};

inline constexpr HeaderCheckName HeaderCheckNames[] = {
    {HeaderCheck::None, "-"},
    {HeaderCheck::Struct, "struct"},
    {HeaderCheck::Text, "text"},
    {HeaderCheck::Jpeg, "jpeg"},
    {HeaderCheck::Png, "png"},
    {HeaderCheck::Gif, "gif"},
    {HeaderCheck::Bmp, "bmp"},
    {HeaderCheck::Tiff, "tiff"},
    {HeaderCheck::BigTiff, "bigtiff"},
    {HeaderCheck::Ico, "ico"},
    {HeaderCheck::Riff, "riff"},
    {HeaderCheck::Wave, "wave"},
    {HeaderCheck::Psd, "psd"},
    {HeaderCheck::IsoBmff, "isobmff"},
    {HeaderCheck::J2k, "j2k"},
    {HeaderCheck::Exr, "exr"},
    {HeaderCheck::Netpbm, "netpbm"},
    {HeaderCheck::Eps, "eps"},
    {HeaderCheck::Wmf, "wmf"},
    {HeaderCheck::Emf, "emf"},
    {HeaderCheck::Icns, "icns"},
    {HeaderCheck::Sgi, "sgi"},
    {HeaderCheck::Ras, "ras"},
    {HeaderCheck::Dicom, "dicom"},
    {HeaderCheck::Dpx, "dpx"},
    {HeaderCheck::Cineon, "cineon"},
    {HeaderCheck::Qoi, "qoi"},
    {HeaderCheck::Bpg, "bpg"},
    {HeaderCheck::Flif, "flif"},
    {HeaderCheck::Vtf, "vtf"},
    {HeaderCheck::Astc, "astc"},
    {HeaderCheck::Pvr, "pvr"},
    {HeaderCheck::GimpBrush, "gbr"},
    {HeaderCheck::Iff, "iff"},
    {HeaderCheck::Id3, "id3"},
    {HeaderCheck::Flac, "flac"},
    {HeaderCheck::Ogg, "ogg"},
    {HeaderCheck::WavPack, "wavpack"},
    {HeaderCheck::Tta, "tta"},
    {HeaderCheck::Ape, "ape"},
    {HeaderCheck::Mpc7, "mpc7"},
    {HeaderCheck::Mpc8, "mpc8"},
    {HeaderCheck::Au, "au"},
    {HeaderCheck::Swf, "swf"},
    {HeaderCheck::Flv, "flv"},
    {HeaderCheck::Ebml, "ebml"},
    {HeaderCheck::Mpeg, "mpeg"},
    {HeaderCheck::MpegVideo, "m2v"},
    {HeaderCheck::Bink, "bink"},
    {HeaderCheck::Ivf, "ivf"},
    {HeaderCheck::Zip, "zip"},
    {HeaderCheck::Pdf, "pdf"},
    {HeaderCheck::Rtf, "rtf"},
    {HeaderCheck::Cfb, "cfb"},
    {HeaderCheck::SevenZip, "7z"},
    {HeaderCheck::Gzip, "gzip"},
    {HeaderCheck::Bzip2, "bzip2"},
    {HeaderCheck::Xz, "xz"},
    {HeaderCheck::Lzma, "lzma"},
    {HeaderCheck::Lz4, "lz4"},
    {HeaderCheck::Zstd, "zstd"},
    {HeaderCheck::Lzip, "lzip"},
    {HeaderCheck::Compress, "compress"},
    {HeaderCheck::Lzh, "lzh"},
    {HeaderCheck::Tar, "tar"},
    {HeaderCheck::Cab, "cab"},
    {HeaderCheck::Cpio, "cpio"},
    {HeaderCheck::Rpm, "rpm"},
    {HeaderCheck::Sqlite, "sqlite"},
    {HeaderCheck::JavaClass, "class"},
    {HeaderCheck::MachO, "macho"},
    {HeaderCheck::Elf, "elf"},
    {HeaderCheck::Pe, "pe"},
    {HeaderCheck::Dex, "dex"},
    {HeaderCheck::Sfnt, "sfnt"},
    {HeaderCheck::Ttc, "ttc"},
    {HeaderCheck::Woff, "woff"},
    {HeaderCheck::Pcap, "pcap"},
    {HeaderCheck::Pcapng, "pcapng"},
    {HeaderCheck::Gettext, "mo"},
    {HeaderCheck::Regf, "regf"},
    {HeaderCheck::Blend, "blend"},
    {HeaderCheck::Luac, "luac"},
    {HeaderCheck::Wad, "wad"},
    {HeaderCheck::Pak, "pak"},
    {HeaderCheck::Dwg, "dwg"},
    {HeaderCheck::Glb, "glb"},
    {HeaderCheck::Ply, "ply"},
    {HeaderCheck::Rar, "rar"},
    {HeaderCheck::Ar, "ar"},
    {HeaderCheck::Crx, "crx"},
    {HeaderCheck::PasswordSafe, "psafe3"},
};

inline bool HeaderCheckFromName(std::string_view name, HeaderCheck& check) {
    for (const auto& e : HeaderCheckNames)
        if (e.name == name) {
            check = e.check;
            return true;
        }
    return false;
}

inline std::string_view HeaderCheckToName(HeaderCheck check) {
    for (const auto& e : HeaderCheckNames)
        if (e.check == check)
            return e.name;
    return "?";
}

} // namespace qnfat
