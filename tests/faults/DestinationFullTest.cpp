// The destination fills up while files are saved. A file size limit makes the
// kernel refuse writes past a size (EFBIG), the way a full volume refuses them
// (ENOSPC), on a real local folder: the saving ends and says so, the file being
// written is removed, and every file saved before stays whole.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

#include "core/Session.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "faults/FaultDisk.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"
#include "tracer/TracedSaving.h"
#include "tracer/TracedTree.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Files written by this process may not grow past `bytes` while it lives.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit old_{};
    void (*handler_)(int) = nullptr;
};

TEST(DestinationFull, TreeSavingEndsAndKeepsTheWholeFiles) {
    FaultDisk disk;
    const auto& v = disk.Volumes()[1];
    RecordingSink buildSink;
    auto session = BuildTree(disk.Path(), v.number, buildSink);
    TempDir out;
    LocalFolderDestination dest(out.path());
    RecordingSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    SaveResult r;
    {
        FileSizeLimit limit(2048); // Letter.txt and smaller fit
        r = SaveAllTo(*session, dest, run);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("File too large"), std::string::npos) << r.error;
    ASSERT_FALSE(r.items.empty());
    const SavedItem& failed = r.items.back();
    EXPECT_EQ(failed.status, "failed");
    EXPECT_NE(r.error.find(failed.output), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(failed.output)) << "the partial file stays";
    EXPECT_GT(v.files.at(failed.source).size(), 2048u);

    std::size_t whole = 0;
    for (const auto& [rel, bytes] : ListHost(out.path()).files) {
        EXPECT_EQ(bytes, v.files.at(rel.substr(4))) << rel;
        ++whole;
    }
    std::size_t reported = 0;
    for (const SavedItem& item : r.items)
        reported += !item.folder && item.status == "ok";
    EXPECT_EQ(whole, reported);
    EXPECT_GT(whole, 0u);
}

TEST(DestinationFull, TracedSavingEndsAndKeepsTheWholeFiles) {
    MemorySource memory(RandomBytes(4 << 20, 9));
    Session session;
    session.UseSource(std::make_unique<MemorySource>(memory.Data()));
    // In saving order: two files that fit, one that does not, one that would.
    AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 100, 100 << 10);
    AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 1000, 200 << 10);
    AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 3000, 1 << 20);
    AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 6000, 50 << 10);
    SetTracedChecked(session.TracedTreeRoot, true);
    TempDir out;
    LocalFolderDestination dest(out.path());
    TraceSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    TracedSaveResult r;
    {
        FileSizeLimit limit(600 << 10);
        r = SaveTracedLocal(session, dest, run);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("File too large"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("3000.jpg"), std::string::npos) << r.error;
    EXPECT_FALSE(fs::exists(out.file("#DR/Images/jpg/3000.jpg")));
    EXPECT_FALSE(fs::exists(out.file("#DR/Images/jpg/6000.jpg"))) << "saving went on";
    const auto& d = memory.Data();
    for (auto [sector, size] :
         {std::pair<std::size_t, std::size_t>{100, 100 << 10}, {1000, 200 << 10}}) {
        const std::string name = "#DR/Images/jpg/" + std::to_string(sector) + ".jpg";
        EXPECT_TRUE(ReadFileText(out.file(name)) ==
                    std::string(d.begin() + static_cast<long>(sector * 512),
                                d.begin() + static_cast<long>(sector * 512 + size)))
            << name;
    }
    std::size_t ok = 0;
    for (const TracedSavedItem& item : r.items)
        ok += !item.folder && item.status == "ok";
    EXPECT_EQ(ok, 2u);
}

} // namespace
} // namespace qnfat::test
