// Lost volumes on disks made by sfdisk, mkfs.fat and mtools, then damaged: the
// quick scan finds them where the tools put them, the thorough scan rebuilds
// them without boot sectors, and `qnfat recover --mode scan` brings every live
// file back byte for byte.
#include <gtest/gtest.h>

#include "ScanTestSupport.h"
#include "flow/ScanOperation.h"
#include "flow/TreeBuild.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"

namespace qnfat::test {
namespace {

struct VolumeSpec {
    std::uint64_t start, size;
    int fatBits, spc;
    bool cylinders = false; // formatted for 255 heads x 63 sectors, as DOS tools did
};

// mkfs.fat sizes a file system in whole tracks; with the translated geometry
// a partition of whole cylinders (less the first track) is filled exactly.
FatVolume FormatForCylinders(const std::string& image, const VolumeSpec& v) {
    RunCommandChecked({"mkfs.fat", "-F", std::to_string(v.fatBits), "-s", std::to_string(v.spc),
                       "-g", "255/63", "-h", std::to_string(v.start), "--invariant", "--offset",
                       std::to_string(v.start), image, std::to_string(v.size / 2)});
    return {image, v.start};
}

std::string SfdiskLine(const VolumeSpec& v) {
    return "start=" + std::to_string(v.start) + ", size=" + std::to_string(v.size) +
           (v.fatBits == 16 ? ", type=6\n" : ", type=c\n");
}

// A disk with the volumes partitioned, formatted and filled; `files[i]` holds
// what volume i contains.
struct FilledDisk {
    TempDir dir;
    std::string image = dir.file("disk.img");
    std::vector<FatVolume> volumes;
    std::vector<std::map<std::string, std::string>> files;

