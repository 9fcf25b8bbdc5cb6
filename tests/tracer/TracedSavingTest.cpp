// Saving traced files: the "#DR" layout, the 1 MiB chunks, unreadable sectors,
// checked items only, hostile names, the log codes, stop and write failures.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Session.h"
#include "core/Texts.h"
#include "fat/LocalFolder.h"
#include "flow/LogRows.h"
#include "tracer/TracedSaving.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Records the sector and size of every read.
class RecordingSource final : public SectorSource {
  public:
    explicit RecordingSource(SectorSource& inner) : inner_(inner) {}
    // The read is logged before it is forwarded, so failed reads are listed too.
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        reads.emplace_back(sector, bytes);
        return inner_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return "recording"; }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;

  private:
    SectorSource& inner_;
};

// The session owns the recorder, which wraps faulty, which wraps memory; recording is a plain
// pointer kept to inspect the reads. Members are destroyed in reverse order, so the session goes
// before the sources it refers to. run comes after sink, gate and session, which it binds.
struct Saving {
    // 8 MiB from seed 5, so saved bytes can be compared with known data.
    MemorySource memory{RandomBytes(8 << 20, 5)};
    FaultySource faulty{memory};
    RecordingSource* recording = nullptr;
    Session session;
    TraceSink sink;
    PauseGate gate;
    RunContext run{sink, gate, session.run.stop};
    TempDir dir;

    Saving() {
        auto r = std::make_unique<RecordingSource>(faulty);
        recording = r.get();
        session.UseSource(std::move(r));
    }
    TracedNode& Add(const std::string& category, const std::string& ext, std::uint64_t sector,
                    std::uint64_t size) {
        return AddTracedNode(session.TracedTreeRoot, category, ext, sector, size);
    }
    TracedSaveResult Save() {
        LocalFolderDestination dest(dir.path());
        return SaveTracedLocal(session, dest, run);
    }
    // What a saved file should hold: size bytes from sector × 512 of memory, which the faulty
    // layer never alters.
    std::vector<std::uint8_t> Original(std::uint64_t sector, std::uint64_t size) {
        auto& d = memory.Data();
        return {d.begin() + static_cast<long>(sector * 512),
                d.begin() + static_cast<long>(sector * 512 + size)};
    }
};

