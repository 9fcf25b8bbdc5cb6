// The signature record, the Signature file, its loading and the built database.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tracer/SignatureTable.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

// Builds a Signature file from (record, link) pairs. Each record is encoded with the link off,
// then byte 828, where the offsets test finds the link, takes the pair's value cut to one byte.
// cutLast drops that many bytes from the end and must not exceed the total, so 100 leaves the last
// record 100 bytes short. Every call writes the same "Signature" path in dir, replacing the file
// an earlier call made.
std::string WriteRecords(const TempDir& dir,
                         const std::vector<std::pair<SignatureRecord, std::uint32_t>>& records,
                         std::size_t cutLast = 0) {
    std::string bytes;
    std::uint8_t raw[SignatureRecordSize];
    for (const auto& [r, link] : records) {
        EncodeSignatureRecord(r, false, raw);
        raw[828] = static_cast<std::uint8_t>(link);
        bytes.append(reinterpret_cast<const char*>(raw), sizeof raw);
    }
    bytes.resize(bytes.size() - cutLast);
    std::string path = dir.file("Signature");
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each field gets distinct byte values so little-endian order shows: offset 0x0102 puts 0x02 at
// byte 3, and maximum size 0x03040506 runs from 0x06 at 806 to 0x03 at 809. The encoder's second
// argument sets the link byte at 828, which decodes as more. Byte 1 takes the record's selected
// value, which Record sets to 1.
TEST(SignatureRecord, FieldsSitAtTheirOffsets) {
    SignatureRecord r =
        Record("jpg", "Images", {0xFF, 0xD8, 0xFF}, 0x0102, 0x03040506, 2, EndRule::Jpeg);
    r.name = "JPEG image";
    std::uint8_t raw[SignatureRecordSize];
    EncodeSignatureRecord(r, true, raw);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 1);    // selected
    EXPECT_EQ(raw[2], 3);    // pattern length
    EXPECT_EQ(raw[3], 0x02); // offset, little-endian
    EXPECT_EQ(raw[4], 0x01);
    EXPECT_EQ(std::memcmp(raw + 5, "\xFF\xD8\xFF", 3), 0); // pattern
    EXPECT_STREQ(reinterpret_cast<char*>(raw + 518), "JPEG image");
    EXPECT_STREQ(reinterpret_cast<char*>(raw + 774), "jpg");
    EXPECT_EQ(raw[806], 0x06); // maximum size
    EXPECT_EQ(raw[809], 0x03);
    EXPECT_EQ(raw[810], static_cast<std::uint8_t>(EndRule::Jpeg));
    EXPECT_EQ(raw[814], 2); // kind
    EXPECT_STREQ(reinterpret_cast<char*>(raw + 815), "Images");
    EXPECT_EQ(raw[828], 1); // link
    bool more = false;
    SignatureRecord back = DecodeSignatureRecord(raw, &more);
    EXPECT_TRUE(more);
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.extension, "jpg");
    EXPECT_EQ(back.category, "Images");
    EXPECT_EQ(back.patternOffset, 0x0102);
    EXPECT_EQ(back.maxSizeMiB, 0x03040506u);
    EXPECT_EQ(back.endRule, EndRule::Jpeg);
}

// With no zero anywhere, each text stops at its field's end: 518 to 774 gives a 256-byte name, 774
// to 806 a 32-byte extension, and 815 to 828 a 13-byte category. An unknown end-rule byte decodes
// as None, and offset bytes 3 and 4, both 'A', put the pattern past the 512-byte sector.
TEST(SignatureRecord, HostileTextsAndRulesStayInTheirFields) {
    std::uint8_t raw[SignatureRecordSize];
    std::memset(raw, 'A', sizeof raw); // no terminating zero anywhere
    raw[810] = 250;                    // an end rule this build does not know
    SignatureRecord r = DecodeSignatureRecord(raw, nullptr);
    EXPECT_EQ(r.name.size(), 256u);
    EXPECT_EQ(r.extension.size(), 32u);
    EXPECT_EQ(r.category.size(), 13u);
    EXPECT_EQ(r.endRule, EndRule::None);
    EXPECT_FALSE(r.PatternFits()); // offset 0x4141
}

