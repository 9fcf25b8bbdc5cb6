// Directory entries into tree nodes, and cluster chains through the working FAT.
#include <gtest/gtest.h>

#include <map>

#include "core/Session.h"
#include "fat/DirTree.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;
using Entries = std::vector<RawEntry>;

// Joins two entry lists so a case can be written as F(...) + Zero() + F(...). a is taken by value,
// so neither operand is changed.
Entries operator+(Entries a, const Entries& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds a single short entry. The defaults (archive attribute 0x20, first cluster 3, size 10) are
// within the limits of Volume(), so a default entry is never dropped for being out of range.
Entries F(std::string name, std::uint8_t attr = 0x20, std::uint32_t cluster = 3,
          std::uint32_t size = 10, std::uint8_t caseFlags = 0) {
    return {MakeShortEntry({.name = std::move(name),
                            .attr = attr,
                            .cluster = cluster,
                            .size = size,
                            .caseFlags = caseFlags})};
}

// A long name and its short entry.
Entries L(std::u16string name, std::string shortName, bool deleted = false,
          std::uint8_t caseFlags = 0) {
    // The long-name pieces come first and the short entry is appended after them, because the
    // parser joins the pieces with the short entry that follows them.
    Entries e = MakeLongNameEntries(name, shortName, deleted);
    RawEntry s =
        MakeShortEntry({.name = shortName, .cluster = 3, .size = 10, .caseFlags = caseFlags});
    // Only byte 0 of the short entry is overwritten, with the deleted mark 0xE5. The rest of the
    // entry still carries the short name that the pieces were made for.
    if (deleted)
        s[0] = 0xE5;
    e.push_back(s);
    return e;
}

// A slot of all zero bytes. As the "first byte 0 ends the directory" case shows, a zero first byte
// makes the parser stop listing.
Entries Zero() {
    return {RawEntry{}};
}
// The "." and ".." entries have the directory attribute 0x10. The ".." entry points at cluster 0,
// and the cases check that neither is listed.
Entries Dots() {
    return {MakeShortEntry({.name = ".", .attr = 0x10, .cluster = 3}),
            MakeShortEntry({.name = "..", .attr = 0x10, .cluster = 0})};
}

// Writes the entries into a zero-filled cluster of 512 bytes by default, which holds 16 entries of
// 32 bytes each. Slots left unwritten stay zero and therefore end the directory.
std::vector<std::uint8_t> Cluster(const Entries& entries, std::size_t bytes = 512) {
    std::vector<std::uint8_t> buf(bytes, 0);
    DirWriter w(buf);
    w.Put(entries);
    return buf;
}

// These fields set the limits the cases probe. With 10000 sectors of 512 bytes, a size above
// 5120000 bytes is dropped. With 1000 FAT entries, a first cluster of 1000 or more is dropped.
LogicalDrive Volume() {
    LogicalDrive v;
    v.fatType = 2;
    v.sectorsPerCluster = 1;
    v.fatSectors = 8;
    v.fatEntries = 1000;
    v.totalSectors = 10000;
    return v;
}

// Collects the names of the listed entries. It skips the list head node, which carries the
// directory path rather than an entry.
std::vector<std::string> Names(const DirectoryParse& st) {
    std::vector<std::string> out;
    for (const DirNode& n : st.list)
        if (!n.isListHead)
            out.push_back(Utf16ToUtf8(n.name));
    return out;
}

// Used to build a long name past the 255-unit limit: 26 repeats of 10 units give 260 units.
std::u16string Repeat(std::u16string_view unit, std::size_t n) {
    std::u16string s;
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

TEST(ParseDirectoryCluster, WhichEntriesAreListedAndUnderWhatName) {
    std::u16string longest = Repeat(u"0123456789", 26); // 260 units, 20 pieces
    RawEntry badCase = MakeShortEntry({.name = "LONGNA~1TXT", .caseFlags = 0x01});
    // result is what ParseDirectoryCluster returns. The cases expect 1 when the cluster ends the
    // directory, and 0 when all 16 slots hold entries so the directory goes on into another
    // cluster.
    struct Case {
        const char* what;
        Entries entries;
        std::vector<std::string> names;
        int result;
    } cases[] = {
        {"deleted short name gets an X",
         F("\xE5"
           "EPORT  DOC"),
         {"XEPORT.DOC"},
         1},
        {"deleted long name is kept",
         L(u"Quarterly report.doc", "QUARTE~1DOC", true),
         {"Quarterly report.doc"},
         1},
        {"attribute 0 is a file and the entries after it are listed",
         F("A.TXT", 0x00) + F("B.TXT"),
         {"A.TXT", "B.TXT"},
         1},
        {"first byte 0 ends the directory", F("A.TXT") + Zero() + F("B.TXT"), {"A.TXT"}, 1},
        {"attribute 0x18 ends", F("A.TXT") + F("B.TXT", 0x18) + F("C.TXT"), {"A.TXT"}, 1},
        {"attribute above 0x30 ends", F("A.TXT") + F("B.TXT", 0x31) + F("C.TXT"), {"A.TXT"}, 1},
        {"attribute 0xFF ends", F("A.TXT") + F("B.TXT", 0xFF), {"A.TXT"}, 1},
        {"every attribute up to 0x30 but 0x18 is an entry; the volume label names the volume",
         F("RO", 0x01) + F("HID", 0x02) + F("SYS", 0x04) + F("LABEL", 0x08) + F("DIR", 0x10) +
             F("ARC", 0x20) + F("DIRARC", 0x30) + F("LABEL2", 0x28),
         {"RO", "HID", "SYS", "DIR", "ARC", "DIRARC"},
         1},
        {"size beyond the cluster area is dropped, exactly the area is kept",
         F("BIG", 0x20, 3, 10000 * 512 + 1) + F("FULL", 0x20, 3, 10000 * 512),
         {"FULL"},
         1},
        {"a first cluster past the FAT's last entry is dropped",
         F("FAR", 0x20, 1000) + F("EDGE", 0x20, 999),
         {"EDGE"},
         1},
        {"no dot without an extension", F("README"), {"README"}, 1},
        {"short-name bytes are code page 437", F("CAF\x82    TXT"), {"CAF\xC3\xA9.TXT"}, 1},
        {"lower-case flags",
         F("NAME.EXT", 0x20, 3, 1, 0x08) + F("NAME.EXT", 0x20, 3, 1, 0x10) +
             F("NAME.EXT", 0x20, 3, 1, 0x18),
         {"name.EXT", "NAME.ext", "name.ext"},
         1},
        {"short entry with an unknown case byte is skipped with its long name",
         MakeLongNameEntries(u"Long name.txt", "LONGNA~1TXT") + Entries{badCase} + F("NEXT.TXT"),
         {"NEXT.TXT"},
         1},
        {"long name longer than 255 units is cut",
         L(longest, "01234~1"),
         {Utf16ToUtf8(longest.substr(0, 255))},
         1},
        {"spaces inside a long name survive, trailing ones go",
         L(u"My Document  s.txt", "MYDOCU~1TXT") + L(u"trail.txt  ", "TRAIL~1 TXT"),
         {"My Document  s.txt", "trail.txt"},
         1},
        {"dot entries are not listed", Dots() + F("A.TXT"), {"A.TXT"}, 1},
        {"an empty slot right after the dots is skipped",
         Dots() + Zero() + F("A.TXT"),
         {"A.TXT"},
         1},
        {"a full cluster continues in the next", Entries(16, F("A.TXT")[0]),
         std::vector<std::string>(16, "A.TXT"), 0},
    };
    const LogicalDrive v = Volume();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh DirectoryParse, so neither the list nor any half-joined long name
        // carries over from an earlier case.
        DirectoryParse st;
        st.path = u"D:\\#DR\\X";
        // Only the 260-unit name needs the larger buffer. Its 20 long-name pieces plus the short
        // entry take 21 slots, more than the 16 that fit in 512 bytes.
        auto buf = Cluster(c.entries, c.entries.size() > 16 ? 1024 : 512);
        EXPECT_EQ(ParseDirectoryCluster(v, Bytes(buf), st), c.result);
        EXPECT_EQ(Names(st), c.names);
        // Every case, even one that lists nothing, expects a list head at index 0 named with
        // st.path.
        ASSERT_FALSE(st.list.empty());
        EXPECT_EQ(st.list[0].isListHead, 1);
        EXPECT_EQ(st.list[0].name, u"D:\\#DR\\X");
        // Only the label case checks st.label. There the first entry with attribute 0x08, "LABEL",
        // wins over the later 0x28 "LABEL2".
        if (std::string(c.what).find("volume label") != std::string::npos) {
            EXPECT_EQ(st.label, u"LABEL") << "the first label, trailing blanks dropped";
        }
    }
}

TEST(ParseDirectoryCluster, NodeCarriesTheEntryFields) {
    LogicalDrive v = Volume();
    // The FAT is widened so that first cluster 0x12345 (74565) is below fatEntries (131072) and
    // the entry is not dropped. A cluster above 16 bits also checks that the node holds the full
    // value.
    v.fatEntries = 0x20000;
    // Attribute 0x30 comes back as folderFlag 0x10: only the directory bit is kept. The deleted
    // mark on "OLDER" shows up as the leading X of "XOLDER".
    RawEntry e = MakeShortEntry({.name = "\xE5"
                                         "OLDER     ",
                                 .attr = 0x30,
                                 .cluster = 0x00012345,
                                 .size = 0,
                                 .createTime = 0x1111,
                                 .createDate = 0x2222,
                                 .accessDate = 0x3333,
                                 .writeTime = 0x4444,
                                 .writeDate = 0x5555});
    auto buf = Cluster({e});
    DirectoryParse st;
    ParseDirectoryCluster(v, Bytes(buf), st);
    ASSERT_EQ(st.list.size(), 2u);
    const DirNode& n = st.list[1];
    EXPECT_EQ(n.name, u"XOLDER");
    EXPECT_EQ(n.deleted, 1);
    EXPECT_EQ(n.folderFlag, 0x10);
    EXPECT_EQ(n.firstCluster, 0x00012345u);
    EXPECT_EQ(n.createTime, 0x1111);
    EXPECT_EQ(n.createDate, 0x2222);
    EXPECT_EQ(n.accessDate, 0x3333u);
    EXPECT_EQ(n.writeTime, 0x4444);
    EXPECT_EQ(n.writeDate, 0x5555);
    EXPECT_EQ(n.isListHead, 0);
}

TEST(ParseDirectoryCluster, LongNameRunningAcrossAClusterEndIsJoined) {
    const std::u16string name = u"A long name that needs three pieces.txt"; // 39 units
    Entries lfn = MakeLongNameEntries(name, "ALONGN~1TXT");
    ASSERT_EQ(lfn.size(), 3u);
    RawEntry shortEntry = MakeShortEntry({.name = "ALONGN~1TXT", .cluster = 3, .size = 1});
    // For inFirst pieces, the first cluster gets 16 - inFirst fillers plus the first inFirst
    // pieces, exactly 16 slots. The remaining pieces, the short entry and AFTER.TXT go into the
    // second cluster.
    for (std::size_t inFirst : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << inFirst << " piece(s) in the first cluster");
        Entries first = Entries(16 - inFirst, F("FILLER.TXT")[0]);
        first.insert(first.end(), lfn.begin(), lfn.begin() + static_cast<std::ptrdiff_t>(inFirst));
        Entries second(lfn.begin() + static_cast<std::ptrdiff_t>(inFirst), lfn.end());
        second.push_back(shortEntry);
        second = second + F("AFTER.TXT");

        const LogicalDrive v = Volume();
        DirectoryParse st;
        auto a = Cluster(first), b = Cluster(second);
        // The first cluster is full, so the parse returns 0. The same st is passed to the second
        // call, which must finish the long name begun at the end of the first.
        EXPECT_EQ(ParseDirectoryCluster(v, Bytes(a), st), 0);
        EXPECT_EQ(ParseDirectoryCluster(v, Bytes(b), st), 1);
        auto names = Names(st);
        // For example, with inFirst 2 there are 14 fillers, the joined long name and AFTER.TXT,
        // giving 16 names.
        ASSERT_EQ(names.size(), 16 - inFirst + 2);
        EXPECT_EQ(names[names.size() - 2], Utf16ToUtf8(name));
        EXPECT_EQ(names.back(), "AFTER.TXT");
    }
}

