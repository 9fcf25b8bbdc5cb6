#include "scan/ScanReads.h"

#include <algorithm>
#include <cstring>

#include "core/Session.h"

namespace qnfat {

namespace {
constexpr std::uint32_t RetryBlockSectors = 128;
}

bool ReadSectorsOrZeros(Session& session, std::uint64_t first, std::uint32_t count,
                        std::uint8_t* buffer) {
    const std::uint64_t size = session.HasSource() ? session.Source().SizeSectors() : 0;
    if (first >= size) {
        std::memset(buffer, 0, static_cast<std::size_t>(count) * SectorSize);
        return false;
    }
    const auto inside = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - first));
    if (inside < count)
        std::memset(buffer + static_cast<std::size_t>(inside) * SectorSize, 0,
                    static_cast<std::size_t>(count - inside) * SectorSize);
    if (session.ReadDrive(first, buffer, inside * SectorSize))
        return true;
    for (std::uint32_t b = 0; b < inside; b += RetryBlockSectors) {
        std::uint32_t n = std::min(RetryBlockSectors, inside - b);
        std::uint8_t* block = buffer + static_cast<std::size_t>(b) * SectorSize;
        if (session.Source().Lost()) { // nothing more will be read
            std::memset(block, 0, static_cast<std::size_t>(inside - b) * SectorSize);
            break;
        }
        if (session.ReadDrive(first + b, block, n * SectorSize))
            continue;
        for (std::uint32_t k = 0; k < n; ++k) {
            std::uint8_t* s = block + static_cast<std::size_t>(k) * SectorSize;
            if (!session.ReadDrive(first + b + k, s, SectorSize))
                std::memset(s, 0, SectorSize);
        }
    }
    return true;
}

} // namespace qnfat
