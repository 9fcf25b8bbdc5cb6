// The lost-volume scans over a small source: the boot-sector search, the quick
// scan and the thorough scan (which rebuilds volumes from their folders), then
// the tree build on the first volume a scan listed, since scanned records reach
// it without the boot-sector tests.
#include "FuzzSupport.h"
#include "fat/PartitionTable.h"
#include "flow/TreeBuild.h"
#include "scan/BootSectorSearch.h"
#include "scan/QuickScan.h"
#include "scan/ScanRange.h"
#include "scan/ThoroughScan.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (1u << 20) + 1)
        return 0;
    // The first byte picks the scan and how far past the source's end the range
    // runs (whole cylinders, which read as zeros).
    const std::uint8_t flags = data[0];
    auto session = fuzz::SessionOver(data + 1, size - 1);
    const std::uint64_t start = (flags & 0x10) ? 63 : 0;
    const std::uint64_t end =
        session->Source().SizeSectors() + ((flags >> 2) & 3) * CylinderSectors;
    EventSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    session->run.StopFlag.store(1);
    switch (flags & 3) {
    case 0:
        session->ScanMode = 1;
        FindPartitions(*session, start, end, run);
        break;
    case 1:
        session->ScanMode = 1;
        QuickScan(*session, start, end, run);
        break;
    default:
        session->ScanMode = 2;
        ThoroughScan(*session, start, end, run);
        break;
    }
    if ((flags & 0x20) && !session->volumes.ScanVolumeList.empty() &&
        SelectScannedVolume(*session, 1)) {
        session->scanBatchBytes = 64u << 10;
        StartTreeBuild(*session);
        RunTreeBuild(*session, sink, gate);
    }
    return 0;
}
