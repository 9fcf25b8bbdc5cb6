/*
 * Maps range errors to the sector-range dialog's messages and decides where Next on the disk or
 * image page leads, reading the partition table unless the mode is Scan.
 */
#include "flow/ScanSetup.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "fat/PartitionTable.h"

namespace qnfat {

const char* SectorRangeDialog::Message(RangeError error) {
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

NextDecision ProcessingNext(Session& session, ProcessingMode mode) {
    // Cleared in every mode, Scan included, so no volumes of an earlier source stay listed.
    session.volumes.PartitionList.clear();
    if (mode == ProcessingMode::Scan)
        return {NextStep::ScanDialogs, false};
    if (session.HasSource() && FindPartitionTable(session))
        return {NextStep::VolumeList, false};
    return {NextStep::AskDamagedTable, mode == ProcessingMode::PartitionTable};
}

} // namespace qnfat
