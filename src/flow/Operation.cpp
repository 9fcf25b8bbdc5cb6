#include "flow/Operation.h"

#include "core/Session.h"

namespace qnfat {

Operation::Operation(Session& session, EventSink& sink, RunWord word)
    : session_(session), sink_(sink), word_(word) {}

Operation::~Operation() {
    // An operation dropped between Start and Run must not keep the session busy.
    if (running_.load())
        session_.run.busy.store(false);
}

// The one place where the stop token and the run-state words meet.
void Operation::SetWord(bool running) {
    RunState& r = session_.run;
    switch (word_) {
    case RunWord::None:
        break;
    case RunWord::TreeBuildRunning:
        r.TreeBuildRunning.store(running ? 1 : 0);
        break;
    case RunWord::ScanStopFlag:
        r.StopFlag.store(running ? 1 : 0);
        break;
    case RunWord::CopyStopFlag:
        r.StopFlag.store(running ? 0 : 1);
        break;
    case RunWord::TracerRunning:
        r.TracerRunning.store(running ? 1 : 0);
        break;
    }
}

bool Operation::Start(std::string* refusal) {
    if (started_ || session_.run.busy.exchange(true)) {
        if (refusal)
            *refusal = "Another operation is running on this source; wait for it to end or "
                       "abort it first";
        return false;
    }
    started_ = true;
    abortConfirmed_ = false;
    session_.run.stop.Clear();
    session_.run.gate.Resume();
    SetWord(true);
    running_ = true;
    return true;
}

OperationOutcome Operation::Run() {
    if (!running_.load()) {
        outcome_ = {OutcomeKind::Failed, "The operation was not started"};
        return outcome_;
    }
    PauseGate& gate = session_.run.gate;
    gate.BindWorker([this] { PausedRows(sink_); },
                    [this] {
                        if (!abortConfirmed_.load())
                            ResumedRows(sink_);
                    });
    OperationOutcome out;
    {
        RunContext run(sink_, gate, session_.run.stop);
        out = Work(run);
        // A question still open at the end is answered before the end is told.
        gate.Wait();
    }
    gate.Unbind();
    if (abortConfirmed_.load() || session_.run.stop.Requested()) {
        if (out.kind != OutcomeKind::Failed)
            out.kind = OutcomeKind::Aborted;
        SetWord(false); // the stop value, also after a stop given by Ctrl-C alone
        AbortSequence(sink_);
    } else {
        if (out.kind == OutcomeKind::NotRun)
            out.kind = OutcomeKind::Completed;
        CompletionSequence(sink_, out);
        // These words say "running": the run has ended. StopFlag keeps its
        // value until the next operation's starter sets it.
        if (word_ == RunWord::TreeBuildRunning || word_ == RunWord::TracerRunning)
            SetWord(false);
    }
    outcome_ = out;
    running_ = false;
    session_.run.busy.store(false);
    return out;
}

Question Operation::Pause() {
    if (pausesWorker_)
        session_.run.gate.Pause();
    return AbortQuestion();
}

void Operation::Resume() {
    session_.run.gate.Resume();
}

void Operation::Abort() {
    abortConfirmed_ = true;
    session_.run.stop.Request();
    SetWord(false);
    session_.run.gate.Resume();
}

} // namespace qnfat
