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

namespace {
// What a place of the search leaves to the loop: go on, end (a probe past the
// end of the source), or stop.
enum class Step { Continue, End, Stop };

// A place the search probes: a cylinder boundary (probed one track on, then
// at the boundary) or a 1 MiB boundary.
struct Place {
    bool cylinderStep = false;
    std::uint64_t position = 0;
};

// What the probes of one place found.
struct Hit {
    std::shared_ptr<LogicalDrive> volume; // null: no boot sector accepted
    std::uint64_t volumeStart = 0;
    std::uint64_t bootSector =
        0;                    // where the accepted sector lies (the backup's place for a backup)
    bool secondProbe = false; // a cylinder step's probe at the boundary itself
    bool pastEnd = false;     // a probe lay past the end of the source
};

// One call of the search: the next cylinder and 1 MiB boundaries below the
// limit, walked in position order.
class BootSectorSearch {
  public:
    BootSectorSearch(Session& session, std::uint64_t roundedEnd, std::uint64_t cyl, RunContext& run)
        : session_(session), run_(run), list_(session.volumes.ScanVolumeList), buf_(ProbeBytes),
          roundedEnd_(roundedEnd), limit_(AddSaturated(roundedEnd, 1)), cyl_(cyl),
          mib_(RoundUpTo(cyl, AlignmentSectors)) {}

    // 1 when a volume was listed.
    int Run() {
        Place place;
        while (NextPlace(place) && ExaminePlace(place) == Step::Continue) {
        }
        return found_;
    }

  private:
    // A source that is gone ends the search as a stop does; the operation says why.
    bool Going() const { return !run_.Stopped() && !session_.Source().Lost(); }

    // The next place in position order; false when both kinds reach the limit.
    bool NextPlace(Place& place) {
        // A 1 MiB boundary that a cylinder step probes anyway is not probed twice.
        while (mib_ < limit_ && cyl_ < limit_ && (mib_ == cyl_ || mib_ == cyl_ + TrackSectors))
            mib_ = AddSaturated(mib_, AlignmentSectors);
        place.cylinderStep = cyl_ < limit_ && (mib_ >= limit_ || cyl_ <= mib_);
        if (!place.cylinderStep && mib_ >= limit_)
            return false;
        place.position = place.cylinderStep ? cyl_ : mib_;
        return true;
    }

    Step ExaminePlace(const Place& place) {
        run_.Checkpoint();
        if (!Going())
            return Step::Stop;
        ReportProgress(place.position);
        const Hit hit = ProbePlace(place);
        if (hit.pastEnd) {
            session_.debug.Trace("FindPartitions");
            return Step::End;
        }
        if (!hit.volume) {
            StepPast(place);
            return Step::Continue;
        }
        // Stopped while probing: an aborted scan lists nothing more.
        if (!Going())
            return Step::Stop;
        ListVolume(place, hit);
        JumpOver(place, hit);
        return Step::Continue;
    }

    // A quick scan shows how far it got; a thorough one probes one place at a
    // time and reports its own progress.
    void ReportProgress(std::uint64_t position) {
        if (session_.ScanMode != static_cast<std::uint32_t>(ScanKind::Quick))
            return;
        int percent = PercentOf(position, roundedEnd_);
        if (throttle_.Due(percent))
            run_.sink.OnProgress({Phase::QuickScan, percent, position, roundedEnd_});
    }

    // A cylinder step probes one track past the boundary, then the boundary.
    Hit ProbePlace(const Place& place) {
        Hit hit;
        if (!place.cylinderStep) {
            Probe(mib_, hit);
            return hit;
        }
        if (Probe(AddSaturated(cyl_, TrackSectors), hit) || hit.pastEnd)
            return hit;
        hit.secondProbe = true;
        Probe(cyl_, hit);
        return hit;
    }

