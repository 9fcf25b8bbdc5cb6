#pragma once
// The remote saving walks: the folder tree or the traced files, uploaded to the
// FTP server.
#include <string>

#include "core/Events.h"
#include "fat/Extraction.h"
#include "tracer/TracedSaving.h"

namespace qnfat {

class Session;
class FtpDestination;

SaveResult SaveAllRemote(Session& session, FtpDestination& dest, RunContext& run);
SaveResult SaveCheckedRemote(Session& session, FtpDestination& dest, RunContext& run);

// Uploads the traced files (all of them, or the checked ones) under the base
// directory's "#DR" / category / extension folders. Logs code 3 at the start,
// 6 per folder, 5 per file, 8 at the end.
TracedSaveResult SaveTracedRemote(Session& session, FtpDestination& dest, RunContext& run,
                                  bool checkedOnly);

} // namespace qnfat
