// In-memory sectors and volumes built byte by byte, for the cases no formatting
// tool produces: hostile boot sectors, looping chains, half-destroyed folders.
//
// Typical use:
//     TestVolume vol({.fatBits = 32, .clusters = 16});
//     vol.Dir(2).Folder("DOCS", 5);            // root (cluster 2) names DOCS
//     vol.Dir(5).Dots(5, 0).File("A.TXT", 6, 10);
//     vol.Chain({5});
//     Session session;
//     vol.Attach(session);                     // source + CurrentVolume
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Session.h"
#include "disk/SectorSource.h"

namespace qnfat::test {

using Sector = std::array<std::uint8_t, 512>;
using RawEntry = std::array<std::uint8_t, 32>;

// ---- boot sectors -----------------------------------------------------------

struct BootFields {
    int fatBits = 32; // 16 (also FAT12) or 32: which layout the fields are written in
    std::uint16_t bytesPerSector = 512;
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reserved = 32;
    std::uint8_t media = 0xF8;
    std::uint16_t total16 = 0;
    std::uint32_t total32 = 0;
    std::uint32_t fatSectors = 1;    // 0x16 for FAT16, 0x24 for FAT32
    std::uint16_t rootEntries = 512; // FAT16 layout only
    std::uint8_t fatCount = 2;
    std::uint32_t hidden = 0;
    std::uint8_t extSignature = 0x29;
    std::string label; // empty: "FAT16   " or "FAT32   " by fatBits
    bool signature = true;
};

Sector MakeBootSector(const BootFields& f);

// ---- partition tables -------------------------------------------------------

// Writes table entry `slot` (0-3) of an MBR or EBR sector.
void PutPartitionEntry(std::span<std::uint8_t> sector, int slot, std::uint8_t type,
                       std::uint32_t start, std::uint32_t count, std::uint8_t bootFlag = 0);
void PutSignature(std::span<std::uint8_t> sector);

// ---- directory entries ------------------------------------------------------

// "README.TXT" -> "README  TXT"; an 11-byte raw name is returned unchanged.
std::string Name83(std::string_view name);

struct ShortEntry {
    std::string name; // 8.3 ("A.TXT") or 11 raw bytes ("\xE5" "EPORT  DOC")
    std::uint8_t attr = 0x20;
    std::uint32_t cluster = 0;
    std::uint32_t size = 0;
    std::uint8_t caseFlags = 0; // byte 12
    std::uint16_t createTime = 0, createDate = 0, accessDate = 0, writeTime = 0, writeDate = 0;
};

RawEntry MakeShortEntry(const ShortEntry& e);
std::uint8_t ShortNameChecksum(std::string_view name11);
// The long-name entries of `name` for the short name `name11`, in on-disk order
// (last piece first). `deleted` marks them 0xE5 as a delete does.
std::vector<RawEntry> MakeLongNameEntries(std::u16string_view name, std::string_view name11,
                                          bool deleted = false);

// Writes 32-byte entries one after another into a region (a cluster, a root area).
class DirWriter {
  public:
    explicit DirWriter(std::span<std::uint8_t> region) : region_(region) {}
    DirWriter& Put(const RawEntry& e);
    DirWriter& Put(const std::vector<RawEntry>& entries);
    DirWriter& Dots(std::uint32_t self, std::uint32_t parent);
    DirWriter& File(std::string_view name, std::uint32_t cluster, std::uint32_t size,
                    std::uint8_t attr = 0x20);
    DirWriter& Folder(std::string_view name, std::uint32_t cluster);
    // Long name followed by its short entry.
    DirWriter& Long(std::u16string_view longName, std::string_view name, std::uint32_t cluster,
                    std::uint32_t size, std::uint8_t attr = 0x20);
    DirWriter& SkipTo(std::size_t offset);
    std::size_t Offset() const { return offset_; }

  private:
    std::span<std::uint8_t> region_;
    std::size_t offset_ = 0;
};

// ---- whole volumes ----------------------------------------------------------

struct VolumeSpec {
    int fatBits = 32;
    std::uint32_t start = 0; // first sector of the volume in the image
    std::uint8_t sectorsPerCluster = 1;
    std::uint16_t reserved = 0; // 0: 1 for FAT16, 32 for FAT32
    std::uint32_t fatSectors = 1;
    std::uint32_t clusters = 64; // data clusters 2 .. clusters + 1 are in the image
};

// A volume in an image: boot sector (FAT32 also its backup at +6), two FAT copies
// with the media entries, the FAT16 root area and the data clusters, all zero.
class TestVolume {
  public:
    explicit TestVolume(const VolumeSpec& spec);

    std::vector<std::uint8_t>& Image() { return image_; }
    const VolumeSpec& Spec() const { return spec_; }
    bool Fat16() const { return spec_.fatBits == 16; }

    std::uint64_t Fat1() const { return spec_.start + spec_.reserved; }
    std::uint64_t Fat2() const { return Fat1() + spec_.fatSectors; }
    std::uint64_t DataStart() const { return Fat2() + spec_.fatSectors; }
    std::uint32_t FatEntries() const { return spec_.fatSectors * (Fat16() ? 256u : 128u); }
    std::uint32_t ClusterBytes() const { return spec_.sectorsPerCluster * 512u; }
    // First sector of cluster c; 1 names the FAT16 root area.
    std::uint64_t ClusterSector(std::uint32_t c) const;

    std::span<std::uint8_t> SectorAt(std::uint64_t s);
    // The bytes of cluster c (1: the whole FAT16 root area).
    std::span<std::uint8_t> Cluster(std::uint32_t c);
    DirWriter Dir(std::uint32_t c) { return DirWriter(Cluster(c)); }

    // FAT entry of `cluster` in FAT1 and/or FAT2.
    void SetFat(std::uint32_t cluster, std::uint32_t value, bool fat1 = true, bool fat2 = true);
    std::uint32_t EndMark() const { return Fat16() ? 0xFFFF : 0x0FFFFFFF; }
    // Links the clusters in order; the last one gets the end mark.
    void Chain(std::initializer_list<std::uint32_t> clusters);

    // The record the boot sector describes, computed here independently.
    LogicalDrive Drive() const;
    // Makes the session read a copy of this image and chooses the volume.
    void Attach(Session& session) const;

  private:
    VolumeSpec spec_;
    std::vector<std::uint8_t> image_;
};

// A fault-injecting source that owns the memory it wraps, so it can be handed
// to a Session on its own.
class OwnedFaultySource final : public SectorSource {
  public:
    explicit OwnedFaultySource(std::vector<std::uint8_t> bytes)
        : memory_(std::move(bytes)), faulty_(memory_) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        return faulty_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return faulty_.SizeSectors(); }
    std::string Describe() const override { return faulty_.Describe(); }
    FaultySource& Faults() { return faulty_; }

  private:
    MemorySource memory_;
    FaultySource faulty_;
};

// Puts a copy of `image` into the session behind a fault injector; the returned
// reference lives as long as the session keeps the source.
FaultySource& UseFaultyImage(Session& session, std::vector<std::uint8_t> image);

} // namespace qnfat::test
