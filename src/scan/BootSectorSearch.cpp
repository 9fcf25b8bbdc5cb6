#include "scan/BootSectorSearch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/Session.h"
#include "core/Texts.h"
#include "scan/ScanRange.h"
#include "scan/ScanReads.h"

namespace qnfat {

namespace {
constexpr std::uint64_t HalfCylinder = 8032;
constexpr std::uint32_t ProbeBytes = 4096; // 8 sectors: the boot sector and its FAT32 backup
constexpr std::size_t BackupOffsetBytes = BackupBootOffset * SectorSize;

std::uint64_t RoundUpTo(std::uint64_t x, std::uint64_t m) {
    std::uint64_t r = x % m;
    return r == 0 ? x : AddSaturated(x, m - r);
}

// Reads the 8 sectors of a probe; false when the probe lies past the end of
// the source. A bad sector among the eight is retried around, so it cannot
// hide the two sectors that are examined.
bool ReadProbe(Session& session, std::uint64_t first, std::array<std::uint8_t, ProbeBytes>& buf) {
    buf.fill(0);
    if (session.ReadDrive(first, buf.data(), ProbeBytes))
        return true;
    if (first >= session.Source().SizeSectors())
        return false;
    session.debug.Trace("FindPartitions: unreadable probe at %llu",
                        static_cast<unsigned long long>(first));
    buf.fill(0);
    for (std::uint64_t k : {std::uint64_t{0}, BackupBootOffset})
        if (!session.ReadDrive(first + k, buf.data() + k * SectorSize, SectorSize))
            std::memset(buf.data() + k * SectorSize, 0, SectorSize);
    return true;
}

// The acceptance tests on one sector: only the kind its type text names is
// tried. On success the record built from `volumeStart` is returned.
std::shared_ptr<LogicalDrive> Accept(Session& session, Bytes sector, std::uint64_t volumeStart) {
    BootState& st = session.boot;
    if (matches(sector, 0x52, "FAT32")) {
        if (!IsFat32BootSector(st, sector))
            return nullptr;
        st.FatTypeSelector = 1;
    } else if (matches(sector, 0x36, "FAT16")) {
        if (!IsFat16BootSector(st, sector))
            return nullptr;
        st.FatTypeSelector = 0;
        // A FAT32-labelled sector refused a moment ago still sits in the FAT32
        // copy, and the builder would build from it instead.
        st.Fat32BootCopy.fill(0);
    } else {
        return nullptr;
    }
    // The builder is handed the volume's first sector, never the backup's.
    st.BackupBootUsed = 0;
    std::shared_ptr<LogicalDrive> v;
    if (!BuildLogicalDrive(st, volumeStart, v))
        return nullptr;
    // A record without sectors would make the search stand still (it jumps by
    // the volume's size), and one without clusters or FAT leads nowhere.
    if (v->totalSectors == 0 || !GeometryIsUsable(*v, session.Source().SizeSectors())) {
        session.debug.Trace("Boot sector at %llu refused: unusable geometry",
                            static_cast<unsigned long long>(volumeStart));
        return nullptr;
    }
    return v;
}

struct Hit {
    std::shared_ptr<LogicalDrive> volume;
    std::uint64_t volumeStart = 0;
    std::uint64_t bootSector =
        0; // where the accepted sector lies (the backup's place for a backup)
};
} // namespace

std::uint64_t RoundSearchStart(std::uint64_t start) {
    if (start <= CylinderSectors)
        return 0;
    std::uint64_t r = start % CylinderSectors;
    return r <= HalfCylinder ? start - r : AddSaturated(start, CylinderSectors - r);
}

std::uint64_t RoundSearchEnd(std::uint64_t end) {
    if (end <= CylinderSectors)
        return end;
    std::uint64_t r = end % CylinderSectors;
    return r > HalfCylinder ? AddSaturated(end, CylinderSectors - r) : end - r;
}

int FindPartitions(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run) {
    std::array<std::uint8_t, ProbeBytes> buf{};
    const std::uint64_t roundedEnd = RoundSearchEnd(end);
    const std::uint64_t limit = AddSaturated(roundedEnd, 1); // positions below it are probed
    std::uint64_t cyl = RoundSearchStart(start);             // next cylinder boundary
    if (cyl >= limit)
        return 0;
    std::uint64_t mib = RoundUpTo(cyl, AlignmentSectors); // next 1 MiB boundary

    auto& list = session.volumes.ScanVolumeList;
    // A source that is gone ends the search as a stop does; the operation says why.
    auto going = [&] {
        return session.run.StopFlag.load(std::memory_order_relaxed) != 0 &&
               !session.Source().Lost();
    };
    ProgressThrottle throttle;
    int found = 0;
    int localCounter = 1;

    for (;;) {
        // A 1 MiB boundary that a cylinder step probes anyway is not probed twice.
        while (mib < limit && cyl < limit && (mib == cyl || mib == cyl + TrackSectors))
            mib = AddSaturated(mib, AlignmentSectors);
        const bool cylinderStep = cyl < limit && (mib >= limit || cyl <= mib);
        if (!cylinderStep && mib >= limit)
            break;
        const std::uint64_t position = cylinderStep ? cyl : mib;

        run.gate.Wait();
        if (!going())
            break;
        if (session.ScanMode == static_cast<std::uint32_t>(ScanKind::Quick)) {
            int percent = PercentOf(position, roundedEnd);
            if (throttle.Due(percent))
                run.sink.OnProgress({Phase::QuickScan, percent, position, roundedEnd});
        }

        Hit hit;
        bool pastEnd = false;
        auto probe = [&](std::uint64_t first) {
            if (!ReadProbe(session, first, buf)) {
                pastEnd = true;
                return false;
            }
            for (std::size_t off : {std::size_t{0}, BackupOffsetBytes}) {
                if (auto v = Accept(session, Bytes(buf.data() + off, SectorSize), first)) {
                    hit = {std::move(v), first, first + off / SectorSize};
                    return true;
                }
            }
            return false;
        };
        bool secondProbe = false;
        bool accepted;
        if (cylinderStep) {
            accepted = probe(AddSaturated(cyl, TrackSectors));
            if (!accepted && !pastEnd) {
                secondProbe = true;
                accepted = probe(cyl);
            }
        } else {
            accepted = probe(mib);
        }
        if (pastEnd) {
            session.debug.Trace("FindPartitions");
            break;
        }
        if (!accepted) {
            if (cylinderStep)
                cyl = AddSaturated(cyl, CylinderSectors);
            else
                mib = AddSaturated(mib, AlignmentSectors);
            continue;
        }
        // Stopped while probing: an aborted scan lists nothing more.
        if (!going())
            break;

        const LogicalDrive& v = *hit.volume;
        // A thorough scan probes again behind volumes it has listed; one found
        // twice is jumped over, not listed twice.
        const bool known = std::any_of(list.begin(), list.end(), [&](const auto& d) {
            return d && d->volumeStart == hit.volumeStart && d->fatType == v.fatType;
        });
        session.debug.Trace("Found at=%llu%s", static_cast<unsigned long long>(hit.bootSector),
                            secondProbe || !cylinderStep
                                ? (v.fatType == 2 ? " FAT Type=FAT32" : " FAT Type=FAT16")
                                : "");
        const std::uint64_t total = v.totalSectors;
        const std::uint64_t volumeEnd = AddSaturated(hit.volumeStart, total);
        if (!known) {
            found = 1;
            list.push_back(hit.volume);
            char name[48];
            if (session.ScanMode == static_cast<std::uint32_t>(ScanKind::Quick)) {
                std::snprintf(name, sizeof name, Texts::LogicalDriveRow, localCounter++);
                run.sink.OnScanRow({name, hit.bootSector});
            } else if (session.ScanMode == static_cast<std::uint32_t>(ScanKind::Thorough)) {
                std::snprintf(name, sizeof name, Texts::LogicalDriveRow,
                              static_cast<int>(session.ScanDriveCounter++));
                run.sink.OnScanRow({name, hit.bootSector});
            }
        }

        // Jump over the volume. A cylinder find goes on in cylinder steps from
        // its end (plus a track after the first probe); either kind moves the
        // 1 MiB probes past the volume too.
        if (cylinderStep)
            cyl = secondProbe ? AddSaturated(cyl, total)
                              : AddSaturated(AddSaturated(cyl, total), TrackSectors);
        else
            cyl = std::max(cyl, volumeEnd);
        mib = std::max(mib, RoundUpTo(volumeEnd, AlignmentSectors));
    }
    // Builds outside the scans (ReadBootSector) must not inherit the FAT32 choice.
    session.boot.FatTypeSelector = 0;
    return found;
}

} // namespace qnfat
