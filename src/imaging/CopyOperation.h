#pragma once
// The rules of the cloning and imaging progress dialogs and of their worker,
// without a window: what the worker reports around the engine call, how the
// abort button pauses it and what each answer does. The desktop app owns the
// thread and the dialog; the command line runs the worker body directly.
#include <atomic>
#include <functional>
#include <string>

#include "core/Events.h"
#include "imaging/SectorCopy.h"

namespace qnfat {

enum class CopyKind { Clone, Image };

struct Question {
    std::string text;
    std::string caption;
    bool informationIcon = false; // else the question icon
};

struct CopyProgressTexts {
    int bar = 0;         // progress bar position, 0-100
    std::string percent; // "%d %%"
    std::string sectors; // clone "done  of  count", image "done of count"
};

class CopyOperation {
  public:
    CopyOperation(CopyKind kind, std::atomic<std::uint32_t>& stopFlag, EventSink& sink);
    CopyOperation(const CopyOperation&) = delete;
    CopyOperation& operator=(const CopyOperation&) = delete;

    // What the engine call gets: this operation's sink and pause gate.
    RunContext& Context() { return context_; }

    // The dialog opens: StopFlag is set to its go-on value 0.
    void Open();

    // The worker's body: logs the start, runs `copy`, then reports the end:
    // completion message and notice, or the failure (never "completed" for a
    // run that did not write every sector), and a row for bad sectors. After a
    // confirmed abort it reports nothing more.
    CopyResult RunWorker(const std::function<CopyResult(RunContext&)>& copy,
                         const std::string& badListPath);

    // The abort button: the worker stops at its next chunk and waits; the
    // paused row is logged. Returns the question to ask.
    Question AbortPressed();
    // Yes: StopFlag = 1, the aborted row and message, the worker leaves without
    // another write. No: the worker goes on and the resumed row is logged.
    void AbortAnswered(bool yes);
    bool AbortEnabled() const { return abortEnabled_.load(); }
    // The cancel key: the dialog stays and says so.
    UserMessage CancelPressed() const;

    // What the dialog shows for a progress event.
    static CopyProgressTexts TextsFor(CopyKind kind, const Progress& progress);

  private:
    LogChannel Channel() const;
    const CopyKind kind_;
    std::atomic<std::uint32_t>& stopFlag_;
    EventSink& sink_;
    PauseGate gate_;
    RunContext context_;
    std::atomic<bool> abortConfirmed_{false};
    std::atomic<bool> abortEnabled_{true};
};

} // namespace qnfat