    explicit FilledDisk(const std::vector<VolumeSpec>& specs) {
        std::uint64_t end = 0;
        std::string script = "label: dos\n";
        for (const VolumeSpec& v : specs) {
            end = std::max(end, v.start + v.size);
            script += SfdiskLine(v);
        }
        CreateSparseFile(image, (end + 2048) * 512);
        Partition(image, script);
        std::uint32_t seed = 1;
        for (const VolumeSpec& v : specs) {
            volumes.push_back(v.cylinders ? FormatForCylinders(image, v)
                                          : Format(image, v.start, v.size, v.fatBits, v.spc));
            files.push_back(FillVolume(volumes.back(), seed += 10));
        }
    }
};

// `qnfat recover` of scanned volume n into a fresh folder; the files saved.
std::map<std::string, std::string> RecoverWithScan(const std::string& image, int n,
                                                   const std::string& scan, const TempDir& dir) {
    std::string out = dir.file("out" + std::to_string(n) + scan);
    RunResult r = Qnfat({"recover", image, "--mode", "scan", "--scan", scan, "--volume",
                         std::to_string(n), "--out", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ListHost(out + "/#DR").files;
}

std::vector<std::string> Describe(const DirNode& root) {
    std::vector<std::string> out;
    for (const TreeEntry& e : Flatten(root))
        out.push_back(e.path + (e.folder ? "/" : "") + (e.deleted ? " deleted " : " ") +
                      std::to_string(e.size) + " @" + std::to_string(e.cluster));
    return out;
}

struct QuickCase {
    const char* name;
    std::vector<VolumeSpec> volumes;
};

class QuickScanAcceptance : public ::testing::TestWithParam<QuickCase> {};

TEST_P(QuickScanAcceptance, FindsEveryVolumeAtItsStartAndRecoversItsFiles) {
    FilledDisk disk(GetParam().volumes);
    ZeroSectors(disk.image, 0);

    auto session = OpenImage(disk.image);
    ScanSink sink;
    ScanOperation op(*session, sink, ScanKind::Quick);
    ASSERT_EQ(op.Start({0, session->DriveSizeSectors}), RangeError::None);
    op.Run();
    // Exactly the volumes the tools made, in disk order, nothing else.
    const auto& list = session->volumes.ScanVolumeList;
    ASSERT_EQ(list.size(), GetParam().volumes.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const VolumeSpec& want = GetParam().volumes[i];
        SCOPED_TRACE(want.start);
        EXPECT_EQ(sink.rows.at(i).sector, want.start);
        EXPECT_EQ(sink.rows.at(i).name, "Logical Drive(" + std::to_string(i + 1) + ")");
        EXPECT_EQ(list[i]->fatType, want.fatBits == 16 ? 1u : 2u);
        EXPECT_EQ(list[i]->sectorsPerCluster, static_cast<std::uint32_t>(want.spc));
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(RecoverWithScan(disk.image, static_cast<int>(i + 1), "quick", disk.dir),
                  disk.files[i]);
}

INSTANTIATE_TEST_SUITE_P(Disks, QuickScanAcceptance,
                         ::testing::Values(
                             // Cylinder-aligned: the first volume one track in, the next one track
                             // past the cylinder boundary where the first ends.
                             QuickCase{"Cylinders",
                                       {{63, 3 * 16065 - 63, 16, 4, true},
                                        {3 * 16065 + 63, 70000, 32, 1, true}}},
                             // 1 MiB-aligned, as current tools and card formatters do.
                             QuickCase{"MiB", {{2048, 70000, 32, 1}, {73728, 40000, 16, 4}}}),
                         [](const auto& param) { return std::string(param.param.name); });

struct ThoroughCase {
    const char* name;
    VolumeSpec volume;
    bool wipeFirstFat; // only the second FAT copy survives
};

class ThoroughScanAcceptance : public ::testing::TestWithParam<ThoroughCase> {};

TEST_P(ThoroughScanAcceptance, RebuildsTheVolumeWithoutItsBootSectors) {
    const VolumeSpec& spec = GetParam().volume;
    FilledDisk disk({spec});
    RecordingSink intactSink;
    auto intact = BuildTree(disk.image, 1, intactSink);
    const LogicalDrive want = *intact->volumes.CurrentVolume;
    const FatLayout layout = ReadLayout(disk.volumes[0]);

    ZeroSectors(disk.image, spec.start);
    if (spec.fatBits == 32)
        ZeroSectors(disk.image, spec.start + 6);
    if (GetParam().wipeFirstFat)
        ZeroSectors(disk.image, layout.fatOffset / 512);

    auto session = OpenImage(disk.image);
    ScanSink sink;
    ScanOperation op(*session, sink, ScanKind::Thorough);
    ASSERT_EQ(op.Start({0, session->DriveSizeSectors}), RangeError::None);
    op.Run();
    ASSERT_EQ(session->volumes.ScanVolumeList.size(), 1u);
    const LogicalDrive& built = *session->volumes.ScanVolumeList[0];
    EXPECT_EQ(built.fatType, want.fatType);
    EXPECT_EQ(built.sectorsPerCluster, want.sectorsPerCluster);
    EXPECT_EQ(built.fatSectors, want.fatSectors);
    // Without its boot sector the cluster count is unknown: the FAT's capacity
    // bounds it.
    EXPECT_EQ(built.fatEntries, built.fatSectors * (built.fatType == 1 ? 256u : 128u));
    EXPECT_GE(built.fatEntries, want.fatEntries);
    EXPECT_EQ(built.dataStart, want.dataStart);
    EXPECT_EQ(built.volumeStart, spec.start);
    EXPECT_GE(built.totalSectors, layout.totalSectors);
    ASSERT_EQ(sink.rows.size(), 1u);
    EXPECT_EQ(sink.rows[0].name, "Logical Drive #1 ");
    EXPECT_EQ(sink.rows[0].sector, spec.start);

    if (!GetParam().wipeFirstFat) {
        SelectScannedVolume(*session, 1);
        RecordingSink treeSink;
        PauseGate gate;
        StartTreeBuild(*session);
        ASSERT_TRUE(RunTreeBuild(*session, treeSink, gate).ok);
        EXPECT_EQ(Describe(*session->DirTreeRoot), Describe(*intact->DirTreeRoot));
    }
    EXPECT_EQ(RecoverWithScan(disk.image, 1, "thorough", disk.dir), disk.files[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ThoroughScanAcceptance,
    ::testing::Values(ThoroughCase{"Fat16At63", {63, 40000, 16, 4}, false},
                      ThoroughCase{"Fat32At63", {63, 70000, 32, 1}, false},
                      ThoroughCase{"Fat16At2048", {2048, 40000, 16, 4}, false},
                      ThoroughCase{"Fat32At2048", {2048, 70000, 32, 1}, false},
                      ThoroughCase{"Fat32At2048FirstFatGone", {2048, 70000, 32, 1}, true}),
    [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace qnfat::test
