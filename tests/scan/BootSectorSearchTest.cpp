// FindPartitions on volumes made by mkfs.fat, damaged on purpose: the probe
// places, the acceptance tests, the jumps, bad sectors and stopping.
#include <gtest/gtest.h>

#include "ScanTestSupport.h"
#include "disk/SectorSource.h"
#include "scan/BootSectorSearch.h"

namespace qnfat::test {
namespace {

// Logs where every read starts.
class RecordingSource final : public SectorSource {
  public:
    // Takes ownership of the inner source and logs each sector before forwarding, so a read that
    // then fails is still recorded. Tests keep a reference to the wrapper because the pointer
    // itself is moved into the session.
    explicit RecordingSource(std::unique_ptr<SectorSource> inner) : inner_(std::move(inner)) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        reads.push_back(sector);
        return inner_->Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return inner_->SizeSectors(); }
    std::string Describe() const override { return inner_->Describe(); }
    // Holds the start sector of each read in call order, so reads[0] is the first probe. It is
    // public so a test can check it after the scan.
    std::vector<std::uint64_t> reads;

  private:
    std::unique_ptr<SectorSource> inner_;
};

// An image file whose chosen sectors cannot be read.
class FaultyFile final : public SectorSource {
  public:
    // file_ is declared before faulty_, so it is opened before faulty_ is built over it. If the
    // two fields were reordered, faulty_ would bind to a pointer that was not yet set.
    explicit FaultyFile(const std::string& path)
        : file_(FileSource::Open(path, nullptr)), faulty_(*file_) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        return faulty_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return faulty_.SizeSectors(); }
    std::string Describe() const override { return faulty_.Describe(); }
    // Tests mark failing sectors through this reference before the FaultyFile is moved into the
    // session.
    FaultySource& Faults() { return faulty_; }

  private:
    std::unique_ptr<FileSource> file_;
    FaultySource faulty_;
};

// An open failure becomes an exception carrying the error text, so a missing image stops the test
// instead of passing on a null source.
std::unique_ptr<FileSource> OpenFile(const std::string& path) {
    std::string error;
    auto f = FileSource::Open(path, &error);
    if (!f)
        throw std::runtime_error(error);
    return f;
}

// Volume sizes in sectors are passed to Format. Fat32Size goes with 32-bit FATs and Fat16Size with
// 16-bit FATs.
constexpr std::uint64_t Fat32Size = 70000;
constexpr std::uint64_t Fat16Size = 40000;

// Disks shared by the suite; tests damage private copies.
class BootSectorSearch : public ::testing::Test {
  protected:
    // The three images are built once for the whole suite. Tests that damage an image work on
    // copies made by Copy, so the shared files stay intact.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        // Two FAT32 volumes: the second exactly where the probe after the
        // first one's jump reads (its size plus two tracks).
        two_ = dir_->file("two.img");
        // The image holds 63 + 2 × 70000 + 63 + 1000 sectors. That is room for a second volume
        // starting at firstSize_ + 126, plus some slack.
        CreateSparseFile(two_, (63 + 2 * Fat32Size + 63 + 1000) * 512);
        // The second volume's position depends on the size the boot sector actually records. That
        // size is read back here instead of being assumed to equal Fat32Size.
        firstSize_ = ReadLayout(Format(two_, 63, Fat32Size, 32, 1)).totalSectors;
        // With N = firstSize_, the second volume starts at 63 + N + 63 = N + 126, which is the
        // probe position checked below.
        Format(two_, 63 + firstSize_ + 63, Fat32Size, 32, 1);
        // One FAT32 volume three cylinders in, one track past the boundary.
        far_ = dir_->file("far.img");
        // The volume starts at 2 × 16065 + 63 = 32193.
        CreateSparseFile(far_, (2 * 16065 + 63 + Fat32Size + 100) * 512);
        Format(far_, 2 * 16065 + 63, Fat32Size, 32, 1);
        fat16_ = dir_->file("fat16.img");
        CreateSparseFile(fat16_, (63 + Fat16Size + 100) * 512);
        // A FAT16 volume with 4 sectors per cluster at sector 63, the one sector after the first
        // track.
        Format(fat16_, 63, Fat16Size, 16, 4);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The copy goes into this test's own tmp_. Reusing a name overwrites the earlier copy, so each
    // loop case starts from an undamaged image. --sparse=always keeps the mostly empty images
    // small.
    std::string Copy(const std::string& image, const std::string& name) {
        std::string copy = tmp_.file(name);
        RunCommandChecked({"cp", "--sparse=always", image, copy});
        return copy;
    }
    TempDir tmp_;
    static TempDir* dir_;
    static std::string two_, far_, fat16_;
    static std::uint64_t firstSize_; // the first volume of two_, as its boot sector says
};
// Non-inline static members need these out-of-class definitions.
TempDir* BootSectorSearch::dir_ = nullptr;
std::string BootSectorSearch::two_, BootSectorSearch::far_, BootSectorSearch::fat16_;
std::uint64_t BootSectorSearch::firstSize_ = 0;

