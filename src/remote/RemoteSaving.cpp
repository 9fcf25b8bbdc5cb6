/*
 * Runs the general saving walks with the FTP server as the destination: the whole tree, only the
 * checked entries, or the traced files.
 */
#include "remote/RemoteSaving.h"

#include "core/Session.h"
#include "remote/FtpDestination.h"

namespace qnfat {

SaveResult SaveAllRemote(Session& session, FtpDestination& dest, RunContext& run) {
    // The false flag selects every entry, not only the checked ones.
    return SaveTreeTo(session, dest, run, false);
}

SaveResult SaveCheckedRemote(Session& session, FtpDestination& dest, RunContext& run) {
    return SaveTreeTo(session, dest, run, true);
}

TracedSaveResult SaveTracedRemote(Session& session, FtpDestination& dest, RunContext& run,
                                  bool checkedOnly) {
    // This walk passes FileSaved and FolderSaved as the events for its files and folders.
    return SaveTracedTo(
        session, dest, run,
        TracedSaveOptions{checkedOnly, SavingEvent::FileSaved, SavingEvent::FolderSaved});
}

} // namespace qnfat
