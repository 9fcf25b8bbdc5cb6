#pragma once
// The remote saving worker: logs the start, runs the walk that the results in
// view and the chosen scope call for, and ends with a summary that counts the
// items the server did not take.
#include "core/Events.h"
#include "fat/Extraction.h"

namespace qnfat {

class Session;
class FtpDestination;

// saveSelection: 1 everything, 2 the checked items. With FAT results in view
// (TracerMode 0) this is SaveAllRemote / SaveCheckedRemote.
SaveResult RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink, PauseGate& gate,
                         int saveSelection);

SaveResult SaveAllRemote(Session& session, FtpDestination& dest, RunContext& run);
SaveResult SaveCheckedRemote(Session& session, FtpDestination& dest, RunContext& run);

} // namespace qnfat
