/*
 * Runs one disk copy, either a clone or an image, as an Operation and turns its course into
 * notices and messages on the cloning or imaging channel. RunWorker stores the copy callable and
 * the bad-sector list path, runs the operation and returns the CopyResult that Work filled. The
 * copy pointer is cleared again afterwards. The completion, pause, resume and abort hooks pick
 * event codes from the Codes table that matches kind_, and they clear abortEnabled_ once the copy
 * has ended or is aborting.
 */
#include "flow/CopyOperation.h"

#include <cstdio>

#include "core/Texts.h"
#include "imaging/ImagingTexts.h"

namespace qnfat {

namespace {
// Event codes of the two channels; they differ for resumed, aborted and completed.
struct Codes {
    // Each field holds one event code, and CloneCodes and ImageCodes fill them in the same order.
    int started, paused, resumed, aborted, completed;
};
constexpr Codes CloneCodes{CloneEvent::Started, CloneEvent::Paused, CloneEvent::Resumed,
                           CloneEvent::Aborted, CloneEvent::Completed};
constexpr Codes ImageCodes{ImageEvent::Started, ImageEvent::Paused, ImageEvent::Resumed,
                           ImageEvent::Aborted, ImageEvent::Completed};
} // namespace

CopyOperation::CopyOperation(CopyKind kind, Session& session, EventSink& sink)
    : Operation(session, sink, RunWord::CopyStopFlag), kind_(kind) {}

LogChannel CopyOperation::Channel() const {
    return kind_ == CopyKind::Clone ? LogChannel::Cloning : LogChannel::Imaging;
}

CopyResult CopyOperation::RunWorker(const Copy& copy, const std::string& badListPath) {
    copy_ = &copy;
    badListPath_ = badListPath;
    // Cleared before each run so that a result from an earlier copy is never returned.
    result_ = {};
    Run();
    copy_ = nullptr;
    return result_;
}

OperationOutcome CopyOperation::Work(RunContext& run) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    sink_.OnNotice({Channel(), codes.started, ""});
    // The Started notice is sent even when no copy was given.
    if (!copy_)
        return {OutcomeKind::Failed, "nothing to copy"};
    result_ = (*copy_)(run);
    if (result_.completed)
        return {OutcomeKind::Completed, {}};
    return {OutcomeKind::Failed, result_.error};
}

void CopyOperation::CompletionSequence(EventSink& sink, const OperationOutcome&) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    // The bad-sector summary is sent before the completed or failed rows, with the clone channel's
    // BadSectors code on either channel.
    std::string bad = BadSectorSummary(result_, badListPath_);
    if (!bad.empty())
        sink.OnNotice({Channel(), CloneEvent::BadSectors, bad});
    if (result_.completed) {
        sink.OnMessage({kind_ == CopyKind::Clone ? ImagingTexts::CloningCompleted
                                                 : ImagingTexts::ImagingCompleted,
                        Texts::AppCaption, false});
        sink.OnNotice({Channel(), codes.completed, ""});
    } else if (!result_.aborted) {
        sink.OnMessage({result_.error, Texts::AppCaption, true});
        sink.OnNotice({Channel(), CloneEvent::Failed, result_.error});
    }
    abortEnabled_ = false;
}

Question CopyOperation::AbortQuestion() const {
    if (kind_ == CopyKind::Clone)
        return {ImagingTexts::AbortCloningQuestion, Texts::Confirmation};
    return {ImagingTexts::AbortImagingQuestion, Texts::Confirmation};
}

void CopyOperation::PausedRows(EventSink& sink) {
    sink.OnNotice({Channel(), CloneEvent::Paused, ""}); // the same code for both
}

void CopyOperation::ResumedRows(EventSink& sink) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    sink.OnNotice({Channel(), codes.resumed, ""});
}

void CopyOperation::AbortAnswered(bool yes) {
    // Answering no resumes the paused copy. Answering yes disables the abort control before Abort
    // is called.
    if (!yes) {
        Resume();
        return;
    }
    abortEnabled_ = false;
    Abort();
}

void CopyOperation::AbortSequence(EventSink& sink) {
    const Codes codes = kind_ == CopyKind::Clone ? CloneCodes : ImageCodes;
    abortEnabled_ = false;
    sink.OnNotice({Channel(), codes.aborted, ""});
    sink.OnMessage(
        {kind_ == CopyKind::Clone ? ImagingTexts::CloningAborted : ImagingTexts::ImagingAborted,
         Texts::Information, false});
}

UserMessage CopyOperation::CancelPressed() const {
    return {kind_ == CopyKind::Clone ? ImagingTexts::CloneStopFirst : ImagingTexts::ImageStopFirst,
            Texts::Information, false};
}

// Example: percent 42, current 840 and total 2000 give "42 %", plus "840  of  2000" for a clone or
// "840 of 2000" for an image.
CopyProgressTexts CopyOperation::TextsFor(CopyKind kind, const Progress& p) {
    CopyProgressTexts t;
    t.bar = p.percent;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d %%", p.percent);
    t.percent = buf;
    std::snprintf(buf, sizeof buf, kind == CopyKind::Clone ? "%llu  of  %llu" : "%llu of %llu",
                  static_cast<unsigned long long>(p.current),
                  static_cast<unsigned long long>(p.total));
    t.sectors = buf;
    return t;
}

} // namespace qnfat
