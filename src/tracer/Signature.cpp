/*
 * Converts signature records between their in-memory form and the packed 832-byte layout, and
 * loads a database file that is either a chain of such records or the readable table.
 * LoadSignatures checks the first record's worth of bytes to choose a path: text goes to
 * LoadSignatureTableText, and anything else is decoded record by record until a zero link field.
 * SignatureSearchPaths and FindSignatureFile choose the file. ActivateSelection then turns the
 * loaded list into the active list, with one size limit for all records.
 */
#include "tracer/Signature.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "core/Bytes.h"

namespace qnfat {

namespace {
// Byte offsets of the fields, matching the layout table in the header. Bytes 0, 812 and 813 are
// never written after the initial zeroing.
constexpr std::size_t OffSelected = 1, OffLength = 2, OffOffset = 3, OffPattern = 5, OffName = 518,
                      OffExtension = 774, OffMaxSize = 806, OffEndRule = 810, OffCheck = 811,
                      OffKind = 814, OffCategory = 815, OffLink = 828;

// Copies at most width - 1 bytes and writes no terminator itself. It relies on the record having
// been zeroed first, so a 40-byte name in the 32-byte extension field keeps 31 bytes and a zero.
void PutText(std::uint8_t* out, std::size_t width, const std::string& text) {
    std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(out, text.data(), n);
}

// A field filled to its full width with no zero reads as all width bytes, one more than encoding
// would keep.
std::string GetText(const std::uint8_t* in, std::size_t width) {
    const void* zero = std::memchr(in, 0, width);
    std::size_t n =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - in) : width;
    return std::string(reinterpret_cast<const char*>(in), n);
}

// Only a regular file counts, so a directory named Signature or an empty path is passed over.
bool Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

void EncodeSignatureRecord(const SignatureRecord& r, bool more,
                           std::uint8_t out[SignatureRecordSize]) {
    std::memset(out, 0, SignatureRecordSize);
    std::span<std::uint8_t> b(out, SignatureRecordSize);
    out[OffSelected] = r.selected;
    out[OffLength] = r.patternLength;
    put16(b, OffOffset, r.patternOffset);
    // All 513 pattern bytes are written whatever patternLength says, so bytes past the length
    // round-trip unchanged.
    std::memcpy(out + OffPattern, r.pattern.data(), SignaturePatternMax);
    PutText(out + OffName, SignatureNameWidth, r.name);
    PutText(out + OffExtension, SignatureExtensionWidth, r.extension);
    put32(b, OffMaxSize, r.maxSizeMiB);
    out[OffEndRule] = static_cast<std::uint8_t>(r.endRule);
    out[OffCheck] = static_cast<std::uint8_t>(r.headerCheck);
    out[OffKind] = r.kind;
    PutText(out + OffCategory, SignatureCategoryWidth, r.category);
    put32(b, OffLink, more ? 1u : 0u);
}

SignatureRecord DecodeSignatureRecord(const std::uint8_t in[SignatureRecordSize], bool* more) {
    Bytes b(in, SignatureRecordSize);
    SignatureRecord r;
    r.selected = in[OffSelected];
    r.patternLength = in[OffLength];
    r.patternOffset = le16(b, OffOffset);
    std::memcpy(r.pattern.data(), in + OffPattern, SignaturePatternMax);
    r.name = GetText(in + OffName, SignatureNameWidth);
    r.extension = GetText(in + OffExtension, SignatureExtensionWidth);
    r.maxSizeMiB = le32(b, OffMaxSize);
    // An unknown rule number (a newer or hostile file) means no rule.
    std::uint8_t rule = in[OffEndRule];
    r.endRule = rule < static_cast<std::uint8_t>(EndRule::Count) ? static_cast<EndRule>(rule)
                                                                 : EndRule::None;
    // A header check number at or past HeaderCheck::Count decodes as None, the same way as the end
    // rule.
    std::uint8_t check = in[OffCheck];
    r.headerCheck = check < static_cast<std::uint8_t>(HeaderCheck::Count)
                        ? static_cast<HeaderCheck>(check)
                        : HeaderCheck::None;
    r.kind = in[OffKind];
    r.category = GetText(in + OffCategory, SignatureCategoryWidth);
    if (more)
        *more = le32(b, OffLink) != 0;
    return r;
}

bool LoadSignatures(const std::string& path, SignatureLoad& load, std::string* error) {
    load = {};
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        if (error)
            *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::uint8_t raw[SignatureRecordSize];
    {
        // The readable table has no zero byte; every compiled record has many.
        const std::size_t head = std::fread(raw, 1, sizeof raw, file.get());
        // A head shorter than 832 bytes is tested too, and the size cap counts those first bytes
        // as well as the later chunks.
        if (head > 0 && !std::memchr(raw, 0, head)) {
            std::string text(reinterpret_cast<const char*>(raw), head);
            char chunk[65536];
            std::size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
                if (text.size() + got > MaxSignatureTableBytes) {
                    if (error)
                        *error = path + " is larger than any signature table";
                    return false;
                }
                text.append(chunk, got);
            }
            if (!LoadSignatureTableText(text, load, error)) {
                if (error)
                    *error = path + ": " + *error;
                return false;
            }
            return true;
        }
        // Any zero byte marks a binary database. Rewinding lets the loop below read that first
        // record again from offset 0.
        std::rewind(file.get());
    }
    // Counting from 1 names records in warnings. Passing MaxSignatureRecords drops everything read
    // so far, so the caller never sees a half-loaded list.
    for (std::size_t number = 1;; ++number) {
        if (number > MaxSignatureRecords) {
            if (error)
                *error =
                    path + " holds more than " + std::to_string(MaxSignatureRecords) + " records";
            load.records.clear();
            return false;
        }
        std::memset(raw, 0, sizeof raw);
        std::size_t got = std::fread(raw, 1, sizeof raw, file.get());
        (void)got; // a short read leaves the rest zero, which also ends the list
        bool more = false;
        SignatureRecord r = DecodeSignatureRecord(raw, &more);
        std::string label =
            "record " + std::to_string(number) + " (\"" + r.name + "\", " + r.extension + ")";
        // A refused record is left out, but its link is still followed, so the records after it
        // keep loading.
        if (!r.PatternFits()) {
            load.warnings.push_back("Signature " + label + " refused: its pattern (offset " +
                                    std::to_string(r.patternOffset) + ", length " +
                                    std::to_string(r.patternLength) +
                                    ") runs past the 512-byte sector");
        } else {
            // Text records have no pattern by design, and a record with neither name nor extension
            // gets no warning; both kinds are kept.
            if (r.patternLength == 0 && r.kind != KindText &&
                !(r.name.empty() && r.extension.empty()))
                load.warnings.push_back("Signature " + label +
                                        " has an empty pattern and never matches");
            load.records.push_back(std::move(r));
        }
        if (!more)
            break;
    }
    return true;
}

