// Saving the rebuilt tree of volumes made by sfdisk, mkfs.fat and mtools into a
// local folder: live files and deleted files whose clusters were not reused come
// back byte-identical, and failures, stops and bad sectors leave no half-written
// file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include "core/Texts.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/Selection.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Says where two byte strings part, instead of printing megabytes of binary.
std::string Difference(const std::string& got, const std::string& want) {
    // Returns an empty string when the bytes match, so callers can compare the result against ""
    // and print this short message instead of the raw contents.
    if (got == want)
        return {};
    // Counts the common prefix. For "abc" against "abd" it stops at 2; for "ab" against "abc" it
    // stops at 2 because got runs out.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    // For "abc" against "abd" this gives "size 3 (want 3), first difference at byte 2".
    return "size " + std::to_string(got.size()) + " (want " + std::to_string(want.size()) +
           "), first difference at byte " + std::to_string(i);
}

// FAT times are local times; in UTC the image's 06:13:20 is kImageEpoch.
class UtcZone {
  public:
    // Keeps any existing TZ so the destructor can put it back; without TZ set, old_ stays empty
    // and the destructor removes TZ again.
    UtcZone() {
        if (const char* tz = std::getenv("TZ"))
            old_ = tz;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library reread TZ, so later local-time conversions use UTC rather than
        // a zone cached earlier.
        tzset();
    }
    ~UtcZone() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        // The zone is rereadtoo on the way out, so tests run after this one see the caller's zone
        // again.
        tzset();
    }
    // Copying is deleted because two copies would each restore TZ in their destructors.
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

  private:
    // Empty when TZ was unset before construction, which tells the destructor to unset it rather
    // than set it.
    std::optional<std::string> old_;
};

// What a save left on the host. Links are listed, never followed.

class SaveSink : public RecordingSink {
  public:
    // Every progress report in arrival order; the tests read only the last one to check the final
    // totals.
    std::vector<Progress> progress;
    void OnProgress(const Progress& p) override { progress.push_back(p); }
    // Filters the recorded notices to the Saving channel with one code, keeping their order, so a
    // test can compare per-file rows against the saved items.
    std::vector<Notice> Saving(int code) const {
        std::vector<Notice> out;
        for (const Notice& n : notices)
            if (n.channel == LogChannel::Saving && n.code == code)
                out.push_back(n);
        return out;
    }
};

// Runs SaveAllTo with a fresh pause gate and the session's own stop flag, so a sink that requests
// a stop on the session ends this save.
SaveResult SaveAll(Session& session, SaveDestination& dest, EventSink& sink) {
    PauseGate gate;
    RunContext run{sink, gate, session.run.stop};
    return SaveAllTo(session, dest, run);
}

// Resolves a "/"-separated path by matching each part against the UTF-8 form of a child's name.
// List heads are skipped, and when names repeat the first match wins. Returns nullptr if any part
// is missing.
DirNode* NodeAt(DirNode& list, const std::string& path) {
    std::size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    for (DirNode& n : list.children) {
        if (n.isListHead || Utf16ToUtf8(n.name) != head)
            continue;
        // With no slash left, this node is the target; otherwise the search recurses into its
        // children with the rest of the path.
        return slash == std::string::npos ? &n : NodeAt(n, path.substr(slash + 1));
    }
    return nullptr;
}

// The chain of a cluster as the image's first FAT holds it, read without the engine.
std::vector<std::uint32_t> FatChain(const FatVolume& v, std::uint32_t first) {
    // Entries at or above this value mark a chain's end, and values below 2 are not cluster
    // numbers, so either one stops the walk.
    const std::uint32_t end = ReadLayout(v).fatBits == 16 ? 0xFFF8 : 0x0FFFFFF8;
    std::vector<std::uint32_t> chain{first};
    // Stopping at 100000 entries keeps a looping chain from running forever.
    for (std::uint32_t c = ReadFatEntry(v, first); c >= 2 && c < end && chain.size() < 100000;
         c = ReadFatEntry(v, c))
        chain.push_back(c);
    return chain;
}

