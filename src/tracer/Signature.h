#pragma once
// The signature database: the 832-byte record of one file type, the "Signature"
// file (a plain sequence of records), loading it, and turning the user's choice
// into the list of active records the carving engine scans with.
//
// Record layout (little-endian, packed):
//    0  1  reserved            518 256 name (NUL-terminated)
//    1  1  selected            774  32 extension (NUL-terminated, no dot)
//    2  1  pattern length      806   4 maximum size in MiB
//    3  2  pattern offset      810   4 reserved; byte 810 holds the end rule and
//                                       byte 811 the header check (EndRules.h)
//    5 513 pattern             814   1 kind
//                              815  13 category (NUL-terminated)
//                              828   4 link: nonzero when another record follows
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tracer/EndRules.h"

namespace qnfat {

constexpr std::size_t SignatureRecordSize = 832;
constexpr std::size_t SignaturePatternMax = 513;
constexpr std::size_t SignatureNameWidth = 256;
constexpr std::size_t SignatureExtensionWidth = 32;
constexpr std::size_t SignatureCategoryWidth = 13;

// Kinds: which records are resolved together by looking inside the file.
constexpr std::uint8_t KindCompoundDocument = 2; // doc, xls, ppt... by the directory sector
constexpr std::uint8_t KindZipContainer = 3;     // zip, docx, odt, jar... by the entry names
constexpr std::uint8_t KindTiffContainer = 4;    // tif and raw camera files, by their tags
constexpr std::uint8_t KindAsfContainer = 5;     // asf, wmv, wma, by their streams
constexpr std::uint8_t KindEbmlContainer = 6;    // mkv, webm, by the document type
constexpr std::uint8_t KindPeContainer = 7;      // exe, dll, sys, efi, by the PE header
// Plain text has no magic number: a run of sectors that read as text, traced
// from the run's first sector. Such a record has no pattern.
constexpr std::uint8_t KindText = 8;

struct SignatureRecord {
    std::uint8_t selected = 0;
    std::uint8_t patternLength = 0;
    std::uint16_t patternOffset = 0;
    std::array<std::uint8_t, SignaturePatternMax> pattern{};
    std::string name;
    std::string extension;
    std::uint32_t maxSizeMiB = 0;
    EndRule endRule = EndRule::None;
    HeaderCheck headerCheck = HeaderCheck::None;
    std::uint8_t kind = 0;
    std::string category;

    // True when the pattern lies inside one 512-byte sector.
    bool PatternFits() const { return std::uint32_t(patternOffset) + patternLength <= 512; }
};

// One record to its 832 bytes; `more` becomes the link field (1 or 0). Texts
// longer than their field are cut so that the terminating zero always fits.
void EncodeSignatureRecord(const SignatureRecord& record, bool more,
                           std::uint8_t out[SignatureRecordSize]);
// The reverse; `more` receives whether the link field is nonzero. Texts end at
// their first zero byte or at the end of their field, whichever comes first.
SignatureRecord DecodeSignatureRecord(const std::uint8_t in[SignatureRecordSize], bool* more);

struct SignatureLoad {
    std::vector<SignatureRecord> records;
    std::vector<std::string> warnings; // records refused or made inert, by number and name
};

// Reads a Signature file: records until the first whose link field is zero (a
// short last record is padded with zeros). A record whose pattern runs past the
// sector is refused with a warning that names it; one with an empty pattern is
// kept (it shows in the list) but never matches. The readable table that the
// build compiles (data/signatures.txt) is accepted as well: a file whose first
// record's worth of bytes holds no zero byte is read as that table. The file is
// closed before returning. Returns false with `error` set when the file cannot
// be opened, holds more records than any real database, or is a table with
// errors.
bool LoadSignatures(const std::string& path, SignatureLoad& load, std::string* error);

// The records of the readable table's text, or false with `error` naming the
// first bad lines.
bool LoadSignatureTableText(const std::string& text, SignatureLoad& load, std::string* error);

constexpr std::size_t MaxSignatureRecords = 100000;
constexpr std::size_t MaxSignatureTableBytes = 1u << 20;

// Where the database is looked for when none is named, in order: "Signature"
// beside the executable, in ../share/qnfat beside it (an install moved as a
// whole), in the build folder, in the installed data folder. Folders given
// empty are left out.
std::vector<std::string> SignatureSearchPaths(const std::string& executableDir,
                                              const std::string& buildDir,
                                              const std::string& dataDir);
// The first of the paths that is a file, or "".
std::string FindSignatureFile(const std::vector<std::string>& paths);

// The size field of the type page: leading decimal digits in KB (no digits
// read as 0), whole MiB after truncation. Very large values saturate.
std::uint32_t MaxSizeFromField(const std::string& text);

// The active list: copies of the selected records, in reverse list order, each
// with the maximum size of the size field.
std::vector<SignatureRecord> ActivateSelection(const std::vector<SignatureRecord>& list,
                                               const std::string& sizeField);

} // namespace qnfat