// A record with link 0 is the last one loaded: links 1, 1, 0 load all three, and links 1, 0, 1
// drop the third. The same SignatureLoad is reused and each count matches a fresh load, so loading
// replaces earlier records.
TEST(SignatureFile, LoadingStopsAfterTheFirstZeroLink) {
    TempDir dir;
    auto a = Record("a", "X", B("AAAA")), b = Record("b", "X", B("BBBB")),
         c = Record("c", "X", B("CCCC"));
    SignatureLoad load;
    ASSERT_TRUE(LoadSignatures(WriteRecords(dir, {{a, 1}, {b, 1}, {c, 0}}), load, nullptr));
    EXPECT_EQ(load.records.size(), 3u);
    ASSERT_TRUE(LoadSignatures(WriteRecords(dir, {{a, 1}, {b, 0}, {c, 1}}), load, nullptr));
    ASSERT_EQ(load.records.size(), 2u);
    EXPECT_EQ(load.records[1].extension, "b");
    // A last record cut short is padded with zeros, which ends the list.
    ASSERT_TRUE(LoadSignatures(WriteRecords(dir, {{a, 1}, {b, 1}}, 100), load, nullptr));
    EXPECT_EQ(load.records.size(), 2u);
    // An empty file gives the one zero-filled record.
    std::ofstream(dir.file("empty"), std::ios::binary).close();
    ASSERT_TRUE(LoadSignatures(dir.file("empty"), load, nullptr));
    ASSERT_EQ(load.records.size(), 1u);
    EXPECT_TRUE(load.records[0].name.empty());
    EXPECT_TRUE(load.warnings.empty());
    std::string error;
    // The error text carries the path, which ends in "missing".
    EXPECT_FALSE(LoadSignatures(dir.file("missing"), load, &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

// Four bytes at offset 510 would end at byte 514, past the 512-byte sector, so that record is
// dropped and its warning names it by 1-based position, name and extension. The empty pattern is
// kept, and the second warning says "never matches". One byte at 511 ends exactly at 512 and fits.
TEST(SignatureFile, RecordsOutsideTheSectorAreRefusedByName) {
    TempDir dir;
    auto past = Record("bad", "X", B("ABCD"), 510);
    past.name = "Past the end";
    auto empty = Record("nil", "X", {});
    auto edge = Record("ok", "X", B("Z"), 511);
    SignatureLoad load;
    ASSERT_TRUE(
        LoadSignatures(WriteRecords(dir, {{past, 1}, {empty, 1}, {edge, 0}}), load, nullptr));
    ASSERT_EQ(load.records.size(), 2u);
    EXPECT_EQ(load.records[0].extension, "nil");
    EXPECT_EQ(load.records[1].extension, "ok");
    ASSERT_EQ(load.warnings.size(), 2u);
    EXPECT_NE(load.warnings[0].find("record 1 (\"Past the end\", bad)"), std::string::npos)
        << load.warnings[0];
    EXPECT_NE(load.warnings[1].find("never matches"), std::string::npos);
}

// Candidates come in priority order: the executable's folder, the share folder beside it, the
// build folder, then the data folder. FindSignatureFile returns the first that exists, or "" when
// none does.
TEST(SignatureFile, LookupOrder) {
    TempDir root;
    const std::string exe = root.path() + "/bin", share = root.path() + "/share/qnfat",
                      build = root.path() + "/build", data = root.path() + "/data";
    // The folders must exist, since the share path goes up through bin and the loop's streams
    // cannot create files in missing folders.
    for (const auto& d : {exe, share, build, data})
        std::filesystem::create_directories(d);
    const auto places = SignatureSearchPaths(exe, build, data);
    EXPECT_EQ(places,
              (std::vector<std::string>{exe + "/Signature", exe + "/../share/qnfat/Signature",
                                        build + "/Signature", data + "/Signature"}));
    EXPECT_EQ(FindSignatureFile(places), "");
    // Each place, from the last to the first, wins over those after it.
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        std::ofstream(*it) << "x";
        EXPECT_EQ(FindSignatureFile(places), *it);
    }
    // Folders not known are left out; one folder is asked once.
    EXPECT_EQ(SignatureSearchPaths("", "", data), (std::vector<std::string>{data + "/Signature"}));
    // build repeats exe and data is empty, so only exe's two entries remain.
    EXPECT_EQ(SignatureSearchPaths(exe, exe, "").size(), 2u);
}

// The readable table given where a Signature file is expected is read as the
// table; a table with errors names its bad lines.
TEST(SignatureFile, TheSourceTableIsAcceptedInPlaceOfTheCompiledFile) {
    // The readable table goes through the same call as the compiled file and must give as many
    // records as the file the build made.
    SignatureLoad load;
    std::string error;
    ASSERT_TRUE(
        LoadSignatures(std::string(QNFAT_SOURCE_DIR) + "/data/signatures.txt", load, &error))
        << error;
    SignatureLoad built;
    ASSERT_TRUE(LoadSignatures(BuiltSignatureFile(), built, nullptr));
    ASSERT_EQ(load.records.size(), built.records.size());
    TempDir dir;
    std::ofstream(dir.file("bad.txt"))
        << "# a table\nJPEG | jpg | Images | 0 | FF D8 | 2 | 1 | 0 | nosuchrule\n";
    EXPECT_FALSE(LoadSignatures(dir.file("bad.txt"), load, &error));
    EXPECT_NE(error.find("line 2: unknown end rule"), std::string::npos) << error;
    EXPECT_TRUE(load.records.empty());
}

// The field is read as kilobytes divided by 1024, with the remainder dropped: 2048 gives 2, 1500
// gives 1, 1000 gives 0. Empty, non-numeric or negative text gives 0, leading spaces are skipped
// and text after the digits is ignored. A value too large saturates at UINT32_MAX.
TEST(Activation, SizeFieldInKilobytesGivesWholeMebibytes) {
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"2048", 2},   {"1500", 1},  {"1000", 0},
        {"", 0},       {"abc", 0},   {"3072 KB", 3},
        {"  4096", 4}, {"-4096", 0}, {"99999999999999999999", UINT32_MAX}};
    for (const auto& [text, mib] : cases)
        EXPECT_EQ(MaxSizeFromField(text), mib) << text;
}

