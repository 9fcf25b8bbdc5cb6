#pragma once
// The fixed records of the scan information files, one function each way.
// Link fields (next, first child, name) are written as 1 when the link exists
// and 0 when it does not; a reader only tells zero from non-zero.
#include <cstddef>
#include <cstdint>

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

// The node's fields; its children and name are written by the tree section.
void EncodeDirNode(const DirNode& node, bool hasChildren, bool hasNext,
                   std::uint8_t out[DirNodeRecordSize]);
DirNode DecodeDirNode(const std::uint8_t in[DirNodeRecordSize], bool* hasChildren, bool* hasNext);

} // namespace qnfat
