#pragma once
// The quick scan: one boot-sector search over the whole chosen range.
#include <cstdint>

#include "core/Events.h"

namespace qnfat {

class Session;

// Empties PartitionList and ScanVolumeList, runs FindPartitions over [start,
// end] and leaves in ScanVolumeList exactly the volumes it accepted (also when
// stopped). Returns 1 when a volume was found; else sends the single row "No
// Partition drives found" (not when stopped: an aborted scan shows nothing
// more) and returns 0. The session's ScanMode should be 1.
int QuickScan(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run);

} // namespace qnfat
