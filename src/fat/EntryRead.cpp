/*
 * Plans and performs reads of byte ranges of files, for previews. A plan maps the asked range onto
 * sector runs of the source. For an entry of the rebuilt tree, the runs follow the cluster chain
 * from FileClusters, and runs that touch on disk are merged. For a traced file, the plan is one
 * run from its start sector. A plan also carries the file's condition: whole, incomplete or
 * overwritten. ReadPlannedBytes reads the runs in bounded chunks, and ReadEntryBytes joins
 * planning and reading for a session.
 */
#include "fat/EntryRead.h"

#include <algorithm>
#include <cstring>

#include "core/Session.h"
#include "fat/Extraction.h"

namespace qnfat {

namespace {
// Sectors read at once: a preview never holds more than this besides its result.
constexpr std::uint32_t ChunkSectors = 2048;

// Cluster arithmetic here divides by the cluster size, so a volume with no sectors per cluster, or
// a session with nothing to read from, gets no plan.
bool VolumeReady(const Session& session) {
    const LogicalDrive* v = session.volumes.CurrentVolume.get();
    return v && v->sectorsPerCluster != 0 && session.HasSource();
}

// The asked range cut to the entry's size and the read cap.
std::uint32_t CutLength(std::uint64_t size, std::uint64_t offset, std::uint32_t length) {
    // Example: size 1000, offset 900, length 500 gives min(500, 100, MaxEntryReadBytes) = 100; an
    // offset at or past the size gives 0.
    if (offset >= size)
        return 0;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>({std::uint64_t{length}, size - offset, MaxEntryReadBytes}));
}

// Contiguous clusters become one run, so the reader issues fewer, longer reads.
void AddRun(EntryReadPlan& plan, std::uint64_t sector, std::uint32_t skip, std::uint32_t bytes) {
    if (!plan.runs.empty()) {
        SourceRun& last = plan.runs.back();
        // Runs are compared as absolute byte positions: the new run is merged when it starts at
        // the byte right after the previous run's last byte.
        if (last.sector * SectorSize + last.skip + last.bytes == sector * SectorSize + skip) {
            last.bytes += bytes;
            return;
        }
    }
    plan.runs.push_back({sector, skip, bytes});
}
} // namespace

// Checks run in order: folders count as whole, the overwritten bit wins next, and live files skip
// the chain walk. Only a deleted file is traced. Example: 3 clusters of 4096 bytes hold 12288
// bytes, fewer than a size of 13000, so the file is Incomplete.
EntryCondition FileCondition(const Session& session, const DirNode& file) {
    if (file.IsFolder())
        return EntryCondition::Whole;
    if (file.IsOverwritten())
        return EntryCondition::Overwritten;
    if (!file.IsDeleted() || !VolumeReady(session))
        return EntryCondition::Whole;
    bool overlapped = false;
    const std::vector<std::uint32_t> chain = FileClusters(session, file, &overlapped);
    if (overlapped)
        return EntryCondition::Overwritten;
    const std::uint64_t B = session.volumes.CurrentVolume->ClusterBytes();
    return chain.size() * B < file.size ? EntryCondition::Incomplete : EntryCondition::Whole;
}

EntryReadPlan PlanEntryRead(const Session& session, const DirNode& file, std::uint64_t offset,
                            std::uint32_t length) {
    EntryReadPlan plan;
    if (file.IsFolder() || !VolumeReady(session))
        return plan;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    bool overlapped = false;
    // The saving's own rule; it cuts looping chains and stops at the FAT's end.
    const std::vector<std::uint32_t> chain = FileClusters(session, file, &overlapped);
    const std::uint64_t B = v.ClusterBytes();
    if (file.IsOverwritten() || overlapped)
        plan.condition = EntryCondition::Overwritten;
    else if (chain.size() * B < file.size)
        plan.condition = EntryCondition::Incomplete;

    plan.length = CutLength(file.size, offset, length);
    const std::uint64_t end = offset + plan.length;
    // Each pass takes the cluster at index pos / B from offset pos % B. Example with B 4096,
    // offset 5000, length 6000: the first pass takes 3192 bytes from cluster index 1 at 904; the
    // second takes 2808 bytes from index 2 at 0. A chain that runs out stops the loop, leaving
    // available below length.
    for (std::uint64_t pos = offset; pos < end;) {
        const std::uint64_t index = pos / B;
        if (index >= chain.size())
            break;
        const auto within = static_cast<std::uint32_t>(pos % B);
        const auto bytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(B - within, end - pos));
        AddRun(plan, ClusterToSector(v, chain[static_cast<std::size_t>(index)]), within, bytes);
        plan.available += bytes;
        pos += bytes;
    }
    return plan;
}

