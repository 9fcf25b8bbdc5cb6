/*
 * Names the specific kind of a file held in a generic container. ZIP archives are named by entry
 * names, the stored mimetype and the [Content_Types].xml text; TIFF by tags of its first image
 * directory; ASF by byte patterns in its header; EBML by its DocType; PE by header flags and
 * subsystem; compound documents by their first directory entry names. ContainerSubtype dispatches
 * on the kind and returns an extension, or an empty string when the signature does not match.
 * ContainerGenericExtension gives the matching fallback. ResolveOfficeSubtype reads sectors
 * through the Session and turns its chosen extension into a SignatureList index with FirstRecord.
 */
#include "tracer/FileSubtype.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <zlib.h>

#include "core/Bytes.h"
#include "core/Session.h"
#include "tracer/FileEnd.h"

namespace qnfat {

namespace {
// Each ASCII character is compared to a UTF-16LE unit, the character followed by a zero byte. The
// caller must supply twice strlen readable bytes. Only a prefix is checked, so a longer name that
// starts with "Root" also matches.
bool Utf16Prefix(const std::uint8_t* p, const char* ascii) {
    for (std::size_t i = 0; ascii[i]; ++i)
        if (p[2 * i] != static_cast<std::uint8_t>(ascii[i]) || p[2 * i + 1] != 0)
            return false;
    return true;
}

bool EndsWith(const std::string& s, const char* tail) {
    std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Entry names of a ZIP file (local headers first, the central directory when
// a header does not give its size), the stored "mimetype" text and the
// [Content_Types].xml text of Office files.
struct ZipNames {
    std::vector<std::string> names;
    std::string mimetype;
    std::string contentTypes;
    // Exact name match.
    bool Has(const char* name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // rfind(prefix, 0) only tests position 0, so this is a cheap starts-with test.
    bool HasPrefix(const char* prefix) const {
        for (const auto& n : names)
            if (n.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    // Substring anywhere in a name, used for folder parts such as ".dist-info/".
    bool HasPart(const char* part) const {
        for (const auto& n : names)
            if (n.find(part) != std::string::npos)
                return true;
        return false;
    }
};

// Caps both the local-header walk and the central-directory walk.
constexpr std::size_t MaxZipNames = 256;

// Returns at most 64 KiB of an entry's text. Method 0 copies stored bytes; method 8 is inflated
// raw (negative window bits, so no zlib header) from at most MaxPeek packed bytes. Output produced
// before an error or a full buffer is kept. Other methods and unreadable data give an empty
// string.
std::string InflateText(SourceWindow& w, std::uint64_t at, std::uint32_t packed,
                        std::uint16_t method) {
    constexpr std::size_t MaxText = 64 << 10;
    if (method == 0) {
        std::size_t n = std::min<std::size_t>(packed, MaxText);
        const std::uint8_t* p = w.Peek(at, n);
        return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
    if (method != 8)
        return {};
    std::size_t n = std::min<std::size_t>(packed, SourceWindow::MaxPeek);
    const std::uint8_t* p = w.Peek(at, n);
    if (!p)
        return {};
    std::string out(MaxText, '\0');
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return {};
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // A single call is enough because all input and the whole output buffer are supplied at once;
    // total_out then trims the string to the bytes produced.
    inflate(&z, Z_NO_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Walks local headers from offset 0, each 30 bytes plus name, extra field and packed data. The
// walk stops at the first signature that is not a local header; if that is a central directory
// header, the list is complete. Otherwise it falls back to the central directory named by the last
// end record that fits before the end fileend::Zip gives.
ZipNames ReadZipNames(SourceWindow& w) {
    ZipNames z;
    std::uint64_t pos = 0;
    bool complete = false;
    while (z.names.size() < MaxZipNames) {
        if (!w.Equals(pos, "PK\x03\x04")) {
            complete = w.Equals(pos, "PK\x01\x02");
            break;
        }
        auto flags = w.Le16(pos + 6), method = w.Le16(pos + 8), nameLength = w.Le16(pos + 26),
             extraLength = w.Le16(pos + 28);
        auto packed = w.Le32(pos + 18);
        if (!flags || !method || !nameLength || !extraLength || !packed)
            break;
        const std::uint8_t* name = w.Peek(pos + 30, *nameLength);
        if (!name)
            break;
        std::string n(reinterpret_cast<const char*>(name), *nameLength);
        std::uint64_t data = pos + 30 + *nameLength + *extraLength;
        // mimetype is taken only as the first entry and only when stored.
        if (z.names.empty() && n == "mimetype" && *method == 0)
            z.mimetype = InflateText(w, data, *packed, 0);
        if (n == "[Content_Types].xml")
            z.contentTypes = InflateText(w, data, *packed, *method);
        z.names.push_back(std::move(n));
        if ((*flags & 8) && *packed == 0)
            break; // size only in a descriptor after the data
        pos = data + *packed;
    }
    if (complete)
        return z;
    // The central directory names every entry.
    auto end = fileend::Zip(w);
    if (!end)
        return z;
    static const std::uint8_t eocd[] = {'P', 'K', 5, 6};
    std::optional<std::uint64_t> at;
    // The last match whose 22-byte record still fits before the end is kept, so an earlier
    // "PK\5\6" inside entry data does not win.
    for (std::uint64_t from = 0;;) {
        auto hit = w.Find(from, eocd);
        if (!hit || *hit + 22 > *end)
            break;
        at = hit;
        from = *hit + 1;
    }
    if (!at)
        return z;
    // Offset 16 of the end record holds the start of the central directory.
    auto offset = w.Le32(*at + 16);
    if (!offset)
        return z;
    std::uint64_t pos2 = *offset;
    std::vector<std::string> central;
    while (central.size() < MaxZipNames && w.Equals(pos2, "PK\x01\x02")) {
        auto nameLength = w.Le16(pos2 + 28), extraLength = w.Le16(pos2 + 30),
             commentLength = w.Le16(pos2 + 32);
        if (!nameLength || !extraLength || !commentLength)
            break;
        const std::uint8_t* name = w.Peek(pos2 + 46, *nameLength);
        if (!name)
            break;
        central.emplace_back(reinterpret_cast<const char*>(name), *nameLength);
        // Each central header is 46 bytes plus name, extra field and comment.
        pos2 += 46ull + *nameLength + *extraLength + *commentLength;
    }
    // The longer list wins, so a short or broken central read keeps the local names.
    if (central.size() > z.names.size())
        z.names = std::move(central);
    return z;
}

struct MimeType {
    const char* mime;
    const char* extension;
};
// Compared for exact equality after trimming, so order does not matter.
constexpr MimeType MimeTypes[] = {
    {"application/vnd.oasis.opendocument.text-template", "ott"},
    {"application/vnd.oasis.opendocument.text-master", "odm"},
    {"application/vnd.oasis.opendocument.text", "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet-template", "ots"},
    {"application/vnd.oasis.opendocument.spreadsheet", "ods"},
    {"application/vnd.oasis.opendocument.presentation-template", "otp"},
    {"application/vnd.oasis.opendocument.presentation", "odp"},
    {"application/vnd.oasis.opendocument.graphics-template", "otg"},
    {"application/vnd.oasis.opendocument.graphics", "odg"},
    {"application/vnd.oasis.opendocument.formula", "odf"},
    {"application/vnd.oasis.opendocument.chart", "odc"},
    {"application/vnd.oasis.opendocument.image", "odi"},
    {"application/vnd.oasis.opendocument.base", "odb"},
    {"application/vnd.sun.xml.writer", "sxw"},
    {"application/vnd.sun.xml.calc", "sxc"},
    {"application/vnd.sun.xml.impress", "sxi"},
    {"application/vnd.sun.xml.draw", "sxd"},
    {"application/epub+zip", "epub"},
    {"application/x-krita", "kra"},
    {"image/openraster", "ora"},
    {"application/vnd.adobe.indesign-idml-package", "idml"},
};

struct ContentType {
    const char* prefix; // the folder of the main part
    const char* type;   // text in [Content_Types].xml
    const char* extension;
};
// Checked in order, first match wins. Each folder's specific types come before its entry with an
// empty type, which find matches in any text. A word/ package with none of the listed types
// therefore becomes docx.
constexpr ContentType ContentTypes[] = {
    {"word/", "wordprocessingml.template.main", "dotx"},
    {"word/", "ms-word.document.macroEnabled", "docm"},
    {"word/", "ms-word.template.macroEnabled", "dotm"},
    {"word/", "", "docx"},
    {"xl/", "spreadsheetml.template.main", "xltx"},
    {"xl/", "ms-excel.sheet.binary.macroEnabled", "xlsb"},
    {"xl/", "ms-excel.sheet.macroEnabled", "xlsm"},
    {"xl/", "ms-excel.template.macroEnabled", "xltm"},
    {"xl/", "", "xlsx"},
    {"ppt/", "presentationml.slideshow.main", "ppsx"},
    {"ppt/", "presentationml.template.main", "potx"},
    {"ppt/", "ms-powerpoint.slideshow.macroEnabled", "ppsm"},
    {"ppt/", "ms-powerpoint.template.macroEnabled", "potm"},
    {"ppt/", "ms-powerpoint.presentation.macroEnabled", "pptm"},
    {"ppt/", "", "pptx"},
    {"visio/", "ms-visio.drawing.macroEnabled", "vsdm"},
    {"visio/", "", "vsdx"},
};
} // namespace

// Linear search for the first record with both this kind and this extension; duplicates after it
// are never returned.
std::optional<std::size_t> FirstRecord(const std::vector<SignatureRecord>& list, std::uint8_t kind,
                                       const std::string& extension) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == kind && list[i].extension == extension)
            return i;
    return std::nullopt;
}

// Evidence is tried from most to least specific: the stored mimetype, then Office content types,
// then marker entries, then plain zip. Order matters: an archive with classes.dex and
// META-INF/MANIFEST.MF is named apk, not jar.
std::string ZipSubtype(SourceWindow& w) {
    if (!w.Equals(0, "PK\x03\x04"))
        return "";
    ZipNames z = ReadZipNames(w);
    if (!z.mimetype.empty()) {
        // Trailing line breaks are dropped before the exact compare.
        while (!z.mimetype.empty() && (z.mimetype.back() == '\n' || z.mimetype.back() == '\r'))
            z.mimetype.pop_back();
        for (const MimeType& m : MimeTypes)
            if (z.mimetype == m.mime)
                return m.extension;
    }
    if (z.Has("[Content_Types].xml"))
        for (const ContentType& c : ContentTypes)
            if (z.HasPrefix(c.prefix) && z.contentTypes.find(c.type) != std::string::npos)
                return c.extension;
    if (z.Has("AndroidManifest.xml") || z.Has("classes.dex"))
        return "apk";
    if (z.Has("AppxManifest.xml"))
        return "appx";
    if (z.Has("extension.vsixmanifest"))
        return "vsix";
    if (z.Has("FixedDocumentSequence.fdseq"))
        return "xps";
    if (z.Has("3D/3dmodel.model"))
        return "3mf";
    if (z.Has("doc.kml"))
        return "kmz";
    if (z.HasPrefix("Payload/"))
        return "ipa";
    if (z.HasPrefix("WEB-INF/"))
        return "war";
    // nupkg needs a .nuspec at the archive root, that is, a name without any slash.
    for (const auto& n : z.names)
        if (n.find('/') == std::string::npos && EndsWith(n, ".nuspec"))
            return "nupkg";
    if (z.HasPart(".dist-info/"))
        return "whl";
    if (z.Has("META-INF/MANIFEST.MF"))
        return "jar";
    // usdz is judged by the first entry only.
    if (!z.names.empty() && (EndsWith(z.names[0], ".usdc") || EndsWith(z.names[0], ".usda")))
        return "usdz";
    return "zip";
}

namespace {
// Reads up to 512 entries of the first image directory, each 12 bytes after a 2-byte count. The
// file is named dng, by its make when it is shaped like a camera raw, or tif otherwise.
std::string TiffSubtype(SourceWindow& w) {
    const std::optional<bool> order = fileend::TiffBigEndian(w);
    if (!order)
        return "";
    const fileend::TiffReader r{w, *order};
    // Little-endian files with "CR" at byte 8 are named cr2 without reading any tags.
    if (!r.big && w.Equals(8, "CR"))
        return "cr2";
    auto ifd = r.U32(4);
    if (!ifd)
        return "tif";
    auto count = r.U16(*ifd);
    if (!count)
        return "tif";
    std::string make, model;
    bool dng = false, reduced = false, subIfds = false;
    // Reads at most 64 bytes of a text tag. Values of up to 4 bytes sit inside the entry at +8;
    // longer ones are at the offset stored there. The string stops at the first NUL.
    auto text = [&](std::uint64_t entry) {
        auto n = r.U32(entry + 4);
        if (!n || *n == 0)
            return std::string();
        std::uint32_t len = std::min<std::uint32_t>(*n, 64);
        std::uint64_t at = entry + 8;
        if (*n > 4) {
            auto offset = r.U32(entry + 8);
            if (!offset)
                return std::string();
            at = *offset;
        }
        const std::uint8_t* p = w.Peek(at, len);
        if (!p)
            return std::string();
        std::string s(reinterpret_cast<const char*>(p), len);
        return s.substr(0, s.find('\0'));
    };
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(*count, 512); ++i) {
        const std::uint64_t e = *ifd + 2 + 12ull * i;
        auto tag = r.U16(e);
        if (!tag)
            break;
        if (*tag == 271)
            make = text(e);
        else if (*tag == 272)
            model = text(e);
        else if (*tag == 50706)
            dng = true;
        else if (*tag == 330)
            subIfds = true;
        else if (*tag == 254)
            reduced = r.U32(e + 8) == 1u || r.U16(e + 8) == 1;
    }
    if (dng)
        return "dng";
    // Only files shaped like camera raws (a reduced first image or sub-images)
    // are named by their maker: a scanner's TIFF stays a TIFF.
    if (!reduced && !subIfds)
        return "tif";
    // Case-insensitive starts-with against upper-case prefixes: a make of "Nikon Corporation"
    // matches NIKON.
    auto starts = [&](const char* prefix) {
        std::size_t n = std::strlen(prefix);
        if (make.size() < n)
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::toupper(static_cast<unsigned char>(make[i])) != prefix[i])
                return false;
        return true;
    };
    if (starts("NIKON"))
        return model.find("COOLPIX") != std::string::npos ? "nrw" : "nef";
    if (starts("SONY"))
        return "arw";
    if (starts("PENTAX") || starts("RICOH"))
        return "pef";
    if (starts("SAMSUNG"))
        return "srw";
    if (starts("SEIKO EPSON") || starts("EPSON"))
        return "erf";
    if (starts("HASSELBLAD"))
        return "3fr";
    if (starts("KODAK") || starts("EASTMAN KODAK"))
        return "dcr";
    return "tif";
}

// The 64-bit size at 16, capped by MaxPeek and the limit, bounds a search for the second and third
// patterns. The second wins when both appear. A size under 30 or an unreadable header stays asf.
std::string AsfSubtype(SourceWindow& w) {
    static const std::uint8_t header[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const std::uint8_t video[16] = {0xC0, 0xEF, 0x19, 0xBC, 0x4D, 0x5B, 0xCF, 0x11,
                                           0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    static const std::uint8_t audio[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                           0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
    if (!w.Equals(0, header))
        return "";
    auto size = w.Le64(16);
    if (!size || *size < 30)
        return "asf";
    std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({*size, SourceWindow::MaxPeek, w.Limit()}));
    const std::uint8_t* p = w.Peek(0, n);
    if (!p)
        return "asf";
    if (::memmem(p, n, video, 16))
        return "wmv";
    if (::memmem(p, n, audio, 16))
        return "wma";
    return "asf";
}

// Scans the first 64 bytes for 0x42 0x82 followed by a length byte with its high bit set, whose
// low seven bits give the string length. 42 82 84 "webm" gives webm; 42 82 88 "matroska" gives
// mkv.
std::string EbmlSubtype(SourceWindow& w) {
    if (!w.Equals(0, "\x1A\x45\xDF\xA3"))
        return "";
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(64, w.Limit()));
    const std::uint8_t* p = w.Peek(0, n);
    if (!p)
        return "mkv";
    for (std::size_t i = 4; i + 3 < n; ++i)
        if (p[i] == 0x42 && p[i + 1] == 0x82 && (p[i + 2] & 0x80)) {
            std::size_t len = p[i + 2] & 0x7F;
            // A string reaching past the 64 bytes gives up with mkv.
            if (i + 3 + len > n)
                break;
            std::string type(reinterpret_cast<const char*>(p + i + 3), len);
            return type == "webm" ? "webm" : "mkv";
        }
    return "mkv";
}

// An MZ file without a reachable PE signature still counts as exe. Bit 0x2000 of the
// characteristics at COFF+18 gives dll. Otherwise the subsystem, 68 bytes into the optional
// header, gives sys for 1 and efi for 10 to 13.
std::string PeSubtype(SourceWindow& w) {
    if (!w.Equals(0, "MZ"))
        return "";
    auto lfanew = w.Le32(0x3C);
    if (!lfanew || *lfanew > (64u << 10) || !w.Equals(*lfanew, "PE\0\0"))
        return "exe";
    const std::uint64_t coff = *lfanew + 4ull;
    auto characteristics = w.Le16(coff + 18), subsystem = w.Le16(coff + 20 + 68);
    if (characteristics && (*characteristics & 0x2000))
        return "dll";
    if (subsystem && *subsystem == 1)
        return "sys";
    if (subsystem && *subsystem >= 10 && *subsystem <= 13)
        return "efi";
    return "exe";
}
} // namespace

std::string ContainerSubtype(std::uint8_t kind, SourceWindow& w) {
    switch (kind) {
    case KindZipContainer:
        return ZipSubtype(w);
    case KindTiffContainer:
        return TiffSubtype(w);
    case KindAsfContainer:
        return AsfSubtype(w);
    case KindEbmlContainer:
        return EbmlSubtype(w);
    case KindPeContainer:
        return PeSubtype(w);
    default:
        return "";
    }
}

// Each value equals the fallback its subtype function returns once the signature matched.
const char* ContainerGenericExtension(std::uint8_t kind) {
    switch (kind) {
    case KindZipContainer:
        return "zip";
    case KindTiffContainer:
        return "tif";
    case KindAsfContainer:
        return "asf";
    case KindEbmlContainer:
        return "mkv";
    case KindPeContainer:
        return "exe";
    default:
        return "";
    }
}

// Reads the header at sector, then the first directory sector, (1 + directory) file sectors later
// because the header fills sector 0. Directory 1 reads sector + 2 in a 512-byte file and sector +
// 16 in a 4096-byte one.
std::optional<std::size_t> ResolveOfficeSubtype(Session& session, std::uint64_t sector) {
    std::uint8_t buf[512];
    if (!session.ReadDrive(sector, buf, 512))
        return std::nullopt;
    Bytes header(buf, 512);
    // Offset 48 holds the first directory sector number.
    const std::uint64_t directory = le32(header, 48);
    // Version 4 files have 4096-byte sectors: the header fills a whole one.
    const std::uint64_t perSector = le16(header, 0x1E) == 12 ? 8 : 1;
    if (!session.ReadDrive(sector + (1 + directory) * perSector, buf, 512))
        return std::nullopt;
    // Entry 0 must be the root entry; otherwise this sector is not read as a directory.
    if (!Utf16Prefix(buf, "Root"))
        return std::nullopt;
    std::string subtype = "ppt";
    // The four 128-byte entries of this 512-byte read are checked in order; the first match wins,
    // and with no match ppt stays.
    for (int e = 0; e < 4; ++e) {
        const std::uint8_t* name = buf + 128 * e;
        const char* found = nullptr;
        if (Utf16Prefix(name, "Word"))
            found = "doc";
        else if (Utf16Prefix(name, "Work") || Utf16Prefix(name, "Book"))
            found = "xls";
        else if (Utf16Prefix(name, "VisioDocument"))
            found = "vsd";
        else if (Utf16Prefix(name, "__substg1.0") || Utf16Prefix(name, "__nameid"))
            found = "msg";
        if (found) {
            subtype = found;
            break;
        }
    }
    // An extension with no record of this kind gives nullopt.
    return FirstRecord(session.SignatureList, KindCompoundDocument, subtype);
}
} // namespace qnfat
