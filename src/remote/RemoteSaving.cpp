#include "remote/RemoteSaving.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "remote/FtpDestination.h"

namespace qnfat {

SaveResult SaveAllRemote(Session& session, FtpDestination& dest, RunContext& run) {
    return SaveTreeTo(session, dest, run, false);
}

SaveResult SaveCheckedRemote(Session& session, FtpDestination& dest, RunContext& run) {
    return SaveTreeTo(session, dest, run, true);
}

TracedSaveResult SaveTracedRemote(Session& session, FtpDestination& dest, RunContext& run,
                                  bool checkedOnly) {
    return SaveTracedTo(session, dest, run, TracedSaveOptions{checkedOnly, 5, 6});
}

RemoteSaveOutcome RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink,
                                PauseGate& gate, int saveSelection) {
    RunContext run{sink, gate};
    // An abort must also end a transfer that hangs, not only the walk between items.
    dest.StopWhen([&session] { return session.run.StopFlag.load(std::memory_order_relaxed) != 0; });
    sink.OnNotice({LogChannel::RemoteSaving, 8, "Remote FTPSaving Started"});
    RemoteSaveOutcome outcome;
    const std::uint32_t mode = session.run.TracerMode.load();
    if (mode == 0 && (saveSelection == 1 || saveSelection == 2)) {
        outcome.tree = saveSelection == 1 ? SaveAllRemote(session, dest, run)
                                          : SaveCheckedRemote(session, dest, run);
        outcome.ran = true;
    } else if (mode == 1 && (saveSelection == 1 || saveSelection == 2)) {
        // The checked traced files go to the server too: the user chose it as
        // the destination, so nothing is written to a local drive.
        outcome.traced = SaveTracedRemote(session, dest, run, saveSelection == 2);
        outcome.ran = true;
        outcome.RemoteTracerDirectory = outcome.traced.lastMarkerFolder;
    }
    // After a confirmed abort the abort sequence alone is shown.
    if (outcome.aborted())
        return outcome;
    // Checking every upload means the end message can tell the truth.
    std::string text = "Saving Completed";
    if (outcome.failedItems())
        text += ", " + std::to_string(outcome.failedItems()) +
                (outcome.failedItems() == 1 ? " item was" : " items were") +
                " not saved (see the log)";
    sink.OnMessage({text, Texts::AppCaption, outcome.failedItems() != 0});
    sink.OnNotice({LogChannel::RemoteSaving, 9, "Remote FTPSaving Completed"});
    return outcome;
}

} // namespace qnfat
