// The end rules: each finds the real end of a valid file followed by other
// data, gives no end for a file cut short, and survives hostile bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tracer/FileEnd.h"
#include "tracer/SignatureTable.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

// Pairs a sample file with the end rule expected to find its end; several formats share one rule.
struct Sample {
    const char* file;
    EndRule rule;
};

// Riff covers the WAV, AVI and WebP samples, Zip the ZIP, DOCX and ODT ones, and Cfb both the DOC
// and the XLS, so each rule is checked against every container that uses it.
const Sample Samples[] = {
    {"photo.jpg", EndRule::Jpeg},  {"image.png", EndRule::Png},
    {"image.gif", EndRule::Gif},   {"image.bmp", EndRule::Bmp},
    {"sound.wav", EndRule::Riff},  {"movie.avi", EndRule::Riff},
    {"image.webp", EndRule::Riff}, {"archive.zip", EndRule::Zip},
    {"letter.docx", EndRule::Zip}, {"text.odt", EndRule::Zip},
    {"paper.pdf", EndRule::Pdf},   {"notes.gz", EndRule::Gzip},
    {"report.doc", EndRule::Cfb},  {"budget.xls", EndRule::Cfb},
    {"song.mp3", EndRule::Mp3},    {"scan.tif", EndRule::Tiff},
    {"voice.ogg", EndRule::Ogg},   {"clip.mp4", EndRule::IsoBmff},
    {"film.mkv", EndRule::Ebml},   {"backup.7z", EndRule::SevenZip},
    {"bundle.tar", EndRule::Tar},  {"records.sqlite", EndRule::Sqlite},
    {"tune.mid", EndRule::Midi},   {"memo.rtf", EndRule::Rtf},
    {"layers.psd", EndRule::Psd},  {"notes.xz", EndRule::Xz},
    {"notes.bz2", EndRule::Bzip2},
};

// The file at sector 0 of a source, followed by random bytes.
struct Placed {
    // Declared before window so it is built first: members are initialised in declaration order,
    // and window is constructed from source.
    MemorySource source;
    SourceWindow window;
    explicit Placed(const std::vector<std::uint8_t>& file, std::size_t tail = 64 << 10)
        : source([&] {
              // The noise fills the file's last sector and adds tail bytes more, seeded by the
              // file's length. A 1000-byte file gets 65536 + 512 - 488 = 65560 bytes, 66560 in
              // all, 130 whole sectors; a sector-aligned file gets a full extra 512 bytes.
              auto data = file;
              auto noise = RandomBytes(tail + 512 - data.size() % 512, data.size());
              data.insert(data.end(), noise.begin(), noise.end());
              return data;
          }()),
          window(source) {}
    // Resets the window each call, so one Placed can be searched again under a different limit, as
    // the tests below do.
    std::optional<std::uint64_t> End(EndRule rule, std::uint64_t limit) {
        window.Reset(0, limit);
        return FindFileEnd(rule, window);
    }
};

TEST(FileEnd, ValidFilesEndWhereTheyEnd) {
    for (const Sample& s : Samples) {
        const auto file = FileBytes(SamplesDir() + "/" + s.file);
        ASSERT_FALSE(file.empty()) << s.file;
        Placed placed(file);
        // The 1 MiB limit leaves room past the file's last byte, so the rule must stop at the real
        // end and not read on into the random tail.
        EXPECT_EQ(placed.End(s.rule, 1 << 20), std::optional<std::uint64_t>(file.size())) << s.file;
        // The same file cut by the limit: no end, or, where the format has one
        // before its last part (a PDF's earlier revision, an MP3 without its
        // closing tag, a tar without its record padding), that end.
        auto cut = placed.End(s.rule, file.size() - 1);
        // No end at all needs no further check.
        if (cut) {
            EXPECT_LT(*cut, file.size()) << s.file;
            EXPECT_TRUE(s.rule == EndRule::Pdf || s.rule == EndRule::Mp3 || s.rule == EndRule::Tar)
                << s.file << " ends at " << *cut;
        }
    }
}

