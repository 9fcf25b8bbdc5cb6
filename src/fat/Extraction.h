#pragma once
// Saving the rebuilt tree: the walk that recreates the folders at a destination
// (everything, or the checked items only) and the extraction of each file's
// bytes, cluster by cluster in chain order, to exactly its size.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "fat/SaveDestination.h"

namespace qnfat {

class Session;
struct DirNode;

struct ExtractReport {
    std::uint64_t written = 0;
    std::vector<std::uint32_t> unreadableClusters; // written as zeros
    std::uint64_t missingBytes = 0;                // the chain ran out: written as zeros
    bool overlapped = false; // a later live file stands where its data may have lain
    bool writeFailed = false;
    std::string error;
};

// The clusters that hold a file's bytes, in order: its FAT chain while it has
// one. A file whose chain is gone (its first FAT entry free: deleted, or on a
// card formatted again; or overwritten) is read as undelete tools do: from its
// first cluster on through the free clusters that hold no folder, until the
// size is covered.
// `overlapped` (when given) is set when such a read passed over a live file
// written after this one: its data may have lain there.
std::vector<std::uint32_t> FileClusters(const Session& session, const DirNode& file,
                                        bool* overlapped = nullptr);

// Writes the file's bytes to `out`: exactly its size, an unreadable cluster as
// zeros of its size so later bytes keep their offsets. 1 on success, 0 when a
// write failed (report.error says why).
int ExtractFileData(Session& session, const DirNode& file, DestFile& out, RunContext& run,
                    ExtractReport& report);

struct SavedItem {
    std::string source; // path in the tree, "/"-separated
    std::string output; // where it was written
    std::uint64_t size = 0;
    bool folder = false;
    bool deleted = false;
    // "ok", "overwritten", "unreadable clusters", "incomplete", "failed": only
    // "ok" is a whole file.
    std::string status;
};

struct SaveResult {
    bool ok = true;       // false when saving ended on an error (see error)
    bool aborted = false; // StopFlag ended it
    std::string error;
    std::uint64_t files = 0, folders = 0, bytes = 0;
    std::uint64_t filesWithUnreadableClusters = 0, incompleteFiles = 0, deletedFiles = 0;
    std::uint64_t overwrittenFiles = 0;
    // Every saved file that is not whole: its path and state, for the summary.
    std::vector<std::string> notWhole;
    std::uint64_t failedItems = 0; // items that could not be written (each was logged)
    std::vector<SavedItem> items;
};

// The shared walk: saves the tree under "#DR" at the destination. With
// checkedOnly, only items whose checked byte is set; folders on the way to a
// checked item are created as needed. StopFlag (non-zero) stops before the next
// item; what was saved stays.
SaveResult SaveTreeTo(Session& session, SaveDestination& dest, RunContext& run, bool checkedOnly);
inline SaveResult SaveAllTo(Session& s, SaveDestination& d, RunContext& r) {
    return SaveTreeTo(s, d, r, false);
}
inline SaveResult SaveCheckedTo(Session& s, SaveDestination& d, RunContext& r) {
    return SaveTreeTo(s, d, r, true);
}

} // namespace qnfat
