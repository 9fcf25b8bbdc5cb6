#include "disk/SectorSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qnfat {

std::unique_ptr<FileSource> FileSource::Open(const std::string& path, std::string* error) {
    // Read-only on purpose: a recovery tool must never risk writing to its source.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + " for reading: " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    std::uint64_t size = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
    } else {
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            if (error) *error = "cannot find the size of " + path + ": " + std::strerror(errno);
            ::close(fd);
            return nullptr;
        }
        size = static_cast<std::uint64_t>(end);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<FileSource>(new FileSource(fd, path, size));
}

FileSource::~FileSource() { ::close(fd_); }

bool FileSource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    if (sector > sizeBytes_ / 512) return false;
    std::uint64_t offset = sector * 512;
    if (offset >= sizeBytes_ && bytes > 0) return false;
    std::uint64_t inside = std::min<std::uint64_t>(bytes, sizeBytes_ - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t done = 0;
    while (done < inside) {
        ssize_t n = ::pread(fd_, out + done, inside - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break; // the source shrank under us
        done += static_cast<std::uint64_t>(n);
    }
    if (done < inside) return false;
    if (inside < bytes) std::memset(out + inside, 0, bytes - inside);
    return true;
}

bool MemorySource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    std::uint64_t size = bytes_.size();
    if (sector > size / 512) return false;
    std::uint64_t offset = sector * 512;
    if (offset >= size && bytes > 0) return false;
    std::uint64_t inside = std::min<std::uint64_t>(bytes, size - offset);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memcpy(out, bytes_.data() + offset, inside);
    if (inside < bytes) std::memset(out + inside, 0, bytes - inside);
    return true;
}

bool FaultySource::Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
    ++reads_;
    std::uint64_t count = (static_cast<std::uint64_t>(bytes) + 511) / 512;
    auto it = bad_.lower_bound(sector);
    if (it != bad_.end() && *it < sector + count) return false;
    bool weak = false;
    for (auto w = weak_.lower_bound(sector); w != weak_.end() && w->first < sector + count; ++w)
        if (w->second > 0) {
            --w->second;
            weak = true;
        }
    if (weak) return false;
    return inner_.Read(sector, buffer, bytes);
}

} // namespace qnfat
