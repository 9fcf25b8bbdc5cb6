#pragma once
// The rules of the scan setup, as plain code both front ends call: which scan
// runs, which sector ranges may be scanned, how a range is widened to whole
// cylinders, and what Next on the disk or image page leads to.
#include <cstdint>

namespace qnfat {

class Session;

// Sectors per cylinder of the standard translated geometry (255 heads x 63).
constexpr std::uint64_t CylinderSectors = 16065;

// The scans, as the "Logical Scan Modes" dialog offers them; the value is the
// one the session's ScanMode word takes.
enum class ScanKind : std::uint32_t { Quick = 1, Thorough = 2 };

// How the disk and image pages find volumes.
enum class ProcessingMode : int { PartitionTable = 1, Scan = 2, Auto = 3 };

struct SectorRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const SectorRange&) const = default;
};

enum class RangeError { None, StartAfterEnd, SameStartAndEnd, EndPastDriveSize };

// The sector-range dialog ("Scan for logical drives").
class ScanRangeRules {
  public:
    // What the dialog's fields hold when it opens: 0 to the drive's size.
    static SectorRange Default(std::uint64_t driveSizeSectors) { return {0, driveSizeSectors}; }
    // The first rule the range breaks, in the dialog's order.
    static RangeError Check(const SectorRange& range, std::uint64_t driveSizeSectors);
    // The message shown for a broken rule (caption "Information"); null for None.
    static const char* Message(RangeError error);
    // Whole cylinders: a start off a boundary moves back one cylinder (to 0
    // below the first), an end off a boundary moves on one cylinder (to 16065
    // below it). The boot-sector search then rounds the start to a boundary.
    static SectorRange Widen(const SectorRange& range);
};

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
// and 3 reads the partition table (FindPartitionTable). The session's source
// must be chosen.
NextDecision ProcessingNext(Session& session, ProcessingMode mode);

// The answer to the damaged-table question: Yes switches to scanning, No stays
// (the page keeps its mode and does not move on).
inline ProcessingMode AnswerDamagedTable(ProcessingMode mode, bool yes) {
    return yes ? ProcessingMode::Scan : mode;
}

} // namespace qnfat
