#include "disk/SectorSizeDetect.h"

#include <array>

#include "disk/SectorSource.h"

namespace qnfat {

namespace {
constexpr std::uint32_t Candidates[] = {512, 1024, 2048, 4096};
constexpr std::size_t MbrEntryOffsets[4] = {0x1BE, 0x1CE, 0x1DE, 0x1EE};

using Block = std::array<std::uint8_t, 512>;

// One 512-byte block; an unreadable one, or one past the end, is zeros.
Block ReadBlock(SectorSource& source, std::uint64_t sector) {
    Block b{};
    if (sector >= source.SizeSectors() || !source.Read(sector, b.data(), 512))
        b.fill(0);
    return b;
}

bool IsCandidate(std::uint32_t n) {
    for (std::uint32_t c : Candidates)
        if (c == n)
            return true;
    return false;
}

bool HasBootSignature(Bytes s) {
    return le8(s, 510) == 0x55 && le8(s, 511) == 0xAA;
}

// exFAT keeps its sector size as a power of two at offset 108 and zeros at 11.
std::uint32_t BytesPerSector(Bytes s) {
    if (matches(s, 3, "EXFAT   ")) {
        const std::uint8_t shift = le8(s, 108);
        return shift >= 9 && shift <= 12 ? 1u << shift : 0;
    }
    return le16(s, 11);
}
} // namespace

bool IsPlausibleBootSector(Bytes s) {
    if (!HasBootSignature(s))
        return false;
    const bool jump = (le8(s, 0) == 0xEB && le8(s, 2) == 0x90) || le8(s, 0) == 0xE9;
    if (!jump)
        return false;
    return IsCandidate(le16(s, 11)) || matches(s, 3, "EXFAT   ") || matches(s, 3, "NTFS    ");
}

std::uint32_t DetectSectorSize(SectorSource& source) {
    // A GPT header sits on the disk's second logical sector. Its MyLBA must say
    // so: a header at byte 4096 of a 512-byte disk names sector 8 as its own.
    for (std::uint32_t n : Candidates) {
        const Block b = ReadBlock(source, n / 512);
        if (matches(b, 0, "EFI PART") && le64(b, 24) == 1)
            return n;
    }
    // A damaged primary leaves the backup on the last logical sector, naming
    // that sector as its own; the protective MBR alone would tell nothing.
    const std::uint64_t sectors512 = source.SizeSectors();
    for (std::uint32_t n : Candidates) {
        const std::uint64_t factor = n / 512;
        if (sectors512 % factor != 0 || sectors512 / factor < 3)
            continue;
        const std::uint64_t last = sectors512 / factor - 1;
        const Block b = ReadBlock(source, last * factor);
        if (matches(b, 0, "EFI PART") && le64(b, 24) == last)
            return n;
    }

    const Block mbr = ReadBlock(source, 0);
    if (HasBootSignature(mbr)) {
        for (std::size_t off : MbrEntryOffsets) {
            const std::uint32_t start = le32(mbr, off + 8);
            if (le8(mbr, off + 4) == 0 || start == 0)
                continue;
            // The first used entry alone decides; its start is in the unknown unit.
            for (std::uint32_t n : Candidates)
                if (IsPlausibleBootSector(ReadBlock(source, std::uint64_t{start} * (n / 512))))
                    return n;
            break;
        }
    }

    if (IsPlausibleBootSector(mbr) && IsCandidate(BytesPerSector(mbr)))
        return BytesPerSector(mbr);
    return 512;
}

} // namespace qnfat
