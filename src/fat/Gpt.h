#pragma once
// GUID partition tables: the protective MBR test, the header and entry-array
// checks, and the fall back to the backup header at the end of the disk.
// Every field read from the disk is checked before it sizes a read or an
// allocation; the entry array is never larger than MaxGptArrayBytes.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace qnfat {

class SectorSource;

using Guid = std::array<std::uint8_t, 16>;

// The largest entry array read (sfdisk, gdisk and Windows write 16 KiB).
constexpr std::uint32_t MaxGptArrayBytes = 2u << 20;
constexpr std::uint32_t MaxGptEntrySize = 4096;

// A sector 0 carrying 0x55 0xAA and a partition entry of type 0xEE: the MBR a
// GPT disk keeps so that MBR-only tools see the disk as used.
bool IsProtectiveMbr(Bytes sector0);

// "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7": the first three fields are stored
// little-endian, the last two in byte order.
std::string GuidText(const Guid& guid);

// "Microsoft basic data", "EFI System", "Linux filesystem", ... for the
// well-known partition types; "" for any other.
std::string GptTypeText(const Guid& type);

// The fields of a GPT header, as stored.
struct GptHeader {
    std::uint32_t revision = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t headerCrc = 0;
    std::uint64_t myLba = 0;
    std::uint64_t alternateLba = 0;
    std::uint64_t firstUsableLba = 0;
    std::uint64_t lastUsableLba = 0;
    Guid diskGuid{};
    std::uint64_t entriesLba = 0;
    std::uint32_t entryCount = 0;
    std::uint32_t entrySize = 0;
    std::uint32_t entriesCrc = 0;
    bool signature = false; // "EFI PART" at offset 0

    std::uint64_t ArrayBytes() const { return std::uint64_t{entryCount} * entrySize; }
};

struct GptPartition {
    std::uint32_t index = 0;          // position in the entry array, from 0
    std::uint64_t firstLba = 0;       // logical sectors of the disk, as stored
    std::uint64_t lastLba = 0;        // inclusive
    std::uint64_t firstSector512 = 0; // the same extent in 512-byte units
    std::uint64_t sectors512 = 0;
    Guid type{};
    Guid unique{};
    std::uint64_t attributes = 0;
    std::u16string name;  // up to 36 units, cut at the first NUL
    std::string typeText; // GptTypeText(type)
    // Inside the disk but not inside the header's usable area: kept, because
    // the data may well be there, but no tool that follows the rules made it.
    bool outsideUsableArea = false;
};

struct GptTable {
    bool found = false;
    bool usedBackup = false;
    // Why the primary was not used, or, when nothing was found, why each header
    // looked at was refused. Sectors named here are the disk's logical sectors.
    std::string problem;
    std::uint32_t lbaBytes = 512;
    GptHeader header;                     // the header used
    std::vector<GptPartition> partitions; // non-empty entries, in table order
    // Non-empty entries left out: last before first, or past the end of the disk.
    std::uint32_t skippedEntries = 0;
};

// The stored fields of a header block; nothing is checked.
GptHeader ParseGptHeader(Bytes block);

// Why the header in `block` (read at `lba` of a disk of `diskLbas` sectors of
// `lbaBytes` bytes) cannot be used, as a phrase that follows the header's name
// ("'s CRC does not match", " has no \"EFI PART\" signature"); "" when usable.
std::string GptHeaderProblem(Bytes block, const GptHeader& header, std::uint64_t lba,
                             std::uint64_t diskLbas, std::uint32_t lbaBytes);

// The non-empty entries of an entry array whose header passed GptHeaderProblem.
// Entries whose LBAs are reversed or past the disk's end are skipped and
// counted in table.skippedEntries; the others are appended to table.partitions.
void ParseGptEntries(Bytes array, const GptHeader& header, std::uint64_t diskLbas,
                     std::uint32_t lbaBytes, GptTable& table);

// Reads the primary header at LBA 1 and its entries; when either is damaged or
// unreadable, the backup at the disk's last LBA (or at the primary's
// AlternateLBA) and its entries. `lbaBytes` is the disk's logical sector size:
// 512, 1024, 2048 or 4096 (anything else finds nothing).
GptTable ReadGpt(SectorSource& source, std::uint32_t lbaBytes);

} // namespace qnfat