TEST(ShortEntryName, SpacesDotsAndDeletion) {
    struct Case {
        const char* raw;
        std::uint8_t flags;
        std::u16string name;
    } cases[] = {
        {"A       B  ", 0, u"A.B"},
        {"A B     C D", 0, u"A B.C D"},
        {"\xE5"
         "       TXT",
         0, u"X.TXT"},
        {"\xE5"
         "BC     TXT",
         0x08, u"Xbc.TXT"},
        {"\xE1\xE2"
         "      "
         "\xF8"
         "  ",
         0, u"\u00DF\u0393.\u00B0"},
    };
    // The cases show that blanks inside the base and the extension survive and only trailing ones
    // go. A deleted mark reads as an upper-case X even when flag 0x08 lowers the rest of the base
    // ("Xbc.TXT"). Bytes above 0x7F are read through code page 437.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        RawEntry e = MakeShortEntry({.name = c.raw, .caseFlags = c.flags});
        EXPECT_EQ(ShortEntryName(Bytes(e)), c.name);
    }
}

// ---- cluster chains ---------------------------------------------------------

struct FatCase {
    const char* what;
    std::map<std::uint32_t, std::uint32_t> entries;
    std::uint32_t first;
    // chain is the exact list GetClusterList is expected to produce starting from first, including
    // the cluster whose entry ends it.
    std::vector<std::uint32_t> chain;
};

