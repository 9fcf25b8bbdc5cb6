/*
 * Converts the fixed records of the scan information files to and from bytes at fixed offsets:
 * header, partition entry, volume record, the volume and partition extensions, and folder node.
 * Every encoder except the header clears its output first, so unused bytes are always zero. The
 * header alone fills all of its bytes. Link flags go out as 1 or 0 and come back as zero or
 * non-zero, and callers walk the lists and trees by them. The partition extension is the one
 * variable-length record, and its decoder checks its length and values against the input.
 */
#include "scaninfo/ScanRecords.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/Bytes.h"

namespace qnfat {

namespace {
// DecodeScanInfoHeader compares the first four header bytes with this, and then checks
// ScanInfoMark.
constexpr std::uint8_t Magic[4] = {'T', 'A', 'F', '-'};

std::uint32_t Flag(bool b) {
    return b ? 1u : 0u;
}
} // namespace

void EncodeScanInfoHeader(std::uint8_t driveCode, std::uint64_t sectors,
                          std::uint8_t out[ScanInfoHeaderSize]) {
    std::span<std::uint8_t> b(out, ScanInfoHeaderSize);
    // The layout is magic at 0 to 3, mark at 4 to 7, drive code at 8 and sector count at 9 to 16.
    // This fills all 17 bytes, so nothing needs clearing.
    std::memcpy(out, Magic, 4);
    put32(b, 4, ScanInfoMark);
    out[8] = driveCode;
    put64(b, 9, sectors);
}

bool DecodeScanInfoHeader(const std::uint8_t in[ScanInfoHeaderSize], std::uint8_t* driveCode,
                          std::uint64_t* sectors) {
    Bytes b(in, ScanInfoHeaderSize);
    // On either mismatch the function returns before writing, so the caller's driveCode and
    // sectors keep their old values.
    if (std::memcmp(in, Magic, 4) != 0 || le32(b, 4) != ScanInfoMark)
        return false;
    *driveCode = in[8];
    *sectors = le64(b, 9);
    return true;
}

void EncodePartitionEntry(const PartitionEntry& entry, bool hasNext,
                          std::uint8_t out[PartitionEntryRecordSize]) {
    // Clearing leaves bytes 10 to 21 zero. Only kind, type, start, sectors and the next flag at 22
    // carry data.
    std::memset(out, 0, PartitionEntryRecordSize);
    std::span<std::uint8_t> b(out, PartitionEntryRecordSize);
    out[0] = entry.kind;
    out[1] = entry.type;
    // Past 2 TiB the fixed fields saturate; the extension holds the exact values.
    put32(b, 2, static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.start, UINT32_MAX)));
    // For example, 5,000,000,000 sectors exceeds 4,294,967,295 and is stored as 0xFFFFFFFF.
    put32(b, 6, static_cast<std::uint32_t>(std::min<std::uint64_t>(entry.sectors, UINT32_MAX)));
    put32(b, 22, Flag(hasNext));
}

PartitionEntry DecodePartitionEntry(const std::uint8_t in[PartitionEntryRecordSize],
                                    bool* hasNext) {
    Bytes b(in, PartitionEntryRecordSize);
    PartitionEntry e;
    e.kind = in[0];
    e.type = in[1];
    // Only the 32-bit fields are read here. DecodePartitionExtension replaces start and sectors
    // with the 64-bit values when an extension follows.
    e.start = le32(b, 2);
    e.sectors = le32(b, 6);
    *hasNext = le32(b, 22) != 0;
    return e;
}

void EncodeLogicalDrive(const LogicalDrive& v, bool hasNext,
                        std::uint8_t out[LogicalDriveRecordSize]) {
    std::memset(out, 0, LogicalDriveRecordSize);
    std::span<std::uint8_t> b(out, LogicalDriveRecordSize);
    // The fields run back to back over all 60 bytes, with the 64-bit values at 12, 24, 32, 40 and
    // 48 and the next flag at 56.
    put32(b, 0, v.sectorsPerCluster);
    put32(b, 4, v.fatSectors);
    put32(b, 8, v.fatEntries);
    put64(b, 12, v.totalSectors);
    put32(b, 20, v.fatType);
    put64(b, 24, v.dataStart);
    put64(b, 32, v.fat1Sector);
    put64(b, 40, v.fat2Sector);
    put64(b, 48, v.volumeStart);
    put32(b, 56, Flag(hasNext));
}

LogicalDrive DecodeLogicalDrive(const std::uint8_t in[LogicalDriveRecordSize], bool* hasNext) {
    Bytes b(in, LogicalDriveRecordSize);
    // Fields that the fixed record does not hold keep their default-constructed values until
    // DecodeVolumeExtension applies them.
    LogicalDrive v;
    v.sectorsPerCluster = le32(b, 0);
    v.fatSectors = le32(b, 4);
    v.fatEntries = le32(b, 8);
    v.totalSectors = le64(b, 12);
    v.fatType = le32(b, 20);
    v.dataStart = le64(b, 24);
    v.fat1Sector = le64(b, 32);
    v.fat2Sector = le64(b, 40);
    v.volumeStart = le64(b, 48);
    *hasNext = le32(b, 56) != 0;
    return v;
}

void EncodeVolumeExtension(const LogicalDrive& v, std::uint8_t out[VolumeExtensionSize]) {
    std::memset(out, 0, VolumeExtensionSize);
    std::span<std::uint8_t> b(out, VolumeExtensionSize);
    out[0] = v.fatBits;
    out[1] = v.fatCount;
    // Two booleans share byte 2 as bits, 1 for hasVolumeId and 2 for noFat. Both set gives 3. Byte
    // 3 stays zero.
    out[2] = static_cast<std::uint8_t>((v.hasVolumeId ? 1 : 0) | (v.noFat ? 2 : 0));
    put32(b, 4, v.bytesPerSector);
    put32(b, 8, v.rootSectors);
    put32(b, 12, v.rootCluster);
    put32(b, 16, v.volumeId);
}