std::vector<std::string> SignatureSearchPaths(const std::string& executableDir,
                                              const std::string& buildDir,
                                              const std::string& dataDir) {
    std::vector<std::string> paths;
    // Adds dir/Signature unless that exact string is already listed. There is no path normalising,
    // so ./x and x stay distinct.
    auto add = [&](const std::string& dir) {
        if (dir.empty())
            return;
        std::string path = dir + "/Signature";
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(std::move(path));
    };
    add(executableDir);
    if (!executableDir.empty())
        add(executableDir + "/../share/qnfat");
    add(buildDir);
    add(dataDir);
    return paths;
}

std::string FindSignatureFile(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (Exists(path))
            return path;
    return "";
}

// Example: "  2048" is 2048 KB, giving 2 MiB. "1500" gives 1 MiB. "-5" and "abc" give 0, and any
// text after the digits is ignored.
std::uint32_t MaxSizeFromField(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint64_t kb = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        kb = kb * 10 + static_cast<std::uint64_t>(text[i] - '0');
        // Clamping after each digit keeps kb at most UINT32_MAX * 1024, so kb * 10 cannot overflow
        // and the final quotient fits 32 bits.
        if (kb > (std::uint64_t(UINT32_MAX) << 10))
            kb = std::uint64_t(UINT32_MAX) << 10;
    }
    if (negative)
        return 0;
    return static_cast<std::uint32_t>(kb / 1024);
}

std::vector<SignatureRecord> ActivateSelection(const std::vector<SignatureRecord>& list,
                                               const std::string& sizeField) {
    const std::uint32_t mib = MaxSizeFromField(sizeField);
    std::vector<SignatureRecord> active;
    // Walking backwards puts the last selected record first: in a list A, B, C with A and C
    // selected, the active list is C, A.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!it->selected)
            continue;
        active.push_back(*it);
        active.back().maxSizeMiB = mib;
    }
    return active;
}

} // namespace qnfat
