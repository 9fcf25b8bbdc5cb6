#pragma once
// One shape for every long operation, driven the same way by the command line
// and the desktop app:
//  - Start (the starter's thread, before the worker exists): refused while the
//    session runs another operation; sets the run-state, so an abort given
//    before the worker runs is kept.
//  - Run (the worker): the work, then the completion sequence, or after a
//    confirmed abort the abort sequence alone.
//  - Pause (the abort button: returns the question to ask), Resume ("No"),
//    Abort ("Yes", or Ctrl-C): from the user-interface thread. They only set
//    words and close or open the gate; the worker logs the rows of the pause,
//    the resume and the abort itself (see PauseGate), so a sink that hands
//    events to the user-interface thread with a blocking call cannot deadlock.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/Events.h"

namespace qnfat {

class Session;

enum class OutcomeKind : std::uint8_t { NotRun, Completed, Aborted, Failed };

struct OperationOutcome {
    OutcomeKind kind = OutcomeKind::NotRun;
    std::string error; // what failed, for the user (also set beside a partial result)
};

// How an operation shows in the session's run-state words, which the front
// ends read: the words' meanings differ by operation.
enum class RunWord : std::uint8_t {
    None,
    TreeBuildRunning, // 1 running, 0 stop
    ScanStopFlag,     // StopFlag 1 running, 0 stop (quick and thorough scans)
    CopyStopFlag,     // StopFlag 0 go on, 1 stop (savings, clone, image)
    TracerRunning,    // 1 running, 0 stop (Ziza Ruvize)
};

class Operation {
  public:
    Operation(Session& session, EventSink& sink, RunWord word);
    virtual ~Operation();
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // False (with the reason) when the session runs another operation.
    bool Start(std::string* refusal = nullptr);
    // The worker's part; call after Start. Safe to call once only.
    OperationOutcome Run();
    // The abort button: the worker stops at its next unit of work (read, event,
    // cluster, block) and waits. Returns the question to ask.
    Question Pause();
    void Resume();
    // The user confirmed the abort (or pressed Ctrl-C): the worker leaves at
    // its next unit of work and only the abort sequence follows. Without a
    // running worker it only sets the stop words.
    void Abort();

    bool AbortConfirmed() const { return abortConfirmed_.load(); }
    // False for the Ziza Ruvize, which keeps running while its question is shown.
    bool PausesWorker() const { return pausesWorker_; }
    bool Running() const { return running_.load(); }
    const OperationOutcome& Outcome() const { return outcome_; }

  protected:
    // The operation's own parts. Work runs on the worker and returns what
    // happened; the sequences are sent by Run through the ungated sink.
    virtual OperationOutcome Work(RunContext& run) = 0;
    virtual Question AbortQuestion() const = 0;
    virtual void PausedRows(EventSink&) {}
    virtual void ResumedRows(EventSink&) {}
    virtual void AbortSequence(EventSink&) {}
    virtual void CompletionSequence(EventSink&, const OperationOutcome&) {}

    Session& session_;
    EventSink& sink_;
    // False for the Ziza Ruvize: it keeps running while its question is shown.
    bool pausesWorker_ = true;

  private:
    void SetWord(bool running);
    const RunWord word_;
    std::atomic<bool> abortConfirmed_{false};
    std::atomic<bool> running_{false};
    bool started_ = false;
    OperationOutcome outcome_;
};

} // namespace qnfat
