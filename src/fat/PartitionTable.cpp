#include "fat/PartitionTable.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/Session.h"
#include "fat/Gpt.h"

namespace qnfat {

namespace {
constexpr std::size_t EntryOffsets[4] = {0x1BE, 0x1CE, 0x1DE, 0x1EE};
// A real chain of extended boot records is a few dozen long; more is garbage.
constexpr std::size_t MaxTableSectors = 1024;

// A table is usable when its non-empty entries are consistent: a boot flag of 0
// or 0x80, a non-zero start inside the source, and primary entries that do not
// overlap. The ending-head byte is not a test: modern tools end partitions anywhere.
bool TableLooksConsistent(Bytes s, std::uint64_t sourceLogicalSectors) {
    struct Range {
        std::uint64_t first, end;
    };
    std::vector<Range> ranges;
    for (std::size_t off : EntryOffsets) {
        std::uint8_t type = le8(s, off + 4);
        if (type == 0)
            continue;
        std::uint8_t flag = le8(s, off);
        std::uint32_t start = le32(s, off + 8);
        std::uint32_t count = le32(s, off + 12);
        if (flag != 0x00 && flag != 0x80)
            return false;
        if (start == 0 || start >= sourceLogicalSectors)
            return false;
        Range r{start, static_cast<std::uint64_t>(start) + count};
        for (const Range& o : ranges)
            if (r.first < o.end && o.first < r.end)
                return false;
        ranges.push_back(r);
    }
    return !ranges.empty();
}

bool HasProtectiveEntry(Bytes s) {
    for (std::size_t off : EntryOffsets)
        if (le8(s, off + 4) == GptPartitionType)
            return true;
    return false;
}

// Reads one MBR or EBR sector. Sector numbers are in the disk's logical
// sectors and added in 32 bits, as the table stores them.
void ReadTableSector(Session& session, std::uint32_t sector, std::uint32_t base) {
    const std::uint64_t k = session.Source().UnitsPerLogicalSector();
    std::array<std::uint8_t, 512> buf{};
    if (!session.ReadDrive(sector * k, buf.data(), 512))
        buf.fill(0);
    Bytes s(buf);
    for (std::size_t off : EntryOffsets) {
        std::uint8_t type = le8(s, off + 4);
        if (type == 0)
            continue;
        PartitionEntry e;
        e.type = type;
        e.kind = PartitionKind(type);
        e.sectors = le32(s, off + 12) * k;
        std::uint32_t rel = le32(s, off + 8);
        e.start = (IsExtendedType(type) ? rel + base : rel + sector) * k;
        session.volumes.PartitionList.push_back(e);
    }
}

// What each partition holds, from its first sector; the type byte keeps its
// word only where that sector names nothing (a destroyed FAT32 boot sector
// still leads to its backup).
void IdentifyPartitions(Session& session, std::size_t first) {
    auto& list = session.volumes.PartitionList;
    std::array<std::uint8_t, 512> buf{};
    for (std::size_t i = first; i < list.size(); ++i) {
        PartitionEntry& e = list[i];
        if (IsExtendedType(e.type))
            continue;
        buf.fill(0);
        if (!session.ReadDrive(e.start, buf.data(), 512))
            continue;
        e.fileSystem = IdentifyFileSystem(Bytes(buf));
        switch (e.fileSystem) {
        case FileSystem::Fat12:
            e.kind = 12;
            break;
        case FileSystem::Fat16:
            e.kind = 16;
            break;
        case FileSystem::Fat32:
            e.kind = 32;
            break;
        case FileSystem::ExFat:
        case FileSystem::Ntfs:
            e.kind = 0;
            break;
        case FileSystem::None:
            break;
        }
    }
}

// Lists the partitions of a GPT; false when neither copy of it is usable. A
// damaged primary that the backup stood in for is said in tableProblem.
bool ReadGptPartitions(Session& session) {
    const GptTable table = ReadGpt(session.Source(), session.Source().LogicalSectorSize());
    if (!table.found) {
        session.volumes.tableProblem = "The GPT of this disk cannot be used: " + table.problem;
        return false;
    }
    if (table.usedBackup)
        session.volumes.tableProblem = table.problem;
    for (const GptPartition& p : table.partitions) {
        PartitionEntry e(0, GptPartitionType, p.firstSector512, p.sectors512);
        e.name = p.name;
        e.typeText = p.typeText;
        session.volumes.PartitionList.push_back(std::move(e));
    }
    session.volumes.scheme = PartitionScheme::Gpt;
    return true;
}

// True when the MBR lists anything but the GPT's protective entry (a hybrid).
bool HasOtherEntries(Bytes s) {
    for (std::size_t off : EntryOffsets) {
        const std::uint8_t type = le8(s, off + 4);
        if (type != 0 && type != GptPartitionType)
            return true;
    }
    return false;
}

// A volume at sector 0 (no table): one entry covering it.
bool VolumeAtSectorZero(Session& session, Bytes s) {
    const FileSystem fs = IdentifyFileSystem(s);
    if (fs == FileSystem::None)
        return false;
    PartitionEntry e;
    e.fileSystem = fs;
    e.start = 0;
    e.sectors = session.Source().SizeSectors();
    if (IsFat(fs)) {
        FatBootSector boot;
        if (!ParseFatBootSector(s, true, boot))
            return false;
        auto volume = BuildLogicalDrive(boot, 0);
        if (!GeometryIsUsable(*volume, session.Source().SizeSectors()))
            return false;
        e.kind = static_cast<std::uint8_t>(boot.fatBits);
        e.type = boot.fatBits == 12 ? 0x01 : boot.fatBits == 16 ? 0x06 : 0x0C;
        e.sectors = volume->totalSectors;
    } else {
        e.type = 0x07; // exFAT and NTFS share the type
    }
    session.volumes.PartitionList.push_back(e);
    session.volumes.scheme = PartitionScheme::None;
    return true;
}
} // namespace

const char* SchemeName(PartitionScheme scheme) {
    switch (scheme) {
    case PartitionScheme::Mbr:
        return "mbr";
    case PartitionScheme::Gpt:
        return "gpt";
    case PartitionScheme::None:
        break;
    }
    return "none";
}

std::uint8_t PartitionKind(std::uint8_t type) {
    switch (type) {
    case 0x01:
        return 12;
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

bool IsExtendedType(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool IsNumbered(const PartitionEntry& e, Numbering numbering) {
    if (numbering == Numbering::VolumeListPage)
        return e.type != 0x05 && e.type != 0x0F;
    if (e.fileSystem != FileSystem::None)
        return true;
    switch (e.type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

std::string FileSystemText(const PartitionEntry& e) {
    if (e.fileSystem != FileSystem::None)
        return FileSystemName(e.fileSystem);
    switch (PartitionKind(e.type)) {
    case 12:
        return "FAT12";
    case 16:
        return "FAT16";
    case 32:
        return "FAT32";
    default:
        break;
    }
    if (e.type == 0x07)
        return "NTFS";
    if (e.type == 0x83)
        return "LINUX";
    return e.typeText;
}

void ReadPartitionSector(Session& session, std::uint64_t sector, std::uint64_t base) {
    ReadTableSector(session, static_cast<std::uint32_t>(sector), static_cast<std::uint32_t>(base));
}

int FindPartitionTable(Session& session) {
    auto& list = session.volumes.PartitionList;
    session.volumes.scheme = PartitionScheme::None;
    session.volumes.tableProblem.clear();
    std::array<std::uint8_t, 512> buf{};
    const std::uint64_t k = session.Source().UnitsPerLogicalSector();
    const std::uint64_t logicalSectors = session.Source().SizeSectors() / k;
    bool readOk = session.ReadDrive(0, buf.data(), 512);
    if (readOk) {
        Bytes s(buf);
        if (le8(s, 0x1FE) != 0x55 || le8(s, 0x1FF) != 0xAA)
            return 0;
        // Many sticks and cards carry no table: sector 0 is the volume's boot sector.
        if (VolumeAtSectorZero(session, s))
            return 1;
        if (IdentifyFileSystem(s) != FileSystem::None)
            return 0; // a boot sector we cannot use
        if (HasProtectiveEntry(s)) {
            if (ReadGptPartitions(session)) {
                IdentifyPartitions(session, 0);
                return 1;
            }
            // Neither GPT copy is usable: a hybrid MBR still lists volumes.
            if (!HasOtherEntries(s))
                return 0;
        }
        if (!TableLooksConsistent(s, logicalSectors))
            return 0;
    }
    session.volumes.scheme = PartitionScheme::Mbr;
    std::size_t first = list.size();
    ReadTableSector(session, 0, 0);

    std::uint32_t base = 0;
    for (std::size_t i = first; i < list.size(); ++i)
        if (IsExtendedType(list[i].type))
            base = static_cast<std::uint32_t>(list[i].start / k);

    // Follow every extended entry, including the ones appended while walking; a
    // sector already read is never read again, which cuts chains that loop.
    std::unordered_set<std::uint64_t> visited{0};
    for (std::size_t i = first; i < list.size(); ++i) {
        if (!IsExtendedType(list[i].type))
            continue;
        const std::uint64_t sector = list[i].start / k;
        if (!visited.insert(sector).second) {
            session.debug.Trace("Loop in partition table detected at sector %llu",
                                static_cast<unsigned long long>(sector));
            continue;
        }
        if (visited.size() > MaxTableSectors)
            break;
        ReadTableSector(session, static_cast<std::uint32_t>(sector), base);
    }
    IdentifyPartitions(session, first);
    return 1;
}

int SelectPartition(Session& session, PartitionEntry*& out, int n, Numbering numbering) {
    auto& lists = session.volumes;
    auto& list = lists.PartitionList.empty() ? lists.RestoredPartitionList : lists.PartitionList;
    int count = 0;
    for (auto& e : list) {
        if (!IsNumbered(e, numbering))
            continue;
        if (++count != n)
            continue;
        lists.SelectedPartitionStart = e.start;
        if (e.type == 0x07 && !IsFat(e.fileSystem))
            session.debug.Trace("Your have selected a NTFS Partition.Please use DI-DORI to "
                                "recover this Logical Drive");
        lists.SelectedSizeSectors = e.sectors;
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
