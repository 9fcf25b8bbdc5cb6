/*
 * Runs the tracer as an Operation. Work calls RunTracer with the stored options and keeps the
 * result for Result(); a non-empty error becomes a Failed outcome. The abort hooks supply the
 * confirmation question and the aborted message.
 */
#include "flow/TracerOperation.h"

#include "core/Texts.h"
#include "tracer/TracerTexts.h"

namespace qnfat {

TracerOperation::TracerOperation(Session& session, EventSink& sink, const TraceOptions& options)
    : Operation(session, sink, RunWord::TracerRunning), options_(options) {
    // Cleared so carving goes on while the abort question is shown.
    pausesWorker_ = false;
}

OperationOutcome TracerOperation::Work(RunContext& run) {
    result_ = RunTracer(session_, run, options_);
    if (!result_.error.empty())
        return {OutcomeKind::Failed, result_.error};
    return {OutcomeKind::Completed, {}};
}

Question TracerOperation::AbortQuestion() const {
    return {TracerTexts::AbortQuestion, Texts::Confirmation};
}

void TracerOperation::AbortSequence(EventSink& sink) {
    sink.OnMessage({TracerTexts::Aborted, Texts::Information});
}

} // namespace qnfat