EntryReadPlan PlanTracedRead(const TracedNode& file, std::uint64_t offset, std::uint32_t length) {
    EntryReadPlan plan;
    if (!file.IsFile())
        return plan;
    plan.length = CutLength(file.size, offset, length);
    if (plan.length == 0)
        return plan;
    const std::uint64_t sector = file.startSector + offset / SectorSize;
    // If the addition wraps past 64 bits, the sum is smaller than the start sector, and the plan
    // stays empty.
    if (sector < file.startSector) // a start sector from a hostile file near the top
        return plan;
    plan.runs.push_back({sector, static_cast<std::uint32_t>(offset % SectorSize), plan.length});
    plan.available = plan.length;
    return plan;
}

// Runs are kept in order until the shorter length is covered, and the last run kept is trimmed;
// available is what the kept runs cover.
EntryReadPlan CutPlan(const EntryReadPlan& plan, std::uint32_t length) {
    EntryReadPlan cut;
    cut.condition = plan.condition;
    cut.length = std::min(length, plan.length);
    std::uint32_t covered = 0;
    for (const SourceRun& run : plan.runs) {
        if (covered >= cut.length)
            break;
        SourceRun part = run;
        part.bytes = std::min(run.bytes, cut.length - covered);
        cut.runs.push_back(part);
        covered += part.bytes;
    }
    cut.available = covered;
    return cut;
}

std::uint32_t ReadPlannedBytes(SectorSource& source, const EntryReadPlan& plan,
                               std::vector<std::uint8_t>& out) {
    out.assign(plan.length, 0);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(ChunkSectors) * SectorSize);
    std::uint32_t placed = 0, read = 0;
    for (const SourceRun& run : plan.runs) {
        // A plan never asks for more than its length; a bad one is cut here.
        std::uint32_t left = std::min(run.bytes, plan.length - placed);
        std::uint64_t byteInRun = run.skip;
        while (left > 0) {
            const std::uint64_t sector = run.sector + byteInRun / SectorSize;
            const auto within = static_cast<std::uint32_t>(byteInRun % SectorSize);
            const std::uint32_t take =
                std::min<std::uint32_t>(left, ChunkSectors * SectorSize - within);
            // Rounded up so the partial first and last sectors of the window are read whole.
            const std::uint32_t sectors = (within + take + SectorSize - 1) / SectorSize;
            std::vector<std::uint32_t> bad = ReadUnits(source, sector, 1, sectors, buffer.data());
            std::memcpy(out.data() + placed, buffer.data() + within, take);
            // Bytes of unreadable sectors stay zeros and do not count as read.
            std::uint32_t good = take;
            // Each bad index counts sectors from the chunk's first sector; its overlap with the
            // copied window [within, within + take) is taken off good.
            for (std::uint32_t b : bad) {
                const std::uint64_t from =
                    std::max<std::uint64_t>(std::uint64_t{b} * SectorSize, within);
                const std::uint64_t to =
                    std::min<std::uint64_t>(std::uint64_t{b + 1} * SectorSize, within + take);
                if (to > from)
                    good -= static_cast<std::uint32_t>(to - from);
            }
            read += good;
            placed += take;
            left -= take;
            byteInRun += take;
        }
        if (placed >= plan.length)
            break;
    }
    return read;
}

std::uint32_t ReadEntryBytes(Session& session, const DirNode& file, std::uint64_t offset,
                             std::uint32_t length, std::vector<std::uint8_t>& out) {
    const EntryReadPlan plan = PlanEntryRead(session, file, offset, length);
    // Without a source, out becomes the plan's length of zeros and nothing counts as read.
    if (!session.HasSource()) {
        out.assign(plan.length, 0);
        return 0;
    }
    return ReadPlannedBytes(session.Source(), plan, out);
}

} // namespace qnfat
