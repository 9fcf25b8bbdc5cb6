#pragma once
// Merges the two FAT copies into the working FAT, the file that stands for the
// volume's FAT from then on.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/Events.h"
#include "fat/BootSector.h"

namespace qnfat {

class Session;

// The working FAT: a private temporary file ("$$$" + a unique suffix, mode 0600)
// in $TMPDIR, removed when this object goes away.
class WorkingFatFile {
  public:
    WorkingFatFile() = default;
    ~WorkingFatFile();
    WorkingFatFile(const WorkingFatFile&) = delete;
    WorkingFatFile& operator=(const WorkingFatFile&) = delete;

    // Creates the file, or empties it when it exists. False with `error` on failure.
    bool Recreate(std::string* error);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    bool WriteSectors(std::uint64_t firstSector, const std::uint8_t* data, std::size_t sectors);
    // Makes the file `sectors` long; new sectors read as zeros (free entries).
    bool Resize(std::uint64_t sectors);
    // Reads sector i into out; false past the end or on error.
    bool ReadSector(std::uint64_t sector, std::uint8_t* out) const;
    // FAT entry k of a FAT of `bits` wide entries (FAT32: top four bits
    // cleared); false past the end or on error.
    bool Entry(unsigned bits, std::uint32_t k, std::uint32_t& value) const;
    std::uint64_t SizeSectors() const;
    // Drops the cached block after the file changed.
    void Invalidate() const { cacheFirst_ = UINT64_MAX; }
    // Exchanges the two files: a reopened scan builds its FAT aside and takes it
    // over only when the whole file was read.
    void Swap(WorkingFatFile& other) noexcept {
        std::swap(fd_, other.fd_);
        path_.swap(other.path_);
        cache_.swap(other.cache_);
        std::swap(cacheFirst_, other.cacheFirst_);
        std::swap(cacheSectors_, other.cacheSectors_);
    }

  private:
    // The cached copy of sector s, or null past the end or on error.
    const std::uint8_t* Cached(std::uint64_t sector) const;
    int fd_ = -1;
    std::string path_;
    mutable std::vector<std::uint8_t> cache_;
    mutable std::uint64_t cacheFirst_ = UINT64_MAX;
    mutable std::uint64_t cacheSectors_ = 0;
};

// The merge of `sectors` differing sectors of the two FAT copies (a = FAT1,
// b = FAT2), entry by entry; FAT12 merges three sectors at a time, since its
// entries straddle sectors.
void MergeFatSectors(const LogicalDrive& v, const std::uint8_t* a, const std::uint8_t* b,
                     std::uint8_t* merged, std::uint32_t sectors = 1);

// Writes the merged unit (a sector; FAT12: three) at `index` of A and B to the
// working FAT. 1 on success.
int CompareFAT_Sectors(const LogicalDrive& v, WorkingFatFile& file, std::uint64_t index,
                       const std::uint8_t* a, const std::uint8_t* b);

// Finds the FAT copies by looking for a piece of contiguous chain from `start`.
int LocateFatCopies(Session& session, std::uint64_t start);

// Builds the working FAT for the current volume. 1 on success (also when neither
// copy could be located: the working FAT is then empty), 0 on a file error.
int ValidateFAT(Session& session, RunContext& run);

} // namespace qnfat
