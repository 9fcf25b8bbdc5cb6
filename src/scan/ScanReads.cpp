/*
 * Fills a buffer with sectors from the session's source, zeroing whatever lies past its end.
 */
#include "scan/ScanReads.h"

#include <algorithm>
#include <cstring>

#include "core/Session.h"

namespace qnfat {

bool ReadSectorsOrZeros(Session& session, std::uint64_t first, std::uint32_t count,
                        std::uint8_t* buffer) {
    const std::uint64_t size = session.HasSource() ? session.Source().SizeSectors() : 0;
    // With no source the size is 0, so every read lands here.
    if (first >= size) {
        std::memset(buffer, 0, static_cast<std::size_t>(count) * SectorSize);
        return false;
    }
    // For example, size 100, first 98, count 4: two sectors are read and the last two zeroed.
    const auto inside = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - first));
    if (inside < count)
        std::memset(buffer + static_cast<std::size_t>(inside) * SectorSize, 0,
                    static_cast<std::size_t>(count - inside) * SectorSize);
    session.ReadDriveUnits(first, 1, inside, buffer);
    return true;
}

} // namespace qnfat
