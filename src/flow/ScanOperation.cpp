/*
 * Runs one quick or thorough lost-volume scan as an Operation on the scan stop flag. Start checks
 * the entered range against the drive's size, then starts the base operation, keeps the entered
 * and widened ranges, and records the kind in ScanMode. Run resets the outcome and lets
 * Operation::Run call Work and the pause, resume, abort and completion hooks. It then marks
 * aborted from the outcome kind. The Codes tables pick each kind's process-log codes, so every
 * hook has the same shape for both kinds.
 */
#include "flow/ScanOperation.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "scan/QuickScan.h"
#include "scan/ThoroughScan.h"

namespace qnfat {

namespace {
// The process-log codes of one scan kind.
struct Codes {
    int started, paused, resumed, aborted, completed;
};
constexpr Codes QuickCodes{DiskEvent::QuickScanStarted, DiskEvent::QuickScanPaused,
                           DiskEvent::QuickScanResumed, DiskEvent::QuickScanAborted,
                           DiskEvent::QuickScanCompleted};
constexpr Codes ThoroughCodes{DiskEvent::ThoroughScanStarted, DiskEvent::ThoroughScanPaused,
                              DiskEvent::ThoroughScanResumed, DiskEvent::ThoroughScanAborted,
                              DiskEvent::ThoroughScanCompleted};
} // namespace

ScanOperation::ScanOperation(Session& session, EventSink& sink, ScanKind kind)
    : Operation(session, sink, RunWord::ScanStopFlag), kind_(kind) {}

RangeError ScanOperation::Start(const SectorRange& entered, std::string* refusal) {
    // Checked first: a bad range returns its error before any operation starts, and entered_,
    // range_ and ScanMode stay as they were.
    RangeError error = ScanRangeRules::Check(entered, session_.DriveSizeSectors);
    if (error != RangeError::None)
        return error;
    // A refused start also returns None, so the refusal text or Running() is the only sign of it.
    if (!Operation::Start(refusal))
        return RangeError::None;
    entered_ = entered;
    range_ = ScanRangeRules::Widen(entered);
    session_.ScanMode = static_cast<std::uint32_t>(kind_);
    return RangeError::None;
}

ScanOutcome ScanOperation::Run() {
    // Reset so that a second run carries no result or error from the first.
    scan_ = {};
    const OperationOutcome outcome = Operation::Run();
    scan_.aborted = outcome.kind == OutcomeKind::Aborted;
    return scan_;
}

OperationOutcome ScanOperation::Work(RunContext& run) {
    const Codes& c = kind_ == ScanKind::Quick ? QuickCodes : ThoroughCodes;
    // Straight to the log: a pause asked for before the worker began is
    // reported after the start.
    sink_.OnNotice({LogChannel::DiskProcessing, c.started, {}, entered_.start});
    if (kind_ == ScanKind::Quick)
        scan_.result = QuickScan(session_, range_.start, range_.end, run);
    else
        scan_.result = ThoroughScan(session_, range_.start, range_.end, run);
    // A lost source is reported only when the user did not stop the scan; whatever was found so
    // far stays in scan_.
    if (!run.Stopped() && session_.HasSource() && session_.Source().Lost()) {
        scan_.error = SourceLostText(session_.Source());
        return {OutcomeKind::Failed, scan_.error};
    }
    return {OutcomeKind::Completed, {}};
}

Question ScanOperation::AbortQuestion() const {
    if (kind_ == ScanKind::Quick)
        return {Texts::AbortQuickScanQuestion, Texts::Confirmation};
    return {Texts::AbortThoroughScanQuestion, Texts::AppCaption};
}

void ScanOperation::PausedRows(EventSink& sink) {
    sink.OnNotice({LogChannel::DiskProcessing,
                   kind_ == ScanKind::Quick ? QuickCodes.paused : ThoroughCodes.paused,
                   {}});
}

void ScanOperation::ResumedRows(EventSink& sink) {
    sink.OnNotice({LogChannel::DiskProcessing,
                   kind_ == ScanKind::Quick ? QuickCodes.resumed : ThoroughCodes.resumed,
                   {}});
}

void ScanOperation::AbortSequence(EventSink& sink) {
    // The two kinds send the message and the notice in opposite order.
    if (kind_ == ScanKind::Quick) {
        sink.OnMessage({Texts::ScanningAborted, Texts::LowerCaseInformation});
        sink.OnNotice({LogChannel::DiskProcessing, QuickCodes.aborted, {}});
    } else {
        sink.OnNotice({LogChannel::DiskProcessing, ThoroughCodes.aborted, {}});
        sink.OnMessage({Texts::ScanningAborted, Texts::AppCaption});
    }
}

void ScanOperation::CompletionSequence(EventSink& sink, const OperationOutcome& outcome) {
    // A Failed outcome shows only the error, with the flag set, and sends no completed notice.
    if (outcome.kind == OutcomeKind::Failed) {
        sink.OnMessage({outcome.error, Texts::AppCaption, true});
        return;
    }
    if (kind_ == ScanKind::Quick) {
        sink.OnMessage({Texts::ScanningCompleted, Texts::AppCaption});
        sink.OnNotice({LogChannel::DiskProcessing, QuickCodes.completed, {}});
    } else {
        sink.OnMessage({Texts::ThoroughScanningCompleted, Texts::AppCaption});
        // Only thorough completion carries a sector, and it is the widened end.
        sink.OnNotice({LogChannel::DiskProcessing, ThoroughCodes.completed, {}, range_.end});
    }
}

} // namespace qnfat