TEST_F(BootSectorSearch, JumpsOverEachFindAndNumbersTheRows) {
    for (ScanKind kind : {ScanKind::Quick, ScanKind::Thorough}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Session session;
        auto recording = std::make_unique<RecordingSource>(OpenFile(two_));
        RecordingSource& rec = *recording;
        session.UseSource(std::move(recording));
        // The counter is set to 5 so the test can tell whether a scan numbers its rows from the
        // counter or from 1.
        session.ScanDriveCounter = 5;
        ScanSink sink;
        // Search returns 1 even though it finds two volumes, so its result reports success rather
        // than a count.
        EXPECT_EQ(Search(session, sink, 0, session.DriveSizeSectors, kind), 1);

        // The first probe finds the volume at 63; the next reads at N + 63 + 63.
        ASSERT_GE(rec.reads.size(), 2u);
        EXPECT_EQ(rec.reads[0], 63u);
        // Worked example: the volume at 63 spans N sectors and ends at 63 + N. The next probe
        // skips one more track, to N + 126.
        EXPECT_EQ(rec.reads[1], firstSize_ + 126);
        ASSERT_EQ(session.volumes.ScanVolumeList.size(), 2u);
        EXPECT_EQ(session.volumes.ScanVolumeList[1]->volumeStart, firstSize_ + 126);
        ASSERT_EQ(sink.rows.size(), 2u);
        EXPECT_EQ(sink.rows[1].sector, firstSize_ + 126);
        // The quick scan leaves the counter at 5. The thorough scan uses it for its names and
        // advances it once per volume, from 5 to 7.
        if (kind == ScanKind::Quick) {
            // The quick scan's list counts from 1 in every call and shows progress.
            EXPECT_EQ(sink.rows[0].name, "Logical Drive(1)");
            EXPECT_EQ(sink.rows[1].name, "Logical Drive(2)");
            EXPECT_EQ(session.ScanDriveCounter, 5u);
            ASSERT_FALSE(sink.progress.empty());
            EXPECT_EQ(sink.progress[0].phase, Phase::QuickScan);
        } else {
            EXPECT_EQ(sink.rows[0].name, "Logical Drive(5)");
            EXPECT_EQ(sink.rows[1].name, "Logical Drive(6)");
            EXPECT_EQ(session.ScanDriveCounter, 7u);
            EXPECT_TRUE(sink.progress.empty());
        }
    }
}

