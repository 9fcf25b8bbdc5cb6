#include "scan/ScanRange.h"

#include "core/Session.h"
#include "core/Texts.h"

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

const char* ScanRangeRules::Message(RangeError error) {
    switch (error) {
    case RangeError::StartAfterEnd:
        return Texts::StartAfterEnd;
    case RangeError::SameStartAndEnd:
        return Texts::SameStartAndEnd;
    case RangeError::EndPastDriveSize:
        return Texts::EndPastDriveSize;
    case RangeError::None:
        break;
    }
    return nullptr;
}

SectorRange ScanRangeRules::Widen(const SectorRange& range) {
    SectorRange out = range;
    if (range.start % CylinderSectors != 0)
        out.start = range.start < CylinderSectors ? 0 : range.start - CylinderSectors;
    if (range.end % CylinderSectors != 0) {
        if (range.end < CylinderSectors)
            out.end = CylinderSectors;
        else
            out.end =
                range.end > UINT64_MAX - CylinderSectors ? UINT64_MAX : range.end + CylinderSectors;
    }
    return out;
}

NextDecision ProcessingNext(Session& session, ProcessingMode mode) {
    session.volumes.PartitionList.clear();
    if (mode == ProcessingMode::Scan)
        return {NextStep::ScanDialogs, false};
    if (FindPartitionTable(session))
        return {NextStep::VolumeList, false};
    return {NextStep::AskDamagedTable, mode == ProcessingMode::PartitionTable};
}

} // namespace qnfat
