#pragma once
// The sector ranges the lost-volume scans take: which scan runs, which ranges
// may be scanned, and how a range is widened to whole cylinders.
#include <cstdint>

namespace qnfat {

// Sectors per cylinder of the standard translated geometry (255 heads x 63).
constexpr std::uint64_t CylinderSectors = 16065;

// The scans, as the "Logical Scan Modes" dialog offers them; the value is the
// one the session's ScanMode word takes.
enum class ScanKind : std::uint32_t { Quick = 1, Thorough = 2 };

struct SectorRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const SectorRange&) const = default;
};

enum class RangeError { None, StartAfterEnd, SameStartAndEnd, EndPastDriveSize };

class ScanRangeRules {
  public:
    // The first rule the range breaks, in the order the range dialog checks them.
    static RangeError Check(const SectorRange& range, std::uint64_t driveSizeSectors);
    // Whole cylinders: a start off a boundary moves back one cylinder (to 0
    // below the first), an end off a boundary moves on one cylinder (to 16065
    // below it). The boot-sector search then rounds the start to a boundary.
    static SectorRange Widen(const SectorRange& range);
};

} // namespace qnfat
