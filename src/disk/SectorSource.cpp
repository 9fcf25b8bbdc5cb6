/*
 * Opens disks and image files read-only as sector sources, reads them in 512-byte sectors, and
 * tells a single bad sector apart from a source that has disappeared. FileSource::Open checks what
 * the path is, then hands the descriptor to Adopt, which validates it, measures the size and sets
 * the logical sector size before the source is returned. A failed read calls CheckLost, which
 * latches lost_ and lostAt_ for SourceLostText and for callers such as ReadUnits. MemorySource and
 * FaultySource follow the same reading rules, without any file.
 */
#include "disk/SectorSource.h"

#include "disk/SectorSizeDetect.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qnfat {

// Answers true only for an existing block device whose access check fails with EACCES or EPERM; an
// empty, missing or non-block path gives false.
bool LacksDiskRights(const std::string& path, int mode) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return false;
    return ::access(path.c_str(), mode) != 0 && (errno == EACCES || errno == EPERM);
}

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    // What the path is decides whether it can be a source at all; a folder or a
    // pipe is said to be one rather than reported as a disk without volumes.
    struct stat before {};
    // When stat fails, the path falls through to open, so the error message carries open's errno.
    if (::stat(path.c_str(), &before) == 0) {
        if (S_ISDIR(before.st_mode))
            return fail(path + " is a folder, not a disk or an image file");
        if (!S_ISREG(before.st_mode) && !S_ISBLK(before.st_mode))
            return fail(path + " is a special file (" +
                        (S_ISCHR(before.st_mode)    ? std::string("a character device")
                         : S_ISFIFO(before.st_mode) ? std::string("a pipe")
                         : S_ISSOCK(before.st_mode) ? std::string("a socket")
                                                    : std::string("not a regular file")) +
                        "), not a disk or an image file");
    }
    // Read-only on purpose: a recovery tool must never risk writing to its source.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open " + path + " for reading: " + std::strerror(errno));
    return Adopt(fd, path, error);
}

// Adopt owns fd from here: every failure path closes it, and on success the FileSource destructor
// does.
std::unique_ptr<FileSource> FileSource::Adopt(int fd, const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        ::close(fd);
        if (error)
            *error = why;
        return nullptr;
    };
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return fail("cannot use the descriptor of " + path + ": " + std::strerror(errno));
    // A descriptor opened O_WRONLY or O_RDWR is refused, even though it could be read.
    if ((flags & O_ACCMODE) != O_RDONLY)
        return fail(path + " was opened for writing; a source is only ever read");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)))
        return fail(path + " is neither a disk nor an image file");
    std::uint64_t size = 0;
    const bool regular = S_ISREG(st.st_mode);
    std::uint32_t logical = SectorSize;
    if (regular) {
        size = static_cast<std::uint64_t>(st.st_size);
    } else {
        // A block device's st_size is not used, so its size comes from seeking to the end; reads
        // use pread, so the moved file offset does not matter.
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0)
            return fail("cannot find the size of " + path + ": " + std::strerror(errno));
        size = static_cast<std::uint64_t>(end);
        int bytes = 0;
        if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKSSZGET, &bytes) == 0 && bytes > 0)
            logical = static_cast<std::uint32_t>(bytes);
    }
    // Anything shorter than one sector is refused, so every accepted source can at least read
    // sector 0.
    if (size < SectorSize) {
        return fail(
            path + (size == 0 ? " is empty (0 bytes)"
                              : " holds " + std::to_string(size) + " bytes, less than one sector"));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::unique_ptr<FileSource> source(new FileSource(fd, path, size, regular));
    // A device says its sector size; an image file is asked (its GPT header,
    // where its first partition's boot sector lies, or the boot sector at 0).
    source->SetLogicalSectorSize(regular ? DetectSectorSize(*source) : logical);
    return source;
}

FileSource::~FileSource() {
    ::close(fd_);
}

// The sector is counted in 512-byte units. A read that starts inside the source but runs past its
// end succeeds and zero-fills the tail: with 1000 bytes, sector 1 for 512 bytes copies 488 bytes
// and zeroes 24.
bool FileSource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    if (sector > sizeBytes_ / 512)
        return false;
    std::uint64_t offset = sector * 512;
    if (offset >= sizeBytes_ && bytes > 0)
        return false;
    std::uint64_t inside = std::min<std::uint64_t>(bytes, sizeBytes_ - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < inside) {
        // pread may return fewer bytes than asked, so the loop continues from done; EINTR is
        // retried rather than treated as a bad sector.
        ssize_t n = ::pread(fd_, out + done, inside - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            CheckLost(sector, errno);
            return false;
        }
        if (n == 0)
            break; // the source shrank under us
        done += static_cast<std::uint64_t>(n);
    }
    if (done < inside) {
        // Error 0 leaves the decision to the size checks in CheckLost.
        CheckLost(sector, 0);
        return false;
    }
    if (inside < bytes)
        std::memset(out + inside, 0, bytes - inside);
    return true;
}

