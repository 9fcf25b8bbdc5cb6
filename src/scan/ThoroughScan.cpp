#include "scan/ThoroughScan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/AlignedBuffer.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "scan/BootSectorSearch.h"
#include "scan/ScanRange.h"
#include "scan/ScanReads.h"

namespace qnfat {

namespace {
constexpr std::uint32_t ChunkSectors = static_cast<std::uint32_t>(CylinderSectors);
constexpr std::uint64_t Fat16RootSectors = 32;
// The largest legal FAT32 FAT: 0x0FFFFFF8 four-byte entries.
constexpr std::uint64_t MaxFat32Sectors = 0x0FFFFFF8u / 128 + 1;
constexpr std::uint32_t BackwardBlockSectors = 256;

std::uint64_t MultiplySaturated(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > UINT64_MAX / a)
        return UINT64_MAX;
    return a * b;
}

// 16 or 32 when the sector begins like a FAT copy: entry 0 the media byte 0xF8
// with every other bit set, entry 1 an end-of-chain value (its two flag bits,
// clean shutdown and hard error, may be clear). 0 otherwise.
int FatStartKind(const std::uint8_t* p) {
    Bytes s(p, SectorSize);
    if (le32(s, 0) == 0x0FFFFFF8u && ((le32(s, 4) | 0x0C000000u) & 0x0FFFFFFFu) >= 0x0FFFFFF8u)
        return 32;
    if (le16(s, 0) == 0xFFF8u && (le16(s, 2) | 0xC000u) >= 0xFFF8u)
        return 16;
    return 0;
}

// The volume's first sector, from the first sector of its first FAT: the
// reserved sectors are unknown once the boot sector is gone, so the nearest
// place at or below the FAT where a tool puts a volume is taken (a 1 MiB
// boundary, a cylinder boundary or one track past it).
std::uint64_t GuessVolumeStart(std::uint64_t fat1) {
    if (fat1 == 0)
        return 0;
    const std::uint64_t last = fat1 - 1;
    std::uint64_t best = last / AlignmentSectors * AlignmentSectors;
    best = std::max(best, last / CylinderSectors * CylinderSectors);
    if (last >= TrackSectors)
        best = std::max(best,
                        (last - TrackSectors) / CylinderSectors * CylinderSectors + TrackSectors);
    return best;
}

std::uint32_t FirstCluster(const std::uint8_t* p) {
    Bytes s(p, SectorSize);
    return static_cast<std::uint32_t>(le16(s, 20)) << 16 | le16(s, 26);
}
} // namespace

bool IsSubdirectoryStart(Bytes sector) {
    return matches(sector, 0, ".       ") && matches(sector, 32, "..      ");
}

PairGeometry EvaluatePair(std::uint64_t sector0, std::uint32_t cluster0, std::uint64_t sector1,
                          std::uint32_t cluster1) {
    // Unsigned 32-bit, as the scan has always computed it: a second cluster
    // below the first wraps the divisor and gives 0.
    const auto distance = static_cast<std::uint32_t>(sector1 - sector0);
    const std::uint32_t spc = cluster1 != cluster0 ? distance / (cluster1 - cluster0) : distance;
    if (spc == 0)
        return {};
    const std::uint64_t twoClusters = 2ull * spc;
    const std::uint64_t intoData = static_cast<std::uint64_t>(spc) * cluster0;
    // Cluster 2 must lie between sector 0 and the first start.
    if (intoData < twoClusters || intoData - twoClusters > sector0)
        return {};
    return {spc, sector0 - (intoData - twoClusters)};
}

