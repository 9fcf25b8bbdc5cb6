// Results saved to a scan information file and reopened in a fresh session:
// the same tree, checked bytes and working FAT, and files recovered from the
// reopened scan byte-identical to those recovered from the scan itself, with
// no folder search or FAT validation run (the image's FATs are even wiped
// before reopening, so only the saved working FAT can give the chains).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/Selection.h"
#include "scaninfo/ScanInfoTestSupport.h"
#include "scaninfo/ScanInfoTexts.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"
#include "support/ImageBuilder.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Builds n bytes where byte i is seed + 31·i + i/512, cut to 8 bits. Since 31·512 = 15872 is a
// multiple of 256, the i/512 term is what makes sectors differ: byte 0 is seed and byte 512 is
// seed + 1, so a sector read from the wrong place shows up in a byte compare.
std::string Pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i * 31 + i / 512);
    return s;
}

// Records the phases of everything that ran.
class PhaseSink : public RecordingSink {
  public:
    // Every progress phase reported, in arrival order, with repeats kept.
    std::vector<Phase> phases;
    void OnProgress(const Progress& p) override { phases.push_back(p.phase); }
    // True when at least one progress report named phase p.
    bool Ran(Phase p) const { return std::find(phases.begin(), phases.end(), p) != phases.end(); }
};

// One volume shape for the parameterized test: a name that becomes the test suffix, the FAT width,
// and the partition length in 512-byte sectors.
struct VolumeCase {
    const char* name;
    int fatBits;
    std::uint64_t sectors;
};

class FatScanRoundTrip : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(FatScanRoundTrip, ReopenedScanGivesTheSameTreeAndTheSameFiles) {
    const VolumeCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.file("disk.img");
    // The image holds the 2048 sectors before the partition plus the partition itself, so for
    // Fat16 it is (2048 + 20480) × 512 bytes.
    CreateSparseFile(image, (2048 + c.sectors) * 512);
    // The partition type written into the table follows the FAT width.
    Partition(image, "label: dos\nstart=2048, size=" + std::to_string(c.sectors) +
                         (c.fatBits == 16 ? ", type=6\n" : ", type=c\n"));
    FatVolume vol = Format(image, 2048, c.sectors, c.fatBits, 1);
    MkDir(vol, "Letters Kept For A Long Time");
    WriteFile(vol, "Letters Kept For A Long Time/first.bin", Pattern(3 * 512, 'a'));
    WriteFile(vol, "Letters Kept For A Long Time/second.bin", Pattern(2 * 512 + 5, 'b'));
    Delete(vol, "Letters Kept For A Long Time/first.bin");
    // Fills the hole the deleted file left, then goes on past the second file.
    const std::string fragmented = Pattern(9 * 512 + 100, 'c');
    WriteFile(vol, "Letters Kept For A Long Time/fragmented.bin", fragmented);
    WriteFile(vol, "README.TXT", "read me\n");

    PhaseSink sinkA;
    auto scanned = BuildTree(image, 1, sinkA);
    // The name check guards the choice of index 1 as the folder, with index 0 taken by the list
    // head.
    DirNode& letters = scanned->DirTreeRoot->children[1];
    ASSERT_EQ(Utf16ToUtf8(letters.name), "Letters Kept For A Long Time");
    // Marking the folder checked gives the saved file checked bytes that ExpectSameTree compares
    // after reopening.
    SetChecked(letters, true);
    const std::string scan = dir.file("scan.qs3");
    // A result of 1 means the file was written; the last message and notice then report the
    // success and the saved path.
    ASSERT_EQ(WriteFatScanInfo(*scanned, scan, sinkA), 1);
    EXPECT_EQ(sinkA.messages.back().text, ScanInfoTexts::FatSaved);
    EXPECT_EQ(sinkA.notices.back().code, 9);
    EXPECT_EQ(sinkA.notices.back().text, scan);

    PauseGate gate;
    RunContext runA{sinkA, gate};
    LocalFolderDestination destA(dir.file("fromScan"));
    // Files recovered straight from the scan, the reference that the reopened session's output
    // must equal.
    ASSERT_TRUE(SaveAllTo(*scanned, destA, runA).ok);

    // Only the saved working FAT knows the chains from now on.
    const FatLayout layout = ReadLayout(vol);
    // Zeroes all numFats copies, numFats × fatSectors × 512 bytes starting at the first FAT's
    // offset, so the copies are taken to lie back to back.
    Patch(image, layout.fatOffset,
          std::vector<std::uint8_t>(std::size_t{layout.numFats} * layout.fatSectors * 512, 0));

