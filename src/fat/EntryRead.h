#pragma once
// Reading part of one file of a recovered tree (or of a traced file) before
// anything is saved, for a preview: the same clusters the saving reads, in the
// same order, but only a bounded byte range of them.
#include <cstdint>
#include <vector>

namespace qnfat {

class Session;
class SectorSource;
struct DirNode;
struct TracedNode;

// No preview reads more than this, whatever the entry's size field says.
constexpr std::uint32_t MaxEntryReadBytes = 32u << 20;

// What a deleted (or otherwise uncertain) file's bytes are worth.
enum class EntryCondition : std::uint8_t {
    Whole,       // every byte has a cluster that no later file took
    Incomplete,  // the clusters found cover less than its size
    Overwritten, // its first cluster now belongs to a live file, or a file
                 // written later stands where its data lay
};

// The state the saving would report for `file`. Files that are neither
// deleted nor marked overwritten are Whole: their chain is the FAT's own.
// Reads the working FAT: call it on the thread that owns the session.
EntryCondition FileCondition(const Session& session, const DirNode& file);

// A contiguous piece of the source: `bytes` bytes from 512-byte sector
// `sector` + `skip` bytes.
struct SourceRun {
    std::uint64_t sector = 0;
    std::uint32_t skip = 0;
    std::uint32_t bytes = 0;
};

// Where the bytes [offset, offset + length) of an entry lie on the source.
// The length is cut to the entry's size and to MaxEntryReadBytes; bytes past
// the clusters found are not in any run (`available` counts those that are).
struct EntryReadPlan {
    std::vector<SourceRun> runs;
    std::uint32_t length = 0;    // bytes asked for, after the cuts
    std::uint32_t available = 0; // of those, the bytes that some run covers
    EntryCondition condition = EntryCondition::Whole;
};

// Plans a read of a file of the rebuilt tree through the working FAT, by the
// rule the saving follows (its chain, or the free clusters after its first
// one when the chain is gone). Reads the working FAT: call it on the thread
// that owns the session. An empty plan for folders and when no volume is set.
EntryReadPlan PlanEntryRead(const Session& session, const DirNode& file, std::uint64_t offset,
                            std::uint32_t length);

// Plans a read of a traced file: its sectors from its start sector on.
EntryReadPlan PlanTracedRead(const TracedNode& file, std::uint64_t offset, std::uint32_t length);

// The plan of the first `length` bytes of `plan` (all of it when shorter).
EntryReadPlan CutPlan(const EntryReadPlan& plan, std::uint32_t length);

// Reads a plan. `out` gets plan.length bytes: unreadable sectors and bytes no
// run covers are zeros. Touches only the source, so it may run on a worker
// while the session's owner goes on. Returns the number of bytes that were
// read from the source.
std::uint32_t ReadPlannedBytes(SectorSource& source, const EntryReadPlan& plan,
                               std::vector<std::uint8_t>& out);

// Both steps on the calling thread.
std::uint32_t ReadEntryBytes(Session& session, const DirNode& file, std::uint64_t offset,
                             std::uint32_t length, std::vector<std::uint8_t>& out);

} // namespace qnfat