std::optional<FatCopies> FindFatCopies(Session& session, std::uint64_t clusterTwo,
                                       std::uint32_t sectorsPerCluster, RunContext& run) {
    if (sectorsPerCluster == 0 || !session.HasSource())
        return std::nullopt;
    const std::uint64_t size = session.Source().SizeSectors();
    // No FAT describes more clusters than the source can hold.
    const std::uint64_t maxFat32 =
        std::min<std::uint64_t>(MaxFat32Sectors, (size / sectorsPerCluster + 2) / 128 + 1);
    const std::uint64_t top = std::min(clusterTwo, size);
    const std::uint64_t bottom =
        SubtractSaturated(clusterTwo, std::max<std::uint64_t>(maxFat32, 256 + Fat16RootSectors));

    std::vector<std::uint8_t> block(BackwardBlockSectors * SectorSize);
    std::array<std::uint8_t, SectorSize> other{};
    std::optional<FatCopies> single;
    for (std::uint64_t hi = top; hi > bottom;) {
        if (!run.Checkpoint())
            return std::nullopt;
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(BackwardBlockSectors, hi - bottom));
        const std::uint64_t first = hi - n;
        ReadSectorsOrZeros(session, first, n, block.data());
        for (std::uint32_t k = n; k-- > 0;) {
            const int kind = FatStartKind(block.data() + static_cast<std::size_t>(k) * SectorSize);
            if (kind == 0)
                continue;
            const std::uint64_t s = first + k;
            if (kind == 16 && clusterTwo < Fat16RootSectors)
                continue;
            // Where the FATs end: the data area, or the FAT16 root directory.
            const std::uint64_t fatsEnd = kind == 16 ? clusterTwo - Fat16RootSectors : clusterTwo;
            if (s >= fatsEnd)
                continue;
            const std::uint64_t fat = fatsEnd - s; // as if s began the second copy
            if (fat > (kind == 16 ? 256 : maxFat32))
                continue;
            if (s >= fat) {
                ReadSectorsOrZeros(session, s - fat, 1, other.data());
                if (FatStartKind(other.data()) == kind)
                    return FatCopies{s - fat, static_cast<std::uint32_t>(fat), kind == 16, true};
            }
            if (single)
                continue;
            // One copy alone: taken as the second, the one nearer the data, since
            // what destroys a boot sector reaches the first copy before it. If
            // there is no room below it for a first copy, it is the first.
            if (s >= fat)
                single = FatCopies{s - fat, static_cast<std::uint32_t>(fat), kind == 16, false};
            else if (fat % 2 == 0)
                single = FatCopies{s, static_cast<std::uint32_t>(fat / 2), kind == 16, false};
        }
        hi = first;
    }
    return single;
}

std::shared_ptr<LogicalDrive> BuildFromDirectories(Session& session, const PairGeometry& pair,
                                                   std::uint64_t position, bool firstVolume,
                                                   RunContext& run) {
    const std::uint64_t spc = pair.sectorsPerCluster;
    const std::uint64_t d = pair.clusterTwo;
    if (spc == 0)
        return nullptr;
    std::uint64_t fatSectors, boot, total;
    bool fat16;
    if (auto fat = FindFatCopies(session, d, pair.sectorsPerCluster, run)) {
        fatSectors = fat->fatSectors;
        fat16 = fat->fat16;
        boot = GuessVolumeStart(fat->fat1);
        const std::uint64_t clusters = fatSectors * (fat16 ? 256 : 128) - 2;
        total = AddSaturated(d - boot, MultiplySaturated(clusters, spc));
        session.debug.Trace("FAT found at %llu: %llu sectors per FAT, volume at %llu",
                            static_cast<unsigned long long>(fat->fat1),
                            static_cast<unsigned long long>(fatSectors),
                            static_cast<unsigned long long>(boot));
    } else {
        // 63 hidden and 32 reserved sectors before the first volume's FATs; a
        // later volume is taken to begin at the position.
        const std::uint64_t before = firstVolume ? TrackSectors + 32 : AddSaturated(position, 32);
        if (d < before + 2)
            return nullptr;
        fatSectors = std::min<std::uint64_t>((d - before) / 2, UINT32_MAX);
        fat16 = fatSectors < Fat32MinFatSectors;
        total = MultiplySaturated(MultiplySaturated(fatSectors, fat16 ? 256 : 128), spc);
        boot = fat16 ? SubtractSaturated(d, Fat16RootSectors + 2 * fatSectors + 32)
                     : SubtractSaturated(d, 2 * fatSectors + 32);
    }
    if (fat16 && d < Fat16RootSectors)
        return nullptr;
    auto v = std::make_shared<LogicalDrive>();
    v->sectorsPerCluster = pair.sectorsPerCluster;
    v->fatSectors = static_cast<std::uint32_t>(fatSectors);
    const std::uint64_t entries = fatSectors * (fat16 ? 256 : 128);
    v->fatEntries = entries > UINT32_MAX ? 0 : static_cast<std::uint32_t>(entries);
    v->totalSectors = total;
    v->fatType = fat16 ? 1 : 2;
    v->dataStart = fat16 ? d - Fat16RootSectors : d;
    v->volumeStart = boot;
    return v;
}