// A session whose working FAT holds `entries`; fatSectors sectors, E per sector.
void UseWorkingFat(Session& session, bool fat16, std::uint32_t fatSectors,
                   const std::map<std::uint32_t, std::uint32_t>& entries) {
    // fatType 1 means FAT16 and 2 means FAT32. A sector holds 256 two-byte or 128 four-byte
    // entries, so two sectors give 512 or 256 entries.
    auto v = std::make_shared<LogicalDrive>();
    v->fatType = fat16 ? 1 : 2;
    v->fatSectors = fatSectors;
    v->fatEntries = fatSectors * (fat16 ? 256 : 128);
    v->sectorsPerCluster = 1;
    session.volumes.CurrentVolume = v;
    // The FAT image starts zeroed, so every entry a case does not set reads as free (0).
    std::vector<std::uint8_t> fat(fatSectors * 512, 0);
    for (auto [k, value] : entries) {
        if (fat16)
            put16(fat, k * 2, static_cast<std::uint16_t>(value));
        else
            put32(fat, k * 4, value);
    }
    std::string error;
    // The working FAT file is recreated before anything is written to it, and all fatSectors
    // sectors are then written from sector 0.
    ASSERT_TRUE(session.workingFat.Recreate(&error)) << error;
    ASSERT_TRUE(session.workingFat.WriteSectors(0, fat.data(), fatSectors));
}