// A bad sector fails one read; a source that is gone (no device behind the
// descriptor, or fewer bytes than when it was opened) fails all of them.
void FileSource::CheckLost(std::uint64_t sector, int error) {
    // Only the first loss is recorded, so lostAt_ keeps the earliest failing sector.
    if (lost_)
        return;
    bool gone = error == ENODEV || error == ENXIO || error == ENOMEDIUM;
    struct stat st {};
    if (!gone && ::fstat(fd_, &st) != 0) {
        gone = true;
    } else if (!gone && S_ISREG(st.st_mode)) {
        gone = static_cast<std::uint64_t>(st.st_size) < sizeBytes_;
    } else if (!gone && S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        gone = ::ioctl(fd_, BLKGETSIZE64, &bytes) != 0 || bytes < sizeBytes_;
    }
    if (gone) {
        lost_ = true;
        lostAt_ = sector;
    }
}

// Regular files skip holes with SEEK_DATA; a device, or a sector at or past the end, comes back
// unchanged.
std::uint64_t FileSource::NextDataSector(std::uint64_t sector) const {
    const std::uint64_t size = SizeSectors();
    if (sector >= size || !regular_)
        return sector;
    const off_t data = ::lseek(fd_, static_cast<off_t>(sector * 512), SEEK_DATA);
    if (data < 0)
        return errno == ENXIO ? size : sector; // ENXIO: only a hole is left
    // The result is rounded down so a sector with partial data is not skipped: data at byte 5000
    // gives sector 9.
    return std::max(sector, static_cast<std::uint64_t>(data) / 512);
}

// The whole range is tried first. If that fails, it is retried in blocks of at most 128 sectors,
// then one unit at a time. The indices of units that still fail are returned, and those units are
// zero-filled.
std::vector<std::uint32_t> ReadUnits(SectorSource& source, std::uint64_t first,
                                     std::uint32_t unitSectors, std::uint32_t units,
                                     std::uint8_t* buffer) {
    std::vector<std::uint32_t> bad;
    if (units == 0 || unitSectors == 0)
        return bad;
    const std::uint32_t unitBytes = unitSectors * 512;
    if (source.Read(first, buffer, units * unitBytes))
        return bad;
    // With 8-sector units a block holds 16 units; with units over 128 sectors it holds one.
    const std::uint32_t perBlock = std::max<std::uint32_t>(1, 128 / unitSectors);
    for (std::uint32_t b = 0; b < units; b += perBlock) {
        const std::uint32_t n = std::min(perBlock, units - b);
        std::uint8_t* block = buffer + static_cast<std::size_t>(b) * unitBytes;
        // When every unit fits in one block, that block read would repeat the failed whole read,
        // so the units go straight to single reads.
        if (n > 1 && units > perBlock && !source.Lost() &&
            source.Read(first + std::uint64_t{b} * unitSectors, block, n * unitBytes))
            continue;
        for (std::uint32_t k = b; k < b + n; ++k) {
            std::uint8_t* unit = buffer + static_cast<std::size_t>(k) * unitBytes;
            // Once the source is lost, each remaining unit is marked bad without being read.
            if (source.Lost() ||
                !source.Read(first + std::uint64_t{k} * unitSectors, unit, unitBytes)) {
                std::memset(unit, 0, unitBytes);
                bad.push_back(k);
            }
        }
    }
    return bad;
}

std::string SourceLostText(const SectorSource& source) {
    return "The source " + source.Describe() + " can no longer be read (from sector " +
           std::to_string(source.LostAt()) +
           "): it was removed or became shorter. What was done before is kept; reconnect the "
           "disk or restore the image file, then run the operation again.";
}

// Same bounds and zero-fill rules as FileSource::Read, with no I/O errors.
bool MemorySource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    std::uint64_t size = bytes_.size();
    if (sector > size / 512)
        return false;
    std::uint64_t offset = sector * 512;
    if (offset >= size && bytes > 0)
        return false;
    std::uint64_t inside = std::min<std::uint64_t>(bytes, size - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memcpy(out, bytes_.data() + offset, inside);
    if (inside < bytes)
        std::memset(out + inside, 0, bytes - inside);
    return true;
}

// reads_ counts every call, including failed ones. A bad sector anywhere in the request fails
// every read. Each read that overlaps weak sectors with a count above zero lowers those counts by
// one and fails, so a sector with count 2 fails twice and then reads normally.
bool FaultySource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    ++reads_;
    // Partial sectors count in full: 513 bytes cover two sectors.
    std::uint64_t count = (static_cast<std::uint64_t>(bytes) + 511) / 512;
    auto it = bad_.lower_bound(sector);
    if (it != bad_.end() && *it < sector + count)
        return false;
    bool weak = false;
    for (auto w = weak_.lower_bound(sector); w != weak_.end() && w->first < sector + count; ++w)
        if (w->second > 0) {
            --w->second;
            weak = true;
        }
    if (weak)
        return false;
    return inner_.Read(sector, buffer, bytes);
}

} // namespace qnfat