namespace {
// What a step of the scan leaves to its caller: go on, end (the chunk, the
// pass), or stop; every stop travels back as Stop to one place.
enum class Step { Continue, End, Stop };

// One run of the thorough scan: the place it examines (a position, where the
// boot-sector search and the volume jumps land, and the sectors examined past
// it) and the pair of subdirectory starts it collects.
class ThoroughScanner {
  public:
    ThoroughScanner(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run)
        : session_(session), run_(run), end_(end), list_(session.volumes.ScanVolumeList),
          size_(session.HasSource() ? session.Source().SizeSectors() : 0),
          chunk_(static_cast<std::size_t>(ChunkSectors) * SectorSize), position_(start) {
        chunk_.Clear();
    }

    // Scans the range pass by pass; false when it was stopped.
    bool Run() {
        for (;;) { // a pass: the pair starts empty
            inPair_ = 0;
            Step step;
            while ((step = ExamineNextChunk()) == Step::Continue) {
            }
            if (step == Step::Stop)
                return false;
            if (Here() >= end_ || position_ >= end_)
                return true;
        }
    }

  private:
    struct DirStart {
        std::uint64_t sector;
        std::uint32_t cluster;
    };

    // A source that is gone ends the search as a stop does; the operation says why.
    bool Going() const { return !run_.Stopped() && !session_.Source().Lost(); }

    // Where the examination stands.
    std::uint64_t Here() const { return AddSaturated(position_, offset_); }

    // One chunk: the boot-sector probe, then the chunk's sectors (or the hole it
    // lies in). End when the pass is over.
    Step ExamineNextChunk() {
        run_.Checkpoint();
        if (!Going() || !ProbePosition())
            return Step::Stop;
        // Whole chunks inside a hole of a sparse image hold no folder: skip
        // them (from where the examination stands after any jump above).
        const std::uint64_t at = Here();
        const std::uint64_t data = session_.Source().NextDataSector(at);
        if (data > at && data - at >= ChunkSectors)
            return SkipHole(data - at);
        ReadSectorsOrZeros(session_, Here(), ChunkSectors, chunk_.data());
        if (!ExamineChunk())
            return Step::Stop;
        if (position_ > end_)
            run_.sink.OnProgress({Phase::ThoroughScan, 100, end_, end_});
        if (inPair_ == 2 || Here() >= end_)
            return Step::End;
        return Step::Continue;
    }

    // The boot-sector probe looks where the examination stands, once per
    // place; a volume found moves the position past it. False on a stop.
    bool ProbePosition() {
        const std::uint64_t here = Here();
        if (here == probed_)
            return true;
        probed_ = here;
        const std::size_t before = list_.size();
        if (FindPartitions(session_, here, AddSaturated(here, 1), run_) && list_.size() > before) {
            // Past the volume found: its directories are not examined.
            const LogicalDrive& found = *list_.back();
            const std::uint64_t volumeEnd = AddSaturated(found.volumeStart, found.totalSectors);
            if (here < volumeEnd)
                position_ = volumeEnd - offset_;
            // A start seen before the volume is no pair for one after it.
            inPair_ = 0;
        }
        return Going();
    }

    // Passes over the whole chunks of a hole; End when that reaches the end.
    Step SkipHole(std::uint64_t holeSectors) {
        offset_ += holeSectors / ChunkSectors * ChunkSectors;
        const std::uint64_t reached = Here();
        if (reached < end_ && throttle_.Due(PercentOf(reached, end_)))
            run_.sink.OnProgress({Phase::ThoroughScan, PercentOf(reached, end_), reached, end_});
        return reached >= end_ ? Step::End : Step::Continue;
    }

