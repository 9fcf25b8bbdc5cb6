/*
 * Drives a clone or image run for a progress dialog without a window. Open resets the state, and
 * RunWorker wraps the engine call with start and end reports. AbortPressed pauses the worker
 * through gate_, and AbortAnswered then either resumes it or raises the stop flag. The dialog
 * thread and the worker share stopFlag_, gate_ and the two atomic flags. Each AbortPressed needs a
 * matching AbortAnswered, since gate_ is only resumed there.
 */
#include "imaging/CopyOperation.h"

#include <cstdio>

#include "core/Texts.h"
#include "imaging/CloneDisk.h"
#include "imaging/ImagingTexts.h"

namespace qnfat {

namespace {
// Event codes of the two channels; they differ for resumed, aborted and completed.
struct Codes {
    int started, paused, resumed, aborted, completed;
};
// Fields are started, paused, resumed, aborted and completed; paused is 2 in both tables.
constexpr Codes CloneCodes{1, 2, 4, 5, 3};
constexpr Codes ImageCodes{1, 2, 3, 4, 5};
} // namespace

CopyOperation::CopyOperation(CopyKind kind, std::atomic<std::uint32_t>& stopFlag, EventSink& sink)
    : kind_(kind), stopFlag_(stopFlag), sink_(sink), context_{sink, gate_} {}

LogChannel CopyOperation::Channel() const {
    return kind_ == CopyKind::Clone ? LogChannel::Cloning : LogChannel::Imaging;
}

void CopyOperation::Open() {
    abortConfirmed_ = false;
    abortEnabled_ = true;
    // Also resets both atomic flags, so a reused operation starts fresh.
    stopFlag_.store(0);
}

CopyResult CopyOperation::RunWorker(const std::function<CopyResult(RunContext&)>& copy,
                                    const std::string& badListPath) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    sink_.OnNotice({Channel(), codes.started, ""});
    CopyResult result = copy(context_);
    // A question still open at the end is answered before the end is reported.
    gate_.Wait();
    if (abortConfirmed_)
        return result;

    std::string bad = BadSectorSummary(result, badListPath);
    if (!bad.empty())
        sink_.OnNotice({Channel(), CopyBadSectors, bad});
    if (result.completed) {
        sink_.OnMessage({kind_ == CopyKind::Clone ? ImagingTexts::CloningCompleted
                                                  : ImagingTexts::ImagingCompleted,
                         Texts::AppCaption, false});
        sink_.OnNotice({Channel(), codes.completed, ""});
        abortEnabled_ = false;
    } else if (!result.aborted) {
        sink_.OnMessage({result.error, Texts::AppCaption, true});
        sink_.OnNotice({Channel(), CopyFailed, result.error});
        abortEnabled_ = false;
    }
    return result;
}

Question CopyOperation::AbortPressed() {
    gate_.Pause();
    // Code 2, the paused code in both tables.
    sink_.OnNotice({Channel(), 2, ""});
    if (kind_ == CopyKind::Clone)
        return {ImagingTexts::AbortCloningQuestion, Texts::Confirmation};
    return {ImagingTexts::AbortImagingQuestion, Texts::Confirmation};
}

void CopyOperation::AbortAnswered(bool yes) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    if (!yes) {
        // Logged before the worker goes on, so the row precedes anything it logs.
        sink_.OnNotice({Channel(), codes.resumed, ""});
        gate_.Resume();
        return;
    }
    // StopFlag before the gate opens: the worker sees it at once and leaves.
    abortConfirmed_ = true;
    stopFlag_.store(1);
    abortEnabled_ = false;
    sink_.OnNotice({Channel(), codes.aborted, ""});
    gate_.Resume();
    sink_.OnMessage(
        {kind_ == CopyKind::Clone ? ImagingTexts::CloningAborted : ImagingTexts::ImagingAborted,
         Texts::Information, false});
}

UserMessage CopyOperation::CancelPressed() const {
    // Only returns the text; nothing is stopped or closed.
    return {kind_ == CopyKind::Clone ? ImagingTexts::CloneStopFirst : ImagingTexts::ImageStopFirst,
            Texts::Information, false};
}

CopyProgressTexts CopyOperation::TextsFor(CopyKind kind, const Progress& p) {
    CopyProgressTexts t;
    t.bar = p.percent;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d %%", p.percent);
    t.percent = buf;
    // Clone puts two spaces around "of" ("10  of  2048"); image puts one ("10 of 2048").
    std::snprintf(buf, sizeof buf, kind == CopyKind::Clone ? "%llu  of  %llu" : "%llu of %llu",
                  static_cast<unsigned long long>(p.current),
                  static_cast<unsigned long long>(p.total));
    t.sectors = buf;
    return t;
}

} // namespace qnfat
