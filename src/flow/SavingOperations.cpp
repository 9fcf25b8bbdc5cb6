/*
 * Wraps the three savings as Operation subclasses that share the copy stop flag. Work runs the
 * walk and keeps its result for Result(). AbortQuestion and the remote class's abort and
 * completion hooks supply the dialog text and the log notices. RunRemoteSave starts a
 * RemoteSavingOperation and runs it on the calling thread; a refused start becomes a failed tree
 * result.
 */
#include "flow/SavingOperations.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "remote/FtpDestination.h"
#include "remote/RemoteSaving.h"

namespace qnfat {

namespace {
// The local savings have no question of their own in the product; they ask
// what the remote saving asks, without "Remote".
constexpr const char* AbortSavingQuestion = "Do you want to abort Saving process?";
constexpr const char* AbortRemoteSavingQuestion = "Do you want to abort Remote Saving process?";
constexpr const char* RemoteSavingAborted = "Remote Saving process aborted";

// A walk that is not ok becomes a Failed outcome carrying its error text; otherwise the outcome is
// Completed with that text.
OperationOutcome OutcomeOf(bool ok, const std::string& error) {
    return {ok ? OutcomeKind::Completed : OutcomeKind::Failed, error};
}
} // namespace

SavingOperation::SavingOperation(Session& session, EventSink& sink, SaveDestination& dest,
                                 bool checkedOnly)
    : Operation(session, sink, RunWord::CopyStopFlag), dest_(dest), checkedOnly_(checkedOnly) {}

OperationOutcome SavingOperation::Work(RunContext& run) {
    result_ = SaveTreeTo(session_, dest_, run, checkedOnly_);
    return OutcomeOf(result_.ok, result_.error);
}

Question SavingOperation::AbortQuestion() const {
    return {AbortSavingQuestion, Texts::Confirmation};
}

TracedSavingOperation::TracedSavingOperation(Session& session, EventSink& sink,
                                             SaveDestination& dest, bool checkedOnly)
    : Operation(session, sink, RunWord::CopyStopFlag), dest_(dest), checkedOnly_(checkedOnly) {}

OperationOutcome TracedSavingOperation::Work(RunContext& run) {
    result_ = SaveTracedTo(session_, dest_, run, TracedSaveOptions{checkedOnly_});
    return OutcomeOf(result_.ok, result_.error);
}

Question TracedSavingOperation::AbortQuestion() const {
    return {AbortSavingQuestion, Texts::Confirmation};
}

RemoteSavingOperation::RemoteSavingOperation(Session& session, EventSink& sink,
                                             FtpDestination& dest, int saveSelection)
    : Operation(session, sink, RunWord::CopyStopFlag), dest_(dest), saveSelection_(saveSelection) {}

OperationOutcome RemoteSavingOperation::Work(RunContext& run) {
    // Cleared first so that a second run reports nothing from an earlier walk.
    result_ = {};
    // An abort must also end a transfer that hangs, not only the walk between items.
    dest_.StopWhen([&run] { return run.Stopped(); });
    sink_.OnNotice({LogChannel::RemoteSaving, RemoteEvent::Started, "Remote FTPSaving Started"});
    const std::uint32_t mode = session_.run.TracerMode.load();
    // Only TracerMode 0 or 1 together with selection 1 or 2 runs a walk; any other pair leaves ran
    // false and still completes.
    if (mode == 0 && (saveSelection_ == 1 || saveSelection_ == 2)) {
        result_.tree = saveSelection_ == 1 ? SaveAllRemote(session_, dest_, run)
                                           : SaveCheckedRemote(session_, dest_, run);
        result_.ran = true;
    } else if (mode == 1 && (saveSelection_ == 1 || saveSelection_ == 2)) {
        // The checked traced files go to the server too: the user chose it as
        // the destination, so nothing is written to a local drive.
        result_.traced = SaveTracedRemote(session_, dest_, run, saveSelection_ == 2);
        result_.ran = true;
        result_.RemoteTracerDirectory = result_.traced.lastMarkerFolder;
    }
    // Drops the stop callback so dest_ keeps nothing tied to this run's context after Work
    // returns.
    dest_.StopWhen({});
    // Always Completed: failures are counted per item in result_ and reported by
    // CompletionSequence, not as a Failed outcome.
    return {OutcomeKind::Completed, {}};
}

Question RemoteSavingOperation::AbortQuestion() const {
    return {AbortRemoteSavingQuestion, Texts::Confirmation};
}

void RemoteSavingOperation::AbortSequence(EventSink& sink) {
    sink.OnMessage({RemoteSavingAborted, Texts::Information});
}

void RemoteSavingOperation::CompletionSequence(EventSink& sink, const OperationOutcome&) {
    // Checking every upload means the end message can tell the truth.
    std::string text = "Saving Completed";
    // Sums both results, but only the walk that ran has failures. For example, 1 failure gives
    // "Saving Completed, 1 item was not saved (see the log)" with the warning flag set.
    const std::uint64_t failed = result_.failedItems();
    if (failed)
        text += ", " + std::to_string(failed) + (failed == 1 ? " item was" : " items were") +
                " not saved (see the log)";
    sink.OnMessage({text, Texts::AppCaption, failed != 0});
    sink.OnNotice({LogChannel::RemoteSaving, RemoteEvent::Completed, "Remote FTPSaving Completed"});
}

RemoteSaveOutcome RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink,
                                int saveSelection) {
    RemoteSavingOperation op(session, sink, dest, saveSelection);
    std::string refusal;
    // A refused start returns with ran false and the refusal as the tree's error, and no walk
    // runs.
    if (!op.Start(&refusal)) {
        RemoteSaveOutcome out;
        out.tree.ok = false;
        out.tree.error = refusal;
        return out;
    }
    op.Run();
    return op.Result();
}

} // namespace qnfat
