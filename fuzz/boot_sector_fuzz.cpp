// The boot-sector tests and the volume record built from what they accept,
// for both FAT types, with and without the signature test and the forced
// FAT32 build; then the boot-sector read of a partition starting at sector 0
// (FAT32 falls back to the backup at +6).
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
    BootState& state = session->boot;
    state.IgnoreBootSignature = flags & 1;
    state.FatTypeSelector = (flags >> 1) & 1;
    const std::uint64_t start = data[0] >> 2;
    for (int fat32 = 0; fat32 < 2; ++fat32) {
        const int accepted =
            fat32 ? IsFat32BootSector(state, sector) : IsFat16BootSector(state, sector);
        if (!accepted)
            continue;
        std::shared_ptr<LogicalDrive> v;
        if (BuildLogicalDrive(state, start, v) && v)
            (void)GeometryIsUsable(*v, session->Source().SizeSectors());
    }
    for (std::uint8_t kind : {std::uint8_t(16), std::uint8_t(32)}) {
        PartitionEntry entry;
        entry.kind = kind;
        entry.sectors = static_cast<std::uint32_t>(session->Source().SizeSectors());
        if (ReadBootSector(*session, entry)) {
            session->volumes.ScanVolumeList.push_back(session->volumes.CurrentVolume);
            TraceVolumeList(*session);
        }
    }
    return 0;
}