// --- every file of volumes of each FAT type and cluster size ------------------

struct VolumeCase {
    // Used as the test name suffix in the instantiations below.
    const char* name;
    int fatBits;
    int sectorsPerCluster;
    // Size of the partition in 512-byte sectors. The image file is 2048 sectors larger than this.
    std::uint64_t sectors;
};

// A partitioned image with one volume at sector 2048. The engine reads a FAT16
// root of 512 entries, as every FAT16 formatter writes it; mkfs.fat grows the
// root to align 32 KiB clusters unless told not to align (-a).
FatVolume MakeVolume(const TempDir& dir, const VolumeCase& c) {
    // Made sparse, so only the sectors actually written take up disk space.
    const std::string image = dir.file("disk.img");
    CreateSparseFile(image, (2048 + c.sectors) * 512);
    Partition(image, "label: dos\nstart=2048, size=" + std::to_string(c.sectors) +
                         (c.fatBits == 16 ? ", type=6\n" : ", type=c\n"));
    // Only FAT16 with clusters above 16 KiB takes this path, calling mkfs.fat directly with -a.
    // Every other case goes through Format.
    if (c.fatBits == 16 && c.sectorsPerCluster > 32) {
        RunCommandChecked({"mkfs.fat", "-F", "16", "-s", std::to_string(c.sectorsPerCluster), "-a",
                           "-h", "2048", "--invariant", "--offset", "2048", image,
                           std::to_string(c.sectors / 2)});
        FatVolume v{image, 2048};
        // Fails early if the root size differs from the 512 entries the engine expects.
        if (ReadLayout(v).rootEntries != 512)
            throw std::runtime_error("FAT16 root is not 512");
        return v;
    }
    return Format(image, 2048, c.sectors, c.fatBits, c.sectorsPerCluster);
}

struct PlannedFile {
    std::string path;
    std::string content;
    // True for files the test removes after every file has been written.
    bool deleted;
};

const std::vector<std::string> kFolders = {
    "Holiday Photos From The Summer",
    "Holiday Photos From The Summer/Day Two At The Beach",
    "Documents and Letters",
    "Documents and Letters/Old Letters Kept For Years",
};

// Sizes around the cluster size B, written in an order that puts deleted files
// between live ones.
std::vector<PlannedFile> PlanFiles(std::size_t B) {
    const std::string photos = "Holiday Photos From The Summer/";
    const std::string beach = photos + "Day Two At The Beach/";
    const std::string docs = "Documents and Letters/";
    const std::string old = docs + "Old Letters Kept For Years/";
    return {
        {"README.TXT", "read me\n", false},
        {photos + "empty file.dat", "", false},
        {photos + "one byte.txt", "x", false},
        {beach + "cluster minus one.bin", RandomContent(B - 1, 1), false},
        {beach + "Deleted Sunset Photo.jpg", RandomContent(5 * B + 77, 2), true},
        {beach + "exactly one cluster.bin", RandomContent(B, 3), false},
        {beach + "cluster plus one.bin", RandomContent(B + 1, 4), false},
        {old + "deleted cluster plus one.txt", RandomContent(B + 1, 5), true},
        {docs + "Many clusters of random bytes.bin", RandomContent(7 * B + 1234, 6), false},
        {old + "deleted one byte.txt", "z", true},
        {docs + "deleted empty note.txt", "", true},
        {old + "deleted exactly one cluster.bin", RandomContent(B, 7), true},
        {docs + "R\xC3\xA9sum\xC3\xA9 fran\xC3\xA7"
                "ais.txt",
         "bonjour\n", false},
        {old + "Letter written last.txt", RandomContent(B / 2 + 3, 8), false},
    };
}

