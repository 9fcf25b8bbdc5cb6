// Pause and abort at random points of every long operation, driven the way the
// user drives them: the gate is closed while the abort question is shown, then
// opened again, with the stop word set when the answer is "Yes". After a resume
// the results are those of an uninterrupted run; after an abort, what was done
// is part of what the whole run gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/PartitionTable.h"
#include "faults/FaultDisk.h"
#include "flow/TreeBuild.h"
#include "imaging/CloneDisk.h"
#include "scan/QuickScan.h"
#include "scan/ScanRange.h"
#include "scan/ThoroughScan.h"
#include "support/EngineRun.h"
#include "support/HookSource.h"
#include "support/HostTree.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

// One long operation: how to prepare a session for it, and how to run it and
// read its results as comparable items. The stop token of the run stops it.
struct Operation {
    const char* name;
    std::function<void(Session&)> prepare;
    std::function<std::vector<std::string>(Session&, RunContext&, TempDir&)> run;
};

std::vector<std::string> FilesBelow(const std::string& top) {
    std::vector<std::string> out;
    for (const auto& [rel, bytes] : ListHost(top).files)
        out.push_back(rel + "=" + bytes);
    return out;
}

class PauseAbort : public FaultDiskTest {
  protected:
    static std::vector<Operation> Operations() {
        auto openVolume = [](Session& s) { OpenSecondVolume(s); };
        auto buildTree = [openVolume](Session& s) {
            openVolume(s);
            RecordingSink sink;
            PauseGate gate;
            StartTreeBuild(s);
            if (!RunTreeBuild(s, sink, gate).ok)
                throw std::runtime_error("tree");
        };
        auto trace = [](Session& s, RunContext& run) {
            s.SignatureList = {Record("bin", "Other", B(FaultDisk::Magic), 0, 1)};
            TraceOptions o;
            o.blocksPerRead = 2;
            o.trim = false;
            return RunTracer(s, run, o);
        };
        auto tracedFiles = [](Session& s) {
            std::vector<std::string> out;
            ForEachTracedFile(s.TracedTreeRoot,
                              [&](const TracedNode&, const TracedNode&, const TracedNode& f) {
                                  out.push_back(f.name + ":" + std::to_string(f.size));
                              });
            return out;
        };
        auto scan = [](ScanKind kind) {
            return [kind](Session& s, RunContext& run, TempDir&) {
                s.ScanMode = static_cast<std::uint32_t>(kind);
                const std::uint64_t end = s.Source().SizeSectors();
                if (kind == ScanKind::Quick)
                    QuickScan(s, 0, end, run);
                else
                    ThoroughScan(s, 0, end, run);
                std::vector<std::string> out;
                for (const auto& v : s.volumes.ScanVolumeList)
                    out.push_back(std::to_string(v->volumeStart) + "+" +
                                  std::to_string(v->totalSectors));
                return out;
            };
        };

        return {
            {"tree build",
             [openVolume](Session& s) {
                 openVolume(s);
                 StartTreeBuild(s); // the starter's part, before the worker runs
             },
             [](Session& s, RunContext& run, TempDir&) {
                 RunTreeBuild(s, run);
                 std::vector<std::string> out;
                 if (s.DirTreeRoot)
                     for (const TreeEntry& e : Flatten(*s.DirTreeRoot))
                         if (!e.folder)
                             out.push_back(e.path.substr(e.path.rfind('/') + 1) + ":" +
                                           std::to_string(e.size));
                 std::sort(out.begin(), out.end());
                 return out;
             }},
            {"saving the tree", buildTree,
             [](Session& s, RunContext& run, TempDir& out) {
                 LocalFolderDestination dest(out.path());
                 SaveAllTo(s, dest, run);
                 return FilesBelow(out.path());
             }},
            {"quick scan", {}, scan(ScanKind::Quick)},
            {"thorough scan", {}, scan(ScanKind::Thorough)},
            {"carving",
             {},
             [trace, tracedFiles](Session& s, RunContext& run, TempDir&) {
                 trace(s, run);
                 return tracedFiles(s);
             }},
            {"saving traced files",
             [trace](Session& s) {
                 TraceSink sink;
                 PauseGate gate;
                 RunContext run{sink, gate};
                 trace(s, run);
                 SetTracedChecked(s.TracedTreeRoot, true);
             },
             [](Session& s, RunContext& run, TempDir& out) {
                 LocalFolderDestination dest(out.path());
                 SaveTracedLocal(s, dest, run);
                 return FilesBelow(out.path());
             }},
            {"image",
             {},
             [](Session& s, RunContext& run, TempDir& out) {
                 ImageRequest request{s.Source(), "", out.file("disk.qn3"),
                                      s.Source().SizeSectors(), ""};
                 CopyResult r = ImageDisk(request, run);
                 // Sectors in chunks of 64, each with its place: a prefix is a subset.
                 const std::string bytes = ReadFileText(out.file("disk.qn3"));
                 std::vector<std::string> chunks;
                 for (std::size_t at = 0; at < r.written * 512; at += 64 * 512)
                     chunks.push_back(std::to_string(at) + ":" + bytes.substr(at, 64 * 512));
                 return chunks;
             }},
        };
    }
};

