#pragma once
// The scan setup as the pages and dialogs present it: what the sector-range
// dialog opens with and says when a range is refused, and what Next on the
// disk or image page leads to. The ranges themselves (which may be scanned,
// how they widen) are the scans' own rules, in scan/ScanRange.h.
#include <cstdint>

#include "scan/ScanRange.h"

namespace qnfat {

class Session;

// The sector-range dialog ("Scan for logical drives").
class SectorRangeDialog {
  public:
    // What the dialog's fields hold when it opens: 0 to the drive's size.
    static SectorRange Default(std::uint64_t driveSizeSectors) { return {0, driveSizeSectors}; }
    // The message shown for a range the scan refuses (caption "Information");
    // null for None.
    static const char* Message(RangeError error);
};

// How the disk and image pages find volumes.
enum class ProcessingMode : int { PartitionTable = 1, Scan = 2, Auto = 3 };

// What Next on the disk or image page leads to.
enum class NextStep {
    VolumeList,      // the partition table was read: show its volumes
    AskDamagedTable, // ask "Partition Table is Damaged\nDo you wish to scan ...?"
    ScanDialogs,     // run the scan-mode and sector-range dialogs, then the scan
};

struct NextDecision {
    NextStep step = NextStep::VolumeList;
    bool informationIcon = false; // the question carries the icon in mode 1 only
};

// Next on the page: frees the partition list of an earlier source; in modes 1
// and 3 reads the partition table (FindPartitionTable). A session without a
// source (an image that could not be opened) has no table to read: it counts
// as damaged.
NextDecision ProcessingNext(Session& session, ProcessingMode mode);

// The answer to the damaged-table question: Yes switches to scanning, No stays
// (the page keeps its mode and does not move on).
inline ProcessingMode AnswerDamagedTable(ProcessingMode mode, bool yes) {
    return yes ? ProcessingMode::Scan : mode;
}

} // namespace qnfat
