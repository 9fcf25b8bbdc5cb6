// Merging the two FAT copies into the working FAT, finding the copies when the
// record does not say where they are, and the working FAT file itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "core/Session.h"
#include "fat/FatValidation.h"
#include "support/EngineRun.h"
#include "support/ImageBuilder.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

using Entries = std::map<std::uint32_t, std::uint32_t>;

// Builds one 512-byte FAT sector with entry k at byte k*2 (FAT16) or k*4 (FAT32). Keys must stay
// below 256 or 128, and entries that are not set stay 0.
Sector FatSector(bool fat16, const Entries& entries) {
    Sector s{};
    for (auto [k, value] : entries) {
        if (fat16)
            put16(s, k * 2, static_cast<std::uint16_t>(value));
        else
            put32(s, k * 4, value);
    }
    return s;
}

std::uint32_t EntryOf(bool fat16, const Sector& s, std::uint32_t k) {
    return fat16 ? le16(s, k * 2) : le32(s, k * 4);
}

// fatSectors is derived from fatEntries. For example, 8192 entries give 32 FAT16 sectors or 64
// FAT32 sectors.
LogicalDrive Volume(bool fat16, std::uint32_t fatEntries) {
    LogicalDrive v;
    v.fatType = fat16 ? 1 : 2;
    v.fatEntries = fatEntries;
    v.fatSectors = fatEntries / (fat16 ? 256 : 128);
    v.sectorsPerCluster = 1;
    return v;
}