struct Interruption {
    std::size_t atRead = 0; // 0: none
    bool abort = false;
};

// Runs `op` on a fresh session; at read `atRead` the hook closes the gate and a
// second thread, as the user answering the question, sets the stop word (abort)
// and opens the gate again.
std::vector<std::string> RunOnce(const Operation& op, SectorSource& disk, Interruption at,
                                 std::size_t* readsOut = nullptr) {
    Session session;
    auto hooked = std::make_unique<HookSource>(disk);
    HookSource& hook = *hooked;
    session.UseSource(std::move(hooked));
    if (op.prepare)
        op.prepare(session);
    PauseGate gate;
    StopToken stop;
    std::thread user;
    std::size_t reads = 0;
    hook.hook = [&](std::uint64_t) {
        if (++reads != at.atRead)
            return;
        gate.Pause();
        user = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (at.abort)
                stop.Request();
            gate.Resume();
        });
    };
    TempDir out;
    RecordingSink sink;
    RunContext run(sink, gate, stop);
    std::vector<std::string> items = op.run(session, run, out);
    if (user.joinable())
        user.join();
    if (readsOut)
        *readsOut = reads;
    return items;
}

TEST_F(PauseAbort, ResumedRunsEqualTheWholeRunAndAbortedOnesKeepWhatWasDone) {
    std::mt19937 rng(20261213);
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        std::size_t reads = 0;
        const std::vector<std::string> whole = RunOnce(op, *memory_, {}, &reads);
        ASSERT_FALSE(whole.empty());
        ASSERT_GT(reads, 2u);
        std::uniform_int_distribution<std::size_t> point(1, reads);
        for (int i = 0; i < 8; ++i) {
            const Interruption at{point(rng), i % 2 == 1};
            SCOPED_TRACE(std::string(at.abort ? "abort" : "pause") + " at read " +
                         std::to_string(at.atRead) + " of " + std::to_string(reads));
            const std::vector<std::string> got = RunOnce(op, *memory_, at);
            if (!at.abort) {
                EXPECT_TRUE(got == whole) << got.size() << " items, " << whole.size() << " wanted";
                continue;
            }
            // Savings read each file of this disk in one go: after an abort
            // answered while file k was read, nothing past file k is started.
            if (std::string(op.name).rfind("saving", 0) == 0) {
                EXPECT_LE(got.size(), at.atRead);
            }
            for (const std::string& item : got)
                EXPECT_TRUE(std::find(whole.begin(), whole.end(), item) != whole.end())
                    << "not in the whole run: " << item.substr(0, 80);
        }
    }
}

// The user may answer the abort before the worker has begun: the operation
// then does nothing, and only its abort sequence is shown.
TEST_F(PauseAbort, AnAbortBeforeTheWorkerRunsIsKeptAndNothingCompletes) {
    struct Case {
        const char* operation;
        Notice completion; // must not be sent
    };
    const Case cases[] = {
        {"tree build", {LogChannel::FileStructure, 5, {}}},
        {"saving the tree", {LogChannel::Saving, 8, {}}},
        {"saving traced files", {LogChannel::Saving, 8, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const auto ops = Operations();
        const auto op = std::find_if(ops.begin(), ops.end(), [&](const Operation& o) {
            return o.name == std::string(c.operation);
        });
        ASSERT_NE(op, ops.end());
        Session session;
        session.UseSource(std::make_unique<HookSource>(*memory_));
        if (op->prepare)
            op->prepare(session);
        TempDir out;
        RecordingSink sink;
        PauseGate gate;
        StopToken stop;
        stop.Request(); // the answer came before the worker began
        RunContext run(sink, gate, stop);
        const std::vector<std::string> items = op->run(session, run, out);
        for (const Notice& n : sink.notices)
            EXPECT_FALSE(n.channel == c.completion.channel && n.code == c.completion.code)
                << "completion notice " << n.code << " after an abort";
        if (std::string(c.operation) == "tree build") {
            EXPECT_TRUE(std::any_of(sink.notices.begin(), sink.notices.end(), [](const Notice& n) {
                return n.channel == LogChannel::FileStructure && n.code == 4;
            }));
        } else {
            EXPECT_TRUE(items.empty()) << items.size() << " files saved after the abort";
        }
    }
}

} // namespace
} // namespace qnfat::test