class RecoverAcceptance : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(RecoverAcceptance, LiveAndDeletedFilesAreSavedByteIdentical) {
    const VolumeCase& c = GetParam();
    TempDir dir;
    FatVolume v = MakeVolume(dir, c);
    const std::string& image = v.image;
    // The cluster size in bytes. Every file size in the plan is derived from it.
    const std::size_t B = ReadLayout(v).clusterBytes();
    // Checks that the formatter honoured the requested cluster size, so the sizes around B really
    // fall on cluster boundaries.
    ASSERT_EQ(B, std::size_t(c.sectorsPerCluster) * 512);
    for (const std::string& f : kFolders)
        MkDir(v, f);
    const std::vector<PlannedFile> plan = PlanFiles(B);
    for (const PlannedFile& f : plan)
        WriteFile(v, f.path, f.content);
    // Deleted last, so no later write reuses their clusters.
    for (const PlannedFile& f : plan)
        if (f.deleted)
            Delete(v, f.path);

    UtcZone utc;
    RecordingSink buildSink;
    // The session is built after every deletion, so the tree sees the final state of the image.
    auto session = BuildTree(image, 1, buildSink);
    SaveSink sink;
    TempDir out;
    LocalFolderDestination dest(out.path());
    SaveResult result = SaveAll(*session, dest, sink);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.aborted);

    Listing host = ListHost(out.path());
    std::uint64_t bytes = 0, deleted = 0;
    for (const PlannedFile& f : plan) {
        // Every save lands inside a "#DR" folder under the destination, so source paths gain that
        // prefix on the host.
        const std::string path = "#DR/" + f.path;
        bytes += f.content.size();
        deleted += f.deleted;
        auto it = host.files.find(path);
        if (it == host.files.end()) {
            ADD_FAILURE() << "not saved: " << path;
            continue;
        }
        EXPECT_EQ(Difference(it->second, f.content), "") << path;
        struct stat st {};
        // Reads the saved file's modification time, which must equal the image's FAT time as seen
        // in UTC.
        ASSERT_EQ(::stat(out.file(path).c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mtime, kImageEpoch) << path;
    }
    // Checks that nothing beyond the plan was written, for example no duplicate or renamed extra
    // copy.
    EXPECT_EQ(host.files.size(), plan.size());
    std::set<std::string> folders{"#DR"};
    for (const std::string& f : kFolders)
        folders.insert("#DR/" + f);
    // The root itself is not counted in result.folders below, but it appears on the host as "#DR".
    EXPECT_EQ(host.folders, folders);
    EXPECT_TRUE(host.links.empty());

    // Both live and deleted files count here; deletedFiles counts the deleted ones on their own.
    EXPECT_EQ(result.files, plan.size());
    EXPECT_EQ(result.folders, kFolders.size());
    EXPECT_EQ(result.bytes, bytes);
    EXPECT_EQ(result.deletedFiles, deleted);
    EXPECT_EQ(result.incompleteFiles, 0u);
    EXPECT_EQ(result.filesWithUnreadableClusters, 0u);
    std::vector<std::string> savedTexts;
    for (const SavedItem& item : result.items) {
        EXPECT_EQ(item.status, "ok") << item.source;
        // The rfind(prefix, 0) == 0 test is a starts-with check, and it is used the same way
        // throughout.
        EXPECT_EQ(item.output.rfind(out.path() + "/#DR/", 0), 0u) << item.output;
        if (!item.folder)
            savedTexts.push_back(item.output);
    }

    // The log: started, one row per folder and file (its display text), completed.
    ASSERT_FALSE(sink.notices.empty());
    // Code 7 opens the log and code 8 closes it, matching the started and completed rows.
    EXPECT_EQ(sink.notices.front().code, 7);
    EXPECT_EQ(sink.notices.back().code, 8);
    std::vector<std::string> fileTexts;
    for (const Notice& n : sink.Saving(5))
        fileTexts.push_back(n.text);
    // Each per-file row's text must equal that item's output path, in the same order as
    // result.items.
    EXPECT_EQ(fileTexts, savedTexts);
    EXPECT_EQ(sink.Saving(6).size(), kFolders.size());
    ASSERT_FALSE(sink.progress.empty());
    const Progress& last = sink.progress.back();
    EXPECT_EQ(last.phase, Phase::Saving);
    EXPECT_EQ(last.percent, 100);
    // Progress is measured in bytes, so the final report must reach the sum of all planned file
    // sizes.
    EXPECT_EQ(last.current, bytes);
    EXPECT_EQ(last.total, bytes);
}