TEST_F(BootSectorSearch, AcceptanceTestsOnTheBootSectors) {
    // Patches to both boot-sector copies (FAT32: 63 and 69) of a real volume.
    struct Case {
        const char* name;
        bool fat32;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        bool ignoreSignature;
        bool accepted;
    } cases[] = {
        {"intact FAT32", true, 0, {}, false, true},
        {"FAT32 with 1 reserved sector", true, 14, {1, 0}, false, false},
        {"FAT32 with 600-byte sectors", true, 11, {0x58, 2}, false, false},
        {"FAT32 without signature", true, 510, {0, 0}, false, false},
        {"FAT32 without signature, signature ignored", true, 510, {0, 0}, true, true},
        {"intact FAT16", false, 0, {}, false, true},
        // Removable media and old formatters: the parameters still describe the volume.
        {"FAT16 with media 0xF0", false, 21, {0xF0}, false, true},
        {"FAT16 without extended signature", false, 38, {0}, false, true},
        {"FAT16 with 3 sectors per cluster", false, 13, {3}, false, false},
        {"FAT16 without signature", false, 510, {0, 0}, false, false},
        {"FAT16 without signature, signature ignored", false, 510, {0, 0}, true, true},
        {"FAT12 label on a volume of FAT16 size",
         false,
         54,
         {'F', 'A', 'T', '1', '2'},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string image = Copy(c.fat32 ? far_ : fat16_, "case.img");
        // The FAT32 volume in far_ starts at 32193. The FAT16 volume in fat16_ starts at 63.
        const std::uint64_t start = c.fat32 ? 2 * 16065 + 63 : 63;
        if (!c.bytes.empty()) {
            // For FAT32, the same bytes are also written to the backup boot sector at start + 6.
            // Otherwise the backup would rescue a case that should be refused.
            Patch(image, start * 512 + c.offset, c.bytes);
            if (c.fat32)
                Patch(image, (start + 6) * 512 + c.offset, c.bytes);
        }
        auto session = OpenImage(image);
        // The field is a 0/1 integer, not a bool.
        session->boot.IgnoreBootSignature = c.ignoreSignature ? 1 : 0;
        ScanSink sink;
        // Search returns 1 when it accepts the volume and 0 when nothing is accepted.
        EXPECT_EQ(Search(*session, sink, 0, session->DriveSizeSectors), c.accepted ? 1 : 0);
        ASSERT_EQ(session->volumes.ScanVolumeList.size(), c.accepted ? 1u : 0u);
        if (!c.accepted)
            continue;
        const LogicalDrive& v = *session->volumes.ScanVolumeList[0];
        FatLayout layout = ReadLayout({image, start});
        // fatType is 2 for FAT32 and 1 for FAT16.
        EXPECT_EQ(v.fatType, c.fat32 ? 2u : 1u);
        EXPECT_EQ(v.sectorsPerCluster, layout.sectorsPerCluster);
        EXPECT_EQ(v.fatSectors, layout.fatSectors);
        // For FAT16, dataStart points at the fixed root directory, not at the first cluster as it
        // does for FAT32.
        EXPECT_EQ(v.dataStart * 512, c.fat32 ? layout.dataOffset : layout.rootDirOffset);
        EXPECT_EQ(sink.rows.at(0).sector, start);
    }
}

TEST_F(BootSectorSearch, FindsFat32ThroughItsBackupBootSector) {
    std::string image = Copy(far_, "backup.img");
    FatLayout layout = ReadLayout({image, 2 * 16065 + 63});
    // Only the primary boot sector is zeroed, which leaves the backup at +6 as the only copy.
    ZeroSectors(image, 2 * 16065 + 63);
    auto session = OpenImage(image);
    ScanSink sink;
    ASSERT_EQ(Search(*session, sink, 0, session->DriveSizeSectors), 1);
    ASSERT_EQ(session->volumes.ScanVolumeList.size(), 1u);
    const LogicalDrive& v = *session->volumes.ScanVolumeList[0];
    // Announced where the backup lies; the volume still starts 6 lower.
    EXPECT_EQ(sink.rows.at(0).sector, 2 * 16065 + 63 + 6u);
    EXPECT_EQ(v.volumeStart, 2 * 16065 + 63u);
    EXPECT_EQ(v.dataStart * 512, layout.dataOffset);
}

// A single failing sector is injected for each case, and the volume must still be found. The
// announced sector moves to the backup only when the primary boot sector itself cannot be read.
TEST_F(BootSectorSearch, UnreadableProbesCountAsNoBootSector) {
    const std::uint64_t volume = 2 * 16065 + 63;
    struct Case {
        const char* name;
        std::uint64_t bad;
        std::uint64_t announced;
    } cases[] = {
        // A failing probe in front of the volume used to end the whole search.
        {"bad sector at an earlier probe", 16065 + 63, volume},
        {"bad sector inside the probe, not examined", volume + 2, volume},
        {"bad primary boot sector", volume, volume + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        auto faulty = std::make_unique<FaultyFile>(far_);
        // The fault is set before the source is moved into the session, while faulty still owns
        // it.
        faulty->Faults().FailSector(c.bad);
        session.UseSource(std::move(faulty));
        ScanSink sink;
        EXPECT_EQ(Search(session, sink, 0, session.DriveSizeSectors), 1);
        ASSERT_EQ(sink.rows.size(), 1u);
        EXPECT_EQ(sink.rows[0].sector, c.announced);
        EXPECT_EQ(session.volumes.ScanVolumeList.at(0)->volumeStart, volume);
    }
}

TEST_F(BootSectorSearch, PastTheEndOfTheSourceTheSearchEndsKeepingItsFinds) {
    Session session;
    auto recording = std::make_unique<RecordingSource>(OpenFile(two_));
    RecordingSource& rec = *recording;
    session.UseSource(std::move(recording));
    const std::uint64_t size = session.DriveSizeSectors;
    ScanSink sink;
    // The end is far past the source, so the scan must stop on its own when a read lands beyond
    // the image.
    EXPECT_EQ(Search(session, sink, 0, size * 100), 1);
    EXPECT_EQ(session.volumes.ScanVolumeList.size(), 2u);
    ASSERT_FALSE(rec.reads.empty());
    // Only the last read lies at or past the end of the source. The search stops at the first such
    // read, and the two volumes found before it are kept.
    EXPECT_GE(rec.reads.back(), size);
    for (std::size_t i = 0; i + 1 < rec.reads.size(); ++i)
        EXPECT_LT(rec.reads[i], size);
}

TEST_F(BootSectorSearch, StopFlagEndsTheSearchKeepingItsFinds) {
    auto session = OpenImage(two_);
    ScanSink sink;
    // The stop request is made from inside the first row callback, so the second volume is never
    // reported.
    sink.onRow = [&](const ScanRow&) { session->run.stop.Request(); };
    EXPECT_EQ(Search(*session, sink, 0, session->DriveSizeSectors), 1);
    EXPECT_EQ(session->volumes.ScanVolumeList.size(), 1u);
    EXPECT_EQ(sink.rows.size(), 1u);
}

TEST_F(BootSectorSearch, EmptyRangeReadsNothing) {
    Session session;
    auto recording = std::make_unique<RecordingSource>(OpenFile(two_));
    RecordingSource& rec = *recording;
    session.UseSource(std::move(recording));
    ScanSink sink;
    // 40000 rounds to 48195, 20000 to 16065.
    EXPECT_EQ(Search(session, sink, 40000, 20000), 0);
    EXPECT_TRUE(rec.reads.empty());
    EXPECT_TRUE(sink.rows.empty());
}

TEST(BootSectorSearchAlone, RefusedFat32SectorDoesNotTakeTheFat16OnesPlace) {
    // A FAT16 volume at sector 0, and in its FAT at sector 63 (the first probe)
    // bytes that read "FAT32" but fail the tests. The FAT32 copy they leave
    // behind must not be built in place of the FAT16 boot sector found next.
    TempDir dir;
    std::string image = dir.file("fat16.img");
    CreateSparseFile(image, (Fat16Size + 100) * 512);
    Format(image, 0, Fat16Size, 16, 4);
    // Offset 82 is where a FAT32 boot sector keeps its type label. Sector 63 lies inside the FAT16
    // volume's FAT, so only these bytes make it look like FAT32.
    Patch(image, 63 * 512 + 82, Bytes("FAT32"));
    auto session = OpenImage(image);
    ScanSink sink;
    ASSERT_EQ(Search(*session, sink, 0, session->DriveSizeSectors), 1);
    const LogicalDrive& v = *session->volumes.ScanVolumeList.at(0);
    // The volume must be built from the FAT16 boot sector at 0, not from the FAT32 fields left
    // over from the refused sector 63.
    EXPECT_EQ(v.fatType, 1u);
    EXPECT_EQ(v.dataStart * 512, ReadLayout({image, 0}).rootDirOffset);
}

} // namespace
} // namespace qnfat::test
