// The source goes away in the middle of a run: the image file is cut short (as
// an unplugged disk stops answering) after a chosen number of reads. Every long
// operation ends soon with a message that names the source and says what to
// do, and keeps what it had done. A removed file whose descriptor stays open is
// still read to the end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <unistd.h>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/PartitionTable.h"
#include "faults/FaultDisk.h"
#include "flow/ScanOperation.h"
#include "flow/TreeBuild.h"
#include "imaging/CloneDisk.h"
#include "support/EngineRun.h"
#include "support/HookSource.h"
#include "support/HostTree.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Every lost-source error in this file must contain this phrase, and the tests also check that it
// names the path of the copied image.
constexpr const char* LostWords = "can no longer be read";

class SourceLoss : public FaultDiskTest {
  protected:
    // A private copy of the disk, read through a hook that cuts the file to
    // `keepBytes` before read number `atRead` (counted from 1).
    struct Source {
        // Owns the copied image, so the file is removed when the Source goes out of scope.
        TempDir dir;
        std::string path;
        std::unique_ptr<FileSource> file;
        // Points into `owned`, and stays valid after `owned` is moved into a session because
        // moving a unique_ptr keeps the object's address.
        HookSource* hook = nullptr;
        std::unique_ptr<SectorSource> owned;
        // Counts the reads seen by the hook closure; only the number compared with `atRead`
        // matters.
        std::size_t reads = 0;

        Source(std::size_t atRead, std::uint64_t keepBytes) {
            path = dir.file("disk.img");
            // Truncating this copy leaves the shared image at disk_->Path() whole, so BuildTree
            // and the other tests still read the full disk.
            fs::copy_file(disk_->Path(), path);
            std::string error;
            // The open file must outlive the HookSource built over it, so both are members and the
            // Source must stay alive as long as the session reads.
            file = FileSource::Open(path, &error);
            if (!file)
                throw std::runtime_error(error);
            auto h = std::make_unique<HookSource>(*file);
            hook = h.get();
            // The closure captures `this`, so the Source must not be moved or destroyed while the
            // session can still read through the hook.
            h->hook = [this, atRead, keepBytes](std::uint64_t) {
                // The cut happens once, at exactly read `atRead`; the later reads find the file
                // already short. With atRead 0 it never happens, because the pre-increment makes
                // the first count 1.
                if (++reads == atRead &&
                    ::truncate(path.c_str(), static_cast<off_t>(keepBytes)) != 0)
                    throw std::runtime_error("truncate failed");
            };
            owned = std::move(h);
        }
    };

    // Runs `work` and fails the test instead of hanging when it does not end.
    static void Within(const std::function<void()>& work) {
        // The work runs on its own thread, so a read loop that never notices the cut makes
        // wait_for time out instead of blocking the test.
        auto done = std::async(std::launch::async, work);
        // ASSERT_EQ only returns from Within, which then skips done.get(); the calling test goes
        // on to its other checks.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the operation did not end after its source went away";
        // Rethrows anything the work threw, such as the hook's truncate failure, so it surfaces as
        // a test error.
        done.get();
    }
};

TEST_F(SourceLoss, TreeBuildEndsWithWhatItReadAndSaysWhy) {
    const auto& v = disk_->Volumes()[1];
    // The cut keeps everything up to 64 KiB past the data area's start, so the partition table and
    // boot sector stay readable while read 6 removes the rest.
    Source src(6, v.layout.dataOffset + 64 * 1024);
    Session session;
    session.UseSource(std::move(src.owned));
    session.scanBatchBytes = 16 * 1024; // many reads, so the cut falls inside the search
    ASSERT_TRUE(FindPartitionTable(session));
    PartitionEntry* entry = nullptr;
    // SelectPartition sets `entry`; the next assertion checks that it did before the boot sector
    // is read through it.
    SelectPartition(session, entry, v.number, Numbering::VolumeListPage);
    ASSERT_TRUE(entry && ReadBootSector(session, *entry));
    RecordingSink sink;
    PauseGate gate;
    TreeBuildResult r;
    // The tree build is started on this thread, and only its run goes through Within.
    StartTreeBuild(session);
    Within([&] { r = RunTreeBuild(session, sink, gate); });
    EXPECT_NE(r.error.find(LostWords), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(src.path), std::string::npos) << r.error;
    // The reads stopped at the cut instead of going on cluster by cluster.
    EXPECT_LT(src.hook->reads.size(), 200u);
}

TEST_F(SourceLoss, SavingStopsAtTheCutAndKeepsTheWholeFilesBefore) {
    const auto& v = disk_->Volumes()[1];
    RecordingSink buildSink;
    // The tree is built from the untouched shared image, so all reads before the saving succeed;
    // only the saving reads the copy that gets cut.
    auto session = BuildTree(disk_->Path(), v.number, buildSink);
    Source src(4, 0); // the fourth read of the saving finds the file empty
    // Replaces the built session's source, so the saving's read count begins at 1 on the copy.
    session->UseSource(std::move(src.owned));
    TempDir out;
    LocalFolderDestination dest(out.path());
    RecordingSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    SaveResult r;
    Within([&] { r = SaveAllTo(*session, dest, run); });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(LostWords), std::string::npos) << r.error;
    std::size_t whole = 0;
    for (const SavedItem& item : r.items) {
        if (item.folder)
            continue;
        // Drops the output folder's path and five more characters, so `rel` matches the keys of
        // v.files.
        const std::string rel = item.output.substr(out.path().size() + 5);
        if (item.status == "ok") {
            ++whole;
            // A file reported "ok" must equal the volume's file byte for byte.
            EXPECT_EQ(ReadFileText(item.output), v.files.at(rel)) << rel;
        } else {
            // Any other status must leave content that differs from the original, so a partial
            // file is never shown as whole.
            EXPECT_NE(ReadFileText(item.output), v.files.at(rel)) << rel << " " << item.status;
        }
    }
    EXPECT_EQ(whole, 3u) << "three reads, three whole files";
    // Fewer items than the volume holds shows that the saving stopped instead of going on past the
    // cut.
    EXPECT_LT(r.items.size(), v.files.size() + v.folders.size());
}

