#pragma once
// The folder-tree build as one operation: folder search, FAT validation, then the
// directory tree, with the log notices a user sees and an abort that keeps what
// was found.
#include <string>

#include "core/Events.h"
#include "flow/Operation.h"

namespace qnfat {

class Session;

struct TreeBuildResult {
    bool ok = false;      // a tree was built (possibly from a partial search)
    bool aborted = false; // the search was stopped by clearing TreeBuildRunning
    std::string error;    // what failed, for the user
};

// Sets the run-state of a tree build; whoever starts the build calls it before
// the worker runs, so an abort given before the worker starts is kept.
void StartTreeBuild(Session& session);

// Runs on the calling thread (the operation's worker), after StartTreeBuild. The
// current volume must be chosen. Stop it with the session's stop token (the
// folder search ends and the tree is built from what it found); pause it with
// `gate`.
TreeBuildResult RunTreeBuild(Session& session, EventSink& sink, PauseGate& gate);
TreeBuildResult RunTreeBuild(Session& session, RunContext& run);

// The folder-tree build as an operation (the main window's Stop command pauses
// and aborts it).
class TreeBuildOperation final : public Operation {
  public:
    TreeBuildOperation(Session& session, EventSink& sink);
    const TreeBuildResult& Result() const { return result_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    void PausedRows(EventSink& sink) override;
    void ResumedRows(EventSink& sink) override;
    TreeBuildResult result_;
};

} // namespace qnfat
