/*
 * Parses FAT boot sectors, turns them into volume records and reads a partition's boot sector,
 * falling back to the FAT32 backup. ParseFatBootSector checks the BIOS parameter block against
 * legal ranges and works out the cluster count and FAT width. BuildLogicalDrive rescales those
 * volume-sector counts into 512-byte units. GeometryIsUsable refuses records that would break
 * later arithmetic. ReadBootSector runs the three in that order and stores a record as the
 * session's CurrentVolume only after all of them pass; when the first sector fails any step, it
 * tries the backup at each possible sector size.
 */
#include "fat/BootSector.h"

#include <algorithm>

#include "core/Session.h"
#include "fat/PartitionTable.h"

namespace qnfat {

namespace {
// A count of 4084 clusters or fewer is FAT12; the parser uses this limit to choose the width of
// non-FAT32 layouts.
constexpr std::uint64_t MaxFat12Clusters = 4084;
// No FAT of these widths can address more entries.
constexpr std::uint64_t MaxEntries12 = 4096;
constexpr std::uint64_t MaxEntries16 = 65536;
constexpr std::uint64_t MaxEntries32 = 0x0FFFFFF8;

// Zero is excluded explicitly because 0 & (0 - 1) is also 0.
bool PowerOfTwo(std::uint32_t x) {
    return x != 0 && (x & (x - 1)) == 0;
}

// The two signature bytes sit at offsets 0x1FE and 0x1FF, the end of the first 512 bytes.
bool HasBootSignature(Bytes s) {
    return le8(s, 0x1FE) == 0x55 && le8(s, 0x1FF) == 0xAA;
}
} // namespace

const char* FileSystemName(FileSystem fs) {
    switch (fs) {
    case FileSystem::Fat12:
        return "FAT12";
    case FileSystem::Fat16:
        return "FAT16";
    case FileSystem::Fat32:
        return "FAT32";
    case FileSystem::ExFat:
        return "exFAT";
    case FileSystem::Ntfs:
        return "NTFS";
    case FileSystem::None:
        break;
    }
    return "";
}

// Fields are gathered in the local b, and out is assigned only at the end, so any refusal leaves
// the caller's record untouched.
bool ParseFatBootSector(Bytes s, bool checkSignature, FatBootSector& out) {
    if (s.size() < 512)
        return false;
    if (checkSignature && !HasBootSignature(s))
        return false;
    FatBootSector b;
    b.bytesPerSector = le16(s, 0x0B);
    b.sectorsPerCluster = le8(s, 0x0D);
    b.reservedSectors = le16(s, 0x0E);
    b.fatCount = le8(s, 0x10);
    b.rootEntries = le16(s, 0x11);
    const std::uint32_t total16 = le16(s, 0x13);
    const std::uint8_t media = le8(s, 0x15);
    const std::uint32_t fat16Size = le16(s, 0x16);
    const std::uint32_t total32 = le32(s, 0x20);
    if (b.bytesPerSector < 512 || b.bytesPerSector > 4096 || !PowerOfTwo(b.bytesPerSector))
        return false;
    if (!PowerOfTwo(b.sectorsPerCluster) || b.sectorsPerCluster > 128)
        return false;
    if (b.reservedSectors == 0 || b.fatCount == 0 || b.fatCount > 4)
        return false;
    // Media byte 0xF0 or anything from 0xF8 to 0xFF passes.
    if (media != 0xF0 && media < 0xF8)
        return false;
    // The 16-bit total wins when it is non-zero; the 32-bit field is used only when it is zero.
    b.totalSectors = total16 != 0 ? total16 : total32;
    if (b.totalSectors == 0)
        return false;

    // FAT32 is recognized by layout alone: no 16-bit FAT size and no fixed root entries. A sector
    // with only one of the two at zero is refused in the other branch.
    const bool fat32Layout = fat16Size == 0 && b.rootEntries == 0;
    std::uint64_t rootSectors = 0;
    if (fat32Layout) {
        b.fatSectors = le32(s, 0x24);
        // One reserved sector leaves no room for the information sector.
        if (b.fatSectors == 0 || b.reservedSectors == 1)
            return false;
        b.rootCluster = le32(s, 0x2C);
        if (le8(s, 0x42) == 0x29 || le8(s, 0x42) == 0x28) {
            b.hasVolumeId = true;
            b.volumeId = le32(s, 0x43);
        }
    } else {
        if (fat16Size == 0 || b.rootEntries == 0)
            return false;
        b.fatSectors = fat16Size;
        // Root entries are 32 bytes each, rounded up to whole sectors. For example, 500 entries
        // make 16000 bytes, and (16000 + 511) / 512 gives 32 sectors.
        rootSectors = (std::uint64_t{b.rootEntries} * 32 + b.bytesPerSector - 1) / b.bytesPerSector;
        if (le8(s, 0x26) == 0x29 || le8(s, 0x26) == 0x28) {
            b.hasVolumeId = true;
            b.volumeId = le32(s, 0x27);
        }
    }
    const std::uint64_t meta =
        b.reservedSectors + std::uint64_t{b.fatCount} * b.fatSectors + rootSectors;
    // The data area must hold at least one sector past the reserved sectors, every FAT copy and
    // the fixed root.
    if (b.totalSectors <= meta)
        return false;
    // For example, 20000 total sectors with 1 reserved, 2 FATs of 20 and 32 root sectors gives
    // meta 73, and (20000 - 73) / 4 = 4981 clusters, so FAT16.
    b.clusterCount = (b.totalSectors - meta) / b.sectorsPerCluster;
    if (b.clusterCount == 0)
        return false;
    b.fatBits = fat32Layout ? 32 : b.clusterCount <= MaxFat12Clusters ? 12 : 16;
    out = b;
    return true;
}

// FAT is tried first with the signature required. exFAT and NTFS are recognized by their 8-byte
// name at offset 3, and only when the signature is present.
FileSystem IdentifyFileSystem(Bytes s) {
    FatBootSector b;
    if (ParseFatBootSector(s, true, b))
        return b.fatBits == 12   ? FileSystem::Fat12
               : b.fatBits == 16 ? FileSystem::Fat16
                                 : FileSystem::Fat32;
    if (!HasBootSignature(s))
        return FileSystem::None;
    if (matches(s, 3, "EXFAT   "))
        return FileSystem::ExFat;
    if (matches(s, 3, "NTFS    "))
        return FileSystem::Ntfs;
    return FileSystem::None;
}

std::shared_ptr<LogicalDrive> BuildLogicalDrive(const FatBootSector& b, std::uint64_t start) {
    auto v = std::make_shared<LogicalDrive>();
    // k is the number of 512-byte units in one volume sector; every count below is multiplied by
    // it.
    const std::uint64_t k = b.bytesPerSector / SectorSize; // 1, 2, 4 or 8
    const unsigned bits = b.fatBits;
    v->fatBits = static_cast<std::uint8_t>(bits);
    v->fatType = bits == 32 ? 2 : 1;
    v->bytesPerSector = b.bytesPerSector;
    v->fatCount = static_cast<std::uint8_t>(b.fatCount);
    v->sectorsPerCluster = static_cast<std::uint32_t>(b.sectorsPerCluster * k);
    // A FAT that cannot be indexed in 32 bits is refused by GeometryIsUsable.
    const std::uint64_t fatUnits = std::uint64_t{b.fatSectors} * k;
    // A FAT that does not fit in 32 bits is stored as 0, which GeometryIsUsable refuses.
    v->fatSectors = fatUnits > UINT32_MAX ? 0 : static_cast<std::uint32_t>(fatUnits);
    // The entries worth reading: what the FAT holds, no more than the clusters
    // the volume has (entries past them would lead into the next volume).
    const std::uint64_t capacity = fatUnits * SectorSize * 8 / bits;
    const std::uint64_t widthLimit = bits == 12   ? MaxEntries12
                                     : bits == 16 ? MaxEntries16
                                                  : MaxEntries32;
    // clusterCount + 2 because entries 0 and 1 are reserved, and clusters are numbered from 2. For
    // example, a FAT16 volume with 4981 clusters and a 20-unit FAT gets min(5120, 4983, 65536) =
    // 4983 entries.
    const std::uint64_t entries = std::min({capacity, b.clusterCount + 2, widthLimit});
    v->fatEntries = static_cast<std::uint32_t>(entries);
    v->totalSectors = b.totalSectors * k;
    // start is already in 512-byte units; only the volume's own counts are scaled by k.
    v->dataStart = start + (b.reservedSectors + std::uint64_t{b.fatCount} * b.fatSectors) * k;
    if (bits == 32) {
        v->rootSectors = 0;
        // A root cluster outside 2 .. entries - 1 falls back to 2 instead of refusing the volume.
        v->rootCluster = b.rootCluster >= 2 && b.rootCluster < entries ? b.rootCluster : 2;
    } else {
        // The root size is rounded up in volume sectors first, then scaled by k, so it covers
        // whole volume sectors.
        v->rootSectors = static_cast<std::uint32_t>(
            (std::uint64_t{b.rootEntries} * 32 + b.bytesPerSector - 1) / b.bytesPerSector * k);
    }
    v->hasVolumeId = b.hasVolumeId;
    v->volumeId = b.volumeId;
    v->volumeStart = start;
    return v;
}

bool GeometryIsUsable(const LogicalDrive& v, std::uint64_t sourceSectors) {
    if (v.sectorsPerCluster == 0)
        return false;
    if (v.fatSectors == 0 || v.fatEntries <= 2)
        return false;
    if (v.fatType != 1 && v.fatType != 2)
        return false;
    if (v.fatBits != 0 && v.fatBits != 12 && v.fatBits != 16 && v.fatBits != 32)
        return false;
    // No legal FAT is larger: 65536 two-byte entries (FAT12 less), or 0x0FFFFFF8
    // four-byte ones; no fixed root folder holds more than 65535 entries.
    if (v.HasFixedRoot() && (v.fatSectors > 256 || v.rootSectors > 4096))
        return false;
    // At 128 four-byte entries per 512-byte unit, this is the number of units 0x0FFFFFF8 entries
    // need, rounded up.
    if (!v.HasFixedRoot() && v.fatSectors > (0x0FFFFFF8u / 128) + 1)
        return false;
    return v.dataStart < sourceSectors;
}

// Returns 1 on success, else 0. BackupBootUsed is cleared first, so it reports only this call.
int ReadBootSector(Session& session, PartitionEntry& entry) {
    BootState& state = session.boot;
    state.BackupBootUsed = 0;
    std::array<std::uint8_t, 512> buf{};
    const std::uint64_t sourceSectors = session.Source().SizeSectors();
    const bool checkSignature = state.IgnoreBootSignature != 1;
    // A sector whose numbers are unusable is as damaged as one that fails the
    // tests: the backup is tried then too.
    auto accept = [&](const FatBootSector& b) {
        auto v = BuildLogicalDrive(b, entry.start);
        if (!GeometryIsUsable(*v, sourceSectors)) {
            session.debug.Trace("Boot sector at %llu refused: unusable geometry",
                                static_cast<unsigned long long>(entry.start));
            return false;
        }
        session.volumes.CurrentVolume = std::move(v);
        return true;
    };

    FatBootSector boot;
    // A failed read of the first sector is only traced; control then falls through to the backup
    // attempts.
    if (!session.ReadDrive(entry.start, buf.data(), 512))
        session.debug.Trace("ERROR,ReadBootSector");
    else if (ParseFatBootSector(Bytes(buf), checkSignature, boot) && accept(boot))
        return 1;

    // Only FAT32 keeps a backup, 6 of its own sectors on; its size is unknown
    // while the first is damaged, so each place is tried and the backup must
    // name the sector size that put it there.
    for (std::uint32_t k : {1u, 2u, 4u, 8u}) {
        // For example, a volume with 4096-byte sectors has k = 8 and keeps its backup 48 units
        // past its start.
        const std::uint64_t backup = entry.start + std::uint64_t{BackupBootSectors} * k;
        // Cleared before each attempt, so no bytes of the previous candidate remain in the buffer.
        buf.fill(0);
        if (!session.ReadDrive(backup, buf.data(), 512))
            continue;
        if (!ParseFatBootSector(Bytes(buf), checkSignature, boot))
            continue;
        // The candidate must be FAT32, and its sector size must match the place it was found. A
        // sector found 12 units on counts only if it states 1024 bytes.
        if (boot.fatBits != 32 || boot.bytesPerSector != k * SectorSize)
            continue;
        if (accept(boot)) {
            state.BackupBootUsed = 1;
            session.debug.Trace("Boot sector of %llu taken from its backup at %llu",
                                static_cast<unsigned long long>(entry.start),
                                static_cast<unsigned long long>(backup));
            return 1;
        }
    }
    return 0;
}

// Records are numbered from 1. Each line shows the type name, fatType, dataStart, totalSectors,
// sectorsPerCluster and fatSectors.
void TraceVolumeList(Session& session) {
    int n = 0;
    for (const auto& v : session.volumes.ScanVolumeList) {
        session.debug.Trace("%d)%s %u-%llu-%llu-%u-%u", ++n, FileSystemName(v->Kind()), v->fatType,
                            static_cast<unsigned long long>(v->dataStart),
                            static_cast<unsigned long long>(v->totalSectors), v->sectorsPerCluster,
                            v->fatSectors);
    }
}

} // namespace qnfat
