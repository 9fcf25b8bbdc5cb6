// The thorough scan: the pair evaluation and the geometry it leads to, on
// sectors built by hand where no tool can make the case (a lone directory
// start, a volume larger than the disk), and on volumes made by mkfs.fat.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "ScanTestSupport.h"
#include "scan/ThoroughScan.h"
#include "support/SectorBuilder.h"

namespace qnfat::test {
namespace {

// Zeros everywhere except the sectors put in; as large as asked, without the memory.
class SparseSource final : public SectorSource {
  public:
    explicit SparseSource(std::uint64_t sectors) : sectors_(sectors) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        if (sector >= sectors_)
            return false;
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::memset(out, 0, bytes);
        for (std::uint32_t k = 0; k < bytes / 512; ++k) {
            auto it = data.find(sector + k);
            if (it != data.end())
                std::memcpy(out + k * 512, it->second.data(), 512);
        }
        return true;
    }
    std::uint64_t SizeSectors() const override { return sectors_; }
    std::string Describe() const override { return "sparse"; }
    // A subdirectory's first sector: "." names `cluster`.
    void PutDirectoryStart(std::uint64_t sector, std::uint32_t cluster) {
        Sector s{};
        DirWriter(s).Dots(cluster, 0);
        data[sector] = s;
    }
    std::map<std::uint64_t, Sector> data;

  private:
    std::uint64_t sectors_;
};

struct Scanned {
    std::unique_ptr<Session> session = std::make_unique<Session>();
    ScanSink sink;
    int result = 0;
};

Scanned Thorough(std::unique_ptr<SectorSource> source, std::uint64_t start, std::uint64_t end) {
    Scanned out;
    out.session->UseSource(std::move(source));
    out.session->ScanMode = 2;
    out.session->run.StopFlag.store(1);
    PauseGate gate;
    RunContext run{out.sink, gate};
    out.result = ThoroughScan(*out.session, start, end, run);
    return out;
}

TEST(ThoroughScan, PairEvaluation) {
    struct Case {
        std::uint64_t s0;
        std::uint32_t c0;
        std::uint64_t s1;
        std::uint32_t c1;
        std::uint32_t spc;
        std::uint64_t clusterTwo;
    } cases[] = {
        {50000 + 1000, 10, 50000 + 1016, 12, 8, 50000 + 936},
        {5000, 12, 5016, 10, 0, 0},      // second cluster lower: nothing
        {5000, 3, 5004, 3, 4, 5000 - 4}, // the same cluster twice: the distance
        {5000, 1, 5008, 2, 0, 0},        // "." naming cluster 1: cluster 2 after the start
        {100, 50, 108, 51, 0, 0},        // cluster 2 before sector 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.s0) + "/" + std::to_string(c.c0));
        PairGeometry g = EvaluatePair(c.s0, c.c0, c.s1, c.c1);
        EXPECT_EQ(g.sectorsPerCluster, c.spc);
        if (c.spc) {
            EXPECT_EQ(g.clusterTwo, c.clusterTwo);
        }
    }
}

TEST(ThoroughScan, WithoutAFatTheSizeIsEstimatedAsAtSector63) {
    Session session;
    session.UseSource(std::make_unique<SparseSource>(100000));
    session.run.StopFlag.store(1);
    ScanSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    struct Case {
        std::uint64_t clusterTwo, position;
        bool first;
        std::uint32_t fatType, fatSectors;
        std::uint64_t dataStart, volumeStart, total;
    } cases[] = {
        // (D - 95) / 2 sectors per FAT: 299 is FAT16 (root 32 sectors before D), 300 FAT32.
        {693, 0, true, 1, 299, 661, 31, 299ull * 256 * 4},
        {695, 0, true, 2, 300, 695, 63, 300ull * 128 * 4},
        // Later volumes: (D - position - 32) / 2.
        {16065 + 32 + 600, 16065, false, 2, 300, 16697, 16065, 300ull * 128 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clusterTwo);
        auto v = BuildFromDirectories(session, {4, c.clusterTwo}, c.position, c.first, run);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->fatType, c.fatType);
        EXPECT_EQ(v->fatSectors, c.fatSectors);
        EXPECT_EQ(v->fatEntries, c.fatSectors * (c.fatType == 1 ? 256u : 128u));
        EXPECT_EQ(v->dataStart, c.dataStart);
        EXPECT_EQ(v->volumeStart, c.volumeStart);
        EXPECT_EQ(v->totalSectors, c.total);
        EXPECT_EQ(v->sectorsPerCluster, 4u);
    }
    // No room for a FAT: nothing is built.
    EXPECT_FALSE(BuildFromDirectories(session, {4, 96}, 0, true, run));
}

