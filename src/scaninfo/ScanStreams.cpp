/*
 * Implements the byte sinks and sources of the scan information files over memory and POSIX file
 * calls. FileOutput writes through a 64 KiB buffer into a uniquely named sibling file. Commit
 * flushes, syncs, closes and renames that file over the target, and if anything fails, or Commit
 * never runs, the sibling is removed. The readers check each request against the remaining size
 * before copying. FileInput serves bytes from a window that pread refills at the requested offset,
 * so Seek only moves a position. The call order is Create, Put, Commit for writing and Open before
 * Get for reading.
 */
#include "scaninfo/ScanStreams.h"

#include "core/WriteAll.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qnfat {

namespace {
constexpr std::size_t BufferBytes = 1u << 16;

// An errno of 0 would give a success text, so EIO is reported instead.
std::string Reason(int err) {
    return std::strerror(err ? err : EIO);
}
} // namespace

// ---- writing -------------------------------------------------------------

FileOutput::~FileOutput() {
    // An open descriptor here means Commit never ran, so the partial sibling is deleted and the
    // final path is untouched.
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(temp_.c_str());
    }
}

bool FileOutput::Create(const std::string& path, const std::string& protectedPath,
                        std::string* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *error = path + " exists and is not a regular file";
            return false;
        }
        struct stat source {};
        // Matching device and inode catches the image even under another name or through a link,
        // since stat follows links.
        if (!protectedPath.empty() && ::stat(protectedPath.c_str(), &source) == 0 &&
            source.st_dev == st.st_dev && source.st_ino == st.st_ino) {
            *error = path + " is the image being recovered";
            return false;
        }
    }
    // A fresh sibling (never an existing file or a link), made with the user's
    // umask like any document they save.
    static std::atomic<unsigned> counter{0};
    int fd = -1;
    std::string temp;
    // Up to 100 names are tried. Only EEXIST moves on to the next counter value, and any other
    // error stops at once. The pid and the shared atomic counter keep names distinct across
    // processes and threads.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = path + ".part" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *error = Reason(errno);
        return false;
    }
    fd_ = fd;
    path_ = path;
    temp_ = temp;
    buffer_.reserve(BufferBytes);
    return true;
}

bool FileOutput::Flush() {
    // After the first failure, later flushes skip the write but still empty the buffer, so failed_
    // stays set and errno_ keeps the first error.
    if (!failed_ && WriteAll(fd_, buffer_.data(), buffer_.size(), errno_) < buffer_.size())
        failed_ = true;
    buffer_.clear();
    return !failed_;
}

bool FileOutput::Put(const std::uint8_t* data, std::size_t n) {
    if (fd_ < 0 || failed_)
        return false;
    while (n > 0) {
        // Data goes into the buffer in chunks that fill it to 65536 bytes, and each full buffer is
        // flushed. For example, 70000 bytes into an empty buffer flush 65536 and leave 4464
        // buffered.
        std::size_t take = std::min(n, BufferBytes - buffer_.size());
        buffer_.insert(buffer_.end(), data, data + take);
        data += take;
        n -= take;
        if (buffer_.size() == BufferBytes && !Flush())
            return false;
    }
    return true;
}

bool FileOutput::Commit(std::string* error) {
    if (fd_ < 0) {
        *error = "the file was not created";
        return false;
    }
    bool ok = Flush();
    // An fsync that reports EINVAL, meaning the file cannot be synced, is not counted as a
    // failure.
    if (ok && ::fsync(fd_) != 0 && errno != EINVAL) {
        errno_ = errno;
        ok = false;
    }
    // The descriptor is closed even after a failure. fd_ is reset so that the destructor neither
    // closes nor unlinks a second time.
    if (::close(fd_) != 0 && ok) {
        errno_ = errno;
        ok = false;
    }
    fd_ = -1;
    // The rename runs only after every byte was written and synced, so the target is replaced
    // whole or not at all.
    if (ok && ::rename(temp_.c_str(), path_.c_str()) != 0) {
        errno_ = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temp_.c_str());
        *error = Reason(errno_);
    }
    return ok;
}

// ---- reading -------------------------------------------------------------

bool BufferInput::Get(std::uint8_t* out, std::size_t n) {
    // Refusing before copying keeps pos_ unchanged on a short read, as ScanInput requires.
    if (n > Remaining())
        return false;
    if (n)
        std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
}

bool BufferInput::Seek(std::uint64_t position) {
    // Seeking exactly to the end is allowed and leaves Remaining at 0.
    if (position > data_.size())
        return false;
    pos_ = static_cast<std::size_t>(position);
    return true;
}

FileInput::~FileInput() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool FileInput::Open(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = Reason(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "not a regular file";
        ::close(fd);
        return false;
    }
    fd_ = fd;
    // The size is taken once here and Remaining works from it, so a file that shrinks later shows
    // up as a failed pread.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool FileInput::Get(std::uint8_t* out, std::size_t n) {
    if (fd_ < 0 || n > Remaining())
        return false;
    std::uint64_t at = pos_;
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t cursor = at + done;
        // A cursor outside the window refills the buffer starting at the cursor. For example,
        // after a window covering 0 to 65535, reading 65530 to 65540 copies 6 bytes from it and
        // refills at 65536 for the remaining 5.
        if (cursor < bufferStart_ || cursor >= bufferStart_ + buffer_.size()) {
            buffer_.resize(BufferBytes);
            ssize_t got;
            do {
                got = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(cursor));
            } while (got < 0 && errno == EINTR);
            if (got <= 0) {
                // The file shrank or the disk failed under us.
                buffer_.clear();
                // pos_ is not advanced, so a failed Get consumes nothing. Callers can tell this
                // case from a short file by ReadFailed.
                readFailed_ = true;
                return false;
            }
            buffer_.resize(static_cast<std::size_t>(got));
            bufferStart_ = cursor;
        }
        std::size_t offset = static_cast<std::size_t>(cursor - bufferStart_);
        std::size_t take = std::min(n - done, buffer_.size() - offset);
        std::memcpy(out + done, buffer_.data() + offset, take);
        done += take;
    }
    pos_ += n;
    return true;
}

bool FileInput::Seek(std::uint64_t position) {
    if (position > size_)
        return false;
    pos_ = position;
    return true;
}

} // namespace qnfat
