#pragma once
// The folder-tree build as one operation: folder search, FAT validation, then the
// directory tree, with the log notices a user sees and an abort that keeps what
// was found.
#include <string>

#include "core/Events.h"

namespace qnfat {

class Session;

struct TreeBuildResult {
    bool ok = false;      // a tree was built (possibly from a partial search)
    bool aborted = false; // the search was stopped by clearing TreeBuildRunning
    std::string error;    // what failed, for the user
};

// Runs on the calling thread (the operation's worker). The current volume must be
// chosen. Stop it by clearing session.run.TreeBuildRunning; pause it with `gate`.
TreeBuildResult RunTreeBuild(Session& session, EventSink& sink, PauseGate& gate);

} // namespace qnfat
