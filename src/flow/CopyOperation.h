#pragma once
// The cloning and imaging operations: what the worker reports around the sector
// copy, how the abort button pauses it and what each answer does, and what the
// progress dialogs show. The desktop app owns the thread and the dialog; the
// command line runs the worker body directly.
#include <functional>
#include <string>

#include "flow/Operation.h"
#include "imaging/CloneDisk.h"
#include "imaging/SectorCopy.h"

namespace qnfat {

struct CopyProgressTexts {
    int bar = 0;         // progress bar position, 0-100
    std::string percent; // "%d %%"
    std::string sectors; // clone "done  of  count", image "done of count"
};

class CopyOperation final : public Operation {
  public:
    using Copy = std::function<CopyResult(RunContext&)>;
    CopyOperation(CopyKind kind, Session& session, EventSink& sink);

    // The worker's body, after Start: logs the start, runs `copy`, then reports
    // the end: completion message and notice, or the failure (never
    // "completed" for a run that did not write every sector), and a row for
    // bad sectors. After a confirmed abort only the abort sequence follows.
    CopyResult RunWorker(const Copy& copy, const std::string& badListPath);

    // The abort button: the worker stops at its next chunk and waits; it logs
    // the paused row. Returns the question to ask.
    Question AbortPressed() { return Pause(); }
    // Yes: the worker leaves without another write; the aborted row and
    // message follow. No: the worker goes on and logs the resumed row.
    void AbortAnswered(bool yes);
    bool AbortEnabled() const { return abortEnabled_.load(); }
    // The cancel key: the dialog stays and says so.
    UserMessage CancelPressed() const;

    // What the dialog shows for a progress event.
    static CopyProgressTexts TextsFor(CopyKind kind, const Progress& progress);

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    void PausedRows(EventSink& sink) override;
    void ResumedRows(EventSink& sink) override;
    void AbortSequence(EventSink& sink) override;
    void CompletionSequence(EventSink& sink, const OperationOutcome& outcome) override;
    LogChannel Channel() const;

    const CopyKind kind_;
    const Copy* copy_ = nullptr;
    std::string badListPath_;
    CopyResult result_;
    std::atomic<bool> abortEnabled_{true};
};

} // namespace qnfat
