// Every long operation driven through its operation object, as both front ends
// drive it: the gate closed at a read inside a chunk stops every read and event
// until it opens, every event comes from the worker, the completion and abort
// sequences are the product's, an abort given before the worker runs is kept,
// and a second start on a session is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/LocalFolder.h"
#include "fat/PartitionTable.h"
#include "faults/FaultDisk.h"
#include "flow/CopyOperation.h"
#include "flow/SavingOperations.h"
#include "flow/ScanOperation.h"
#include "flow/TracerOperation.h"
#include "flow/TreeBuild.h"
#include "remote/FtpDestination.h"
#include "support/EngineRun.h"
#include "support/FtpServer.h"
#include "support/HookSource.h"
#include "support/HostTree.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

using namespace std::chrono_literals;

// Records the events of a run as short texts ("N<channel>.<code>", "M<text>"),
// the thread each came from, and any event that arrives while `closed` is set
// other than the operation's own paused row.
class GateSink : public EventSink {
  public:
    // Set by the read hook when it pauses an operation that stops its worker, and cleared by the
    // user thread just before it answers.
    std::atomic<bool> closed{false};
    // Events allowed while closed: the operation's own paused row, set by Drive.
    std::vector<std::string> allowedWhileClosed;
    std::mutex mutex;
    std::vector<std::string> events;
    // Each event that arrived while `closed` was set and is not allowed.
    std::vector<std::string> violations;
    // The distinct threads that sent events; Drive expects exactly one, the worker's.
    std::set<std::thread::id> threads;

    // Locks because events can come from the worker while the user thread clears `closed`.
    void Record(const std::string& e) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        if (closed.load() && std::find(allowedWhileClosed.begin(), allowedWhileClosed.end(), e) ==
                                 allowedWhileClosed.end())
            violations.push_back("event " + e);
        events.push_back(e);
    }
    void OnNotice(const Notice& n) override {
        Record("N" + std::to_string(static_cast<int>(n.channel)) + "." + std::to_string(n.code));
    }
    void OnMessage(const UserMessage& m) override { Record("M" + m.text); }
    void OnProgress(const Progress&) override { Record("progress"); }
    void OnScanRow(const ScanRow& r) override { Record("row " + r.name); }
    void OnTotalEntries(std::uint64_t) override { Record("entries"); }
    void OnFinished(Phase) override { Record("finished"); }
};

// Builds the same text as OnNotice, so expected rows can be written as N(channel, code).
std::string N(LogChannel c, int code) {
    return "N" + std::to_string(static_cast<int>(c)) + "." + std::to_string(code);
}

// An operation object with the destination it writes to.
struct Made {
    // Declared before `op`, so `op` is destroyed first and never outlives the destination it
    // writes to.
    std::unique_ptr<SaveDestination> dest;
    std::unique_ptr<Operation> op;
};

// One operation: how to prepare the session, make the operation object, and
// which rows belong to its sequences (the others, per item, are left out).
struct OperationCase {
    const char* name;
    std::function<void(Session&)> prepare;
    // The operation may already be started inside `make`; Drive starts it only if it is not yet
    // running.
    std::function<Made(Session&, EventSink&, TempDir&)> make;
    LogChannel channel;
    std::string pausedRow;               // "" when the operation logs none
    std::vector<std::string> completion; // its rows and messages, in order
    std::vector<std::string> abort;      // after "Yes" at a read in the middle
};

