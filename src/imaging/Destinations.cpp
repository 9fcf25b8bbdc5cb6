/*
 * Opens and writes the two copy destinations. DiskSink writes sectors into a block device or an
 * existing regular file and never past the size measured at open, and ImageFileSink creates or
 * truncates an image file, leaving all-zero chunks of a regular file as holes and writing anything
 * else as an in-order stream. Both turn a sector into a byte offset as sector * SectorBytes and
 * report short writes through WriteError. Open or Create comes first, then Write with consecutive
 * sectors, then Finish, which fixes an image's length and syncs with fdatasync; each sink closes
 * its descriptor when destroyed.
 */
#include "imaging/Destinations.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/WriteAll.h"

namespace qnfat {

namespace {

// Writes all of `bytes` at `offset`; returns what was written before a failure.
std::size_t WriteAt(int fd, const std::uint8_t* data, std::size_t bytes, std::uint64_t offset,
                    WriteError& error) {
    const std::size_t done =
        WriteAll(fd, data, bytes, error.errorNumber, static_cast<std::int64_t>(offset));
    // The text is set only on a short write, from the number WriteAll left in error.errorNumber,
    // so a full write leaves `error` as it was.
    if (done < bytes)
        error.what = std::strerror(error.errorNumber);
    return done;
}

bool Flush(int fd, WriteError& error) {
    if (::fdatasync(fd) == 0 || errno == EINVAL)
        return true; // EINVAL: a stream such as /dev/null
    error.errorNumber = errno;
    error.what = std::strerror(errno);
    return false;
}

// Compares the buffer with itself shifted by one byte: with a zero first byte and every byte equal
// to the next, all are zero. Example: 0 0 0 5 compares 0 0 0 against 0 0 5 and fails at the last
// pair.
bool AllZero(const std::uint8_t* p, std::size_t n) {
    if (n == 0)
        return true;
    if (p[0] != 0)
        return false;
    return std::memcmp(p, p + 1, n - 1) == 0;
}

} // namespace

std::unique_ptr<DiskSink> DiskSink::Open(const std::string& path, std::string* error) {
    struct stat st {};
    // stat follows symbolic links, so a link is judged by the disk or file it points to.
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = "The destination " + path + " cannot be opened: " + std::strerror(errno);
        return nullptr;
    }
    bool block = S_ISBLK(st.st_mode);
    if (!block && !S_ISREG(st.st_mode)) {
        if (error)
            *error = "The destination " + path + " is neither a disk nor a disk image file.";
        return nullptr;
    }
    // O_EXCL on a block device: the kernel refuses it while anything holds it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (block ? O_EXCL : 0));
    if (fd < 0) {
        int e = errno;
        if (error) {
            // EBUSY here is the O_EXCL refusal: something holds the device or one of its
            // partitions.
            if (e == EBUSY)
                *error = "The destination " + path +
                         " is in use by the system (a mounted file system, swap, RAID or LVM "
                         "on it or on one of its partitions). Unmount or release it first.";
            else
                *error = "The destination " + path +
                         " cannot be opened for writing: " + std::strerror(e) +
                         (e == EACCES || e == EPERM ? " (run as root)" : "");
        }
        return nullptr;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    // st_size does not give a block device's capacity; seeking to the end of the open descriptor
    // returns it in bytes.
    if (block) {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            if (error)
                *error = "The size of " + path + " cannot be read: " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        size = static_cast<std::uint64_t>(end);
    }
    return std::unique_ptr<DiskSink>(new DiskSink(fd, path, size));
}

DiskSink::~DiskSink() {
    ::close(fd_);
}

std::size_t DiskSink::Write(std::uint64_t sector, const std::uint8_t* data, std::size_t bytes,
                            WriteError& error) {
    std::uint64_t offset = sector * SectorBytes;
    // Never past the end: a file that stands for a disk must not grow.
    std::size_t allowed =
        offset >= sizeBytes_
            ? 0
            : static_cast<std::size_t>(std::min<std::uint64_t>(bytes, sizeBytes_ - offset));
    // Example with 512-byte sectors: a 1,048,576-byte file written at sector 2040 with 8192 bytes
    // has offset 1,044,480, so allowed is 4096; when those all go out, the caller gets 4096 bytes
    // and ENOSPC.
    std::size_t done = WriteAt(fd_, data, allowed, offset, error);
    // A write that fails inside the allowed range keeps WriteAt's own error; only a complete write
    // cut short by the end is reported as ENOSPC.
    if (done == allowed && allowed < bytes) {
        error.errorNumber = ENOSPC;
        error.what = "past the end of the destination";
    }
    return done;
}

// The sector count is left unchanged because a disk's length is fixed; only the flush can fail.
bool DiskSink::Finish(std::uint64_t& /*sectors*/, WriteError& error) {
    // A disk that is unplugged right after "completed" must hold the copy.
    return Flush(fd_, error);
}

std::unique_ptr<ImageFileSink> ImageFileSink::Create(const std::string& path, std::string* error) {
    struct stat st {};
    // A path that does not exist is no error here: the open below creates it.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (error)
                *error = "The image file " + path + " is a folder. Name a file.";
            return nullptr;
        }
        if (S_ISBLK(st.st_mode)) {
            if (error)
                *error = "The image file " + path +
                         " is a disk. Writing a disk is cloning: use clone, which checks the "
                         "destination first.";
            return nullptr;
        }
    }
    // O_TRUNC empties an existing file; the 0666 mode is reduced by the process umask.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = "The image file " + path + " could not be created: " + std::strerror(errno) +
                     ". Choose another folder or file name.";
        return nullptr;
    }
    // Decided on the opened descriptor: a character device, a FIFO or a failed fstat gives a
    // stream with no holes.
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    return std::unique_ptr<ImageFileSink>(new ImageFileSink(fd, path, regular));
}