TEST(MergeFatSectors, EachEntryFollowsTheFirstMatchingRule) {
    // fat1 and fat2 hold the same sector of the two copies. k is the entry checked in the merged
    // sector. A "run" means neighbouring entries holding consecutive values, such as 41, 42, 43 at
    // entries 9, 10, 11.
    struct Case {
        const char* what;
        bool fat16;
        Entries fat1, fat2;
        std::uint32_t k, expected;
    } cases[] = {
        {"FAT1 entry continues a run: 41 42 43 against 0",
         true,
         {{9, 41}, {10, 42}, {11, 43}},
         {},
         10,
         42},
        {"run on the left side only", true, {{9, 41}, {10, 42}}, {{10, 7}}, 10, 42},
        {"run on the right side only", false, {{10, 42}, {11, 43}}, {{10, 7}}, 10, 42},
        {"FAT1 0x1234 with no run, FAT2 57", true, {{10, 0x1234}}, {{10, 57}}, 10, 57},
        {"FAT1 free, FAT2 57", true, {}, {{10, 57}}, 10, 57},
        {"FAT1 end mark beats a plausible FAT2", true, {{10, 0xFFFF}}, {{10, 57}}, 10, 0xFFFF},
        {"FAT1 bad mark beats a plausible FAT2",
         false,
         {{10, 0x0FFFFFF7}},
         {{10, 57}},
         10,
         0x0FFFFFF7},
        {"both above N, neither a mark", true, {{10, 9000}}, {{10, 9500}}, 10, 0},
        {"both above N, FAT2 a mark",
         false,
         {{10, 0x0FFFFFFE}},
         {{10, 0x0FFFFFFF}},
         10,
         0x0FFFFFFF},
        {"FAT1 above N, FAT2 free", true, {{10, 9000}}, {}, 10, 0},
        {"equal entries are kept whatever they hold", true, {{10, 9000}}, {{10, 9000}}, 10, 9000},
        {"last index looks only to its left", true, {{254, 99}, {255, 100}}, {{255, 3}}, 255, 100},
        {"last index without a run", false, {{127, 100}}, {{127, 3}}, 127, 3},
        {"index 0 without media pattern looks only right", true, {{0, 5}, {1, 6}}, {{0, 9}}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogicalDrive v = Volume(c.fat16, 8192); // 0x1234 is a plausible cluster
        Sector a = FatSector(c.fat16, c.fat1), b = FatSector(c.fat16, c.fat2), m{};
        // Merges a single sector: a is FAT1, b is FAT2, and m receives the result.
        MergeFatSectors(v, a.data(), b.data(), m.data());
        EXPECT_EQ(EntryOf(c.fat16, m, c.k), c.expected);
    }
}

// One copy holds the media pattern and the other holds garbage in entries 0 and 1. Entries 2 and 3
// agree in both copies, so entry 2 must come through as 3 whichever copy holds the pattern.
TEST(MergeFatSectors, MediaPatternFromEitherCopyFixesTheFirstEntries) {
    // FAT16: only entry 0 is restored; FAT32: the 8 bytes of entries 0 and 1.
    for (bool fat16 : {true, false}) {
        for (bool inFat2 : {true, false}) {
            SCOPED_TRACE(testing::Message() << (fat16 ? "FAT16" : "FAT32")
                                            << (inFat2 ? " pattern in FAT2" : " pattern in FAT1"));
            LogicalDrive v = Volume(fat16, 1024);
            Entries media = fat16 ? Entries{{0, 0xFFF8}, {1, 0xFFFF}}
                                  : Entries{{0, 0x0FFFFFF8}, {1, 0x0FFFFFFF}};
            Entries garbage{{0, 0x1111}, {1, 0x2222}, {2, 3}, {3, 4}};
            Entries with = media;
            with[2] = 3;
            with[3] = 4;
            Sector a = FatSector(fat16, inFat2 ? garbage : with);
            Sector b = FatSector(fat16, inFat2 ? with : garbage);
            if (!fat16) {
                // FAT32 pattern is F8 FF FF FF FF FF FF FF, i.e. 0xFFFFFFF8 0xFFFFFFFF.
                Sector& p = inFat2 ? b : a;
                put32(p, 0, 0xFFFFFFF8);
                put32(p, 4, 0xFFFFFFFF);
            }
            Sector m{};
            MergeFatSectors(v, a.data(), b.data(), m.data());
            if (fat16) {
                EXPECT_EQ(EntryOf(true, m, 0), 0xFFF8u);
                EXPECT_EQ(EntryOf(true, m, 1), 0u);
            } else {
                EXPECT_EQ(EntryOf(false, m, 0), 0xFFFFFFF8u);
                EXPECT_EQ(EntryOf(false, m, 1), 0xFFFFFFFFu);
            }
            EXPECT_EQ(EntryOf(fat16, m, 2), 3u);
        }
    }
}

// Keeps TMPDIR pointed at a private folder for the test's lifetime.
class TmpDirScope {
  public:
    // Saves any existing TMPDIR and then points it at dir_. dir_ is declared first, so it already
    // exists here and is still alive while the destructor restores the old value or unsets it.
    TmpDirScope() {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        ::setenv("TMPDIR", dir_.path().c_str(), 1);
    }
    ~TmpDirScope() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    const std::string& Path() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::optional<std::string> old_;
};

// Reads the working FAT back one sector at a time. A failed read is reported by EXPECT_TRUE and
// leaves that sector as zeros in the result.
std::vector<std::uint8_t> WorkingFatBytes(const Session& s) {
    std::vector<std::uint8_t> out(s.workingFat.SizeSectors() * 512);
    for (std::uint64_t i = 0; i < s.workingFat.SizeSectors(); ++i)
        EXPECT_TRUE(s.workingFat.ReadSector(i, out.data() + i * 512));
    return out;
}

// Copies n sectors starting at sector first straight out of the image. The caller must keep the
// range inside the image.
std::vector<std::uint8_t> ImageSectors(TestVolume& vol, std::uint64_t first, std::uint64_t n) {
    auto from = vol.Image().begin() + static_cast<std::ptrdiff_t>(first * 512);
    return {from, from + static_cast<std::ptrdiff_t>(n * 512)};
}

struct Validation {
    RecordingSink sink;
    PauseGate gate;
    // run is declared after sink and gate because it is built from references to both, and members
    // are constructed in declaration order.
    RunContext run{sink, gate};
};

// A FAT16 volume whose FAT spans three sectors and holds a few chains.
TestVolume ChainedFat16() {
    TestVolume vol({.fatBits = 16, .fatSectors = 3, .clusters = 16});
    // This chain spans all three FAT sectors. Entry 5 is in sector 0, entries 300 and 301 are in
    // sector 1 (300 / 256), and entry 600 is in sector 2.
    vol.Chain({2, 3, 4});
    vol.Chain({5, 9, 300, 301, 600});
    return vol;
}

TEST(ValidateFAT, IdenticalCopiesGiveFat1ByteForByte) {
    TestVolume vol = ChainedFat16();
    Session session;
    vol.Attach(session);
    Validation v;
    ASSERT_EQ(ValidateFAT(session, v.run), 1);
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, vol.Fat1());
    EXPECT_EQ(session.volumes.CurrentVolume->fat2Sector, vol.Fat2());
    // When the copies are identical, the working FAT equals FAT1's three sectors exactly.
    EXPECT_EQ(WorkingFatBytes(session), ImageSectors(vol, vol.Fat1(), 3));
}

