/*
 * Runs clone and image copies. Each public entry checks its destination, opens a sink and hands
 * over to CopyInto. CopyInto creates the bad-sector list, copies through CopySectors, finishes the
 * sink and closes the list. It then adjusts CopyResult so that error, written and completed match
 * what reached the sink: a write error, a failed finish or an unwritten list each clear completed.
 * CloneDisk trims the count to the destination disk; ImageDisk keeps the requested count and picks
 * a list path when none is given.
 */
#include "imaging/CloneDisk.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include "imaging/DestinationCheck.h"
#include "imaging/Destinations.h"

namespace qnfat {

namespace {

std::string Count(std::uint64_t n) {
    return std::to_string(n);
}

// Copies into an opened sink, flushes it, and words any failure.
CopyResult CopyInto(SectorSource& source, SectorSink& sink, std::uint64_t count, Phase phase,
                    const std::string& badListPath, DebugLog* debug, bool image, RunContext& run) {
    CopyResult result;
    result.count = count;
    BadSectorList badList;
    // Without a list nothing is copied, and the creation message is the error.
    if (!badList.Create(badListPath, &result.error))
        return result;

    CopyRequest request{source, sink, count, phase, &badList, debug};
    // The whole result now comes from CopySectors.
    result = CopySectors(request, run);
    // Flushed also after a stop or a failure: what was written is kept.
    WriteError finishError;
    std::uint64_t there = result.written;
    // there starts at the copied count; the branches below take it as how far the sink got.
    bool finished = sink.Finish(there, finishError);
    std::string listError;
    bool listed = badList.Close(&listError);
    result.badListWritten = listed;

    const std::string dest = sink.Describe();
    const std::string kept = image ? "; the partial image stays at " + dest + "."
                                   : "; the destination holds only those.";
    // A write error takes precedence over a finish failure. Space-type errors ask for the full
    // size: for example, 2048 sectors ask for room for 1048576 bytes.
    if (result.writeError.errorNumber != 0 || !result.writeError.what.empty()) {
        result.completed = false;
        result.written = std::min(result.written, there);
        int e = result.writeError.errorNumber;
        std::string advice = e == ENOSPC || e == EFBIG || e == EDQUOT
                                 ? " Make room for " + Count(count * SectorBytes) +
                                       " bytes, or choose another destination."
                                 : " Check the destination, or choose another one.";
        result.error = "Writing " + dest + " failed at sector " + Count(result.failedSector) +
                       ": " + result.writeError.what + ". " + Count(result.written) + " of " +
                       Count(count) + " sectors were written" + kept + advice;
    } else if (!finished) {
        // The copy was clean but finishing failed, so the failed sector and the written count both
        // become there.
        result.completed = false;
        result.failedSector = there;
        result.written = there;
        result.writeError = finishError;
        result.error = "Writing " + dest + " could not be completed: " + finishError.what + ". " +
                       Count(result.written) + " of " + Count(count) +
                       " sectors are known to be written" + kept;
    }
    if (!listed) {
        // The copy may be whole, but the user no longer knows which sectors are markers.
        result.completed = false;
        // Appended after any earlier error, with a space between them.
        result.error += (result.error.empty() ? "" : " ") + listError;
    }
    return result;
}

} // namespace

CopyResult CloneDisk(const CloneRequest& r, RunContext& run) {
    CopyResult result;
    result.count = r.count;
    // Checked before anything is opened, so a refused destination is never written.
    std::string conflict =
        CheckCloneDestination(r.sourcePath, r.destinationPath, r.tree, r.mountInfoPath);
    if (!conflict.empty()) {
        result.error = conflict;
        return result;
    }
    auto sink = DiskSink::Open(r.destinationPath, &result.error);
    if (!sink)
        return result;
    // The header's rule applies here: the count is cut to the destination's size.
    std::uint64_t count = CloneSectorCount(r.count, sink->SizeSectors());
    // Passing false as the image flag makes a failure text say the destination holds only the
    // written sectors.
    return CopyInto(r.source, *sink, count, Phase::Cloning, r.badListPath, r.debug, false, run);
}

CopyResult ImageDisk(const ImageRequest& r, RunContext& run) {
    CopyResult result;
    result.count = r.count;
    result.error = CheckImageDestination(r.sourcePath, r.imagePath);
    if (!result.error.empty())
        return result;
    auto sink = ImageFileSink::Create(r.imagePath, &result.error);
    if (!sink)
        return result;
    std::string list =
        r.badListPath.empty() ? DefaultBadListPath(r.imagePath, CopyKind::Image) : r.badListPath;
    return CopyInto(r.source, *sink, r.count, Phase::Imaging, list, r.debug, true, run);
}

std::string DefaultBadListPath(const std::string& output, CopyKind kind) {
    struct stat st {};
    // Block and character devices get a list in the current folder named from the last path part.
    // For example, "/dev/sdb" cloned gives "qnfat-clone-sdb.bad". A path that stat fails on is
    // treated as a file.
    if (::stat(output.c_str(), &st) == 0 && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
        std::string name = output.substr(output.find_last_of('/') + 1);
        return std::string(kind == CopyKind::Clone ? "qnfat-clone-" : "qnfat-image-") + name +
               ".bad";
    }
    return BadSectorListPathFor(output);
}

std::string BadSectorSummary(const CopyResult& result, const std::string& badListPath) {
    if (result.badSectors.empty())
        return "";
    std::size_t n = result.badSectors.size();
    // One sector gives "1 sector could not be read ..."; three give "3 sectors ...".
    return Count(n) + (n == 1 ? " sector" : " sectors") +
           " could not be read and hold the bad-sector marker; " +
           (result.badListWritten ? "their numbers are listed in " + badListPath
                                  : "their list could not be written to " + badListPath);
}

} // namespace qnfat
