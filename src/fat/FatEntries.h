#pragma once
// FAT entries of every width over bytes of a FAT. FAT12 packs two entries in
// three bytes, so an entry can straddle two sectors: callers hand over a span
// that starts at an entry boundary of their own choosing (entry `first`).
#include <cstdint>
#include <span>

#include "core/Bytes.h"

namespace qnfat {

// Byte offset of entry k from the start of the FAT.
inline std::uint64_t FatEntryOffset(std::uint64_t k, unsigned bits) {
    return bits == 12 ? k + k / 2 : k * (bits / 8);
}

// Entry k of a FAT whose bytes from entry 0 are `fat` (FAT32: the top four bits
// cleared); 0 past the end. For FAT12, `fat` must start at an even entry.
inline std::uint32_t FatEntryAt(Bytes fat, std::uint64_t k, unsigned bits) {
    const std::uint64_t off = FatEntryOffset(k, bits);
    if (bits == 12) {
        const std::uint32_t pair = le16(fat, off);
        return (k & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    return bits == 16 ? le16(fat, off) : le32(fat, off) & 0x0FFFFFFF;
}

inline void SetFatEntryAt(std::span<std::uint8_t> fat, std::uint64_t k, unsigned bits,
                          std::uint32_t value) {
    const std::uint64_t off = FatEntryOffset(k, bits);
    if (bits == 12) {
        std::uint32_t pair = le16(fat, off);
        pair = (k & 1) ? (pair & 0x000F) | ((value & 0x0FFF) << 4)
                       : (pair & 0xF000) | (value & 0x0FFF);
        put16(fat, off, static_cast<std::uint16_t>(pair));
    } else if (bits == 16) {
        put16(fat, off, static_cast<std::uint16_t>(value));
    } else {
        put32(fat, off, value);
    }
}

// The bad-cluster mark; every value from it up ends a chain (the bad mark and
// the end-of-chain marks), which keeps a chain from running through a value
// that on a full-size FAT16 would look like a cluster number.
inline std::uint32_t BadClusterMark(unsigned bits) {
    return bits == 12 ? 0x0FF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
}
inline bool EndsChain(std::uint32_t value, unsigned bits) {
    return value >= BadClusterMark(bits);
}
inline std::uint32_t EndOfChainMark(unsigned bits) {
    return bits == 12 ? 0x0FFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// Sectors that hold a whole number of entries: FAT12 entries fit three
// sectors exactly, the wider ones one.
inline std::uint32_t FatMergeUnitSectors(unsigned bits) {
    return bits == 12 ? 3 : 1;
}

} // namespace qnfat
