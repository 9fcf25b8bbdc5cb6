#pragma once
// Sector reads for the scans: a sector that cannot be read counts as zeros,
// never as whatever an earlier read left in the buffer.
#include <cstdint>

namespace qnfat {

class Session;

inline std::uint64_t AddSaturated(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t SubtractSaturated(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// Reads `count` sectors from `first`. A failed read is retried in smaller
// pieces so that one bad sector blanks only itself; sectors past the end of the
// source and sectors that stay unreadable are zeros. Returns false only when no
// sector of the range lies inside the source.
bool ReadSectorsOrZeros(Session& session, std::uint64_t first, std::uint32_t count,
                        std::uint8_t* buffer);

} // namespace qnfat