void DecodeVolumeExtension(const std::uint8_t in[VolumeExtensionSize], LogicalDrive& v) {
    Bytes b(in, VolumeExtensionSize);
    v.fatBits = in[0];
    v.fatCount = in[1];
    v.hasVolumeId = (in[2] & 1) != 0;
    v.noFat = (in[2] & 2) != 0;
    v.bytesPerSector = le32(b, 4);
    v.rootSectors = le32(b, 8);
    v.rootCluster = le32(b, 12);
    v.volumeId = le32(b, 16);
}

void EncodePartitionExtension(const PartitionEntry& e, std::vector<std::uint8_t>& out) {
    // The fixed part is the 64-bit start at 0, the size at 8, the file system at 16, the name
    // length in UTF-16 units at 17 and the type text length in bytes at 18.
    std::uint8_t fixed[19] = {};
    std::span<std::uint8_t> b(fixed);
    put64(b, 0, e.start);
    put64(b, 8, e.sectors);
    fixed[16] = static_cast<std::uint8_t>(e.fileSystem);
    // Both lengths are capped at 255 to fit their one-byte counts, so a 300-unit name keeps only
    // its first 255 units.
    const std::size_t units = std::min<std::size_t>(e.name.size(), 255);
    const std::size_t textBytes = std::min<std::size_t>(e.typeText.size(), 255);
    fixed[17] = static_cast<std::uint8_t>(units);
    fixed[18] = static_cast<std::uint8_t>(textBytes);
    out.insert(out.end(), fixed, fixed + sizeof fixed);
    for (std::size_t i = 0; i < units; ++i) {
        // Each UTF-16 unit is written low byte first. DecodePartitionExtension reads the same
        // units back with le16.
        out.push_back(static_cast<std::uint8_t>(e.name[i]));
        out.push_back(static_cast<std::uint8_t>(e.name[i] >> 8));
    }
    out.insert(out.end(), e.typeText.begin(),
               e.typeText.begin() + static_cast<std::ptrdiff_t>(textBytes));
}

bool DecodePartitionExtension(Bytes in, std::size_t& offset, PartitionEntry& e) {
    // Testing offset first keeps the subtraction from wrapping when offset lies past the end.
    if (offset > in.size() || in.size() - offset < 19)
        return false;
    const Bytes b = in.subspan(offset);
    const std::size_t units = b[17];
    const std::size_t textBytes = b[18];
    // Both counts are at most 255, so the sum cannot overflow. With units 3 and textBytes 4, the
    // record needs 19 + 6 + 4 = 29 bytes from offset.
    if (b.size() < 19 + units * 2 + textBytes)
        return false;
    // Values above Ntfs are refused, so the cast below only sees values up to it.
    if (b[16] > static_cast<std::uint8_t>(FileSystem::Ntfs))
        return false;
    // Every check comes before the first write to e, so on false the entry is left as it was.
    e.start = le64(b, 0);
    e.sectors = le64(b, 8);
    e.fileSystem = static_cast<FileSystem>(b[16]);
    e.name.clear();
    for (std::size_t i = 0; i < units; ++i)
        e.name.push_back(static_cast<char16_t>(le16(b, 19 + i * 2)));
    e.typeText.assign(reinterpret_cast<const char*>(b.data()) + 19 + units * 2, textBytes);
    // Moving offset past this record lets the caller decode the next extension from the same
    // buffer.
    offset += 19 + units * 2 + textBytes;
    return true;
}

void EncodeDirNode(const DirNode& n, bool hasChildren, bool hasNext,
                   std::uint8_t out[DirNodeRecordSize]) {
    // Clearing leaves the unused bytes 8, 9 and 11 zero.
    std::memset(out, 0, DirNodeRecordSize);
    std::span<std::uint8_t> b(out, DirNodeRecordSize);
    out[0] = n.isListHead;
    out[1] = n.checked;
    put16(b, 2, n.deleted);
    // Only whether a name exists is stored here. The characters are written by the tree section,
    // and DecodeDirNode does not read this flag.
    put32(b, 4, Flag(!n.name.empty()));
    out[10] = n.folderFlag;
    put32(b, 12, n.accessDate);
    put16(b, 16, n.createTime);
    put16(b, 18, n.createDate);
    put16(b, 20, n.writeTime);
    put16(b, 22, n.writeDate);
    put32(b, 24, n.firstCluster);
    put64(b, 28, n.size);
    put32(b, 36, Flag(hasChildren));
    put32(b, 40, Flag(hasNext));
}

DirNode DecodeDirNode(const std::uint8_t in[DirNodeRecordSize], bool* hasChildren, bool* hasNext) {
    Bytes b(in, DirNodeRecordSize);
    DirNode n;
    n.isListHead = in[0];
    n.checked = in[1];
    n.deleted = le16(b, 2);
    n.folderFlag = in[10];
    n.accessDate = le32(b, 12);
    n.createTime = le16(b, 16);
    n.createDate = le16(b, 18);
    n.writeTime = le16(b, 20);
    n.writeDate = le16(b, 22);
    n.firstCluster = le32(b, 24);
    n.size = le64(b, 28);
    *hasChildren = le32(b, 36) != 0;
    *hasNext = le32(b, 40) != 0;
    return n;
}

} // namespace qnfat
