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
    {EndRule::Mpeg, "mpeg"},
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

} // namespace qnfat