TEST(ValidateFAT, UnreadableSectorOfOneCopyIsTakenFromTheOther) {
    struct Case {
        const char* what;
        bool failFat1, failFat2;
        std::uint32_t entry300; // what the working FAT holds for cluster 300 (sector 1)
    } cases[] = {
        {"FAT1 sector unreadable", true, false, 0x2222},
        {"FAT2 sector unreadable", false, true, 0x1111},
        {"both unreadable: a zero sector", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume vol = ChainedFat16();
        // Copies that disagree in sector 1 with values no merge rule would pick.
        vol.SetFat(300, 0x1111, true, false);
        vol.SetFat(300, 0x2222, false, true);
        Session session;
        vol.Attach(session);
        FaultySource& faults = UseFaultyImage(session, vol.Image());
        // Fat1() + 1 is the second FAT1 sector, the one holding entry 300, so only that sector of
        // the copy fails.
        if (c.failFat1)
            faults.FailSector(vol.Fat1() + 1);
        if (c.failFat2)
            faults.FailSector(vol.Fat2() + 1);
        Validation v;
        ASSERT_EQ(ValidateFAT(session, v.run), 1);
        auto fat = WorkingFatBytes(session);
        ASSERT_EQ(fat.size(), 3u * 512);
        // A failed sector is taken whole from the other copy, so a failed FAT1 yields FAT2's
        // 0x2222. When both copies fail, the sector is all zeros.
        EXPECT_EQ(le16(fat, 300 * 2), c.entry300);
        // The readable sectors around it are intact.
        EXPECT_EQ(le16(fat, 5 * 2), 9u);
        EXPECT_EQ(le16(fat, 600 * 2), 0xFFFFu);
    }
}

// A FAT16 FAT whose first contiguous pair ends FAT sector 1: entries 510 and 511
// hold 511 and 512. The entry holding 512 is entry 511, in sector 511 / 256 = 1,
// so the copy starts one sector before the match, not 512 / 256 = 2 before it.
TestVolume PairEndingASector() {
    TestVolume vol({.fatBits = 16, .fatSectors = 3, .clusters = 16});
    // Entry 2 is given an end mark so sector 0 holds no contiguous pair, and the search has to
    // reach the pair at 510 and 511.
    vol.SetFat(2, 0xFFFF); // no pair in sector 0
    vol.SetFat(510, 511);
    vol.SetFat(511, 512);
    vol.SetFat(512, 0xFFFF);
    return vol;
}

TEST(LocateFatCopies, MatchAtTheEndOfASectorPlacesTheCopyRight) {
    TestVolume vol = PairEndingASector();
    Session session;
    vol.Attach(session);
    EXPECT_EQ(LocateFatCopies(session, vol.Fat1()), 1);
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, vol.Fat1());
    EXPECT_EQ(session.volumes.CurrentVolume->fat2Sector, vol.Fat2());
}

TEST(LocateFatCopies, Fat32CopiesFoundFromInFrontOfTheReservedSectors) {
    TestVolume vol({.fatBits = 32, .start = 100, .fatSectors = 4, .clusters = 16});
    vol.Chain({7, 8, 9});
    // The second search starts 30 % into FAT2, so it needs a chain further on.
    vol.Chain({300, 301, 302});
    Session session;
    vol.Attach(session);
    // The search starts 32 sectors before FAT1 and still finds both copies.
    EXPECT_EQ(LocateFatCopies(session, vol.Fat1() - 32), 1);
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, vol.Fat1());
    EXPECT_EQ(session.volumes.CurrentVolume->fat2Sector, vol.Fat2());
}

TEST(LocateFatCopies, NoChainLeavesThePositionsAlone) {
    TestVolume vol({.fatBits = 16, .fatSectors = 2, .clusters = 8});
    Session session;
    vol.Attach(session);
    EXPECT_EQ(LocateFatCopies(session, vol.Fat1()), 0);
    // When no chain is found, the function returns 0 and the positions keep their initial 0.
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, 0u);
    EXPECT_EQ(session.volumes.CurrentVolume->fat2Sector, 0u);
}

