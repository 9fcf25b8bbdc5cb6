/*
 * Reads a GUID partition table from a sector source. ReadGpt tries the primary header at LBA 1
 * through TryHeader, which reads the header block, has GptHeaderProblem check it, then reads the
 * entry array and checks its CRC. When the primary fails, candidate backup LBAs are tried in turn
 * until one passes. The first attempt that passes goes to ParseGptEntries, which turns non-empty
 * entries into partitions measured in 512-byte units. Each failed step adds a phrase to
 * table.problem, so a table can be found and still carry reasons.
 */
#include "fat/Gpt.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/Crc32.h"
#include "disk/SectorSource.h"

namespace qnfat {

namespace {
// Offsets of the four MBR partition entries; byte 4 of each entry is its partition type.
constexpr std::size_t MbrEntryOffsets[4] = {0x1BE, 0x1CE, 0x1DE, 0x1EE};
constexpr std::uint32_t MinHeaderSize = 92;
// Each entry's name starts at byte 56 and holds up to 36 UTF-16 units (72 bytes).
constexpr std::uint32_t EntryNameOffset = 56;
constexpr std::uint32_t EntryNameUnits = 36;

struct KnownType {
    const char* guid;
    const char* text;
};
// Matched against GuidText output as whole strings, so each GUID must be written in upper case
// with the same grouping.
constexpr KnownType KnownTypes[] = {
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
    {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI System"},
    {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
    {"E6D6D379-F507-44C2-A23C-238F2A3DF928", "Linux LVM"},
    {"A19D880F-05FC-4D3B-A006-743F0F84911E", "Linux RAID"},
    {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery environment"},
};

// Only these sizes are accepted; callers divide them by SectorSize to get how many source sectors
// make one LBA.
bool IsSupportedLbaSize(std::uint32_t lbaBytes) {
    return lbaBytes == 512 || lbaBytes == 1024 || lbaBytes == 2048 || lbaBytes == 4096;
}

// Copies the bytes in disk order; GuidText does the byte swapping of the mixed-endian fields when
// printing.
Guid GuidAt(Bytes b, std::size_t off) {
    Guid g{};
    for (std::size_t i = 0; i < g.size(); ++i)
        g[i] = le8(b, off + i);
    return g;
}

std::string Number(std::uint64_t n) {
    return std::to_string(n);
}

// The outcome of one header and its entry array.
struct Attempt {
    std::string problem; // a phrase following the header's name; "" when usable
    GptHeader header;
    bool headerUsable = false;
    std::vector<std::uint8_t> array; // the checked entry array
};

// problem is empty only when both the header and its entry array passed. headerUsable is set as
// soon as the header alone passed, which lets ReadGpt trust its alternateLba even when the array
// then failed.
Attempt TryHeader(SectorSource& source, std::uint64_t lba, std::uint64_t diskLbas,
                  std::uint32_t lbaBytes) {
    Attempt a;
    // Source sectors per LBA, e.g. 8 for 4096-byte LBAs when SectorSize is 512.
    const std::uint32_t factor = lbaBytes / SectorSize;
    if (lba >= diskLbas) {
        a.problem = " lies past the end of the disk";
        return a;
    }
    std::vector<std::uint8_t> block(lbaBytes);
    if (!source.Read(lba * factor, block.data(), lbaBytes)) {
        a.problem = " could not be read";
        return a;
    }
    a.header = ParseGptHeader(block);
    a.problem = GptHeaderProblem(block, a.header, lba, diskLbas, lbaBytes);
    if (!a.problem.empty())
        return a;
    a.headerUsable = true;

    // Checked above: at most MaxGptArrayBytes, inside the disk.
    const auto arrayBytes = static_cast<std::uint32_t>(a.header.ArrayBytes());
    // The read is rounded up to whole LBAs: 100 entries of 128 bytes are 12800 bytes, read as
    // 16384 at 4096 bytes per LBA. The resize below trims it back so the CRC covers exactly the
    // array.
    const std::uint32_t readBytes = (arrayBytes + lbaBytes - 1) / lbaBytes * lbaBytes;
    a.array.resize(readBytes);
    // readBytes is zero when entryCount is zero; the read is skipped and the CRC is taken over an
    // empty array.
    if (readBytes != 0 && !source.Read(a.header.entriesLba * factor, a.array.data(), readBytes)) {
        a.problem = "'s partition entries could not be read";
        return a;
    }
    a.array.resize(arrayBytes);
    if (Crc32(a.array) != a.header.entriesCrc)
        a.problem = "'s partition entries do not match their CRC";
    return a;
}
} // namespace

// Needs the 55 AA boot signature and at least one of the four entries typed 0xEE.
bool IsProtectiveMbr(Bytes sector0) {
    if (le8(sector0, 0x1FE) != 0x55 || le8(sector0, 0x1FF) != 0xAA)
        return false;
    return std::any_of(std::begin(MbrEntryOffsets), std::end(MbrEntryOffsets),
                       [&](std::size_t off) { return le8(sector0, off + 4) == 0xEE; });
}

std::string GuidText(const Guid& g) {
    char text[37];
    // The first three fields are stored little-endian, so their bytes are printed reversed; the
    // last eight bytes are printed in disk order.
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3],
                  g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                  g[14], g[15]);
    return text;
}

std::string GptTypeText(const Guid& type) {
    const std::string text = GuidText(type);
    for (const KnownType& k : KnownTypes)
        if (text == k.guid)
            return k.text;
    return "";
}

GptHeader ParseGptHeader(Bytes b) {
    GptHeader h;
    h.signature = matches(b, 0, "EFI PART");
    h.revision = le32(b, 8);
    h.headerSize = le32(b, 12);
    h.headerCrc = le32(b, 16);
    h.myLba = le64(b, 24);
    h.alternateLba = le64(b, 32);
    h.firstUsableLba = le64(b, 40);
    h.lastUsableLba = le64(b, 48);
    h.diskGuid = GuidAt(b, 56);
    h.entriesLba = le64(b, 72);
    h.entryCount = le32(b, 80);
    h.entrySize = le32(b, 84);
    h.entriesCrc = le32(b, 88);
    return h;
}

std::string GptHeaderProblem(Bytes block, const GptHeader& h, std::uint64_t lba,
                             std::uint64_t diskLbas, std::uint32_t lbaBytes) {
    if (!h.signature)
        return " has no \"EFI PART\" signature";
    // The bound against the block size also keeps the subspan in the CRC step below inside the
    // block.
    if (h.headerSize < MinHeaderSize || h.headerSize > lbaBytes || h.headerSize > block.size())
        return "'s size of " + Number(h.headerSize) + " bytes is outside " + Number(MinHeaderSize) +
               ".." + Number(lbaBytes);
    // The CRC covers the header's own size with the CRC field counted as zero.
    const std::array<std::uint8_t, 4> zero{};
    // Bytes 0..15, then four zero bytes in place of the CRC field at 16..19, then bytes 20 up to
    // headerSize.
    std::uint32_t crc = Crc32Update(Crc32(block.first(16)), zero);
    crc = Crc32Update(crc, block.subspan(20, h.headerSize - 20));
    if (crc != h.headerCrc)
        return "'s CRC does not match";
    // Only the major revision is checked: 0x00010000 reads as 1.0 and passes, and any minor number
    // is accepted.
    if (h.revision >> 16 != 1)
        return "'s revision " + Number(h.revision >> 16) + "." + Number(h.revision & 0xFFFF) +
               " is unknown";
    if (h.myLba != lba)
        return " names sector " + Number(h.myLba) + " as its own place";
    if (h.entrySize == 0 || h.entrySize % 128 != 0 || h.entrySize > MaxGptEntrySize)
        return "'s entry size of " + Number(h.entrySize) +
               " bytes is not a multiple of 128 up to " + Number(MaxGptEntrySize);
    if (h.ArrayBytes() > MaxGptArrayBytes)
        return "'s entry array (" + Number(h.entryCount) + " entries of " + Number(h.entrySize) +
               " bytes) is larger than " + Number(MaxGptArrayBytes >> 20) + " MiB";
    if (h.firstUsableLba > h.lastUsableLba || h.lastUsableLba >= diskLbas)
        return "'s usable area (sectors " + Number(h.firstUsableLba) + ".." +
               Number(h.lastUsableLba) + ") is reversed or past the disk's end (" +
               Number(diskLbas) + " sectors)";
    // Array length rounded up to whole LBAs. The test below compares it with diskLbas -
    // entriesLba, so entriesLba + arrayLbas is never computed and cannot overflow.
    const std::uint64_t arrayLbas = (h.ArrayBytes() + lbaBytes - 1) / lbaBytes;
    if (h.entriesLba == 0 || h.entriesLba >= diskLbas || arrayLbas > diskLbas - h.entriesLba)
        return "'s entry array at sector " + Number(h.entriesLba) + " lies past the disk's end (" +
               Number(diskLbas) + " sectors)";
    return "";
}

void ParseGptEntries(Bytes array, const GptHeader& h, std::uint64_t diskLbas,
                     std::uint32_t lbaBytes, GptTable& table) {
    // Rechecked here because the function can be called directly. An entry size below 128 would
    // make entries overlap.
    if (!IsSupportedLbaSize(lbaBytes) || h.entrySize < 128)
        return;
    const std::uint32_t factor = lbaBytes / SectorSize;
    for (std::uint32_t i = 0; i < h.entryCount; ++i) {
        const std::uint64_t off = std::uint64_t{i} * h.entrySize;
        // Stops once the array cannot hold a full 128-byte entry. Only the first 128 bytes of each
        // entry are read, even when entrySize is larger.
        if (off >= array.size() || array.size() - off < 128)
            break;
        const Bytes e = array.subspan(static_cast<std::size_t>(off), 128);
        GptPartition p;
        p.type = GuidAt(e, 0);
        if (std::all_of(p.type.begin(), p.type.end(), [](std::uint8_t b) { return b == 0; }))
            continue; // an unused entry
        p.firstLba = le64(e, 32);
        p.lastLba = le64(e, 40);
        // No extent can be drawn from these; the bound on lastLba also keeps
        // the scaling to 512-byte units from overflowing.
        if (p.firstLba > p.lastLba || p.lastLba >= diskLbas || p.lastLba >= UINT64_MAX / factor) {
            ++table.skippedEntries;
            continue;
        }
        p.index = i;
        p.firstSector512 = p.firstLba * factor;
        // E.g. firstLba 2048, lastLba 4095 at 4096-byte LBAs with factor 8: firstSector512 16384,
        // sectors512 16384.
        p.sectors512 = (p.lastLba - p.firstLba + 1) * factor;
        p.unique = GuidAt(e, 16);
        p.attributes = le64(e, 48);
        // The name ends at the first zero unit or after 36 units; units are stored as they are,
        // with no surrogate check.
        for (std::uint32_t k = 0; k < EntryNameUnits; ++k) {
            const std::uint16_t unit = le16(e, EntryNameOffset + 2 * k);
            if (unit == 0)
                break;
            p.name.push_back(static_cast<char16_t>(unit));
        }
        p.typeText = GptTypeText(p.type);
        // Such a partition is flagged but still listed.
        p.outsideUsableArea = p.firstLba < h.firstUsableLba || p.lastLba > h.lastUsableLba;
        table.partitions.push_back(std::move(p));
    }
}

GptTable ReadGpt(SectorSource& source, std::uint32_t lbaBytes) {
    GptTable table;
    table.lbaBytes = lbaBytes;
    if (!IsSupportedLbaSize(lbaBytes)) {
        table.problem = "a logical sector size of " + Number(lbaBytes) + " bytes is not supported";
        return table;
    }
    // A partial last LBA is dropped by the division.
    const std::uint64_t diskLbas = source.SizeSectors() / (lbaBytes / SectorSize);
    std::vector<std::string> reasons;
    auto use = [&](const Attempt& a) {
        table.found = true;
        table.header = a.header;
        ParseGptEntries(a.array, a.header, diskLbas, lbaBytes, table);
    };

    const Attempt primary = TryHeader(source, 1, diskLbas, lbaBytes);
    if (primary.problem.empty()) {
        use(primary);
        return table;
    }
    reasons.push_back("the primary GPT header" + primary.problem);

    // The backup normally sits on the last sector. A disk image copied onto a
    // larger disk keeps it where the primary's AlternateLBA says: that field is
    // tried first when the primary header itself passed its checks, and after
    // the last sector when only its signature did.
    std::vector<std::uint64_t> places;
    // Skips LBAs 0 and 1, places past the disk's end and duplicates. This keeps the order in which
    // candidates were first added.
    auto add = [&](std::uint64_t lba) {
        if (lba > 1 && lba < diskLbas &&
            std::find(places.begin(), places.end(), lba) == places.end())
            places.push_back(lba);
    };
    if (primary.headerUsable)
        add(primary.header.alternateLba);
    if (diskLbas > 0)
        add(diskLbas - 1);
    // When the primary header passed, this LBA is already in the list and this call adds nothing.
    if (primary.header.signature)
        add(primary.header.alternateLba);

    // The first backup that passes ends the loop. Its own reason is still recorded, so problem
    // stays non-empty and explains why the backup was used.
    for (std::uint64_t lba : places) {
        const Attempt backup = TryHeader(source, lba, diskLbas, lbaBytes);
        if (backup.problem.empty()) {
            use(backup);
            table.usedBackup = true;
            reasons.push_back("the backup at sector " + Number(lba) + " was used");
            break;
        }
        reasons.push_back("the backup GPT header" + backup.problem + " (at sector " + Number(lba) +
                          ")");
    }
    if (places.empty())
        reasons.push_back("the disk has no room for a backup GPT header");
    // Reasons are joined with "; " in the order they arose.
    for (std::size_t i = 0; i < reasons.size(); ++i)
        table.problem += (i == 0 ? "" : "; ") + reasons[i];
    // found stays false and no partitions are listed when no header passed.
    return table;
}

} // namespace qnfat
