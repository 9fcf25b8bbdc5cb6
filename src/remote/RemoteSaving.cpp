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

SaveResult RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink, PauseGate& gate,
                         int saveSelection) {
    RunContext run{sink, gate};
    session.run.StopFlag.store(0);
    sink.OnNotice({LogChannel::RemoteSaving, 8, "Remote FTPSaving Started"});
    SaveResult result;
    if (session.run.TracerMode.load() == 0 && saveSelection == 1)
        result = SaveAllRemote(session, dest, run);
    else if (session.run.TracerMode.load() == 0 && saveSelection == 2)
        result = SaveCheckedRemote(session, dest, run);
    // Checking every upload means the end message can tell the truth.
    std::string text = "Saving Completed";
    if (result.failedItems)
        text += ", " + std::to_string(result.failedItems) +
                (result.failedItems == 1 ? " item was" : " items were") +
                " not saved (see the log)";
    sink.OnMessage({text, Texts::AppCaption, result.failedItems != 0});
    sink.OnNotice({LogChannel::RemoteSaving, 9, "Remote FTPSaving Completed"});
    return result;
}

} // namespace qnfat