ImageFileSink::~ImageFileSink() {
    ::close(fd_);
}

std::size_t ImageFileSink::Write(std::uint64_t sector, const std::uint8_t* data, std::size_t bytes,
                                 WriteError& error) {
    std::uint64_t offset = sector * SectorBytes;
    if (!regular_) {
        // A stream has no positions to keep: write in order.
        const std::size_t done = WriteAll(fd_, data, bytes, error.errorNumber);
        if (done < bytes)
            error.what = std::strerror(error.errorNumber);
        return done;
    }
    // Zero chunks become holes; runs of data go out in one write each.
    constexpr std::size_t piece = std::size_t{ChunkSectors} * SectorBytes;
    std::size_t done = 0;
    while (done < bytes) {
        // Example with 32768-byte pieces: data, zero, data, data takes two writes, 32768 bytes at
        // the offset and 65536 bytes at offset + 65536, and leaves a hole between them.
        std::size_t n = std::min(piece, bytes - done);
        if (AllZero(data + done, n)) {
            done += n;
            continue;
        }
        std::size_t run = n;
        // The run grows one piece at a time until it meets an all-zero piece or the end of the
        // buffer.
        while (done + run < bytes) {
            std::size_t next = std::min(piece, bytes - done - run);
            if (AllZero(data + done + run, next))
                break;
            run += next;
        }
        std::size_t wrote = WriteAt(fd_, data + done, run, offset + done, error);
        if (wrote < run) {
            // The holes before the failure count only once the file reaches them.
            std::uint64_t end = offset + done + wrote;
            struct stat st {};
            if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < end &&
                ::ftruncate(fd_, static_cast<off_t>(end)) != 0 && ::fstat(fd_, &st) == 0)
                end = static_cast<std::uint64_t>(st.st_size);
            // Returns 0 when even the reached length lies before this call's offset.
            return end > offset ? static_cast<std::size_t>(end - offset) : 0;
        }
        done += run;
    }
    return done;
}

bool ImageFileSink::Finish(std::uint64_t& sectors, WriteError& error) {
    if (regular_) {
        struct stat st {};
        // Trailing zero chunks were never written, so the file can be shorter than want and is
        // extended.
        std::uint64_t want = sectors * SectorBytes;
        // Trailing zero chunks were left as a hole; the length makes them sectors.
        if (::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < want &&
            ::ftruncate(fd_, static_cast<off_t>(want)) != 0) {
            error.errorNumber = errno;
            error.what = std::strerror(errno);
            // Uses the size read before the failed ftruncate. Example: 1,000,000 bytes gives 1953
            // whole sectors.
            sectors = static_cast<std::uint64_t>(st.st_size) / SectorBytes;
            return false;
        }
    }
    // Reached by both regular files and streams.
    return Flush(fd_, error);
}

} // namespace qnfat