    Session reopened;
    PhaseSink sinkB;
    // On failure, the last message carries the reason into the assertion text.
    ASSERT_EQ(OpenScanInfo(reopened, scan, sinkB), 1) << sinkB.messages.back().text;
    ASSERT_EQ(sinkB.messages.size(), 1u);
    EXPECT_EQ(sinkB.messages[0].text, "Scan Info File " + scan + " opened successfully");
    ASSERT_EQ(sinkB.notices.size(), 1u);
    EXPECT_EQ(sinkB.notices[0].channel, LogChannel::FileStructure);
    EXPECT_EQ(sinkB.notices[0].code, 8);
    // A FAT scan file reopens with tracer mode off and marks the session as loaded from a scan
    // file.
    EXPECT_EQ(reopened.run.TracerMode.load(), 0);
    EXPECT_EQ(reopened.ScanInfoLoaded, 1);
    // The partitions come back only as a restored list, leaving the live list empty; the one entry
    // keeps start sector 2048 and holds the FAT width as its kind.
    EXPECT_TRUE(reopened.volumes.PartitionList.empty());
    ASSERT_EQ(reopened.volumes.RestoredPartitionList.size(), 1u);
    EXPECT_EQ(reopened.volumes.RestoredPartitionList[0].start, 2048u);
    EXPECT_EQ(reopened.volumes.RestoredPartitionList[0].kind, c.fatBits);
    // The drive code reads back as 0, and the size covers the whole image: for Fat16, 2048 + 20480
    // = 22528 sectors.
    EXPECT_EQ(reopened.SourceDrive, 0);
    EXPECT_EQ(reopened.DriveSizeSectors, 2048 + c.sectors);
    // The geometry that recovery reads must match between the scanned and the reopened volume:
    // data start, FAT size and second FAT position.
    const LogicalDrive& a = *scanned->volumes.CurrentVolume;
    const LogicalDrive& b = *reopened.volumes.CurrentVolume;
    EXPECT_EQ(b.dataStart, a.dataStart);
    EXPECT_EQ(b.fatSectors, a.fatSectors);
    EXPECT_EQ(b.fat2Sector, a.fat2Sector);
    ExpectSameTree(*scanned->DirTreeRoot, *reopened.DirTreeRoot);

    // Sectors 0 .. fatSectors: the merged FAT, then one sector past it.
    ASSERT_EQ(reopened.workingFat.SizeSectors(), a.fatSectors + 1u);
    std::uint8_t x[512], y[512];
    // Only the first fatSectors sectors are compared byte for byte; the extra sector past the
    // merged FAT is left out.
    for (std::uint64_t i = 0; i < a.fatSectors; ++i) {
        ASSERT_TRUE(scanned->workingFat.ReadSector(i, x));
        ASSERT_TRUE(reopened.workingFat.ReadSector(i, y));
        ASSERT_EQ(std::memcmp(x, y, 512), 0) << "FAT sector " << i;
    }

    std::string error;
    // Attaches the image as the source from which the reopened session reads file data; on
    // refusal, the error text explains why.
    ASSERT_EQ(AttachScanSource(reopened, image, &error), ScanSourceResult::Attached) << error;
    // Saved again, the reopened results (restored list and all) give the same file.
    const std::string again = dir.file("again.qs3");
    ASSERT_EQ(SaveScanInfo(reopened, again, sinkB), 1);
    EXPECT_EQ(ReadFileText(again), ReadFileText(scan));
    RunContext runB{sinkB, gate};
    LocalFolderDestination destB(dir.file("fromFile"));
    // Recovery from the reopened session reads data from an image whose FATs are now all zero.
    SaveResult saved = SaveAllTo(reopened, destB, runB);
    ASSERT_TRUE(saved.ok) << saved.error;
    // Every selected file came out whole.
    EXPECT_EQ(saved.incompleteFiles, 0u);
    // Both recoveries give the same host listing. fragmented.bin is also compared with the bytes
    // written, because its chain is the one split around second.bin.
    EXPECT_EQ(ListHost(dir.file("fromFile")), ListHost(dir.file("fromScan")));
    EXPECT_EQ(ReadFileText(dir.file("fromFile/#DR/Letters Kept For A Long Time/fragmented.bin")),
              fragmented);
    // Saving ran while none of the scan phases did, so the tree and the chains came from the file
    // alone.
    EXPECT_TRUE(sinkB.Ran(Phase::Saving));
    for (Phase p : {Phase::FolderSearch, Phase::Ordering, Phase::FatValidation, Phase::TreeBuild})
        EXPECT_FALSE(sinkB.Ran(p)) << static_cast<int>(p);
}