// Each volume is just above the smallest cluster count of its type, and sparse,
// so even the 2 GiB FAT32 volume costs little.
INSTANTIATE_TEST_SUITE_P(Volumes, RecoverAcceptance,
                         ::testing::Values(VolumeCase{"Fat16Cluster512", 16, 1, 20480},
                                           VolumeCase{"Fat16Cluster32K", 16, 64, 280000},
                                           VolumeCase{"Fat32Cluster512", 32, 1, 80000},
                                           VolumeCase{"Fat32Cluster4K", 32, 8, 540000},
                                           VolumeCase{"Fat32Cluster32K", 32, 64, 4250000}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- a deleted file whose clusters run around a live file ---------------------

class RecoverFragmented : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(RecoverFragmented, DeletedFileSkipsTheLiveClustersInItsWay) {
    const VolumeCase& c = GetParam();
    TempDir dir;
    FatVolume v = MakeVolume(dir, c);
    const std::string& image = v.image;
    const std::size_t B = ReadLayout(v).clusterBytes();
    // A takes 4 clusters, B exactly 4, C exactly 3, and D 10 (9B + 100 bytes).
    const std::string a = RandomContent(3 * B + 10, 11), b = RandomContent(4 * B, 12),
                      cc = RandomContent(3 * B, 13), d = RandomContent(9 * B + 100, 14);
    // Created before the files, so the folder's cluster comes ahead of A's.
    MkDir(v, "A Folder"); // a volume without folders has no tree to save
    WriteFile(v, "First File A.bin", a);
    WriteFile(v, "Second File B.bin", b);
    WriteFile(v, "Third File C.bin", cc);
    // Deleting B leaves a 4-cluster hole between A and C, which D is meant to fill first.
    Delete(v, "Second File B.bin");
    if (c.fatBits == 32) {
        // mtools continues after the FSInfo next-free hint, so D would land behind C
        // in one piece; with the hint "unknown" it fills B's hole first, as other
        // systems do.
        auto boot = ReadBytes(image, v.offsetBytes(), 512);
        // Reads the little-endian 16-bit FSInfo sector number from the boot sector.
        const std::uint64_t fsInfo = boot[48] | boot[49] << 8;
        // Overwrites the next-free field of the FSInfo sector with all ones, the value meant by
        // "unknown" in the comment above.
        Patch(image, v.offsetBytes() + fsInfo * 512 + 0x1EC, {0xFF, 0xFF, 0xFF, 0xFF});
    }
    WriteFile(v, "Fourth File D.bin", d);

    RecordingSink sink;
    // Both first clusters are read while D is still live, because its directory entry then has its
    // chain in the FAT.
    std::uint32_t dFirst = 0, cFirst = 0;
    {
        // The inner block ends this session before D is deleted and the image is read again.
        auto before = BuildTree(image, 1, sink);
        dFirst = NodeAt(*before->DirTreeRoot, "Fourth File D.bin")->firstCluster;
        cFirst = NodeAt(*before->DirTreeRoot, "Third File C.bin")->firstCluster;
    }
    const std::vector<std::uint32_t> dChain = FatChain(v, dFirst);
    const std::vector<std::uint32_t> cChain = FatChain(v, cFirst);
    // The FAT chains must have exactly the lengths the sizes imply, 10 clusters for D and 3 for C.
    ASSERT_EQ(dChain.size(), 10u);
    ASSERT_EQ(cChain.size(), 3u);
    // D runs up to C, and goes on right after it.
    std::size_t gap = 1;
    // Counts how many of D's leading clusters are consecutive. When D fills B's 4-cluster hole,
    // gap ends at 4.
    while (gap < dChain.size() && dChain[gap] == dChain[gap - 1] + 1)
        ++gap;
    // If D were one unbroken run, gap would reach 10 and the check of skipping C would prove
    // nothing.
    ASSERT_LT(gap, dChain.size()) << "D is not fragmented";
    EXPECT_EQ(dChain[gap - 1] + 1, cChain.front());
    EXPECT_EQ(cChain.back() + 1, dChain[gap]);
    // After this delete D's FAT entries are freed, so saving it correctly depends on the engine
    // skipping C's clusters, which are still live.
    Delete(v, "Fourth File D.bin");

    auto session = BuildTree(image, 1, sink);
    TempDir out;
    LocalFolderDestination dest(out.path());
    SaveResult result = SaveAll(*session, dest, sink);
    ASSERT_TRUE(result.ok) << result.error;
    Listing host = ListHost(out.path());
    EXPECT_EQ(Difference(host.files["#DR/Fourth File D.bin"], d), "");
    EXPECT_EQ(Difference(host.files["#DR/First File A.bin"], a), "");
    EXPECT_EQ(Difference(host.files["#DR/Third File C.bin"], cc), "");
}

// Only 512-byte clusters are used, for both FAT16 and FAT32.
INSTANTIATE_TEST_SUITE_P(Volumes, RecoverFragmented,
                         ::testing::Values(VolumeCase{"Fat16", 16, 1, 20480},
                                           VolumeCase{"Fat32", 32, 1, 80000}),
                         [](const auto& p) { return std::string(p.param.name); });

// --- bad sectors, stops, failing destinations, checked items ------------------

// One FAT16 volume with 4 KiB clusters, shared read-only by the tests below.
class RecoverSmallVolume : public ::testing::Test {
  protected:
    // Matches the 8 sectors per cluster given to Format in SetUpTestSuite.
    static constexpr std::size_t B = 4096;
    static const char* const kBig;

    // Builds the image once for the whole suite. Every test only reads it and saves elsewhere, so
    // none of them may change it.
    static void SetUpTestSuite() {
        disk_ = new TempDir();
        content_ = new std::map<std::string, std::string>{
            {"Top.txt", "top level text\n"},
            {kBig, RandomContent(5 * B + 300, 21)},
            {"Photos/Second Photo.jpg", RandomContent(3 * B + 1, 22)},
            {"Photos/small.txt", "small\n"},
            {"Notes/other.txt", "other\n"},
            {"Notes/Inner/sibling.txt", "sibling\n"},
            {"Notes/Inner/Deep/target.txt", "the target\n"},
            {"Zed.txt", "last in the root\n"},
        };
        // 2048 sectors of partition table gap, then the 40960-sector volume.
        CreateSparseFile(Image(), (2048 + 40960) * 512);
        Partition(Image(), "label: dos\nstart=2048, size=40960, type=6\n");
        FatVolume v = Format(Image(), 2048, 40960, 16, 8);
        WriteFile(v, "Top.txt", content_->at("Top.txt"));
        // The folders are created before the files that go inside them.
        for (const char* f : {"Photos", "Notes", "Notes/Inner", "Notes/Inner/Deep"})
            MkDir(v, f);
        for (const char* f :
             {kBig, "Photos/Second Photo.jpg", "Photos/small.txt", "Notes/other.txt",
              "Notes/Inner/sibling.txt", "Notes/Inner/Deep/target.txt", "Zed.txt"})
            WriteFile(v, f, content_->at(f));
    }
    static void TearDownTestSuite() {
        delete disk_;
        delete content_;
        disk_ = nullptr;
        content_ = nullptr;
    }
    static std::string Image() { return disk_->file("small.img"); }
    static FatVolume Volume() { return {Image(), 2048}; }
    static const std::string& Content(const std::string& path) { return content_->at(path); }

    // Every file on the host is a complete copy of its source, and belongs to an
    // item saved as "ok".
    static void ExpectOnlyCompleteFiles(const std::string& top, const SaveResult& result) {
        std::set<std::string> ok;
        for (const SavedItem& item : result.items)
            if (!item.folder && item.status == "ok")
                ok.insert(item.output);
        for (const auto& [rel, bytes] : ListHost(top).files) {
            EXPECT_TRUE(ok.count(top + "/" + rel)) << rel << " is not a saved file";
            // ASSERT rather than EXPECT, because substr(4) below only makes sense for paths under
            // "#DR/".
            ASSERT_EQ(rel.rfind("#DR/", 0), 0u) << rel;
            EXPECT_EQ(Difference(bytes, Content(rel.substr(4))), "") << rel;
        }
    }

    static TempDir* disk_;
    static std::map<std::string, std::string>* content_;
};
TempDir* RecoverSmallVolume::disk_ = nullptr;
std::map<std::string, std::string>* RecoverSmallVolume::content_ = nullptr;
const char* const RecoverSmallVolume::kBig = "Photos/Big Random Photo.jpg";

TEST_F(RecoverSmallVolume, UnreadableClusterIsWrittenAsZerosAndReported) {
    // A bad sector in the second cluster (read inside a run of clusters) and one
    // in the last, partly used cluster.
    struct Case {
        // Position of the failing cluster within the big file's six-cluster chain.
        std::size_t index;
        // Sector inside that cluster, from 0 to 7.
        std::uint32_t sector;
    } cases[] = {{1, 3}, {5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("cluster index " + std::to_string(c.index));
        std::string error;
        // Declared before the session so it outlives the FaultySource the session takes over,
        // since locals are destroyed in reverse order.
        auto inner = FileSource::Open(Image(), &error);
        ASSERT_TRUE(inner) << error;
        RecordingSink buildSink;
        auto session = BuildTree(Image(), 1, buildSink);
        SaveSink sink;
        const std::vector<std::uint32_t> chain =
            FatChain(Volume(), NodeAt(*session->DirTreeRoot, kBig)->firstCluster);
        // Confirms the six clusters worked out from 20780 bytes, so index 5 is the partly used
        // last cluster.
        ASSERT_EQ(chain.size(), 6u);
        const std::uint32_t bad = chain[c.index];
        auto faulty = std::make_unique<FaultySource>(*inner);
        // Byte offset of the cluster divided by 512 gives its first image sector; c.sector then
        // picks one within it.
        faulty->FailSector(ReadLayout(Volume()).clusterOffset(bad) / 512 + c.sector);
        session->UseSource(std::move(faulty));

        TempDir out;
        LocalFolderDestination dest(out.path());
        SaveResult result = SaveAll(*session, dest, sink);
        ASSERT_TRUE(result.ok) << result.error;

        std::string want = Content(kBig);
        // For index 5: from = 20480, to = min(20780, 24576) = 20780, so only the 300 used bytes
        // turn to zeros. For index 1 a full 4096 bytes do.
        const std::size_t from = c.index * B, to = std::min(want.size(), from + B);
        std::fill(want.begin() + static_cast<std::ptrdiff_t>(from),
                  want.begin() + static_cast<std::ptrdiff_t>(to), '\0');
        Listing host = ListHost(out.path());
        EXPECT_EQ(Difference(host.files["#DR/" + std::string(kBig)], want), "");
        // Every other file must still be saved whole despite the bad sector.
        for (const auto& [path, bytes] : *content_) {
            if (path == kBig)
                continue;
            EXPECT_EQ(Difference(host.files["#DR/" + path], bytes), "") << path;
        }

        const std::string output = out.file("#DR/" + std::string(kBig));
        std::vector<std::string> texts;
        for (const Notice& n : sink.Saving(SavingUnreadableCluster))
            texts.push_back(n.text);
        // Exactly one notice, naming the output file and the cluster number from the FAT chain.
        EXPECT_EQ(texts, std::vector<std::string>{output + ": cluster " + std::to_string(bad)});
        EXPECT_EQ(result.filesWithUnreadableClusters, 1u);
        // Only the damaged file's item is marked "unreadable clusters"; every other item, folders
        // included, stays "ok".
        for (const SavedItem& item : result.items)
            EXPECT_EQ(item.status, item.output == output ? "unreadable clusters" : "ok")
                << item.output;
    }
}

TEST_F(RecoverSmallVolume, StopFlagEndsBeforeTheNextItemAndKeepsWhatWasSaved) {
    // Stops the save from inside, the way the user's Stop reaches the worker.
    class StopAfterFiles : public SaveSink {
      public:
        StopAfterFiles(Session& s, int files) : session_(s), left_(files) {}
        // Records the notice first, then requests a stop when the given number of per-file rows
        // (code 5) has arrived.
        void OnNotice(const Notice& n) override {
            SaveSink::OnNotice(n);
            if (n.channel == LogChannel::Saving && n.code == 5 && --left_ == 0)
                session_.run.stop.Request();
        }

      private:
        Session& session_;
        int left_;
    };
    RecordingSink buildSink;
    auto session = BuildTree(Image(), 1, buildSink);
    // Stops after the second file's row, so the save must end with exactly two files on the host.
    StopAfterFiles sink(*session, 2);
    TempDir out;
    LocalFolderDestination dest(out.path());
    SaveResult result = SaveAll(*session, dest, sink);

    // A stop sets aborted, which the earlier tests expect to be false.
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(sink.Saving(5).size(), 2u);
    std::size_t fileItems = 0;
    for (const SavedItem& item : result.items)
        fileItems += !item.folder;
    EXPECT_EQ(fileItems, 2u);
    // No third file may be started and left partly written after the stop.
    EXPECT_EQ(ListHost(out.path()).files.size(), 2u);
    ExpectOnlyCompleteFiles(out.path(), result);
}

// Passes everything to a local folder, but the file named `victim` fails after
// `budget` bytes (or at its commit), as a full disk does.
class FailingDestination final : public SaveDestination {
  public:
    // Only a file whose name equals victim exactly is wrapped; every other call goes unchanged to
    // the local folder.
    FailingDestination(std::string folder, std::u16string victim, std::size_t budget,
                       bool failCommit)
        : inner_(std::move(folder)), victim_(std::move(victim)), budget_(budget),
          failCommit_(failCommit) {}
    std::unique_ptr<DestFolder> OpenTop(std::string* error) override {
        return inner_.OpenTop(error);
    }
    std::unique_ptr<DestFolder> MakeFolder(DestFolder& parent, const std::u16string& name,
                                           std::string* error) override {
        return inner_.MakeFolder(parent, name, error);
    }
    std::unique_ptr<DestFile> CreateFile(DestFolder& parent, const std::u16string& name,
                                         std::string* error) override {
        auto file = inner_.CreateFile(parent, name, error);
        // A failed create is returned as it is, with the error the inner destination set.
        if (!file || name != victim_)
            return file;
        return std::make_unique<FailingFile>(std::move(file), budget_, failCommit_);
    }
    std::string DisplayText(const DestFolder& parent, const std::u16string& name) const override {
        return inner_.DisplayText(parent, name);
    }

  private:
    class FailingFile final : public DestFile {
      public:
        FailingFile(std::unique_ptr<DestFile> inner, std::size_t budget, bool failCommit)
            : inner_(std::move(inner)), left_(budget), failCommit_(failCommit) {}
        // Writes that fit in the remaining budget pass through. The first that doesn't writes only
        // the bytes that still fit and reports failure.
        bool Write(const std::uint8_t* data, std::size_t size) override {
            if (size <= left_) {
                left_ -= size;
                return inner_->Write(data, size);
            }
            inner_->Write(data, left_); // the part that still fit stays on disk
            left_ = 0;
            return false;
        }
        bool Commit(std::uint16_t date, std::uint16_t time) override {
            // With failCommit_ set, the inner file is never committed and false is returned.
            return !failCommit_ && inner_->Commit(date, time);
        }
        std::string Path() const override { return inner_->Path(); }
        // Always gives the full-disk text, which the test looks for in result.error.
        std::string Error() const override { return "No space left on device"; }

      private:
        std::unique_ptr<DestFile> inner_;
        std::size_t left_;
        bool failCommit_;
    };

    LocalFolderDestination inner_;
    std::u16string victim_;
    std::size_t budget_;
    bool failCommit_;
};

TEST_F(RecoverSmallVolume, FailedWriteRemovesThePartialFileAndFailsTheSave) {
    // A write that fails half-way (a full disk) ends the save; whether a failed
    // commit does is left open here, but it must never leave the file behind.
    struct Case {
        const char* name;
        std::size_t budget;
        bool failCommit;
    } cases[] = {{"write fails half-way", 5000, false}, {"commit fails", SIZE_MAX, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink buildSink;
        auto session = BuildTree(Image(), 1, buildSink);
        SaveSink sink;
        TempDir out;
        // The victim is matched by its bare name, not its path.
        FailingDestination dest(out.path(), u"Big Random Photo.jpg", c.budget, c.failCommit);
        SaveResult result = SaveAll(*session, dest, sink);

        const std::string victim = out.file("#DR/" + std::string(kBig));
        EXPECT_FALSE(result.ok);
        EXPECT_FALSE(result.aborted);
        // The save's error must name the victim's output path and carry the destination's error
        // text.
        EXPECT_NE(result.error.find(victim), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("No space left on device"), std::string::npos) << result.error;
        EXPECT_EQ(sink.Saving(SavingFailed).size(), 1u);
        // Neither failure may leave the partly written or uncommitted file on disk.
        EXPECT_FALSE(fs::exists(victim));
        auto item = std::find_if(result.items.begin(), result.items.end(),
                                 [&](const SavedItem& i) { return i.output == victim; });
        ASSERT_NE(item, result.items.end());
        EXPECT_EQ(item->status, "failed");
        if (!c.failCommit) {
            // After a failed write, the failed item must be the last in the list.
            EXPECT_EQ(item + 1, result.items.end()) << "saving went on after the failure";
        }
        // The files saved before the failure are whole.
        EXPECT_TRUE(ListHost(out.path()).files.count("#DR/Top.txt"));
        ExpectOnlyCompleteFiles(out.path(), result);
    }
}

TEST_F(RecoverSmallVolume, CheckedOnlyCreatesJustTheFoldersOnTheWay) {
    struct Case {
        const char* name;
        std::vector<const char*> check;
        // Paths relative to the destination, so each starts with "#DR".
        std::set<std::string> files;
        // Only folders on the way to a checked item are made. With nothing checked, not even "#DR"
        // is created.
        std::set<std::string> folders;
    } cases[] = {
        {"file inside unchecked folders",
         {"Notes/Inner/Deep/target.txt"},
         {"#DR/Notes/Inner/Deep/target.txt"},
         {"#DR", "#DR/Notes", "#DR/Notes/Inner", "#DR/Notes/Inner/Deep"}},
        {"checked folder brings everything below it",
         {"Notes/Inner"},
         {"#DR/Notes/Inner/sibling.txt", "#DR/Notes/Inner/Deep/target.txt"},
         {"#DR", "#DR/Notes", "#DR/Notes/Inner", "#DR/Notes/Inner/Deep"}},
        {"files in two branches",
         {"Photos/small.txt", "Notes/other.txt", "Zed.txt"},
         {"#DR/Photos/small.txt", "#DR/Notes/other.txt", "#DR/Zed.txt"},
         {"#DR", "#DR/Photos", "#DR/Notes"}},
        {"nothing checked", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        auto session = BuildTree(Image(), 1, sink);
        for (const char* path : c.check) {
            DirNode* node = NodeAt(*session->DirTreeRoot, path);
            ASSERT_NE(node, nullptr) << path;
            // Checking a folder brings in everything below it, as the second case expects.
            SetChecked(*node, true);
        }
        TempDir out;
        LocalFolderDestination dest(out.path());
        PauseGate gate;
        // No stop flag is given, unlike the SaveAll helpers, which pass the session's.
        RunContext run{sink, gate};
        SaveResult result = SaveCheckedTo(*session, dest, run);
        ASSERT_TRUE(result.ok) << result.error;

        Listing host = ListHost(out.path());
        std::set<std::string> files;
        // Only the names are compared; ExpectOnlyCompleteFiles checks the contents.
        for (const auto& [path, bytes] : host.files)
            files.insert(path);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(host.folders, c.folders);
        EXPECT_EQ(result.files, c.files.size());
        ExpectOnlyCompleteFiles(out.path(), result);
    }
}

} // namespace
} // namespace qnfat::test
