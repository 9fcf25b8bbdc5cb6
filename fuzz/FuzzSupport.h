// Shared pieces of the fuzz targets: a session over the fuzz input as an
// in-memory source, and a sink that drops every event.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Session.h"
#include "disk/SectorSource.h"

namespace qnfat::fuzz {

// The input as whole sectors: a short last sector is padded with zeros, the way
// a source reads past its end.
inline std::vector<std::uint8_t> AsSectors(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    bytes.resize((size + SectorSize - 1) / SectorSize * SectorSize);
    return bytes;
}

// A session whose source (drive code 0) holds the input's sectors.
inline std::unique_ptr<Session> SessionOver(const std::uint8_t* data, std::size_t size) {
    auto session = std::make_unique<Session>();
    auto source = std::make_unique<MemorySource>(AsSectors(data, size));
    session->DriveSizeSectors = source->SizeSectors();
    session->UseSource(std::move(source));
    return session;
}

// For readers that open a path: the input becomes the content of one memory
// file, reused by every run, and this returns a path that opens it afresh.
inline std::string AsMemoryFile(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("qnfat-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0)
        __builtin_trap();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            __builtin_trap();
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace qnfat::fuzz