TEST(TracedSaving, LayoutChunksAndBytes) {
    Saving s;
    s.Add("Documents", "doc", 100, 197'120);
    s.Add("Images", "jpg", 4000, 2u << 20);
    // Checking the root checks every node under it, so both files are saved.
    SetTracedChecked(s.session.TracedTreeRoot, true);
    TracedSaveResult result = s.Save();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 2u);
    EXPECT_EQ(result.folders, 5u); // #DR, two categories, two extensions
    EXPECT_EQ(FileBytes(s.dir.file("#DR/Documents/doc/100.doc")), s.Original(100, 197'120));
    EXPECT_EQ(FileBytes(s.dir.file("#DR/Images/jpg/4000.jpg")), s.Original(4000, 2u << 20));
    // One read for the short file, two 1 MiB reads for the 2 MiB one.
    using Read = std::pair<std::uint64_t, std::uint32_t>;
    // 1 MiB is 2048 sectors, so the jpg's second read starts at 4000 + 2048 = 6048, while the doc
    // is read at its exact size of 197'120 bytes.
    EXPECT_EQ(s.recording->reads,
              (std::vector<Read>{{100, 197'120}, {4000, 1u << 20}, {6048, 1u << 20}}));
    // The log: start, each folder and file with its display text, end.
    std::vector<int> codes;
    for (const Notice& n : s.sink.notices)
        codes.push_back(n.code);
    // Each list is done before the lists below it: #DR and both categories
    // first, then Documents' extension and its file, then Images'.
    EXPECT_EQ(codes, (std::vector<int>{3, 2, 2, 2, 2, 1, 2, 1, 8}));
    // Index 5 is the first file: start, then #DR, Documents, Images and doc, then the doc file.
    EXPECT_EQ(s.sink.notices[5].text, s.dir.path() + "/#DR/Documents/doc/100.doc");
    EXPECT_EQ(LogRowsFor(s.sink.notices[5], {})[0].name, "Saving file Completed");
    EXPECT_EQ(LogRowsFor(s.sink.notices[4], {})[0].name, "Saving folder Completed");
}

// Sector 2153 is 100 + 2048 + 5, the sixth sector of the file's second 1 MiB read. Only its 512
// bytes come out zero while the rest matches the source, and the file is still saved and counted.
TEST(TracedSaving, UnreadableSectorsAreZerosAtTheirPlace) {
    Saving s;
    s.faulty.FailSector(2048 + 5 + 100);
    s.Add("Images", "jpg", 100, 3u << 20);
    SetTracedChecked(s.session.TracedTreeRoot, true);
    TracedSaveResult result = s.Save();
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.filesWithUnreadableSectors, 1u);
    auto saved = FileBytes(s.dir.file("#DR/Images/jpg/100.jpg"));
    auto original = s.Original(100, 3u << 20);
    ASSERT_EQ(saved.size(), original.size());
    std::fill(original.begin() + (2048 + 5) * 512, original.begin() + (2048 + 6) * 512, 0);
    EXPECT_EQ(saved, original);
    bool reported = false;
    // reported is overwritten for each such notice, so the last one decides; it names the absolute
    // sector.
    for (const Notice& n : s.sink.notices)
        if (n.code == SavingUnreadableSectors)
            reported = n.text.find("sectors 2153") != std::string::npos;
    EXPECT_TRUE(reported);
}

// Two files share the ".." category and an extension that climbs folders, but only the one at
// sector 10 is checked. Its saved name is rewritten so it stays under #DR inside the destination,
// and no x appears beside the destination's parent.
TEST(TracedSaving, OnlyCheckedFilesAndNamesStayInsideTheDestination) {
    Saving s;
    s.Add("..", "../../x", 10, 1000);
    s.Add("..", "../../x", 20, 1000);
    s.Add("Images", "jpg", 30, 1000);
    // What the folder view checks for one file: the file, its folders, their markers.
    TracedNode& root = s.session.TracedTreeRoot;
    // Index 0 of each node is its marker, so root.children[1] is "..", its children[1] is the
    // extension, and that node's children[1] is the file at sector 10.
    root.children[1].children[1].children[1].checked = 1;
    root.children[0].checked = root.children[1].checked = 1;
    root.children[1].children[0].checked = root.children[1].children[1].checked = 1;
    root.children[1].children[1].children[0].checked = 1;
    TracedSaveResult result = s.Save();
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.files, 1u);
    std::vector<std::string> made;
    for (auto& e : fs::recursive_directory_iterator(s.dir.path()))
        if (e.is_regular_file())
            made.push_back(e.path().string());
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0], s.dir.path() + "/#DR/___/.._.._x/10..._.._x");
    EXPECT_FALSE(fs::exists(fs::path(s.dir.path()).parent_path() / "x"));
}

TEST(TracedSaving, StopFlagEndsTheWalkAndWriteFailuresAreReported) {
    Saving s;
    s.Add("Images", "jpg", 10, 1000);
    SetTracedChecked(s.session.TracedTreeRoot, true);
    // Stopping before the save starts ends the walk at once, with nothing written.
    s.session.run.stop.Request();
    TracedSaveResult stopped = s.Save();
    EXPECT_TRUE(stopped.aborted);
    EXPECT_EQ(stopped.files, 0u);

    // A destination whose files refuse every write.
    struct Folder : DestFolder {
        std::string DisplayPath() const override { return "/full"; }
    };
    struct File : DestFile {
        // Write fails while Commit succeeds, so the failure comes from writing, and the file's
        // Error text must reach the result.
        bool Write(const std::uint8_t*, std::size_t) override { return false; }
        bool Commit(std::uint16_t, std::uint16_t) override { return true; }
        std::string Path() const override { return "/full/10.jpg"; }
        std::string Error() const override { return "No space left on device"; }
    };
    struct Full : SaveDestination {
        std::unique_ptr<DestFolder> OpenTop(std::string*) override {
            return std::make_unique<Folder>();
        }
        std::unique_ptr<DestFolder> MakeFolder(DestFolder&, const std::u16string&,
                                               std::string*) override {
            return std::make_unique<Folder>();
        }
        std::unique_ptr<DestFile> CreateFile(DestFolder&, const std::u16string&,
                                             std::string*) override {
            return std::make_unique<File>();
        }
        std::string DisplayText(const DestFolder&, const std::u16string&) const override {
            return "/full/10.jpg";
        }
    } full;
    // The stop flag stays set across saves, so it is cleared first.
    s.session.run.stop.Clear();
    TracedSaveResult failed = SaveTracedLocal(s.session, full, s.run);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("No space left on device"), std::string::npos);
    EXPECT_EQ(failed.files, 0u);
}

} // namespace
} // namespace qnfat::test
