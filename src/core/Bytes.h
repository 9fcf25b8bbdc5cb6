#pragma once
// Little-endian readers over byte spans. Every on-disk structure is read through
// these: an offset past the end reads as zero instead of touching memory we do
// not own, so a truncated or hostile buffer can never crash a parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qnfat {

using Bytes = std::span<const std::uint8_t>;

inline std::uint8_t le8(Bytes b, std::size_t off) {
    return off < b.size() ? b[off] : 0;
}

inline std::uint16_t le16(Bytes b, std::size_t off) {
    if (off > b.size() || b.size() - off < 2)
        return 0;
    return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

inline std::uint32_t le32(Bytes b, std::size_t off) {
    if (off > b.size() || b.size() - off < 4)
        return 0;
    return static_cast<std::uint32_t>(b[off]) | (static_cast<std::uint32_t>(b[off + 1]) << 8) |
           (static_cast<std::uint32_t>(b[off + 2]) << 16) |
           (static_cast<std::uint32_t>(b[off + 3]) << 24);
}

inline std::uint64_t le64(Bytes b, std::size_t off) {
    if (off > b.size() || b.size() - off < 8)
        return 0;
    return static_cast<std::uint64_t>(le32(b, off)) |
           (static_cast<std::uint64_t>(le32(b, off + 4)) << 32);
}

inline void put16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
    if (off > b.size() || b.size() - off < 2)
        return;
    b[off] = static_cast<std::uint8_t>(v);
    b[off + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
    if (off > b.size() || b.size() - off < 4)
        return;
    for (int i = 0; i < 4; ++i)
        b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put64(std::span<std::uint8_t> b, std::size_t off, std::uint64_t v) {
    put32(b, off, static_cast<std::uint32_t>(v));
    put32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}

// True when the bytes at `off` equal the text (without its terminating zero).
inline bool matches(Bytes b, std::size_t off, const char* text) {
    std::size_t n = std::strlen(text);
    if (off > b.size() || b.size() - off < n)
        return false;
    return std::memcmp(b.data() + off, text, n) == 0;
}

constexpr std::uint32_t SectorSize = 512;

} // namespace qnfat
