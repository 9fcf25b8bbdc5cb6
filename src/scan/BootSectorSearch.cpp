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
// The boot sector and every place of a FAT32 backup: 6 of the volume's own
// sectors on, for sectors of 512 to 4096 bytes (units 6, 12, 24, 48).
constexpr std::uint32_t ProbeSectors = 49;
constexpr std::uint32_t ProbeBytes = ProbeSectors * SectorSize;
constexpr std::uint32_t BackupScales[] = {1, 2, 4, 8};

std::uint64_t RoundUpTo(std::uint64_t x, std::uint64_t m) {
    std::uint64_t r = x % m;
    return r == 0 ? x : AddSaturated(x, m - r);
}

// Reads the sectors of a probe; false when the probe lies past the end of the
// source. A bad sector among them is retried around, so it cannot hide the
// sectors that are examined.
bool ReadProbe(Session& session, std::uint64_t first, std::vector<std::uint8_t>& buf) {
    std::fill(buf.begin(), buf.end(), 0);
    if (session.ReadDrive(first, buf.data(), ProbeBytes))
        return true;
    if (first >= session.Source().SizeSectors())
        return false;
    session.debug.Trace("FindPartitions: unreadable probe at %llu",
                        static_cast<unsigned long long>(first));
    std::fill(buf.begin(), buf.end(), 0);
    auto readOne = [&](std::uint64_t k) {
        if (!session.ReadDrive(first + k, buf.data() + k * SectorSize, SectorSize))
            std::memset(buf.data() + k * SectorSize, 0, SectorSize);
    };
    readOne(0);
    for (std::uint32_t scale : BackupScales)
        readOne(std::uint64_t{BackupBootSectors} * scale);
    return true;
}

// The acceptance tests on one sector: any FAT type its parameters describe; a
// backup (scale > 0) must be a FAT32 boot sector whose sector size put it
// there. On success the record built from `volumeStart` is returned.
std::shared_ptr<LogicalDrive> Accept(Session& session, Bytes sector, std::uint64_t volumeStart,
                                     std::uint32_t backupScale) {
    FatBootSector boot;
    if (!ParseFatBootSector(sector, session.boot.IgnoreBootSignature != 1, boot))
        return nullptr;
    if (backupScale != 0 && (boot.fatBits != 32 || boot.bytesPerSector != backupScale * SectorSize))
        return nullptr;
    std::shared_ptr<LogicalDrive> v = BuildLogicalDrive(boot, volumeStart);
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
    std::vector<std::uint8_t> buf(ProbeBytes);
    const std::uint64_t roundedEnd = RoundSearchEnd(end);
    const std::uint64_t limit = AddSaturated(roundedEnd, 1); // positions below it are probed
    std::uint64_t cyl = RoundSearchStart(start);             // next cylinder boundary
    if (cyl >= limit)
        return 0;
    std::uint64_t mib = RoundUpTo(cyl, AlignmentSectors); // next 1 MiB boundary

    auto& list = session.volumes.ScanVolumeList;
    // A source that is gone ends the search as a stop does; the operation says why.
    auto going = [&] { return !run.Stopped() && !session.Source().Lost(); };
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

        run.Checkpoint();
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
            if (auto v = Accept(session, Bytes(buf.data(), SectorSize), first, 0)) {
                hit = {std::move(v), first, first};
                return true;
            }
            for (std::uint32_t scale : BackupScales) {
                const std::uint64_t at = std::uint64_t{BackupBootSectors} * scale;
                if (auto v = Accept(session, Bytes(buf.data() + at * SectorSize, SectorSize), first,
                                    scale)) {
                    hit = {std::move(v), first, first + at};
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
    return found;
}

} // namespace qnfat