class Operations : public FaultDiskTest {
  protected:
    // Each case builds its session from scratch in Drive, so a run never sees another run's state.
    static std::vector<OperationCase> Cases() {
        auto openVolume = [](Session& s) { OpenSecondVolume(s); };
        // Builds the tree with its own RecordingSink, so those events never reach the GateSink of
        // the run under test; it throws if the build does not complete.
        auto buildTree = [openVolume](Session& s) {
            openVolume(s);
            RecordingSink sink;
            TreeBuildOperation op(s, sink);
            if (!op.Start() || op.Run().kind != OutcomeKind::Completed)
                throw std::runtime_error("tree");
        };
        auto signatures = [](Session& s) {
            s.SignatureList = {Record("bin", "Other", B(FaultDisk::Magic), 0, 1)};
        };
        const LogChannel F = LogChannel::FileStructure, D = LogChannel::DiskProcessing,
                         S = LogChannel::Saving, I = LogChannel::Imaging,
                         R = LogChannel::RemoteSaving;
        std::vector<OperationCase> cases = {
            {"tree build",
             openVolume,
             [](Session& s, EventSink& sink, TempDir&) {
                 return Made{nullptr, std::make_unique<TreeBuildOperation>(s, sink)};
             },
             F,
             N(F, 2),
             {N(F, 1), N(F, 5), N(F, 7)},
             // The Stop command: the tree is built from what was found.
             {N(F, 1), N(F, 2), "MTree creation aborted", N(F, 4), N(F, 6), N(F, 7)}},
            {"quick scan",
             {},
             [](Session& s, EventSink& sink, TempDir&) {
                 auto op = std::make_unique<ScanOperation>(s, sink, ScanKind::Quick);
                 op->Start({0, s.DriveSizeSectors});
                 return Made{nullptr, std::move(op)};
             },
             D,
             N(D, 4),
             {N(D, 3), "MScanning completed", N(D, 7)},
             {N(D, 3), N(D, 4), "MScanning Aborted", N(D, 5)}},
            {"thorough scan",
             {},
             [](Session& s, EventSink& sink, TempDir&) {
                 auto op = std::make_unique<ScanOperation>(s, sink, ScanKind::Thorough);
                 op->Start({0, s.DriveSizeSectors});
                 return Made{nullptr, std::move(op)};
             },
             D,
             N(D, 9),
             {N(D, 8), "MThorough Scanning completed", N(D, 12)},
             {N(D, 8), N(D, 9), N(D, 11), "MScanning Aborted"}},
            {"saving the tree",
             buildTree,
             [](Session& s, EventSink& sink, TempDir& out) {
                 Made m;
                 m.dest = std::make_unique<LocalFolderDestination>(out.path());
                 m.op = std::make_unique<SavingOperation>(s, sink, *m.dest, false);
                 return m;
             },
             S,
             "",
             {N(S, 7), N(S, 8)},
             {N(S, 7)}},
            {"image",
             {},
             [](Session& s, EventSink& sink, TempDir&) {
                 return Made{nullptr, std::make_unique<CopyOperation>(CopyKind::Image, s, sink)};
             },
             I,
             N(I, 2),
             {N(I, 1), "MDiskImage File Completed", N(I, 5)},
             {N(I, 1), N(I, 2), N(I, 4), "MImaging Aborted"}},
            {"carving",
             signatures,
             [](Session& s, EventSink& sink, TempDir&) {
                 TraceOptions o;
                 o.blocksPerRead = 2;
                 o.trim = false;
                 return Made{nullptr, std::make_unique<TracerOperation>(s, sink, o)};
             },
             F,
             "",
             {},
             {"MZiza Ruvize aborted"}},
        };
        // Remote saving is checked only where a local FTP server can be started.
        if (FtpServerAvailable())
            cases.push_back({"remote saving",
                             buildTree,
                             [](Session& s, EventSink& sink, TempDir&) {
                                 // One server shared by every remote-saving run in the process.
                                 static FtpServer server;
                                 FtpSettings settings;
                                 settings.host = "127.0.0.1";
                                 settings.port = static_cast<unsigned>(server.port());
                                 settings.user = FtpServer::User;
                                 settings.password = FtpServer::Password;
                                 // A folder of its own per run, so no run saves beside another's
                                 // files.
                                 static int run = 0;
                                 // For example, the third run saves under "/run3".
                                 settings.baseDirectory = "/run" + std::to_string(++run);
                                 auto dest = std::make_unique<FtpDestination>(settings);
                                 std::string error;
                                 if (!dest->Connect(&error))
                                     throw std::runtime_error(error);
                                 Made m;
                                 // The operation gets a reference to the destination before the
                                 // pointer is moved into `m.dest`; the move keeps the object's
                                 // address, so the reference stays valid.
                                 m.op = std::make_unique<RemoteSavingOperation>(s, sink, *dest, 1);
                                 m.dest = std::move(dest);
                                 return m;
                             },
                             R,
                             "",
                             {N(R, 8), "MSaving Completed", N(R, 9)},
                             {N(R, 8), "MRemote Saving process aborted"}});
        return cases;
    }

