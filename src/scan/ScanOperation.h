#pragma once
// One lost-volume scan as the sector-range dialog starts it and the scan
// dialog runs it: the range checks, the process-log notices, the messages, and
// pause, resume and abort. The desktop app calls these from its dialogs; the
// command line runs the scan on its own thread.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/Events.h"
#include "scan/ScanRange.h"

namespace qnfat {

class Session;

struct ScanOutcome {
    int result = 0;       // QuickScan's or ThoroughScan's result
    bool aborted = false; // stopped by Abort (or StopFlag cleared): what was found stays listed
    std::string error;    // the source went away: the scan ended early, what it found stays
};

class ScanOperation {
  public:
    ScanOperation(Session& session, EventSink& sink, ScanKind kind);

    // The range dialog's OK: checks the entered range against the drive's size
    // (on failure nothing else happens; show Message(error)). Otherwise sends
    // the started notice (3 or 8, with the entered start), widens the range,
    // sets ScanMode and raises StopFlag for the scan.
    RangeError Start(const SectorRange& entered);

    // The worker: runs the scan over the widened range; when it was not
    // aborted, shows "Scanning completed" or "Thorough Scanning completed" and
    // sends the completed notice (7, or 12 with the end sector).
    ScanOutcome Run();

    // The abort button: the notice (4 or 9) and the worker waits at its next
    // unit of work until Resume or Abort.
    void Pause();
    // "No" to the abort question: the notice (6 or 10); the worker goes on.
    void Resume();
    // "Yes": the notice (5 or 11) and "Scanning Aborted"; clears StopFlag and
    // releases the worker, which stops without a further visible effect. Safe to
    // call once the worker has already stopped (after an interrupt); it reports
    // only once.
    void Abort();

    const SectorRange& Entered() const { return entered_; }
    const SectorRange& Range() const { return range_; } // widened
    ScanKind Kind() const { return kind_; }
    PauseGate& Gate() { return gate_; }

  private:
    Session& session_;
    EventSink& sink_;
    ScanKind kind_;
    PauseGate gate_;
    SectorRange entered_;
    SectorRange range_;
    std::atomic<bool> abortReported_{false};
};

} // namespace qnfat
