#pragma once
// The CRC-32 of zlib and Ethernet (reflected polynomial 0xEDB88320, initial and
// final value 0xFFFFFFFF), the one GPT headers and entry arrays carry.
#include <array>
#include <cstdint>

#include "core/Bytes.h"

namespace qnfat {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
inline constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();
} // namespace detail

// Continues a CRC over more bytes: Crc32(b) == Crc32Update(Crc32(a), b) for
// the bytes of a followed by b.
inline std::uint32_t Crc32Update(std::uint32_t crc, Bytes bytes) {
    crc = ~crc;
    for (std::uint8_t b : bytes)
        crc = detail::Crc32Table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

inline std::uint32_t Crc32(Bytes bytes) {
    return Crc32Update(0, bytes);
}

} // namespace qnfat
