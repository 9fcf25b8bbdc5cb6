/*
 * Runs one scan from Start to its end: Start checks the entered range, records it, sends the
 * started notice, widens the range and sets ScanMode and StopFlag. Run then calls QuickScan or
 * ThoroughScan over the widened range and decides its report from StopFlag and the source's state.
 * Pause and Resume send their notices and hold or release the gate the worker waits at. Abort
 * clears StopFlag, reports once and opens the gate. Start must succeed before Run, since Run uses
 * the range and flags Start set.
 */
#include "scan/ScanOperation.h"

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
// Fields run started, paused, resumed, aborted, completed, so the quick scan's abort is 5 and its
// resume is 6.
constexpr Codes QuickCodes{3, 4, 6, 5, 7};
constexpr Codes ThoroughCodes{8, 9, 10, 11, 12};
} // namespace

ScanOperation::ScanOperation(Session& session, EventSink& sink, ScanKind kind)
    : session_(session), sink_(sink), kind_(kind) {}

RangeError ScanOperation::Start(const SectorRange& entered) {
    RangeError error = ScanRangeRules::Check(entered, session_.DriveSizeSectors);
    if (error != RangeError::None)
        return error;
    entered_ = entered;
    const Codes& c = kind_ == ScanKind::Quick ? QuickCodes : ThoroughCodes;
    sink_.OnNotice({LogChannel::DiskProcessing, c.started, {}, entered.start});
    range_ = ScanRangeRules::Widen(entered);
    session_.ScanMode = static_cast<std::uint32_t>(kind_);
    // 1 lets the scan go on; Run reads a 0 after the scan as an abort.
    session_.run.StopFlag.store(1);
    // Reset so that an abort of a scan started again on this operation is reported again.
    abortReported_ = false;
    return RangeError::None;
}

ScanOutcome ScanOperation::Run() {
    RunContext run{sink_, gate_};
    ScanOutcome out;
    if (kind_ == ScanKind::Quick)
        out.result = QuickScan(session_, range_.start, range_.end, run);
    else
        out.result = ThoroughScan(session_, range_.start, range_.end, run);
    // Checked before the source's loss, so an aborted scan shows neither the loss message nor a
    // completion.
    out.aborted = session_.run.StopFlag.load() == 0;
    if (out.aborted)
        return out;
    if (session_.HasSource() && session_.Source().Lost()) {
        out.error = SourceLostText(session_.Source());
        sink_.OnMessage({out.error, Texts::AppCaption, true});
        return out;
    }
    if (kind_ == ScanKind::Quick) {
        sink_.OnMessage({Texts::ScanningCompleted, Texts::AppCaption});
        sink_.OnNotice({LogChannel::DiskProcessing, QuickCodes.completed, {}});
    } else {
        sink_.OnMessage({Texts::ThoroughScanningCompleted, Texts::AppCaption});
        // Only the thorough completion carries a sector: the widened end, not the entered one.
        sink_.OnNotice({LogChannel::DiskProcessing, ThoroughCodes.completed, {}, range_.end});
    }
    return out;
}

void ScanOperation::Pause() {
    sink_.OnNotice({LogChannel::DiskProcessing,
                    kind_ == ScanKind::Quick ? QuickCodes.paused : ThoroughCodes.paused,
                    {}});
    gate_.Pause();
}

void ScanOperation::Resume() {
    sink_.OnNotice({LogChannel::DiskProcessing,
                    kind_ == ScanKind::Quick ? QuickCodes.resumed : ThoroughCodes.resumed,
                    {}});
    gate_.Resume();
}

void ScanOperation::Abort() {
    session_.run.StopFlag.store(0);
    // The exchange lets only the first of repeated or simultaneous aborts send the message and the
    // notice.
    if (!abortReported_.exchange(true)) {
        if (kind_ == ScanKind::Quick) {
            sink_.OnMessage({Texts::ScanningAborted, Texts::LowerCaseInformation});
            sink_.OnNotice({LogChannel::DiskProcessing, QuickCodes.aborted, {}});
        } else {
            sink_.OnNotice({LogChannel::DiskProcessing, ThoroughCodes.aborted, {}});
            sink_.OnMessage({Texts::ScanningAborted, Texts::AppCaption});
        }
    }
    // A worker held by Pause would otherwise wait forever; released, it sees StopFlag 0 and stops.
    gate_.Resume();
}

} // namespace qnfat
