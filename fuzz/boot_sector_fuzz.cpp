// The boot-sector parser and the volume record built from what it accepts,
// with and without the signature test; then the boot-sector read of a
// partition starting at sector 0 (FAT32 falls back to its backups).
#include "FuzzSupport.h"
#include "fat/PartitionTable.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the switches; the rest are the volume's sectors.
    const std::uint8_t flags = data[0];
    auto session = fuzz::SessionOver(data + 1, size - 1);
    const Bytes sector(data + 1, std::min<std::size_t>(size - 1, 512));
    session->boot.IgnoreBootSignature = flags & 1;
    const std::uint64_t start = data[0] >> 2;
    FatBootSector boot;
    if (ParseFatBootSector(sector, (flags & 1) == 0, boot)) {
        auto v = BuildLogicalDrive(boot, start);
        if (GeometryIsUsable(*v, session->Source().SizeSectors()))
            (void)ReadableClusterLimit(*v, session->Source().SizeSectors());
    }
    (void)IdentifyFileSystem(sector);
    for (std::uint8_t kind : {std::uint8_t(16), std::uint8_t(32)}) {
        PartitionEntry entry;
        entry.kind = kind;
        entry.sectors = session->Source().SizeSectors();
        if (ReadBootSector(*session, entry)) {
            session->volumes.ScanVolumeList.push_back(session->volumes.CurrentVolume);
            TraceVolumeList(*session);
        }
    }
    return 0;
}
