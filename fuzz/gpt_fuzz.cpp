// The GPT reader over a disk of 512- to 4096-byte logical sectors: the primary
// header and its entries, the fall back to the backup, the entries' checks.
// The first byte picks the sector size and whether the headers' CRCs are made
// right before reading: without that almost every input ends at the CRC test.
#include <algorithm>

#include "FuzzSupport.h"
#include "core/Crc32.h"
#include "fat/Gpt.h"

using namespace qnfat;

namespace {
// Writes the entries' CRC (when the array lies inside the disk) and the header
// CRC of the header at `lba`, so that the checks behind them are reached.
void Resign(std::vector<std::uint8_t>& disk, std::uint32_t n, std::uint64_t lba) {
    const std::uint64_t lbas = disk.size() / n;
    if (lba == 0 || lba >= lbas)
        return;
    const std::span<std::uint8_t> all(disk);
    const std::span<std::uint8_t> h = all.subspan(lba * n, n);
    const std::uint64_t entriesLba = le64(h, 72);
    const std::uint64_t arrayBytes = std::uint64_t{le32(h, 80)} * le32(h, 84);
    if (arrayBytes <= MaxGptArrayBytes && entriesLba < lbas &&
        arrayBytes <= disk.size() - entriesLba * n)
        put32(h, 88, Crc32(all.subspan(entriesLba * n, arrayBytes)));
    put32(h, 16, 0);
    put32(h, 16, Crc32(h.first(std::clamp<std::uint32_t>(le32(h, 12), 92, n))));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const std::uint32_t n = 512u << (flags & 3);
    std::vector<std::uint8_t> bytes = fuzz::AsSectors(data + 1, size - 1);
    if (flags & 4) {
        const std::uint64_t lbas = bytes.size() / n;
        const std::uint64_t alternate = le64(bytes, n + 32);
        Resign(bytes, n, 1);
        if (lbas > 0)
            Resign(bytes, n, lbas - 1);
        Resign(bytes, n, alternate);
    }
    MemorySource source(std::move(bytes));
    (void)IsProtectiveMbr(source.Data());

    const GptTable t = ReadGpt(source, n);
    if (!t.found && !t.partitions.empty())
        __builtin_trap();
    for (const GptPartition& p : t.partitions) {
        // Every partition kept lies inside the disk, in either unit.
        if (p.firstLba > p.lastLba || p.firstSector512 + p.sectors512 > source.SizeSectors() ||
            p.index >= t.header.entryCount || p.name.size() > 36)
            __builtin_trap();
        (void)GuidText(p.type);
        (void)GuidText(p.unique);
    }
    return 0;
}