    // Runs the operation on a worker thread; `atRead` (1-based, 0 for none)
    // closes the gate from inside that read, and a user thread answers after
    // a while with `abort`. Returns the sequence rows of the run.
    static std::vector<std::string> Drive(const OperationCase& c, GateSink& sink,
                                          std::size_t atRead, bool abort,
                                          std::size_t* readsOut = nullptr,
                                          bool abortBeforeRun = false) {
        Session session;
        // Every run reads the in-memory disk through a fresh hook, so read numbers start at 1 in
        // each run.
        auto hooked = std::make_unique<HookSource>(*memory_);
        HookSource& hook = *hooked;
        session.UseSource(std::move(hooked));
        if (c.prepare)
            c.prepare(session);
        TempDir out;
        Made made = c.make(session, sink, out);
        std::unique_ptr<Operation>& op = made.op;
        // The scans are already started inside `make`, so Start is called only for the others.
        if (!op->Running()) {
            EXPECT_TRUE(op->Start());
        }
        if (!c.pausedRow.empty())
            sink.allowedWhileClosed = {c.pausedRow};
        // Counted inside the hook, which runs on the worker thread during each read; the user
        // thread never touches it.
        std::size_t reads = 0;
        std::atomic<std::size_t> readsWhileClosed{0};
        std::thread user;
        hook.hook = [&](std::uint64_t) {
            // A read while `closed` is set means the gate let a read through during the pause; the
            // count must stay 0.
            if (sink.closed.load())
                ++readsWhileClosed;
            // Only read number `atRead` acts; with 0 none does, because the first count is 1.
            if (++reads != atRead)
                return;
            op->Pause();
            // Operations that keep working while paused get their answer at once from inside the
            // read, and `closed` is never set for them.
            if (!op->PausesWorker()) {
                // The Ziza Ruvize goes on while its question is shown: answer
                // at once, before it can end on its own.
                if (abort)
                    op->Abort();
                return;
            }
            // Set before the user thread starts, so any event before the answer (other than the
            // paused row) counts as a violation.
            sink.closed = true;
            user = std::thread([&] {
                std::this_thread::sleep_for(20ms);
                // Cleared before Abort or Resume, so the rows those calls produce are not counted
                // as violations.
                sink.closed = false;
                if (abort)
                    op->Abort();
                else
                    op->Resume();
            });
        };
        if (abortBeforeRun)
            op->Abort();
        std::thread::id worker;
        std::thread run([&] {
            worker = std::this_thread::get_id();
            // The copy operation needs its work passed in: an image of the whole source written to
            // disk.qn3, with the bad-sector list in disk.bad.
            if (auto* copy = dynamic_cast<CopyOperation*>(op.get())) {
                copy->RunWorker(
                    [&](RunContext& ctx) {
                        ImageRequest request{session.Source(), "", out.file("disk.qn3"),
                                             session.Source().SizeSectors(), ""};
                        return ImageDisk(request, ctx);
                    },
                    out.file("disk.bad"));
            } else if (auto* scan = dynamic_cast<ScanOperation*>(op.get())) {
                // The scan's own Run is called through the derived type.
                scan->Run();
            } else {
                op->Run();
            }
        });
        // The worker is joined first; the user thread exists only when a pause closed the gate.
        run.join();
        if (user.joinable())
            user.join();
        EXPECT_EQ(readsWhileClosed.load(), 0u) << "reads while the gate was closed";
        EXPECT_TRUE(sink.violations.empty()) << sink.violations.front();
        // All events must come from one thread, the worker.
        EXPECT_EQ(sink.threads.size(), sink.events.empty() ? 0u : 1u);
        if (!sink.events.empty()) {
            EXPECT_EQ(*sink.threads.begin(), worker) << "an event came from another thread";
        }
        EXPECT_FALSE(session.run.busy.load()) << "the session stays busy after the run";
        if (readsOut)
            *readsOut = reads;
        // Keeps the events on the operation's channel and every message. For saving, only codes 7
        // and 8 are kept, and the per-item rows are dropped.
        std::vector<std::string> rows;
        const std::string channel = "N" + std::to_string(static_cast<int>(c.channel)) + ".";
        for (const std::string& e : sink.events) {
            const bool perItem = c.channel == LogChannel::Saving && e != N(LogChannel::Saving, 7) &&
                                 e != N(LogChannel::Saving, 8);
            // rfind(channel, 0) == 0 checks that the event starts with the channel prefix.
            if ((e.rfind(channel, 0) == 0 && !perItem) || e[0] == 'M')
                rows.push_back(e);
        }
        return rows;
    }
};

