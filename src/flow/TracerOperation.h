#pragma once
// The Ziza Ruvize run as an operation: it keeps carving while its abort
// question is shown; "Yes" stops it at its next block and the partial results
// stay.
#include "flow/Operation.h"
#include "tracer/Tracer.h"

namespace qnfat {

class TracerOperation final : public Operation {
  public:
    TracerOperation(Session& session, EventSink& sink, const TraceOptions& options = {});
    const TraceResult& Result() const { return result_; }

  private:
    OperationOutcome Work(RunContext& run) override;
    Question AbortQuestion() const override;
    void AbortSequence(EventSink& sink) override;
    TraceOptions options_;
    TraceResult result_;
};

} // namespace qnfat
