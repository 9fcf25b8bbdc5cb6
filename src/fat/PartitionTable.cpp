#include "fat/PartitionTable.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/Session.h"
#include "core/SizeText.h"

namespace qnfat {

namespace {
constexpr std::size_t EntryOffsets[4] = {0x1BE, 0x1CE, 0x1DE, 0x1EE};
// A real chain of extended boot records is a few dozen long; more is garbage.
constexpr std::size_t MaxTableSectors = 1024;

// A table is usable when its non-empty entries are consistent: a boot flag of 0
// or 0x80, a non-zero start inside the source, and primary entries that do not
// overlap. The ending-head byte is not a test: modern tools end partitions anywhere.
bool TableLooksConsistent(Bytes s, std::uint64_t sourceSectors) {
    struct Range {
        std::uint64_t first, end;
    };
    std::vector<Range> ranges;
    for (std::size_t off : EntryOffsets) {
        std::uint8_t type = le8(s, off + 4);
        if (type == 0) continue;
        std::uint8_t flag = le8(s, off);
        std::uint32_t start = le32(s, off + 8);
        std::uint32_t count = le32(s, off + 12);
        if (flag != 0x00 && flag != 0x80) return false;
        if (start == 0 || start >= sourceSectors) return false;
        Range r{start, static_cast<std::uint64_t>(start) + count};
        for (const Range& o : ranges)
            if (r.first < o.end && o.first < r.end) return false;
        ranges.push_back(r);
    }
    return !ranges.empty();
}

void ReadTableSector(Session& session, std::uint32_t sector, std::uint32_t base) {
    std::array<std::uint8_t, 512> buf{};
    if (!session.ReadDrive(sector, buf.data(), 512)) buf.fill(0);
    Bytes s(buf);
    for (std::size_t off : EntryOffsets) {
        std::uint8_t type = le8(s, off + 4);
        if (type == 0) continue;
        PartitionEntry e;
        e.type = type;
        e.kind = PartitionKind(type);
        e.sectors = le32(s, off + 12);
        std::uint32_t rel = le32(s, off + 8);
        e.start = IsExtendedType(type) ? rel + base : rel + sector;
        session.volumes.PartitionList.push_back(e);
    }
}
} // namespace

std::uint8_t PartitionKind(std::uint8_t type) {
    switch (type) {
    case 0x04:
    case 0x06:
    case 0x0E:
        return 16;
    case 0x0B:
    case 0x0C:
        return 32;
    default:
        return 0;
    }
}

bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool IsNumbered(std::uint8_t type, Numbering numbering) {
    switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    case 0x83:
    case 0x85:
        return numbering == Numbering::VolumeListPage;
    default:
        return false;
    }
}

std::string FileSystemText(std::uint8_t type) {
    switch (PartitionKind(type)) {
    case 16:
        return "FAT16";
    case 32:
        return "FAT32";
    default:
        break;
    }
    if (type == 0x07) return "NTFS";
    if (type == 0x83) return "LINUX";
    return "";
}

void ReadPartitionSector(Session& session, std::uint32_t sector, std::uint32_t base) {
    ReadTableSector(session, sector, base);
}

int FindPartitionTable(Session& session) {
    auto& list = session.volumes.PartitionList;
    std::array<std::uint8_t, 512> buf{};
    bool readOk = session.ReadDrive(0, buf.data(), 512);
    if (readOk) {
        Bytes s(buf);
        if (le8(s, 0x1FE) != 0x55 || le8(s, 0x1FF) != 0xAA) return 0;
        // Many sticks and cards carry no table: sector 0 is the volume's boot sector.
        BootState probe;
        std::shared_ptr<LogicalDrive> volume;
        bool fat32 = IsFat32BootSector(probe, s) != 0;
        bool fat16 = !fat32 && IsFat16BootSector(probe, s) != 0;
        if ((fat16 || fat32) && BuildLogicalDrive(probe, 0, volume) &&
            GeometryIsUsable(*volume, session.Source().SizeSectors())) {
            PartitionEntry e;
            e.type = fat32 ? 0x0C : 0x06;
            e.kind = fat32 ? 32 : 16;
            e.start = 0;
            e.sectors = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(volume->totalSectors, UINT32_MAX));
            list.push_back(e);
            return 1;
        }
        if (!TableLooksConsistent(s, session.Source().SizeSectors())) return 0;
    }
    std::size_t first = list.size();
    ReadTableSector(session, 0, 0);

    std::uint32_t base = 0;
    for (std::size_t i = first; i < list.size(); ++i)
        if (IsExtendedType(list[i].type)) base = list[i].start;

    // Follow every extended entry, including the ones appended while walking; a
    // sector already read is never read again, which cuts chains that loop.
    std::unordered_set<std::uint32_t> visited{0};
    for (std::size_t i = first; i < list.size(); ++i) {
        if (!IsExtendedType(list[i].type)) continue;
        std::uint32_t sector = list[i].start;
        if (!visited.insert(sector).second) {
            session.debug.Trace("Loop in partition table detected at sector %u", sector);
            continue;
        }
        if (visited.size() > MaxTableSectors) break;
        ReadTableSector(session, sector, base);
    }
    return 1;
}

int SelectPartition(Session& session, PartitionEntry*& out, int n, Numbering numbering) {
    auto& lists = session.volumes;
    auto& list = lists.PartitionList.empty() ? lists.RestoredPartitionList : lists.PartitionList;
    int count = 0;
    for (auto& e : list) {
        if (!IsNumbered(e.type, numbering)) continue;
        if (++count != n) continue;
        lists.SelectedPartitionStart = e.start;
        if (e.type == 0x07)
            session.debug.Trace("Your have selected a NTFS Partition.Please use DI-DORI to "
                                "recover this Logical Drive");
        lists.SelectedSizeText = SelectedSizeTextFor(e.sectors);
        session.debug.Trace("%s", lists.SelectedSizeText.c_str());
        out = &e;
        return 1;
    }
    return 1;
}

int SelectScannedVolume(Session& session, int n) {
    auto& lists = session.volumes;
    auto& list = lists.ScanVolumeList.empty() ? lists.RestoredVolumeList : lists.ScanVolumeList;
    if (n >= 1 && static_cast<std::size_t>(n) <= list.size())
        lists.CurrentVolume = list[static_cast<std::size_t>(n - 1)];
    return 1;
}

} // namespace qnfat