TEST(FileEnd, JpegEndsAtTheMainImageNotAtItsThumbnail) {
    const auto file = FileBytes(SamplesDir() + "/photo.jpg");
    // The thumbnail's end-of-image marker lies inside the APP1 segment.
    std::size_t first = 0;
    // Starts at 2 to pass over the start-of-image marker at offset 0.
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xD9) {
            first = i;
            break;
        }
    // Both asserts make sure an end-of-image marker really lies before the file's own last two
    // bytes, so a rule stopping at the first one would fail the expectation below.
    ASSERT_GT(first, 0u);
    ASSERT_LT(first + 2, file.size());
    Placed placed(file);
    EXPECT_EQ(placed.End(EndRule::Jpeg, 1 << 20), std::optional<std::uint64_t>(file.size()));
}

TEST(FileEnd, PdfEndsAtTheLastEofBeforeOtherData) {
    const auto file = FileBytes(SamplesDir() + "/paper.pdf");
    const std::string text(file.begin(), file.end());
    // The 6 counts "%%EOF" and its newline, so firstEof is the offset just past the first
    // revision's marker.
    const std::size_t firstEof = text.find("%%EOF\n") + 6;
    // Only the first revision, then unrelated bytes: it ends at its own "%%EOF".
    std::vector<std::uint8_t> first(file.begin(), file.begin() + static_cast<long>(firstEof));
    Placed placed(first);
    EXPECT_EQ(placed.End(EndRule::Pdf, 1 << 20), std::optional<std::uint64_t>(firstEof));
}

TEST(FileEnd, GzipMembersThatFollowEachOtherAreOneFile) {
    auto file = FileBytes(SamplesDir() + "/notes.gz");
    const std::size_t one = file.size();
    // The file followed by a second copy of itself; with a 1 MiB limit the expected end covers
    // both members, 2 × one.
    file.insert(file.end(), file.begin(), file.begin() + static_cast<long>(one));
    Placed placed(file);
    EXPECT_EQ(placed.End(EndRule::Gzip, 1 << 20), std::optional<std::uint64_t>(2 * one));
}

// Random bytes and every sample with bytes flipped: no crash, no end past the
// limit. Run under the sanitizers this is the parsers' hostile-input test.
TEST(FileEnd, HostileBytesNeverGiveAnEndPastTheLimit) {
    // A fixed seed makes the limits and flipped bytes the same on every run.
    std::mt19937 rng(99);
    // Runs over every rule from 1 up to the Count value, which is not a rule itself.
    for (std::uint8_t rule = 1; rule < static_cast<std::uint8_t>(EndRule::Count); ++rule) {
        for (int round = 0; round < 20; ++round) {
            // The seed differs per rule and round: rule 3, round 5 gives 305.
            auto data = RandomBytes(8192, rule * 100u + static_cast<unsigned>(round));
            MemorySource source(data);
            SourceWindow window(source);
            // The limit ranges from 1 to 8192, never past the data.
            const std::uint64_t limit = 1 + rng() % 8192;
            window.Reset(0, limit);
            auto end = FindFileEnd(static_cast<EndRule>(rule), window);
            if (end) {
                EXPECT_LE(*end, limit);
            }
        }
    }
    for (const Sample& s : Samples) {
        const auto file = FileBytes(SamplesDir() + "/" + s.file);
        for (int round = 0; round < 60; ++round) {
            auto data = file;
            for (int flips = 0; flips < 4; ++flips)
                data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            // The structure fields are near the start: flip there too.
            data[rng() % std::min<std::size_t>(64, data.size())] = static_cast<std::uint8_t>(rng());
            Placed placed(data, 4096);
            // The limit reaches 1024 bytes into the noise, so an end found in the noise is
            // allowed, but none beyond the limit.
            const std::uint64_t limit = data.size() + 1024;
            auto end = placed.End(s.rule, limit);
            if (end) {
                EXPECT_LE(*end, limit) << s.file;
            }
        }
    }
}

