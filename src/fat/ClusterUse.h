#pragma once
// What the clusters of a volume are known to hold, for files whose FAT chain is
// gone (deleted files, files of a card formatted again): their data is read
// from the free clusters that follow their first one, passing over clusters
// that hold folders, and a deleted file whose first cluster a live file now
// holds is told apart as overwritten.
#include <cstdint>
#include <vector>

namespace qnfat {

class Session;
struct DirNode;

// A set of cluster numbers below a bound, one bit each.
class ClusterSet {
  public:
    void Reset(std::uint64_t bound) {
        bits_.assign(static_cast<std::size_t>((bound + 63) / 64), 0);
        bound_ = bound;
    }
    void Set(std::uint64_t c) {
        if (c < bound_)
            bits_[static_cast<std::size_t>(c >> 6)] |= std::uint64_t{1} << (c & 63);
    }
    bool Test(std::uint64_t c) const {
        return c < bound_ && ((bits_[static_cast<std::size_t>(c >> 6)] >> (c & 63)) & 1) != 0;
    }
    std::uint64_t Bound() const { return bound_; }

  private:
    std::vector<std::uint64_t> bits_;
    std::uint64_t bound_ = 0;
};

// How a folder cluster that begins no folder starts: with a piece of a long
// name (its checksum), or with a short entry (its 11 name bytes; the first is
// 0xE5 when the entry was deleted).
struct ContinuationHead {
    std::uint32_t cluster = 0;
    bool longName = false;
    std::uint8_t checksum = 0;
    std::uint8_t name[11] = {};
};

// Keeps no more than this many; more is no folder layout but a disk full of
// folder-like garbage.
constexpr std::size_t MaxContinuationHeads = 1u << 16;

// The checksum a long name's entries carry of their short name.
std::uint8_t ShortNameChecksum(const std::uint8_t name[11]);

// A run of clusters of one live chain, and when its owner was written.
struct LiveRun {
    std::uint32_t first = 0, end = 0; // clusters first .. end - 1
    std::uint32_t stamp = 0;          // FAT date << 16 | time
};

struct ClusterUse {
    ClusterSet live;           // chains of the live files and folders of the tree
    ClusterSet directory;      // clusters known to hold folder entries
    std::vector<LiveRun> runs; // the live chains, by first cluster

    // The run of a live chain that holds cluster c, or null.
    const LiveRun* RunAt(std::uint32_t c) const;
};

// When an entry was written (its creation, else its last change), comparable
// as one number; 0 when it carries no date.
std::uint32_t EntryStamp(const DirNode& n);

// Builds session.clusterUse from the rebuilt tree, the working FAT and the
// folder clusters the search found, then marks as overwritten every file whose
// state is uncertain (deleted, or inside a LostFolder) and whose first cluster
// belongs to a live chain: its bytes are now another file's. Live chains are
// those of the entries that are neither deleted nor inside a LostFolder, and
// of the root folder.
void MarkClusterUse(Session& session);

} // namespace qnfat