// Only selected records are kept, last first, each with the field's size. b is unselected, so the
// result is c then a, with "1500" giving 1 MiB in place of 9.
TEST(Activation, SelectedRecordsInReverseOrderWithTheFieldSize) {
    std::vector<SignatureRecord> list = {Record("a", "X", B("AAAA"), 0, 9),
                                         Record("b", "X", B("BBBB"), 0, 9),
                                         Record("c", "X", B("CCCC"), 0, 9)};
    list[1].selected = 0;
    auto active = ActivateSelection(list, "1500");
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].extension, "c");
    EXPECT_EQ(active[1].extension, "a");
    EXPECT_EQ(active[0].maxSizeMiB, 1u);
    EXPECT_EQ(list[0].maxSizeMiB, 9u); // the loaded list is not changed
    list[0].selected = list[2].selected = 0;
    EXPECT_TRUE(ActivateSelection(list, "2048").empty());
}

TEST(SignatureTable, BadRowsAreReportedWithTheirLines) {
    std::vector<SignatureRecord> records;
    std::vector<std::string> errors;
    const std::string text = "# comment\n"
                             "Good | gd | Cat | 0 | \"GD\" 01 02 | 2 | 1 | 0 | -\n"
                             "Past | ps | Cat | 510 | 01 02 03 | 2 | 1 | 0 | -\n"
                             "Slash | a/b | Cat | 0 | 01 02 03 | 2 | 1 | 0 | -\n"
                             "Long | lg | CategoryTooLong | 0 | 01 02 03 | 2 | 1 | 0 | -\n"
                             "Rule | rl | Cat | 0 | 01 02 03 | 2 | 1 | 0 | nosuchrule\n"
                             "Hex | hx | Cat | 0 | 0G | 2 | 1 | 0 | -\n"
                             "Short | sh | Cat | 0 | 01\n";
    EXPECT_FALSE(ParseSignatureTable(text, records, errors));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].patternLength, 4);
    EXPECT_EQ(std::memcmp(records[0].pattern.data(), "GD\x01\x02", 4), 0);
    ASSERT_EQ(errors.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(errors[i].rfind("line " + std::to_string(i + 3) + ":", 0), 0u) << errors[i];
}

// The database the build ships: what the source table says, record for record,
// and the promises made about it.
TEST(SignatureDatabase, BuiltFileMatchesTheTableAndKeepsItsPromises) {
    std::vector<SignatureRecord> table;
    std::vector<std::string> errors;
    std::ifstream in(std::string(QNFAT_SOURCE_DIR) + "/data/signatures.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(ParseSignatureTable(text, table, errors)) << errors.front();

    SignatureLoad load;
    ASSERT_TRUE(LoadSignatures(BuiltSignatureFile(), load, nullptr));
    EXPECT_TRUE(load.warnings.empty());
    // The shipped file must load without warnings. Records are compared by index, so the build
    // keeps the table's row order as well as its contents.
    ASSERT_EQ(load.records.size(), table.size());
    std::set<std::string> extensions;
    std::map<std::uint8_t, std::set<std::string>> kinds;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const SignatureRecord& r = load.records[i];
        EXPECT_EQ(r.name, table[i].name);
        EXPECT_EQ(r.extension, table[i].extension);
        EXPECT_EQ(r.category, table[i].category);
        EXPECT_EQ(r.endRule, table[i].endRule);
        EXPECT_EQ(r.headerCheck, table[i].headerCheck);
        EXPECT_EQ(std::memcmp(r.pattern.data(), table[i].pattern.data(), r.patternLength), 0);
        if (r.kind != KindText) {
            EXPECT_GE(r.patternLength, 3) << r.name;
        }
        // A match that cannot be checked would make a file of the maximum size
        // out of any few bytes that carry the pattern: every type is checked,
        // but for patterns too long for chance to make (a compressed body
        // right after them has no header to check).
        if (r.patternLength < 8) {
            EXPECT_NE(r.headerCheck, HeaderCheck::None) << r.name;
        }
        EXPECT_TRUE(r.PatternFits()) << r.name;
        extensions.insert(r.extension);
        kinds[r.kind].insert(r.extension);
    }
    EXPECT_GE(extensions.size(), 300u);
    for (const char* office : {"doc", "xls", "ppt"})
        EXPECT_TRUE(kinds[KindCompoundDocument].count(office)) << office;
    // Every container family has the plain type it falls back to.
    for (const char* generic : {"zip"})
        EXPECT_TRUE(kinds[KindZipContainer].count(generic));
    EXPECT_TRUE(kinds[KindTiffContainer].count("tif"));
    EXPECT_TRUE(kinds[KindAsfContainer].count("asf"));
    EXPECT_TRUE(kinds[KindEbmlContainer].count("mkv"));
    EXPECT_TRUE(kinds[KindPeContainer].count("exe"));
}

} // namespace
} // namespace qnfat::test