TEST_F(SourceLoss, ScansCarvingAndImagingEndWithAClearError) {
    struct Case {
        const char* what;
        std::size_t atRead;
        // Each case gets the session, the hook itself (the image case reads through it directly)
        // and the source's temporary folder for outputs.
        std::function<std::string(Session&, HookSource&, const std::string& tmp)> run;
    } cases[] = {
        {"quick scan", 3,
         [](Session& s, HookSource&, const std::string&) {
             RecordingSink sink;
             ScanOperation op(s, sink, ScanKind::Quick);
             op.Start({0, s.DriveSizeSectors});
             return op.Run().error;
         }},
        {"thorough scan", 3,
         [](Session& s, HookSource&, const std::string&) {
             RecordingSink sink;
             ScanOperation op(s, sink, ScanKind::Thorough);
             op.Start({0, s.DriveSizeSectors});
             return op.Run().error;
         }},
        {"carving", 2,
         [](Session& s, HookSource&, const std::string&) {
             // A single signature built from the test disk's magic bytes, so the tracer has
             // something to search for.
             s.SignatureList = {Record("bin", "Other", B(FaultDisk::Magic), 0, 1)};
             // The tracer run flag is raised here by hand before RunTracer is called directly.
             s.run.TracerRunning = 1;
             RecordingSink sink;
             PauseGate gate;
             RunContext run{sink, gate};
             TraceOptions o;
             o.blocksPerRead = 4;
             TraceResult r = RunTracer(s, run, o);
             // A lost source is reported through `error`, not as an abort.
             EXPECT_FALSE(r.aborted);
             return r.error;
         }},
        {"image", 40,
         [](Session& s, HookSource& h, const std::string& tmp) {
             RecordingSink sink;
             PauseGate gate;
             RunContext run{sink, gate};
             std::atomic<std::uint32_t> stop{0};
             // The hook is passed as the source and the source path is left empty; the image is
             // written into the same temporary folder as the copy.
             ImageRequest request{h, "", tmp + "/out.qn3", s.DriveSizeSectors, ""};
             CopyResult r = ImageDisk(request, run);
             EXPECT_FALSE(r.completed);
             // Fewer than 64 bad-sector entries shows that the reads past the cut were not each
             // marked as bad.
             EXPECT_LT(r.badSectors.size(), 64u) << "no markers written past the cut";
             const std::string kept = ReadFileText(tmp + "/out.qn3");
             // For example, with r.written at 39, the output holds at least 19,968 bytes, and
             // those bytes equal the first 19,968 bytes of the original disk, so what was copied
             // before the cut is kept.
             EXPECT_GE(kept.size(), r.written * 512);
             EXPECT_EQ(kept.substr(0, r.written * 512),
                       std::string(disk_->Bytes().begin(),
                                   disk_->Bytes().begin() + static_cast<long>(r.written * 512)));
             return r.error;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case cuts the copy to 1 MiB (1 << 20 bytes) at its own read number.
        Source src(c.atRead, 1 << 20);
        // Taken before `owned` is moved into the session, because the image case needs the hook
        // itself.
        HookSource& hook = *src.hook;
        Session session;
        session.UseSource(std::move(src.owned));
        std::string error;
        // The source's folder doubles as the output folder, so the image written in the image case
        // is removed with the Source.
        Within([&] { error = c.run(session, hook, src.dir.path()); });
        EXPECT_NE(error.find(LostWords), std::string::npos) << error;
        EXPECT_NE(error.find(src.path), std::string::npos) << error;
    }
}

TEST_F(SourceLoss, RemovedImageFileIsStillReadThroughItsOpenDescriptor) {
    // The truncating closure is replaced below, so the arguments 10 and 0 never take effect.
    Source src(10, 0);
    // Removes the image's path on the first read. The file stays open, so its data can still be
    // read, as POSIX keeps an unlinked file alive while a descriptor is open.
    src.hook->hook = [&](std::uint64_t) {
        if (fs::exists(src.path))
            fs::remove(src.path);
    };
    TempDir out;
    RecordingSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    // The sector count comes from the hook, so it covers the whole image.
    ImageRequest request{*src.hook, "", out.file("out.qn3"), src.hook->SizeSectors(), ""};
    CopyResult r = ImageDisk(request, run);
    EXPECT_TRUE(r.completed) << r.error;
    // The finished image must equal the whole original disk, not a cut-off part.
    EXPECT_TRUE(ReadFileText(out.file("out.qn3")) ==
                std::string(disk_->Bytes().begin(), disk_->Bytes().end()));
}

} // namespace
} // namespace qnfat::test
