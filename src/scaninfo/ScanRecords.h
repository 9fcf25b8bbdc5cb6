#pragma once
// The fixed records of the scan information files, one function each way.
// Link fields (next, first child, name) are written as 1 when the link exists
// and 0 when it does not; a reader only tells zero from non-zero.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/BootSector.h"
#include "fat/DirTree.h"
#include "fat/PartitionTable.h"

namespace qnfat {

constexpr std::size_t ScanInfoHeaderSize = 17;
constexpr std::size_t PartitionEntryRecordSize = 26;
constexpr std::size_t LogicalDriveRecordSize = 60;
constexpr std::size_t DirNodeRecordSize = 44;
// The value that follows "TAF-" and stands before the FAT copy.
constexpr std::uint32_t ScanInfoMark = 0x55AA;

// "TAF-", 0x55AA, the drive code and the source's size in sectors.
void EncodeScanInfoHeader(std::uint8_t driveCode, std::uint64_t sectors,
                          std::uint8_t out[ScanInfoHeaderSize]);
// False when the two magic values are not there.
bool DecodeScanInfoHeader(const std::uint8_t in[ScanInfoHeaderSize], std::uint8_t* driveCode,
                          std::uint64_t* sectors);

void EncodePartitionEntry(const PartitionEntry& entry, bool hasNext,
                          std::uint8_t out[PartitionEntryRecordSize]);
PartitionEntry DecodePartitionEntry(const std::uint8_t in[PartitionEntryRecordSize], bool* hasNext);

void EncodeLogicalDrive(const LogicalDrive& volume, bool hasNext,
                        std::uint8_t out[LogicalDriveRecordSize]);
LogicalDrive DecodeLogicalDrive(const std::uint8_t in[LogicalDriveRecordSize], bool* hasNext);

// What the fixed records cannot hold (FAT12, sector sizes, root folder size,
// 64-bit partition positions, file systems, names) follows the FAT copy as an
// extension: "QNX1", its length, then the fields below, so a reader of the
// fixed layout alone still finds every byte where it expects it.
constexpr std::uint8_t ScanInfoExtensionMagic[4] = {'Q', 'N', 'X', '1'};
constexpr std::size_t VolumeExtensionSize = 20;
void EncodeVolumeExtension(const LogicalDrive& volume, std::uint8_t out[VolumeExtensionSize]);
// Applies the extension onto a record decoded from its fixed bytes.
void DecodeVolumeExtension(const std::uint8_t in[VolumeExtensionSize], LogicalDrive& volume);
// Appends a partition's extension: 64-bit start and size, file system, name
// and type text.
void EncodePartitionExtension(const PartitionEntry& entry, std::vector<std::uint8_t>& out);
// Reads one partition extension at `offset` of `in` onto `entry`; false when
// it runs past the end or holds values out of range.
bool DecodePartitionExtension(Bytes in, std::size_t& offset, PartitionEntry& entry);

// The node's fields; its children and name are written by the tree section.
void EncodeDirNode(const DirNode& node, bool hasChildren, bool hasNext,
                   std::uint8_t out[DirNodeRecordSize]);
DirNode DecodeDirNode(const std::uint8_t in[DirNodeRecordSize], bool* hasChildren, bool* hasNext);

} // namespace qnfat