TEST(ThoroughScan, HugeVolumeIsListedButNotAnnounced) {
    auto source = std::make_unique<SparseSource>(3000000000ull);
    // 8 sectors per cluster; (D - 95) / 2 = 1024048 sectors per FAT make
    // 1024048 x 128 x 8 = 1048625152 sectors, over the limit.
    source->PutDirectoryStart(2048200, 3);
    source->PutDirectoryStart(2048208, 4);
    Scanned s = Thorough(std::move(source), 2040000, 2070000);
    ASSERT_EQ(s.session->volumes.ScanVolumeList.size(), 1u);
    EXPECT_EQ(s.session->volumes.ScanVolumeList[0]->totalSectors, 1048625152u);
    EXPECT_TRUE(s.sink.rows.empty());
    EXPECT_EQ(s.session->ScanDriveCounter, 1u);
}

TEST(ThoroughScan, EstimateLargerThanTheDiskIsCutAndAnnounced) {
    auto source = std::make_unique<SparseSource>(40000);
    // D = 29992, 14948 sectors per FAT: an estimate of 15 million sectors.
    source->PutDirectoryStart(30000, 3);
    source->PutDirectoryStart(30008, 4);
    Scanned s = Thorough(std::move(source), 0, 40000);
    ASSERT_EQ(s.session->volumes.ScanVolumeList.size(), 1u);
    const LogicalDrive& v = *s.session->volumes.ScanVolumeList[0];
    EXPECT_EQ(v.volumeStart, 64u);
    EXPECT_EQ(v.totalSectors, 40000u - 64);
    ASSERT_EQ(s.sink.rows.size(), 1u);
    EXPECT_EQ(s.sink.rows[0].name, "Logical Drive #1 ");
    EXPECT_EQ(s.sink.rows[0].sector, 64u);
    ASSERT_FALSE(s.sink.progress.empty());
    EXPECT_EQ(s.sink.progress.back().percent, 100);
}

TEST(ThoroughScan, UnreadableChunkCountsAsZeros) {
    // One directory start in the first chunk, a bad sector in the second.
    // Reading the second chunk's remains from the first would find the same
    // start again 16065 sectors on and build a volume out of the two.
    std::vector<std::uint8_t> bytes(40000ull * 512, 0);
    Sector s{};
    DirWriter(s).Dots(2, 0);
    std::copy(s.begin(), s.end(), bytes.begin() + 300 * 512);
    Session session;
    FaultySource& faults = UseFaultyImage(session, std::move(bytes));
    faults.FailSector(16065 + 5000);
    session.ScanMode = 2;
    session.run.StopFlag.store(1);
    ScanSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    EXPECT_EQ(ThoroughScan(session, 0, 40000, run), 1);
    EXPECT_TRUE(session.volumes.ScanVolumeList.empty());
    EXPECT_TRUE(sink.rows.empty());
}

TEST(ThoroughScan, RangeThatIsNotAscendingEndsAtOnce) {
    auto source = std::make_unique<SparseSource>(40000);
    source->PutDirectoryStart(30000, 3);
    source->PutDirectoryStart(30008, 4);
    Scanned s = Thorough(std::move(source), 30000, 30000);
    EXPECT_EQ(s.result, 1);
    EXPECT_TRUE(s.session->volumes.ScanVolumeList.empty());
    EXPECT_EQ(s.session->boot.IgnoreBootSignature, 1) << "set for the rest of the session";
}

TEST(ThoroughScan, SmallVolumeIsBuiltOnce) {
    // A volume smaller than a cylinder: jumping by whole cylinders does not
    // move the scan, and its later folders would build it again.
    TempDir dir;
    std::string image = dir.file("small.img");
    CreateSparseFile(image, 20000ull * 512);
    FatVolume v = Format(image, 2048, 9000, 16, 1);
    for (const char* folder : {"A", "A/B", "C", "D", "E"})
        MkDir(v, folder);
    FatLayout layout = ReadLayout(v);
    ZeroSectors(image, 2048);
    Scanned s = Thorough(FileSource::Open(image, nullptr), 0, 20000);
    ASSERT_EQ(s.session->volumes.ScanVolumeList.size(), 1u);
    const LogicalDrive& built = *s.session->volumes.ScanVolumeList[0];
    EXPECT_EQ(built.volumeStart, 2048u);
    EXPECT_EQ(built.fatSectors, layout.fatSectors);
    EXPECT_EQ(built.dataStart * 512, layout.rootDirOffset);
}

} // namespace
} // namespace qnfat::test
