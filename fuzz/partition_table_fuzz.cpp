// The partition-table walk: sector 0 and the chain of extended boot records,
// then every listed volume's boot sector, as the volume list reads them.
#include "FuzzSupport.h"
#include "fat/PartitionTable.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto session = fuzz::SessionOver(data, size);
    if (!FindPartitionTable(*session))
        return 0;
    for (Numbering numbering : {Numbering::PartitionTable, Numbering::VolumeListPage}) {
        for (int n = 1;; ++n) {
            PartitionEntry* entry = nullptr;
            SelectPartition(*session, entry, n, numbering);
            if (!entry)
                break;
            PartitionEntry copy = *entry;
            ReadBootSector(*session, copy);
            (void)FileSystemText(copy);
        }
    }
    return 0;
}
