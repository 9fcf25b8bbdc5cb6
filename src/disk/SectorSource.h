#pragma once
// The only road to stored sectors. A source is opened once, read-only, and read
// with pread; nothing here can write to the disk being recovered.
//
// Sources are addressed in 512-byte units (SectorSize), the smallest sector a
// partition table or FAT volume uses. A disk's own logical sector size (512 to
// 4096 bytes) is a property of the source, found once when it is opened: the
// partition-table readers scale their sector numbers by it, and a volume's boot
// sector scales its own by its bytes-per-sector field.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qnfat {

class SectorSource {
  public:
    virtual ~SectorSource() = default;
    // Reads `bytes` bytes starting at `sector`. Returns true when the read
    // started inside the source and every byte inside it was read; bytes past
    // the end of the source are zeros. On false the buffer content is unspecified
    // (callers that count a failed read as zeros clear it first).
    virtual bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) = 0;
    virtual std::uint64_t SizeSectors() const = 0;
    virtual std::string Describe() const = 0;
    // Bytes per logical sector of the disk: 512, 1024, 2048 or 4096.
    std::uint32_t LogicalSectorSize() const { return logicalSectorSize_; }
    void SetLogicalSectorSize(std::uint32_t bytes) {
        if (bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096)
            logicalSectorSize_ = bytes;
    }
    // 512-byte units per logical sector.
    std::uint32_t UnitsPerLogicalSector() const { return logicalSectorSize_ / SectorSize; }
    // True once a failed read found the source gone (a disk unplugged, an image
    // file cut short): every later read fails too, so long work ends at once
    // instead of retrying sector by sector to the end. LostAt is that read's sector.
    virtual bool Lost() const { return false; }
    virtual std::uint64_t LostAt() const { return 0; }
    // The first sector at or after `sector` that may hold anything but zeros
    // (SizeSectors() when none does). Sparse image files answer from their
    // holes, so scans skip terabytes never written; other sources say `sector`.
    virtual std::uint64_t NextDataSector(std::uint64_t sector) const { return sector; }

  private:
    std::uint32_t logicalSectorSize_ = SectorSize;
};

// What the user is told when the source went away during an operation.
std::string SourceLostText(const SectorSource& source);

// Reads `units` units of `unitSectors` sectors each from `first` into `buffer`:
// one read when it succeeds; when it fails, again in blocks of about 128
// sectors, then the units of a failed block one by one, so a bad sector costs
// only its own unit (a cluster, a sector). Units that stay unreadable are zeros
// and their indexes are returned in order; once the source is lost nothing more
// is tried. units * unitSectors * 512 must fit in 32 bits.
std::vector<std::uint32_t> ReadUnits(SectorSource& source, std::uint64_t first,
                                     std::uint32_t unitSectors, std::uint32_t units,
                                     std::uint8_t* buffer);

// True when `path` is a disk (a block device) this process has no right to
// open for `mode` (R_OK or W_OK): the front ends then say how to get the rights.
bool LacksDiskRights(const std::string& path, int mode);

// An image file or a block device, opened O_RDONLY and kept open.
class FileSource final : public SectorSource {
  public:
    // Returns null and fills `error` when the path cannot be opened for reading.
    static std::unique_ptr<FileSource> Open(const std::string& path, std::string* error);
    // Takes a descriptor opened elsewhere (a disk the rights helper opened for
    // us), named `path`; it must be open read-only. Closes it on failure.
    static std::unique_ptr<FileSource> Adopt(int fd, const std::string& path, std::string* error);
    ~FileSource() override;
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override;
    std::uint64_t SizeSectors() const override { return sizeBytes_ / 512; }
    std::uint64_t SizeBytes() const { return sizeBytes_; }
    std::string Describe() const override { return path_; }
    bool Lost() const override { return lost_; }
    std::uint64_t LostAt() const override { return lostAt_; }
    std::uint64_t NextDataSector(std::uint64_t sector) const override;

  private:
    FileSource(int fd, std::string path, std::uint64_t size, bool regular)
        : fd_(fd), path_(std::move(path)), sizeBytes_(size), regular_(regular) {}
    void CheckLost(std::uint64_t sector, int error);
    int fd_;
    std::string path_;
    std::uint64_t sizeBytes_;
    bool regular_; // an image file (it may have holes), not a device
    bool lost_ = false;
    std::uint64_t lostAt_ = 0;
};

// Sectors held in memory: tests and fuzz targets.
class MemorySource final : public SectorSource {
  public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override;
    std::uint64_t SizeSectors() const override { return bytes_.size() / 512; }
    std::string Describe() const override { return "memory"; }
    std::vector<std::uint8_t>& Data() { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Wraps a source and fails every read that touches a chosen sector, the way a
// disk with bad sectors does; also counts reads so tests can see batching.
class FaultySource final : public SectorSource {
  public:
    explicit FaultySource(SectorSource& inner) : inner_(inner) {}
    void FailSector(std::uint64_t s) { bad_.insert(s); }
    void FailRange(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t i = 0; i < count; ++i)
            bad_.insert(first + i);
    }
    // A weak sector: the first `times` reads that touch it fail, later ones
    // succeed. Each failed read uses up one failure of every weak sector it touches.
    void FailSectorTimes(std::uint64_t s, std::uint32_t times) { weak_[s] = times; }
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override;
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return "faulty:" + inner_.Describe(); }
    bool Lost() const override { return inner_.Lost(); }
    std::uint64_t LostAt() const override { return inner_.LostAt(); }
    // A skipped hole is not read, so a bad sector chosen inside one never fails.
    std::uint64_t NextDataSector(std::uint64_t s) const override {
        return inner_.NextDataSector(s);
    }
    std::uint64_t Reads() const { return reads_; }

  private:
    SectorSource& inner_;
    std::set<std::uint64_t> bad_;
    std::map<std::uint64_t, std::uint32_t> weak_; // failures left per sector
    std::uint64_t reads_ = 0;
};

} // namespace qnfat