// ---------------------------------------------------------------- header checks

std::vector<SignatureRecord> Table() {
    // Reads the whole signature table from the source tree as one string; the parse errors are
    // collected and dropped.
    std::ifstream in(std::string(QNFAT_SOURCE_DIR) + "/data/signatures.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::vector<SignatureRecord> records;
    std::vector<std::string> errors;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(ParseSignatureTable(text.str(), records, errors));
    return records;
}

bool Plausible(HeaderCheck check, std::vector<std::uint8_t> bytes, std::uint32_t patternEnd = 0) {
    // Rounds up to whole sectors and adds 8192 zero bytes: 10 bytes become 512 + 8192 = 8704. The
    // vector is taken by value, so the caller's bytes stay as they were.
    bytes.resize((bytes.size() + 511) / 512 * 512 + 8192);
    MemorySource source(std::move(bytes));
    SourceWindow window(source);
    window.Reset(0, source.Data().size());
    return HeaderPlausible(check, window, patternEnd);
}

// What made false files of the maximum size: a pattern that any few bytes of
// noise or compressed data carry. Followed by noise, a type's pattern must
// fail its check nearly always (a format that fixes only a bit or two beyond
// its pattern is allowed one pass in eight).
TEST(HeaderCheck, EveryTypesPatternFollowedByNoiseIsRefused) {
    // Counts the types that let noise pass at least once; it is printed, not asserted.
    int weak = 0;
    for (const SignatureRecord& r : Table()) {
        // Text types and rows with no header check have nothing to test here.
        if (r.kind == KindText || r.headerCheck == HeaderCheck::None)
            continue;
        int passed = 0;
        constexpr int Rounds = 64;
        for (int round = 0; round < Rounds; ++round) {
            // The seed mixes the pattern's offset, the round and a hash of the row's name, so each
            // type and round gets its own noise; unsigned arithmetic wraps on overflow.
            auto bytes = RandomBytes(4096, 1000u * r.patternOffset + static_cast<unsigned>(round) +
                                               std::hash<std::string>{}(r.name));
            std::copy(r.pattern.begin(), r.pattern.begin() + r.patternLength,
                      bytes.begin() + r.patternOffset);
            // The pattern end tells the check where the row's own bytes stop; the bool adds 0 or
            // 1.
            passed += Plausible(r.headerCheck, bytes, r.patternOffset + r.patternLength);
        }
        // Rounds / 8 allows at most 8 passes in 64.
        EXPECT_LE(passed, Rounds / 8) << r.name << " (" << HeaderCheckToName(r.headerCheck) << ")";
        weak += passed > 0;
    }
    std::printf("types whose check let noise through at least once in 64: %d\n", weak);
}

TEST(HeaderCheck, TheFormatsOwnFieldsDecide) {
    auto bytes = [](std::string s, std::vector<std::uint8_t> more = {}) {
        std::vector<std::uint8_t> v(s.begin(), s.end());
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const auto noise = RandomBytes(600, 7);
    // Builds "CWS", version 10 at index 3, the length 5000 (0x88 0x13 0x00 0x00, little-endian) at
    // indices 4 to 7, then the zlib header bytes 0x78 0x9C at 8 and 9.
    std::vector<std::uint8_t> cws = bytes("CWS");
    cws.push_back(10);
    const std::uint32_t length = 5000;
    for (int i = 0; i < 4; ++i)
        cws.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    cws.push_back(0x78);
    cws.push_back(0x9C);
    // Sets the version and overwrites index 8. OR-ing 1 makes that byte odd, so it can never be
    // 0x78 and no zlib stream follows.
    auto withVersion = [&](std::uint8_t version) {
        auto v = cws;
        v[3] = version;
        v[8] = noise[0] | 1;
        return v;
    };
    const struct {
        const char* what;
        HeaderCheck check;
        std::vector<std::uint8_t> bytes;
        bool plausible;
    } cases[] = {
        {"PF and binary, no dimensions", HeaderCheck::Netpbm, bytes("PF\n", noise), false},
        {"PFM with its dimensions and scale", HeaderCheck::Netpbm,
         bytes("PF\n640 480\n-1.0\n", noise), true},
        {"PPM with a comment", HeaderCheck::Netpbm,
         bytes("P6\n# made by hand\n64 48\n255\n", noise), true},
        {"PPM with a zero width", HeaderCheck::Netpbm, bytes("P6\n0 48\n255\n", noise), false},
        {"PPM with a colour depth past 16 bits", HeaderCheck::Netpbm,
         bytes("P6\n64 48\n70000\n", noise), false},
        {"CWS, version 10, a zlib stream", HeaderCheck::Swf, cws, true},
        {"CWS, version 29, no zlib stream", HeaderCheck::Swf, withVersion(29), false},
        {"CWS, version 126", HeaderCheck::Swf, withVersion(126), false},
        {"JPEG with APP0 JFIF", HeaderCheck::Jpeg,
         bytes("\xFF\xD8\xFF\xE0",
               {0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xDB}),
         true},
        {"JFIF of version 7", HeaderCheck::Jpeg,
         bytes("\xFF\xD8\xFF\xE0", {0, 16, 'J', 'F', 'I', 'F', 0, 7, 1, 0, 0, 1, 0, 1, 0, 0}),
         false},
        {"JPEG whose first table runs into noise", HeaderCheck::Jpeg,
         bytes("\xFF\xD8\xFF\xDB\x00\x43", noise), false},
        {"text header", HeaderCheck::Text,
         bytes("From alice@example.org Mon Jan  1 00:00:00 2024\nSubject: hi\n"), true},
        {"text header followed by binary at once", HeaderCheck::Text, bytes("From ", noise), false},
        {"a short script and zeros", HeaderCheck::Text,
         bytes("#!/bin/sh\necho hi\n", std::vector<std::uint8_t>(100, 0)), true},
        {"structured header", HeaderCheck::Struct, bytes("FLhd", std::vector<std::uint8_t>(64, 0)),
         true},
        {"magic number and noise", HeaderCheck::Struct, bytes("FLhd", noise), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Plausible(c.check, c.bytes), c.plausible) << c.what;
}

// Sample files of make_samples.py pass the checks their table rows name.
TEST(HeaderCheck, SampleFilesPass) {
    // Only the samples whose extension has a table row with a header check worth testing here.
    const std::pair<const char*, const char*> files[] = {
        {"photo.jpg", "jpg"},  {"image.png", "png"},  {"image.gif", "gif"},
        {"image.bmp", "bmp"},  {"scan.tif", "tif"},   {"image.webp", "webp"},
        {"layers.psd", "psd"}, {"sound.wav", "wav"},  {"song.mp3", "mp3"},
        {"voice.ogg", "ogg"},  {"tune.mid", "mid"},   {"movie.avi", "avi"},
        {"clip.mp4", "mp4"},   {"film.mkv", "mkv"},   {"paper.pdf", "pdf"},
        {"memo.rtf", "rtf"},   {"report.doc", "doc"}, {"archive.zip", "zip"},
        {"notes.gz", "gz"},    {"notes.bz2", "bz2"},  {"notes.xz", "xz"},
        {"bundle.tar", "tar"}, {"backup.7z", "7z"},   {"records.sqlite", "sqlite"},
    };
    const auto table = Table();
    for (auto [file, extension] : files) {
        bool checked = false;
        for (const SignatureRecord& r : table) {
            // Several rows may share an extension; each is tried on its own.
            if (r.extension != extension)
                continue;
            const auto bytes = FileBytes(SamplesDir() + "/" + file);
            // Rows whose pattern is not in this sample are skipped; the size check keeps memcmp
            // inside the file.
            if (bytes.size() < r.patternOffset + r.patternLength ||
                std::memcmp(bytes.data() + r.patternOffset, r.pattern.data(), r.patternLength) != 0)
                continue;
            EXPECT_TRUE(Plausible(r.headerCheck, bytes)) << file << ": " << r.name;
            checked = true;
        }
        // At least one row of the extension must have matched the sample.
        EXPECT_TRUE(checked) << file;
    }
}

// ------------------------------------------------------------------------- text

TEST(TextSector, WhatReadsAsText) {
    // A 512-byte sector: the text first, then the fill byte up to the end.
    auto sector = [](std::string text, std::uint8_t fill) {
        std::vector<std::uint8_t> s(512, fill);
        std::copy(text.begin(), text.end(), s.begin());
        return s;
    };
    std::string ascii;
    while (ascii.size() < 512)
        ascii += "name,amount,date\r\nrent,950,2024-06-01\n\tindented line\n";
    std::string utf8;
    while (utf8.size() < 512)
        utf8 += "Zoë's café: 三つの本 — ünïcödé\n";
    std::string latin1;
    // The literal is split after "\xE9" because the "e" that follows is a hex digit and would
    // otherwise become part of the escape.
    while (latin1.size() < 512)
        latin1 += "Caf\xE9 cr\xE8me br\xFBl\xE9"
                  "e, tr\xE8s bien.\n";
    const struct {
        const char* what;
        std::vector<std::uint8_t> sector;
        bool text;
    } cases[] = {
        {"ASCII lines", sector(ascii.substr(0, 512), 0), true},
        {"UTF-8 cut at both ends", sector(utf8.substr(1, 512), 0), true},
        {"a code page, mostly ASCII", sector(latin1.substr(0, 512), 0), true},
        {"the last sector of a short file", sector("Buy milk.\nCall the bank.\n", 0), true},
        {"too little text before the zeros", sector("Buy milk.", 0), false},
        {"text and then other bytes", sector("Buy milk.\nCall the bank.\n", 0x01), false},
        {"a control byte inside", sector(ascii.substr(0, 100) + '\x02' + ascii.substr(0, 411), 0),
         false},
        {"erased flash", sector("", 0xFF), false},
        {"zeros", sector("", 0), false},
    };
    // TextSector takes a pointer to one 512-byte sector.
    for (const auto& c : cases)
        EXPECT_EQ(fileend::TextSector(c.sector.data()), c.text) << c.what;
}

TEST(TextEnd, EndsAtTheFirstByteOrSectorThatIsNoText) {
    std::string text;
    // Each line is 45 bytes, so 29 of them give 1305 bytes, which ends 281 bytes into the third
    // sector.
    while (text.size() < 1300)
        text += "line of a note, with numbers 12345 and words\n";
    const auto binary = RandomBytes(4096, 3);
    auto file = [&](std::vector<std::uint8_t> tail) {
        std::vector<std::uint8_t> v(text.begin(), text.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    std::vector<std::uint8_t> zeros(4096, 0);
    {
        // The text then zeros: the end is the first zero byte, 1305, inside a sector.
        Placed placed(file(zeros));
        EXPECT_EQ(placed.End(EndRule::Text, 1 << 20), std::optional<std::uint64_t>(text.size()));
    }
    {
        // Text to a sector boundary, then a sector that holds a few text bytes
        // before binary: the end is at the boundary only if that sector as a
        // whole is no text.
        std::vector<std::uint8_t> v(text.begin(), text.begin() + 1024);
        // Exactly two sectors of text (1024 bytes), then a whole sector of 0xFF, so the end falls
        // at the boundary.
        std::vector<std::uint8_t> high(512, 0xFF);
        v.insert(v.end(), high.begin(), high.end());
        Placed placed(v);
        EXPECT_EQ(placed.End(EndRule::Text, 1 << 20), std::optional<std::uint64_t>(1024));
    }
    {
        // Text up to the limit: no end known.
        Placed placed(file(binary));
        // The limit at 1024 lies inside text that runs to 1305, so no end is reported.
        EXPECT_EQ(placed.End(EndRule::Text, 1024), std::nullopt);
    }
}

} // namespace
} // namespace qnfat::test
