/*
 * Checks an entered sector range against the drive's size and widens it to whole cylinders before
 * a scan.
 */
#include "scan/ScanRange.h"

namespace qnfat {

RangeError ScanRangeRules::Check(const SectorRange& range, std::uint64_t driveSizeSectors) {
    if (range.start > range.end)
        return RangeError::StartAfterEnd;
    if (range.start == range.end)
        return RangeError::SameStartAndEnd;
    if (range.end > driveSizeSectors)
        return RangeError::EndPastDriveSize;
    return RangeError::None;
}

SectorRange ScanRangeRules::Widen(const SectorRange& range) {
    SectorRange out = range;
    // For example, start 20000 becomes 3935 and start 100 becomes 0.
    if (range.start % CylinderSectors != 0)
        out.start = range.start < CylinderSectors ? 0 : range.start - CylinderSectors;
    // For example, end 20000 becomes 36065 and end 100 becomes 16065; an end near the top of the
    // range saturates.
    if (range.end % CylinderSectors != 0) {
        if (range.end < CylinderSectors)
            out.end = CylinderSectors;
        else
            out.end =
                range.end > UINT64_MAX - CylinderSectors ? UINT64_MAX : range.end + CylinderSectors;
    }
    return out;
}

} // namespace qnfat
