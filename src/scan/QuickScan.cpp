#include "scan/QuickScan.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "scan/BootSectorSearch.h"

namespace qnfat {

int QuickScan(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run) {
    session.volumes.PartitionList.clear();
    // A fresh list; the vector needs no placeholder head, so there is none to
    // detach on completion or on abort.
    session.volumes.ScanVolumeList.clear();
    int found = FindPartitions(session, start, end, run);
    if (found) {
        TraceVolumeList(session);
        return 1;
    }
    if (!run.Stopped())
        run.sink.OnScanRow({Texts::NoPartitionDrivesFound, 0, true});
    return 0;
}

} // namespace qnfat