// Runs the test on a 20480-sector FAT16 partition and an 80000-sector FAT32 one; the lambda turns
// each case's name into the test name suffix.
INSTANTIATE_TEST_SUITE_P(Volumes, FatScanRoundTrip,
                         ::testing::Values(VolumeCase{"Fat16", 16, 20480},
                                           VolumeCase{"Fat32", 32, 80000}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TracerScanRoundTrip, ReopenedScanGivesTheSameTracedTreeAndFiles) {
    TempDir dir;
    const std::string image = dir.file("disk.img");
    // A blank image of 400 sectors holding only the two sample files: the JPEG copied to sector 10
    // and the PDF to sector 200.
    std::vector<std::uint8_t> bytes(512 * 400, 0);
    const auto jpg = FileBytes(SamplesDir() + "/photo.jpg");
    const auto pdf = FileBytes(SamplesDir() + "/paper.pdf");
    // Keeping each sample under 150 sectors puts the JPEG within sectors 10 to 159, clear of the
    // PDF, and the PDF, starting at 200, inside the 400-sector image.
    ASSERT_LT(jpg.size(), 512u * 150);
    ASSERT_LT(pdf.size(), 512u * 150);
    std::copy(jpg.begin(), jpg.end(), bytes.begin() + 512 * 10);
    std::copy(pdf.begin(), pdf.end(), bytes.begin() + 512 * 200);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));

    Session traced;
    std::string error;
    ASSERT_TRUE(traced.SelectImage(image, &error)) << error;
    // Two signatures, each with a category and type name, which become folders of the traced tree.
    traced.SignatureList = {Record("jpg", "Images", {0xFF, 0xD8, 0xFF}, 0, 1, 0, EndRule::Jpeg),
                            Record("pdf", "Documents", B("%PDF"), 0, 1, 0, EndRule::Pdf)};
    RecordingSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    traced.run.TracerRunning.store(1);
    RunTracer(traced, run);
    ASSERT_EQ(CountTracedFiles(traced.TracedTreeRoot), 2u);
    // children[0] is the root list's head record, so index 1 is the first category; marking it
    // gives the saved file a checked byte to compare.
    traced.TracedTreeRoot.children[1].checked = 1;
    const std::string scan = dir.file("carve.qf3");
    ASSERT_EQ(SaveScanInfo(traced, scan, sink), 1);
    EXPECT_EQ(sink.messages.back().text, ScanInfoTexts::TracerSaved);

    Session reopened;
    ASSERT_EQ(OpenScanInfo(reopened, scan, sink), 1) << sink.messages.back().text;
    EXPECT_EQ(reopened.run.TracerMode.load(), 1);
    // The 400 × 512 bytes of the image read back as 400 sectors.
    EXPECT_EQ(reopened.DriveSizeSectors, 400u);
    ExpectSameTree(traced.TracedTreeRoot, reopened.TracedTreeRoot);
    ASSERT_EQ(AttachScanSource(reopened, image, &error), ScanSourceResult::Attached) << error;
    const std::string again = dir.file("again.qf3");
    ASSERT_EQ(SaveScanInfo(reopened, again, sink), 1);
    // As with the FAT scan, saving the reopened session again yields an identical file.
    EXPECT_EQ(ReadFileText(again), ReadFileText(scan));

    // Checks every traced node so the save below recovers both files.
    SetTracedChecked(reopened.TracedTreeRoot, true);
    LocalFolderDestination dest(dir.file("out"));
    TracedSaveResult saved = SaveTracedLocal(reopened, dest, run);
    ASSERT_TRUE(saved.ok) << saved.error;
    // Recovered files are named by start sector under category and type folders, and each must
    // equal its sample byte for byte.
    EXPECT_EQ(FileBytes(dir.file("out/#DR/Images/jpg/10.jpg")), jpg);
    EXPECT_EQ(FileBytes(dir.file("out/#DR/Documents/pdf/200.pdf")), pdf);
}

} // namespace
} // namespace qnfat::test