TEST_F(Operations, TheGateStopsEveryReadAndEventAndTheSequencesAreTheProducts) {
    // A fixed seed makes the chosen read numbers the same on every run.
    std::mt19937 rng(20261213);
    for (const OperationCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::size_t reads = 0;
        {
            GateSink sink;
            // An undisturbed run gives the completion sequence and the total number of reads that
            // the pause points are drawn from.
            EXPECT_EQ(Drive(c, sink, 0, false, &reads), c.completion);
        }
        // More than 4 reads keeps the range [2, reads - 2] valid and away from the first and last
        // reads.
        ASSERT_GT(reads, 4u);
        // For example, 30 reads give pause points from 2 to 28.
        std::uniform_int_distribution<std::size_t> point(2, reads - 2);
        for (int i = 0; i < 4; ++i) {
            // The four runs alternate: pause at i = 0 and 2, abort at i = 1 and 3.
            const bool abort = i % 2 == 1;
            const std::size_t at = point(rng);
            SCOPED_TRACE(std::string(abort ? "abort" : "pause") + " at read " + std::to_string(at) +
                         " of " + std::to_string(reads));
            GateSink sink;
            const std::vector<std::string> rows = Drive(c, sink, at, abort);
            if (abort) {
                EXPECT_EQ(rows, c.abort);
                continue;
            }
            // A pause answered "No" adds its paused and resumed rows only.
            if (c.pausedRow.empty()) {
                EXPECT_EQ(rows, c.completion);
            } else {
                EXPECT_EQ(std::count(rows.begin(), rows.end(), c.pausedRow), 1);
                // The completion rows plus the paused row and its resumed row.
                EXPECT_EQ(rows.size(), c.completion.size() + 2) << "paused and resumed rows";
            }
        }
    }
}

// "Yes" before the worker has begun: the operation does no work, and only its
// abort sequence is shown (no completion).
TEST_F(Operations, AnAbortBeforeTheWorkerRunsLeavesOnlyTheAbortSequence) {
    for (const OperationCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        GateSink sink;
        // The abort is given before the worker thread starts, with no pause point set.
        const std::vector<std::string> rows = Drive(c, sink, 0, false, nullptr, true);
        // Completion rows that are also in the abort sequence, such as a start row, are allowed.
        for (const std::string& completed : c.completion) {
            if (std::find(c.abort.begin(), c.abort.end(), completed) == c.abort.end()) {
                EXPECT_EQ(std::count(rows.begin(), rows.end(), completed), 0)
                    << completed << " after an abort";
            }
        }
        // The last row of the abort sequence must appear, so the abort was handled and not just
        // dropped.
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), c.abort.back()) != rows.end());
    }
}

TEST_F(Operations, ASecondStartOnTheSessionIsRefusedUntilTheFirstEnds) {
    Session session;
    session.UseSource(std::make_unique<HookSource>(*memory_));
    RecordingSink sink;
    ScanOperation first(session, sink, ScanKind::Quick);
    // A successful start marks the session busy until Run ends.
    ASSERT_EQ(first.Start({0, session.DriveSizeSectors}), RangeError::None);
    ASSERT_TRUE(first.Running());
    TreeBuildOperation second(session, sink);
    std::string refusal;
    // The refusal text is returned through the pointer.
    EXPECT_FALSE(second.Start(&refusal));
    EXPECT_NE(refusal.find("Another operation is running"), std::string::npos) << refusal;
    // Run ends the first operation and frees the session, so the third start succeeds.
    first.Run();
    ScanOperation third(session, sink, ScanKind::Quick);
    EXPECT_EQ(third.Start({0, session.DriveSizeSectors}), RangeError::None);
    EXPECT_TRUE(third.Running());
}

} // namespace
} // namespace qnfat::test
