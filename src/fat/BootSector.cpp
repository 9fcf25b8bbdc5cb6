#include "fat/BootSector.h"

#include <algorithm>

#include "core/Session.h"

namespace qnfat {

namespace {
bool HasBootSignature(const BootState& state, Bytes s) {
    return state.IgnoreBootSignature == 1 || (le8(s, 0x1FE) == 0x55 && le8(s, 0x1FF) == 0xAA);
}

void CopySector(std::array<std::uint8_t, 512>& copy, Bytes s) {
    copy.fill(0);
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 512), copy.begin());
}
} // namespace

int IsFat16BootSector(BootState& state, Bytes sector) {
    CopySector(state.Fat16BootCopy, sector);
    Bytes s(state.Fat16BootCopy);
    if (!HasBootSignature(state, s)) return 0;
    if (le8(s, 0x15) != 0xF8) return 0;
    if (le8(s, 0x26) != 0x29) return 0;
    if (le16(s, 0x0B) != 512) return 0;
    return matches(s, 0x36, "FAT16") ? 1 : 0;
}

int IsFat32BootSector(BootState& state, Bytes sector) {
    CopySector(state.Fat32BootCopy, sector);
    Bytes s(state.Fat32BootCopy);
    if (!HasBootSignature(state, s)) return 0;
    if (le16(s, 0x0E) == 1) return 0;
    if (le16(s, 0x0B) != 512) return 0;
    return matches(s, 0x52, "FAT32") ? 1 : 0;
}

int BuildLogicalDrive(BootState& state, std::uint64_t start, std::shared_ptr<LogicalDrive>& out) {
    auto v = std::make_shared<LogicalDrive>();
    if (state.FatTypeSelector != 1 && !matches(Bytes(state.Fat32BootCopy), 0x52, "FAT32")) {
        Bytes s(state.Fat16BootCopy);
        v->sectorsPerCluster = le8(s, 0x0D);
        v->fatSectors = le16(s, 0x16);
        v->fatEntries = v->fatSectors * 256;
        v->totalSectors = le16(s, 0x13);
        if (v->totalSectors == 0) v->totalSectors = le32(s, 0x20);
        v->fatType = 1;
        v->dataStart = start + le16(s, 0x0E) + 2ull * v->fatSectors;
        v->volumeStart = le32(s, 0x1C);
        state.Fat16BootCopy.fill(0);
    } else {
        Bytes s(state.Fat32BootCopy);
        v->sectorsPerCluster = le8(s, 0x0D);
        v->fatSectors = le32(s, 0x24);
        // Kept exact in 64 bits; GeometryIsUsable refuses a FAT too large to index.
        std::uint64_t entries = static_cast<std::uint64_t>(v->fatSectors) * 128;
        v->fatEntries = entries > UINT32_MAX ? 0 : static_cast<std::uint32_t>(entries);
        v->totalSectors = le32(s, 0x20);
        v->fatType = 2;
        v->dataStart = start + le16(s, 0x0E) + 2ull * v->fatSectors;
        v->volumeStart = start + (state.BackupBootUsed == 1 ? 6 : 0);
        state.Fat32BootCopy.fill(0);
    }
    out = std::move(v);
    return 1;
}

bool GeometryIsUsable(const LogicalDrive& v, std::uint64_t sourceSectors) {
    if (v.sectorsPerCluster == 0) return false;
    if (v.fatSectors == 0 || v.fatEntries == 0) return false;
    if (v.fatType != 1 && v.fatType != 2) return false;
    // No legal FAT is larger: 65536 two-byte entries, or 0x0FFFFFF8 four-byte ones.
    if (v.fatType == 1 && v.fatSectors > 256) return false;
    if (v.fatType == 2 && v.fatSectors > (0x0FFFFFF8u / 128) + 1) return false;
    return v.dataStart < sourceSectors;
}

int ReadBootSector(Session& session, PartitionEntry& entry) {
    BootState& state = session.boot;
    state.BackupBootUsed = 0;
    std::array<std::uint8_t, 512> buf{};
    std::uint64_t sourceSectors = session.Source().SizeSectors();
    auto accept = [&](std::uint64_t start) {
        std::shared_ptr<LogicalDrive> v;
        if (!BuildLogicalDrive(state, start, v)) return false;
        if (!GeometryIsUsable(*v, sourceSectors)) {
            session.debug.Trace("Boot sector at %llu refused: unusable geometry",
                                static_cast<unsigned long long>(start));
            return false;
        }
        session.volumes.CurrentVolume = std::move(v);
        return true;
    };

    if (entry.kind == 16) {
        if (!session.ReadDrive(entry.start, buf.data(), 512)) {
            session.debug.Trace("ERROR,ReadBootSector");
            return 0;
        }
        if (!IsFat16BootSector(state, Bytes(buf))) return 0;
        return accept(entry.start) ? 1 : 0;
    }
    if (entry.kind != 32) return 0;

    // An unreadable primary is as lost as a damaged one: the backup is tried too.
    if (!session.ReadDrive(entry.start, buf.data(), 512)) {
        session.debug.Trace("ERROR,ReadBootSector");
    } else if (IsFat32BootSector(state, Bytes(buf))) {
        // A primary that passes the tests but whose numbers are unusable is as
        // damaged as one that fails them: fall through to the backup.
        if (accept(entry.start)) return 1;
    }
    std::uint64_t backup = static_cast<std::uint64_t>(entry.start) + 6;
    buf.fill(0);
    if (!session.ReadDrive(backup, buf.data(), 512)) {
        session.debug.Trace("ERROR,ReadBootSector");
        return 0;
    }
    if (!IsFat32BootSector(state, Bytes(buf))) return 0;
    state.BackupBootUsed = 1;
    if (!accept(backup)) {
        state.BackupBootUsed = 0;
        return 0;
    }
    entry.start += 6;
    return 1;
}

int TraceVolumeList(Session& session) {
    int n = 0;
    for (const auto& v : session.volumes.ScanVolumeList) {
        session.debug.Trace("%d)%s%u-%llu-%llu-%u-%u", ++n, v->fatType == 1 ? "FAT16 " : "FAT32 ",
                            v->fatType, static_cast<unsigned long long>(v->dataStart),
                            static_cast<unsigned long long>(v->totalSectors),
                            v->sectorsPerCluster, v->fatSectors);
    }
    return 1;
}

} // namespace qnfat