TEST(ValidateFAT, KnownPositionsAreSearchedAgainNotRecomputed) {
    TestVolume vol = PairEndingASector();
    Session session;
    vol.Attach(session);
    LogicalDrive& record = *session.volumes.CurrentVolume;
    // Positions already in the record are used as starting points to search from. The wrong 1 and
    // 2 are replaced by the real positions.
    record.fat1Sector = 1; // from an earlier pass, and wrong
    record.fat2Sector = 2;
    Validation v;
    ASSERT_EQ(ValidateFAT(session, v.run), 1);
    EXPECT_EQ(record.fat1Sector, vol.Fat1());
    EXPECT_EQ(record.fat2Sector, vol.Fat2());
    EXPECT_EQ(WorkingFatBytes(session), ImageSectors(vol, vol.Fat1(), 3));
}

TEST(ValidateFAT, OnlyOneCopyFoundIsCopiedWhole) {
    TestVolume vol = PairEndingASector();
    // FAT2 wiped: the second search finds nothing, FAT1 alone makes the file.
    auto fat2 = vol.Image().begin() + static_cast<std::ptrdiff_t>(vol.Fat2() * 512);
    std::fill(fat2, fat2 + 3 * 512, 0);
    Session session;
    vol.Attach(session);
    // A nonzero fat1Sector sends validation into the search. FAT2 is all zeros, so fat2Sector
    // stays 0.
    session.volumes.CurrentVolume->fat1Sector = 1;
    Validation v;
    ASSERT_EQ(ValidateFAT(session, v.run), 1);
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, vol.Fat1());
    EXPECT_EQ(session.volumes.CurrentVolume->fat2Sector, 0u);
    EXPECT_EQ(WorkingFatBytes(session), ImageSectors(vol, vol.Fat1(), 3));
}

TEST(ValidateFAT, NeitherCopyFoundLeavesAnEmptyWorkingFat) {
    TestVolume vol({.fatBits = 16, .fatSectors = 2, .clusters = 8});
    Session session;
    vol.Attach(session);
    // A record whose FATs cannot fit in front of its data (as a scan may make)
    // goes to the search, which finds no chain.
    session.volumes.CurrentVolume->fatSectors = 200;
    session.volumes.CurrentVolume->fatEntries = 200 * 256;
    Validation v;
    // Validation still returns 1 when nothing is found. The working FAT is then open but holds
    // zero sectors.
    EXPECT_EQ(ValidateFAT(session, v.run), 1);
    EXPECT_EQ(session.volumes.CurrentVolume->fat1Sector, 0u);
    EXPECT_TRUE(session.workingFat.IsOpen());
    EXPECT_EQ(session.workingFat.SizeSectors(), 0u);
}

TEST(WorkingFatFile, PrivateUniqueFileInTmpdirRemovedWithTheSession) {
    TmpDirScope tmp;
    TestVolume vol = ChainedFat16();
    std::string path;
    {
        Session session;
        vol.Attach(session);
        Validation v;
        ASSERT_EQ(ValidateFAT(session, v.run), 1);
        path = session.workingFat.Path();
        // rfind with position 0 checks that the path begins with TMPDIR followed by "/$$$".
        EXPECT_EQ(path.rfind(tmp.Path() + "/$$$", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The file is exactly the three FAT sectors of ChainedFat16.
        EXPECT_EQ(st.st_size, 3 * 512);

        // A second session never shares the name.
        Session other;
        vol.Attach(other);
        ASSERT_EQ(ValidateFAT(other, v.run), 1);
        EXPECT_NE(other.workingFat.Path(), path);

        // Validating again reuses and empties the same file.
        session.volumes.CurrentVolume->fat1Sector = 0;
        session.volumes.CurrentVolume->fat2Sector = 0;
        session.volumes.CurrentVolume->dataStart = 0; // nothing can be located now
        ASSERT_EQ(ValidateFAT(session, v.run), 1);
        EXPECT_EQ(session.workingFat.Path(), path);
        EXPECT_EQ(session.workingFat.SizeSectors(), 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    // The directory is empty only if the file of other, which is destroyed at the same closing
    // brace, was removed as well.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));
}

TEST(WorkingFatFile, UnwritableTmpdirIsReportedNotCrashed) {
    TmpDirScope tmp;
    ::setenv("TMPDIR", (tmp.Path() + "/does/not/exist").c_str(), 1);
    TestVolume vol = ChainedFat16();
    Session session;
    vol.Attach(session);
    Validation v;
    // Failing to create the file makes validation return 0 with a single message that names
    // TMPDIR.
    EXPECT_EQ(ValidateFAT(session, v.run), 0);
    ASSERT_EQ(v.sink.messages.size(), 1u);
    EXPECT_NE(v.sink.messages[0].text.find("TMPDIR"), std::string::npos);
}

} // namespace
} // namespace qnfat