void RunFatCases(bool fat16, const std::vector<FatCase>& cases, std::uint32_t fatSectors = 2) {
    for (const FatCase& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        UseWorkingFat(session, fat16, fatSectors, c.entries);
        std::vector<std::uint32_t> chain;
        // GetClusterList returns 1 in every case here, including chains cut by a loop or by an
        // out-of-range value.
        EXPECT_EQ(GetClusterList(session, c.first, fat16 ? 1 : 2, chain), 1);
        EXPECT_EQ(chain, c.chain);
    }
}

TEST(GetClusterList, Fat16ChainsEndAtFreeEndMarksLoopsAndTheFatsEnd) {
    // Two FAT sectors: entries 0 .. 511.
    std::vector<FatCase> cases = {
        {"end mark 0xFFFF", {{5, 6}, {6, 7}, {7, 0xFFFF}}, 5, {5, 6, 7}},
        {"free entry", {{5, 6}}, 5, {5, 6}},
        {"across FAT sectors", {{250, 300}, {300, 260}, {260, 0xFFFF}}, 250, {250, 300, 260}},
        {"a -> b -> a", {{5, 6}, {6, 5}}, 5, {5, 6}},
        {"a -> a", {{5, 5}}, 5, {5}},
        {"loop back into the middle", {{5, 6}, {6, 7}, {7, 8}, {8, 6}}, 5, {5, 6, 7, 8}},
        {"value at the FAT's size", {{5, 6}, {6, 512}}, 5, {5, 6}},
        {"value past the FAT", {{5, 0xFF00}}, 5, {5}},
        {"value 1", {{5, 1}}, 5, {5}},
        {"the FAT16 root directory needs no FAT", {{1, 5}}, 1, {1}},
        {"first cluster past the FAT", {}, 700, {700}},
    };
    // With the default two sectors there are 512 entries. A value of 512 or more, a free entry,
    // the value 1, or a cluster already in the chain stops the chain after the current cluster.
    RunFatCases(true, cases);
}

