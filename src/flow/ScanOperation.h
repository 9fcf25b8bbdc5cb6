#pragma once
// One lost-volume scan as the sector-range dialog starts it and the scan
// dialog runs it: the range checks, the process-log notices, the messages, and
// pause, resume and abort.
#include <cstdint>
#include <string>

#include "flow/Operation.h"
#include "scan/ScanRange.h"

namespace qnfat {

struct ScanOutcome {
    int result = 0;       // QuickScan's or ThoroughScan's result
    bool aborted = false; // stopped by Abort (or Ctrl-C): what was found stays listed
    std::string error;    // the source went away: the scan ended early, what it found stays
};

class ScanOperation final : public Operation {
  public:
    ScanOperation(Session& session, EventSink& sink, ScanKind kind);

    // The range dialog's OK: checks the entered range against the drive's size
    // (on failure nothing else happens; show the rule's message). Otherwise
    // widens the range, sets ScanMode and starts the operation (refused, with
    // `refusal` filled and RangeError::None returned, when the session runs
    // another operation: check Running()).
    RangeError Start(const SectorRange& entered, std::string* refusal = nullptr);

    // The worker: sends the started notice (3 or 8, with the entered start),
    // runs the scan over the widened range; when it was not aborted, shows
    // "Scanning completed" or "Thorough Scanning completed" and sends the
    // completed notice (7, or 12 with the end sector). After a confirmed abort:
    // the aborted notice (5 or 11) and "Scanning Aborted" only.
    ScanOutcome Run();

    const SectorRange& Entered() const { return entered_; }
    const SectorRange& Range() const { return range_; } // widened
    ScanKind Kind() const { return kind_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    void PausedRows(EventSink& sink) override;
    void ResumedRows(EventSink& sink) override;
    void AbortSequence(EventSink& sink) override;
    void CompletionSequence(EventSink& sink, const OperationOutcome& outcome) override;

    ScanKind kind_;
    SectorRange entered_;
    SectorRange range_;
    ScanOutcome scan_;
};

} // namespace qnfat