    // Every sector of the chunk read, checked for a subdirectory start; the
    // chunk ends early with a volume built. False on a stop.
    bool ExamineChunk() {
        for (std::uint32_t i = 0; i < ChunkSectors; ++i) {
            const std::uint64_t sector = Here();
            const std::uint8_t* s = chunk_.data() + static_cast<std::size_t>(i) * SectorSize;
            if (inPair_ < 2 && s[0] == '.' && IsSubdirectoryStart(Bytes(s, SectorSize))) {
                const Step step = TakeDirectoryStart(sector, FirstCluster(s));
                if (step == Step::Stop)
                    return false;
                if (step == Step::End)
                    return true; // the chunk ends with the build
            }
            // Progress is coalesced: a few updates a second, not one per sector.
            if ((i & 255) == 0 && sector < end_ && !ReportProgress(sector))
                return false;
            ++offset_;
        }
        return true;
    }

    // Adds a start to the pair; the second builds a volume from the two when
    // they give a geometry (End: a volume was added).
    Step TakeDirectoryStart(std::uint64_t sector, std::uint32_t cluster) {
        pair_[static_cast<std::size_t>(inPair_++)] = {sector, cluster};
        if (inPair_ < 2)
            return Step::Continue;
        PairGeometry g =
            EvaluatePair(pair_[0].sector, pair_[0].cluster, pair_[1].sector, pair_[1].cluster);
        session_.debug.Trace("SPC =%2u", g.sectorsPerCluster);
        std::shared_ptr<LogicalDrive> v;
        if (g.sectorsPerCluster)
            v = BuildFromDirectories(session_, g, position_, built_ == 0, run_);
        if (!Going())
            return Step::Stop;
        if (!v)
            return Step::Continue;
        AddVolume(std::move(v));
        return Step::End;
    }

    // False on a stop, which a due report is not sent after.
    bool ReportProgress(std::uint64_t sector) {
        const int percent = PercentOf(sector, end_);
        if (!throttle_.Due(percent))
            return true;
        if (!Going())
            return false;
        run_.sink.OnProgress({Phase::ThoroughScan, percent, sector, end_});
        return true;
    }

    // Appends a volume built from directories and moves the position past it.
    void AddVolume(std::shared_ptr<LogicalDrive> v) {
        // An estimate larger than what is left of the source is cut to it.
        const std::uint64_t boot = v->volumeStart;
        const std::uint64_t left = SubtractSaturated(size_, boot);
        if (v->totalSectors > left) {
            session_.debug.Trace("Volume at %llu cut from %llu to %llu sectors",
                                 static_cast<unsigned long long>(boot),
                                 static_cast<unsigned long long>(v->totalSectors),
                                 static_cast<unsigned long long>(left));
            v->totalSectors = left;
        }
        const std::uint64_t total = v->totalSectors;
        list_.push_back(v);
        ++built_;
        if (total < UnannouncedVolumeSectors) {
            char name[48];
            std::snprintf(name, sizeof name, Texts::ScanDriveRow,
                          static_cast<int>(session_.ScanDriveCounter++));
            run_.sink.OnScanRow({name, boot});
        }
        position_ = AddSaturated(position_, total - total % CylinderSectors);
        // The cylinder jump can land inside the volume's tail; its directories
        // would then build the same volume again.
        const std::uint64_t volumeEnd = AddSaturated(boot, total);
        if (Here() < volumeEnd)
            position_ = volumeEnd - offset_;
    }

    Session& session_;
    RunContext& run_;
    const std::uint64_t end_;
    std::vector<std::shared_ptr<LogicalDrive>>& list_;
    const std::uint64_t size_;
    AlignedBuffer chunk_;
    std::uint64_t position_;
    std::uint64_t offset_ = 0; // sectors examined past the position
    int built_ = 0;
    std::array<DirStart, 2> pair_{};
    int inPair_ = 0;
    std::uint64_t probed_ = UINT64_MAX; // the position the boot-sector search last tried
    ProgressThrottle throttle_;
};
} // namespace

int ThoroughScan(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run) {
    session.boot.IgnoreBootSignature = 1;
    session.boot.BackupBootUsed = 0; // describes the boot sector last read, not this scan's
    session.ScanDriveCounter = 1;
    session.debug.Trace("\nAdvanced Scanning. Please wait.for a few minutes.");
    session.volumes.PartitionList.clear();
    session.volumes.ScanVolumeList.clear();
    ThoroughScanner scanner(session, start, end, run);
    const bool finished = start >= end || scanner.Run();
    if (finished)
        run.sink.OnProgress({Phase::ThoroughScan, 100, end, end});
    TraceVolumeList(session);
    return 1;
}

} // namespace qnfat
