#pragma once
// Writing a whole buffer to a descriptor: short writes and interrupted calls go
// on where they stopped; the first real failure ends the write.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace qnfat {

// Writes `size` bytes at the file position, or at `offset` when it is not
// negative. Returns the bytes written; when that is short, `error` holds the
// errno (ENOSPC when the system wrote nothing without saying why).
inline std::size_t WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error,
                            std::int64_t offset = -1) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = offset < 0 ? ::write(fd, data + done, size - done)
                               : ::pwrite(fd, data + done, size - done,
                                          static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace qnfat
