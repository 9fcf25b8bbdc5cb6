#pragma once
// The logical sector size of a disk image, which a file does not carry: read
// from where the partition table and the boot sectors put their structures.
// Block devices answer with their own size instead.
#include <cstdint>

#include "core/Bytes.h"

namespace qnfat {

class SectorSource;

// A boot sector of FAT, exFAT or NTFS by its outside: 0x55 0xAA at offset 510,
// a jump (EB xx 90 or E9) at byte 0, and a bytes-per-sector field of 512,
// 1024, 2048 or 4096, or "EXFAT   " / "NTFS    " at offset 3.
bool IsPlausibleBootSector(Bytes sector);

// 512, 1024, 2048 or 4096, the first of these rules that holds:
// 1. a GPT header ("EFI PART" whose MyLBA is 1) at byte offset N gives N, and
//    so does, when no such header is found, a backup header on the last N-byte
//    sector that names that sector as its own;
// 2. an MBR's first used entry, whose start times N lands on a plausible boot
//    sector, gives N (the smallest such N);
// 3. a plausible boot sector at sector 0 gives its own bytes per sector;
// 4. otherwise 512.
// Reads at most thirteen 512-byte blocks; a block that cannot be read counts as zeros.
std::uint32_t DetectSectorSize(SectorSource& source);

} // namespace qnfat
