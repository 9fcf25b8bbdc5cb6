#pragma once
// The savings as operations: the folder tree or the traced files to a local
// folder, and either of them to the FTP server.
#include <string>

#include "fat/Extraction.h"
#include "flow/Operation.h"
#include "tracer/TracedSaving.h"

namespace qnfat {

class FtpDestination;

// Saves the folder tree (everything, or the checked items) to a local folder.
class SavingOperation final : public Operation {
  public:
    SavingOperation(Session& session, EventSink& sink, SaveDestination& dest, bool checkedOnly);
    const SaveResult& Result() const { return result_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    SaveDestination& dest_;
    bool checkedOnly_;
    SaveResult result_;
};

// Saves the traced files (everything, or the checked ones) to a local folder.
class TracedSavingOperation final : public Operation {
  public:
    TracedSavingOperation(Session& session, EventSink& sink, SaveDestination& dest,
                          bool checkedOnly);
    const TracedSaveResult& Result() const { return result_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    SaveDestination& dest_;
    bool checkedOnly_;
    TracedSaveResult result_;
};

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

// The remote saving worker: logs the start, runs the walk that the results in
// view and the chosen scope call for (saveSelection 1 everything, 2 the checked
// items; FAT results with TracerMode 0, traced files with TracerMode 1), and
// ends with "Saving Completed" and a count of the items the server did not
// take. After a confirmed abort: "Remote Saving process aborted" only.
class RemoteSavingOperation final : public Operation {
  public:
    RemoteSavingOperation(Session& session, EventSink& sink, FtpDestination& dest,
                          int saveSelection);
    const RemoteSaveOutcome& Result() const { return result_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    void AbortSequence(EventSink& sink) override;
    void CompletionSequence(EventSink& sink, const OperationOutcome& outcome) override;
    FtpDestination& dest_;
    int saveSelection_;
    RemoteSaveOutcome result_;
};

// Starts and runs a remote saving on the calling thread; stop it with the
// session's stop token.
RemoteSaveOutcome RunRemoteSave(Session& session, FtpDestination& dest, EventSink& sink,
                                int saveSelection);

} // namespace qnfat