TEST(GetClusterList, Fat16EndValuesEndTheChainEvenInsideAFullSizeFat) {
    // With 256 FAT sectors (65536 entries) 0xFFF8 .. 0xFFFE are below the FAT's
    // size, so only their meaning as end marks stops the chain there.
    std::vector<FatCase> cases;
    // Each of the eight values 0xFFF8 to 0xFFFF gets its own case. The entry at the mark itself is
    // set to 7, so following the mark as a cluster would add 7 to the chain.
    for (std::uint32_t mark = 0xFFF8; mark <= 0xFFFF; ++mark)
        cases.push_back({"end-of-chain value", {{5, 9}, {9, mark}, {mark, 7}}, 5, {5, 9}});
    // 256 sectors of 256 entries give 65536 entries, so every mark lies inside the FAT.
    RunFatCases(true, cases, 256);
}

TEST(GetClusterList, Fat32ChainsUseTheLow28Bits) {
    std::vector<FatCase> cases = {
        {"end mark 0x0FFFFFFF", {{5, 6}, {6, 0x0FFFFFFF}}, 5, {5, 6}},
        {"top four bits are not part of the value", {{5, 0xF0000006}, {6, 0xFFFFFFFF}}, 5, {5, 6}},
        {"a -> b -> a", {{200, 100}, {100, 200}}, 200, {200, 100}},
        {"value past the FAT", {{5, 256}}, 5, {5}},
    };
    // Two FAT32 sectors give 256 entries, so the value 256 is past the FAT. 0xF0000006 is followed
    // as cluster 6 because its top four bits are ignored.
    RunFatCases(false, cases);
}

TEST(GetClusterList, LoopThroughEveryClusterIsCutAfterOneRound) {
    // Clusters 2 to 255 each point to the next, and 255 points back to 2. The chain holds all 254
    // clusters once and stops when 2 would repeat.
    std::map<std::uint32_t, std::uint32_t> entries;
    for (std::uint32_t c = 2; c < 255; ++c)
        entries[c] = c + 1;
    entries[255] = 2;
    Session session;
    UseWorkingFat(session, false, 2, entries);
    std::vector<std::uint32_t> chain;
    EXPECT_EQ(GetClusterList(session, 2, 2, chain), 1);
    ASSERT_EQ(chain.size(), 254u);
    EXPECT_EQ(chain.front(), 2u);
    EXPECT_EQ(chain.back(), 255u);
}

TEST(GetClusterList, UnreadableWorkingFatGivesTheFirstClusterAndZero) {
    Session session;
    session.volumes.CurrentVolume = std::make_shared<LogicalDrive>(Volume());
    std::vector<std::uint32_t> chain{42, 43};
    // With no working FAT, the function returns 0 and still sets the chain to just the first
    // cluster. The old 42 and 43 are discarded.
    EXPECT_EQ(GetClusterList(session, 5, 2, chain), 0); // no working FAT at all
    EXPECT_EQ(chain, std::vector<std::uint32_t>{5});

    // A working FAT of one sector for a FAT of eight: the chain stops where
    // the file ends.
    UseWorkingFat(session, true, 1, {{5, 300}});
    session.volumes.CurrentVolume->fatEntries = 8 * 256;
    EXPECT_EQ(GetClusterList(session, 5, 1, chain), 0);
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{5, 300}));
}

} // namespace
} // namespace qnfat
