#include "tracer/Tracer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <zlib.h>

#include "core/AlignedBuffer.h"
#include "core/Bytes.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "tracer/FileEnd.h"
#include "tracer/SignatureIndex.h"

namespace qnfat {

namespace {
bool IsOfficeExtension(const std::string& e) {
    return e == "doc" || e == "xls" || e == "ppt";
}

bool CompoundDocumentRecord(const SignatureRecord& r) {
    return r.patternLength >= 4 && std::memcmp(r.pattern.data(), "\xD0\xCF\x11\xE0", 4) == 0 &&
           (IsOfficeExtension(r.extension) || r.kind == KindCompoundDocument);
}

bool Utf16Prefix(const std::uint8_t* p, const char* ascii) {
    for (std::size_t i = 0; ascii[i]; ++i)
        if (p[2 * i] != static_cast<std::uint8_t>(ascii[i]) || p[2 * i + 1] != 0)
            return false;
    return true;
}

std::optional<std::size_t> FirstRecord(const std::vector<SignatureRecord>& list, std::uint8_t kind,
                                       const std::string& extension) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == kind && list[i].extension == extension)
            return i;
    return std::nullopt;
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
    bool Has(const char* name) const {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    bool HasPrefix(const char* prefix) const {
        for (const auto& n : names)
            if (n.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    bool HasPart(const char* part) const {
        for (const auto& n : names)
            if (n.find(part) != std::string::npos)
                return true;
        return false;
    }
};

constexpr std::size_t MaxZipNames = 256;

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
    inflate(&z, Z_NO_FLUSH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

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
    for (std::uint64_t from = 0;;) {
        auto hit = w.Find(from, eocd);
        if (!hit || *hit + 22 > *end)
            break;
        at = hit;
        from = *hit + 1;
    }
    if (!at)
        return z;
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
        pos2 += 46ull + *nameLength + *extraLength + *commentLength;
    }
    if (central.size() > z.names.size())
        z.names = std::move(central);
    return z;
}

struct MimeType {
    const char* mime;
    const char* extension;
};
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

std::string ZipSubtype(SourceWindow& w) {
    if (!w.Equals(0, "PK\x03\x04"))
        return "";
    ZipNames z = ReadZipNames(w);
    if (!z.mimetype.empty()) {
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
    for (const auto& n : z.names)
        if (n.find('/') == std::string::npos && EndsWith(n, ".nuspec"))
            return "nupkg";
    if (z.HasPart(".dist-info/"))
        return "whl";
    if (z.Has("META-INF/MANIFEST.MF"))
        return "jar";
    if (!z.names.empty() && (EndsWith(z.names[0], ".usdc") || EndsWith(z.names[0], ".usda")))
        return "usdz";
    return "zip";
}

namespace {
std::string TiffSubtype(SourceWindow& w) {
    const std::optional<bool> order = fileend::TiffBigEndian(w);
    if (!order)
        return "";
    const bool big = *order;
    if (!big && w.Equals(8, "CR"))
        return "cr2";
    auto u16 = [&](std::uint64_t p) { return big ? w.Be16(p) : w.Le16(p); };
    auto u32 = [&](std::uint64_t p) { return big ? w.Be32(p) : w.Le32(p); };
    auto ifd = u32(4);
    if (!ifd)
        return "tif";
    auto count = u16(*ifd);
    if (!count)
        return "tif";
    std::string make, model;
    bool dng = false, reduced = false, subIfds = false;
    auto text = [&](std::uint64_t entry) {
        auto n = u32(entry + 4);
        if (!n || *n == 0)
            return std::string();
        std::uint32_t len = std::min<std::uint32_t>(*n, 64);
        std::uint64_t at = entry + 8;
        if (*n > 4) {
            auto offset = u32(entry + 8);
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
        auto tag = u16(e);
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
            reduced = u32(e + 8) == 1u || u16(e + 8) == 1;
    }
    if (dng)
        return "dng";
    // Only files shaped like camera raws (a reduced first image or sub-images)
    // are named by their maker: a scanner's TIFF stays a TIFF.
    if (!reduced && !subIfds)
        return "tif";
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
            if (i + 3 + len > n)
                break;
            std::string type(reinterpret_cast<const char*>(p + i + 3), len);
            return type == "webm" ? "webm" : "mkv";
        }
    return "mkv";
}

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

std::optional<std::size_t> ResolveOfficeSubtype(Session& session, std::uint64_t sector) {
    std::uint8_t buf[512];
    if (!session.ReadDrive(sector, buf, 512))
        return std::nullopt;
    Bytes header(buf, 512);
    const std::uint64_t directory = le32(header, 48);
    // Version 4 files have 4096-byte sectors: the header fills a whole one.
    const std::uint64_t perSector = le16(header, 0x1E) == 12 ? 8 : 1;
    if (!session.ReadDrive(sector + (1 + directory) * perSector, buf, 512))
        return std::nullopt;
    if (!Utf16Prefix(buf, "Root"))
        return std::nullopt;
    std::string subtype = "ppt";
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
    return FirstRecord(session.SignatureList, KindCompoundDocument, subtype);
}

std::uint64_t TracedLength(Session& session, std::uint64_t sector, const SignatureRecord& record) {
    std::uint64_t length;
    if (IsOfficeExtension(record.extension) || record.kind == KindCompoundDocument) {
        std::uint8_t buf[512] = {};
        if (!session.ReadDrive(sector, buf, 512))
            std::memset(buf, 0, sizeof buf);
        length = std::uint64_t(le32(Bytes(buf, 512), 44)) * 65536 + 512;
    } else {
        length = std::uint64_t(record.maxSizeMiB) << 20;
    }
    const std::uint64_t count = session.DriveSizeSectors;
    const std::uint64_t room = sector < count ? (count - sector) * 512 : 0;
    return std::min(length, room);
}

TracedAdd AddTracedFile(Session& session, std::uint64_t sector, const SignatureRecord& record,
                        const TraceOptions& options, SourceWindow& window) {
    TracedAdd added;
    std::uint64_t length = TracedLength(session, sector, record);
    const bool compound =
        IsOfficeExtension(record.extension) || record.kind == KindCompoundDocument;
    const std::uint64_t count = session.DriveSizeSectors;
    const std::uint64_t room = sector < count ? (count - sector) * 512 : 0;
    if (record.headerCheck != HeaderCheck::None) {
        window.Reset(sector, std::min(room, std::max<std::uint64_t>(length, HeaderCheckBytes)));
        if (!HeaderPlausible(record.headerCheck, window,
                             std::uint32_t(record.patternOffset) + record.patternLength))
            return added;
    }
    // The compound-document rule reads its length from the header.
    bool endFound = compound;
    if (options.trim && record.endRule != EndRule::None) {
        std::uint64_t limit = length;
        if (record.endRule == EndRule::Cfb) {
            // 4096-byte sectors: each FAT sector covers 1024 sectors of 4 KiB, more
            // than the 512-byte rule above allows for.
            std::uint8_t buf[512] = {};
            if (session.ReadDrive(sector, buf, 512) && le16(Bytes(buf, 512), 0x1E) == 12)
                limit = std::min((std::uint64_t(le32(Bytes(buf, 512), 44)) << 22) + 4096, room);
        }
        if (limit > 0) {
            window.Reset(sector, limit);
            auto keepGoing = [&] { return !session.run.stop.Requested(); };
            if (auto end = FindFileEnd(record.endRule, window, keepGoing)) {
                length = *end;
                endFound = true;
            }
        }
    }
    TracedNode& node =
        AddTracedNode(session.TracedTreeRoot, record.category, record.extension, sector, length);
    node.end = endFound ? TracedEnd::Found : TracedEnd::MaxSize;
    added.added = true;
    added.length = length;
    added.endFound = endFound;
    return added;
}

namespace {
struct Scanner {
    Session& session;
    RunContext& run;
    const TraceOptions& options;
    TraceResult& result;
    const std::vector<SignatureRecord>& list;
    SignatureIndex index;
    SourceWindow window;
    std::vector<std::uint32_t> matches;
    // Plain text: the active text record, whether the sector before was text,
    // and the end of the last file whose end was found (a text run that begins
    // inside a traced file is that file's content, not a file of its own).
    std::optional<std::size_t> text;
    bool previousText = false;
    std::uint64_t coveredUntil = 0;

    Scanner(Session& s, RunContext& r, const TraceOptions& o, TraceResult& res)
        : session(s), run(r), options(o), result(res), list(s.SignatureList), index(list),
          window(s.Source()) {
        for (std::size_t i = 0; i < list.size() && !text; ++i)
            if (list[i].kind == KindText)
                text = i;
    }

    // False when the traced-file limit is reached. `added` tells whether the
    // header passed its check.
    bool Add(std::uint64_t sector, const SignatureRecord& record, bool* added = nullptr) {
        if (result.tracedFiles >= options.maxTracedFiles) {
            result.limitReached = true;
            return false;
        }
        TracedAdd a = AddTracedFile(session, sector, record, options, window);
        if (added)
            *added = a.added;
        if (!a.added) {
            ++result.refusedHeaders;
            return true;
        }
        ++result.tracedFiles;
        if (a.endFound)
            coveredUntil = std::max(coveredUntil, sector + (a.length + 511) / 512);
        else
            ++result.maxSizeFiles;
        return true;
    }

    std::optional<std::size_t> ResolveContainer(std::uint64_t sector,
                                                const SignatureRecord& matched) {
        const std::uint64_t count = session.DriveSizeSectors;
        const std::uint64_t room = (count - sector) * 512;
        window.Reset(sector,
                     std::min(room, std::max<std::uint64_t>(std::uint64_t(matched.maxSizeMiB) << 20,
                                                            1u << 20)));
        std::string subtype = ContainerSubtype(matched.kind, window);
        if (subtype.empty())
            return std::nullopt;
        // The most specific active type; a container whose own type is not
        // chosen falls back to the family's plain type (a docx is a zip).
        if (auto r = FirstRecord(list, matched.kind, subtype))
            return r;
        return FirstRecord(list, matched.kind, ContainerGenericExtension(matched.kind));
    }

    // Tests one sector; false when the scan must stop.
    bool Test(std::uint64_t sector, const std::uint8_t* data) {
        index.Match(data, matches);
        bool traced = false;
        // Records of one kind share a pattern and resolve to the same type:
        // one resolution per kind and sector.
        std::uint32_t resolved = 0;
        for (std::uint32_t i : matches) {
            const SignatureRecord& record = list[i];
            std::optional<std::size_t> target;
            const std::uint32_t kindBit = 1u << (record.kind & 31);
            if (CompoundDocumentRecord(record)) {
                if (resolved & kindBit)
                    continue;
                resolved |= kindBit;
                target = ResolveOfficeSubtype(session, sector);
            } else if (record.kind >= KindZipContainer && record.kind <= KindPeContainer) {
                if (resolved & kindBit)
                    continue;
                resolved |= kindBit;
                target = ResolveContainer(sector, record);
            } else {
                bool added = false;
                if (!Add(sector, record, &added))
                    return false;
                traced |= added;
                continue;
            }
            if (target) {
                bool added = false;
                if (!Add(sector, list[*target], &added))
                    return false;
                traced |= added;
                if (added)
                    break;
            }
        }
        if (text) {
            const bool isText = fileend::TextSector(data);
            const bool start = isText && !previousText && !traced && sector >= coveredUntil;
            previousText = isText;
            if (start)
                return Add(sector, list[*text]);
        }
        return true;
    }
};
} // namespace

TraceResult TraceSectors(Session& session, RunContext& run, const TraceOptions& options) {
    TraceResult result;
    const std::uint64_t count = session.DriveSizeSectors;
    result.scanSectorCount = count;
    if (count == 0 || !session.HasSource())
        return result;
    Scanner scanner(session, run, options, result);

    const std::uint64_t batchSectors =
        std::uint64_t(TraceBlockSectors) * std::max<std::uint32_t>(1, options.blocksPerRead);
    AlignedBuffer buffer(static_cast<std::size_t>(batchSectors) * 512);
    ProgressThrottle throttle;
    // Holes of a sparse image read as zeros: when no active type matches a zero
    // sector, whole batches inside a hole are passed over unread.
    std::vector<std::uint32_t> zeroMatches;
    {
        const std::array<std::uint8_t, 512> zero{};
        scanner.index.Match(zero.data(), zeroMatches);
    }
    const bool skipHoles = zeroMatches.empty();
    for (std::uint64_t batch = 0; batch < count; batch += batchSectors) {
        const std::uint64_t inBatch = std::min(batchSectors, count - batch);
        std::uint8_t* data = buffer.data();
        if (skipHoles) {
            const std::uint64_t next = session.Source().NextDataSector(batch);
            if (next > batch && next - batch >= batchSectors) {
                const std::uint64_t skip = (next - batch) / batchSectors * batchSectors;
                result.sectorsTested += std::min(skip, count - batch);
                batch += skip - batchSectors;
                scanner.previousText = false; // a hole reads as zeros: no text
                if (!run.Checkpoint()) {
                    result.aborted = true;
                    return result;
                }
                const std::uint64_t reached = std::min(batch + batchSectors, count);
                if (throttle.Due(PercentOf(reached, count)))
                    run.sink.OnProgress(
                        {Phase::Tracing, PercentOf(reached, count), reached, count, {}});
                continue;
            }
        }
        // One bad sector costs only its own 512 bytes, tested as zeros.
        result.unreadableSectors +=
            session.ReadDriveUnits(batch, 1, static_cast<std::uint32_t>(inBatch), data).size();
        if (session.Source().Lost()) {
            result.error = SourceLostText(session.Source());
            run.sink.OnMessage({result.error, Texts::AppCaption, true});
            return result;
        }
        for (std::uint64_t b = 0; b < inBatch; b += TraceBlockSectors) {
            if (!run.Checkpoint()) {
                result.aborted = true;
                return result;
            }
            const std::uint64_t block = batch + b;
            if (session.debug.Enabled())
                session.debug.Trace("\rReading Sector %llu of %llu",
                                    static_cast<unsigned long long>(block),
                                    static_cast<unsigned long long>(count));
            int percent = PercentOf(block, count);
            if (throttle.Due(percent))
                run.sink.OnProgress({Phase::Tracing, percent, block, count, {}});
            // Sectors past the end of the source are not tested.
            const std::uint64_t n = std::min<std::uint64_t>(TraceBlockSectors, inBatch - b);
            for (std::uint64_t i = 0; i < n; ++i) {
                if (!scanner.Test(block + i, data + (b + i) * 512))
                    return result;
                ++result.sectorsTested;
            }
        }
    }
    run.sink.OnProgress({Phase::Tracing, 100, count, count, {}});
    return result;
}

TraceResult RunTracer(Session& session, RunContext& run, const TraceOptions& options) {
    session.run.TracerMode.store(1);
    ResetTracedTree(session.TracedTreeRoot);
    TraceResult result = TraceSectors(session, run, options);
    run.sink.OnFinished(Phase::Tracing);
    return result;
}

} // namespace qnfat
