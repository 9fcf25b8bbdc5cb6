#pragma once
// The remote saving worker: logs the start, runs the walk that the results in
// view and the chosen scope call for, and ends with a summary that counts the
// items the server did not take.
#include <string>

#include "core/Events.h"
#include "fat/Extraction.h"
#include "tracer/TracedSaving.h"

namespace qnfat {

class Session;
class FtpDestination;

// What a remote save did: the walk that ran fills its own result.
struct RemoteSaveOutcome {
    SaveResult tree;         // FAT results (TracerMode 0)
    TracedSaveResult traced; // Ziza Ruvize results (TracerMode 1)
    bool ran = false;        // a walk matched the results and the scope
    // Of the walk that ran (the other result stays empty).
    std::uint64_t failedItems() const { return tree.failedItems + traced.failedItems; }
    bool aborted() const { return tree.aborted || traced.aborted; }
    // The remote folder of the last marker the traced walk entered.
    std::string RemoteTracerDirectory;
};

// saveSelection: 1 everything, 2 the checked items. With FAT results in view
// (TracerMode 0) this is SaveAllRemote / SaveCheckedRemote, with traced files
// (TracerMode 1) SaveTracedRemote. Whoever starts it sets StopFlag to 0 first
// (an abort given before the worker runs is kept); after an abort neither
// "Saving Completed" nor the completion notice is sent.
RemoteSaveOutcome RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink,
                                PauseGate& gate, int saveSelection);

SaveResult SaveAllRemote(Session& session, FtpDestination& dest, RunContext& run);
SaveResult SaveCheckedRemote(Session& session, FtpDestination& dest, RunContext& run);

// Uploads the traced files (all of them, or the checked ones) under the base
// directory's "#DR" / category / extension folders. Logs code 3 at the start,
// 6 per folder, 5 per file, 8 at the end.
TracedSaveResult SaveTracedRemote(Session& session, FtpDestination& dest, RunContext& run,
                                  bool checkedOnly);

} // namespace qnfat