    // The boot sector at `first`, then its backups; true when one is accepted.
    bool Probe(std::uint64_t first, Hit& hit) {
        if (!ReadProbe(session_, first, buf_)) {
            hit.pastEnd = true;
            return false;
        }
        if (auto v = Accept(session_, Bytes(buf_.data(), SectorSize), first, 0)) {
            hit.volume = std::move(v);
            hit.volumeStart = hit.bootSector = first;
            return true;
        }
        for (std::uint32_t scale : BackupScales) {
            const std::uint64_t at = std::uint64_t{BackupBootSectors} * scale;
            if (auto v = Accept(session_, Bytes(buf_.data() + at * SectorSize, SectorSize), first,
                                scale)) {
                hit.volume = std::move(v);
                hit.volumeStart = first;
                hit.bootSector = first + at;
                return true;
            }
        }
        return false;
    }

    void StepPast(const Place& place) {
        if (place.cylinderStep)
            cyl_ = AddSaturated(cyl_, CylinderSectors);
        else
            mib_ = AddSaturated(mib_, AlignmentSectors);
    }

    // Appends the volume and announces it to the list of the scan the
    // session's ScanMode names, unless it is listed already.
    void ListVolume(const Place& place, const Hit& hit) {
        const LogicalDrive& v = *hit.volume;
        // A thorough scan probes again behind volumes it has listed; one found
        // twice is jumped over, not listed twice.
        const bool known = std::any_of(list_.begin(), list_.end(), [&](const auto& d) {
            return d && d->volumeStart == hit.volumeStart && d->fatType == v.fatType;
        });
        session_.debug.Trace("Found at=%llu%s", static_cast<unsigned long long>(hit.bootSector),
                             hit.secondProbe || !place.cylinderStep
                                 ? (v.fatType == 2 ? " FAT Type=FAT32" : " FAT Type=FAT16")
                                 : "");
        if (known)
            return;
        found_ = 1;
        list_.push_back(hit.volume);
        char name[48];
        if (session_.ScanMode == static_cast<std::uint32_t>(ScanKind::Quick)) {
            std::snprintf(name, sizeof name, Texts::LogicalDriveRow, localCounter_++);
            run_.sink.OnScanRow({name, hit.bootSector});
        } else if (session_.ScanMode == static_cast<std::uint32_t>(ScanKind::Thorough)) {
            std::snprintf(name, sizeof name, Texts::LogicalDriveRow,
                          static_cast<int>(session_.ScanDriveCounter++));
            run_.sink.OnScanRow({name, hit.bootSector});
        }
    }

    // Jump over the volume. A cylinder find goes on in cylinder steps from
    // its end (plus a track after the first probe); either kind moves the
    // 1 MiB probes past the volume too.
    void JumpOver(const Place& place, const Hit& hit) {
        const std::uint64_t total = hit.volume->totalSectors;
        const std::uint64_t volumeEnd = AddSaturated(hit.volumeStart, total);
        if (place.cylinderStep)
            cyl_ = hit.secondProbe ? AddSaturated(cyl_, total)
                                   : AddSaturated(AddSaturated(cyl_, total), TrackSectors);
        else
            cyl_ = std::max(cyl_, volumeEnd);
        mib_ = std::max(mib_, RoundUpTo(volumeEnd, AlignmentSectors));
    }

    Session& session_;
    RunContext& run_;
    std::vector<std::shared_ptr<LogicalDrive>>& list_;
    std::vector<std::uint8_t> buf_;
    const std::uint64_t roundedEnd_;
    const std::uint64_t limit_; // positions below it are probed
    std::uint64_t cyl_;         // next cylinder boundary
    std::uint64_t mib_;         // next 1 MiB boundary
    ProgressThrottle throttle_;
    int found_ = 0;
    int localCounter_ = 1;
};
} // namespace

int FindPartitions(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run) {
    const std::uint64_t roundedEnd = RoundSearchEnd(end);
    const std::uint64_t cyl = RoundSearchStart(start);
    if (cyl >= AddSaturated(roundedEnd, 1))
        return 0;
    return BootSectorSearch(session, roundedEnd, cyl, run).Run();
}

} // namespace qnfat
