/*
 * Writes FAT test structures byte by byte at fixed offsets. Boot sectors and partition entries
 * fill 512-byte sectors. Name83, ShortNameChecksum and the entry makers produce 32-byte directory
 * entries, which DirWriter appends into any span. TestVolume owns a zeroed image laid out as
 * reserved sectors, two FATs, the FAT16 root area and data clusters. It hands out spans into that
 * image for DirWriter, and it writes FAT entries into both copies. Attach and UseFaultyImage give
 * an image to a Session.
 */
#include "support/SectorBuilder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/Bytes.h"

namespace qnfat::test {

// Fields shared by both layouts come first. The branches then place the extended signature, volume
// label and type string at the FAT16 offsets (0x26/0x2B/0x36) or the FAT32 ones (0x42/0x47/0x52).
// FAT32 leaves the root-entry, 16-bit total and 16-bit FAT-size fields zero.
Sector MakeBootSector(const BootFields& f) {
    Sector s{};
    std::span<std::uint8_t> b(s);
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    std::memcpy(&s[3], "QNTEST  ", 8);
    put16(b, 0x0B, f.bytesPerSector);
    s[0x0D] = f.sectorsPerCluster;
    put16(b, 0x0E, f.reserved);
    s[0x10] = f.fatCount;
    s[0x15] = f.media;
    put16(b, 0x18, 63);
    put16(b, 0x1A, 255);
    put32(b, 0x1C, f.hidden);
    put32(b, 0x20, f.total32);
    std::string label = f.label.empty() ? (f.fatBits == 16 ? "FAT16   " : "FAT32   ") : f.label;
    if (f.fatBits == 16) {
        put16(b, 0x11, f.rootEntries);
        put16(b, 0x13, f.total16);
        put16(b, 0x16, static_cast<std::uint16_t>(f.fatSectors));
        s[0x26] = f.extSignature;
        std::memcpy(&s[0x2B], "NO NAME    ", 11);
        // label is copied into the 8-byte type field and cut at 8 bytes; a shorter label leaves
        // the remaining bytes zero.
        std::memcpy(&s[0x36], label.data(), std::min<std::size_t>(label.size(), 8));
    } else {
        put32(b, 0x24, f.fatSectors);
        put32(b, 0x2C, 2); // root cluster
        put16(b, 0x30, 1); // information sector
        put16(b, 0x32, 6); // backup boot sector
        s[0x42] = f.extSignature;
        std::memcpy(&s[0x47], "NO NAME    ", 11);
        std::memcpy(&s[0x52], label.data(), std::min<std::size_t>(label.size(), 8));
    }
    // With signature false, bytes 0x1FE–0x1FF stay zero.
    if (f.signature)
        PutSignature(b);
    return s;
}

void PutPartitionEntry(std::span<std::uint8_t> sector, int slot, std::uint8_t type,
                       std::uint32_t start, std::uint32_t count, std::uint8_t bootFlag) {
    // Entries are 16 bytes from 0x1BE, so slot 3 starts at 0x1EE. The start sector goes at +8 and
    // the sector count at +12.
    std::size_t off = 0x1BE + static_cast<std::size_t>(slot) * 16;
    sector[off] = bootFlag;
    // CHS fields as modern tools write them for large disks: not cylinder-aligned.
    sector[off + 1] = 0x20;
    sector[off + 2] = 0x21;
    sector[off + 3] = 0x00;
    sector[off + 4] = type;
    sector[off + 5] = 0x9A;
    sector[off + 6] = 0x13;
    sector[off + 7] = 0x05;
    put32(sector, off + 8, start);
    put32(sector, off + 12, count);
}

void PutSignature(std::span<std::uint8_t> sector) {
    sector[0x1FE] = 0x55;
    sector[0x1FF] = 0xAA;
}

// For "README.TXT" the dot is at 6, giving base "README" and ext "TXT", hence "README  TXT". With
// no dot, base is the whole name. Any 11-character input is taken raw, including a dotted name
// such as "ABCDEFGH.TX". Case is left as given.
std::string Name83(std::string_view name) {
    if (name.size() == 11)
        return std::string(name); // already raw
    if (name == "." || name == "..")
        return std::string(name) + std::string(11 - name.size(), ' ');
    std::string out(11, ' ');
    std::size_t dot = name.rfind('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.size() > 8 || ext.size() > 3)
        throw std::invalid_argument("not an 8.3 name");
    std::copy(base.begin(), base.end(), out.begin());
    std::copy(ext.begin(), ext.end(), out.begin() + 8);
    return out;
}

// The cluster is split into two halves: 0x00012345 puts 0x0001 at byte 20 and 0x2345 at byte 26.
// Byte 13 stays zero.
RawEntry MakeShortEntry(const ShortEntry& e) {
    RawEntry r{};
    std::span<std::uint8_t> b(r);
    std::string n = Name83(e.name);
    std::memcpy(r.data(), n.data(), 11);
    r[11] = e.attr;
    r[12] = e.caseFlags;
    put16(b, 14, e.createTime);
    put16(b, 16, e.createDate);
    put16(b, 18, e.accessDate);
    put16(b, 20, static_cast<std::uint16_t>(e.cluster >> 16));
    put16(b, 22, e.writeTime);
    put16(b, 24, e.writeDate);
    put16(b, 26, static_cast<std::uint16_t>(e.cluster));
    put32(b, 28, e.size);
    return r;
}

// Each step rotates the sum right by one bit and adds the next byte, modulo 256. A name shorter
// than 11 bytes is summed only as far as it goes.
std::uint8_t ShortNameChecksum(std::string_view name11) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 11 && i < name11.size(); ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) +
                                        static_cast<std::uint8_t>(name11[i]));
    return sum;
}

// Units gives the byte offsets of the 13 UTF-16 slots in a long entry. A 20-unit name needs (20 +
// 12) / 13 = 2 pieces. The loop emits piece 2 first, with 0x42, then piece 1 as 0x01. Piece 2
// holds units 13–19, then 0 at position 20, then 0xFFFF. A name whose length is a multiple of 13
// gets no 0 terminator, and an empty name gives no entries. The checksum goes through Name83, so
// name11 may also be in 8.3 form.
std::vector<RawEntry> MakeLongNameEntries(std::u16string_view name, std::string_view name11,
                                          bool deleted) {
    static const std::size_t Units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::uint8_t sum = ShortNameChecksum(Name83(name11));
    const std::size_t pieces = (name.size() + 12) / 13;
    std::vector<RawEntry> out;
    for (std::size_t p = pieces; p-- > 0;) {
        RawEntry r{};
        std::span<std::uint8_t> b(r);
        r[0] = static_cast<std::uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
        if (deleted)
            r[0] = 0xE5;
        r[11] = 0x0F;
        r[13] = sum;
        for (std::size_t i = 0; i < 13; ++i) {
            std::size_t at = p * 13 + i;
            std::uint16_t unit = at < name.size() ? name[at] : (at == name.size() ? 0 : 0xFFFF);
            put16(b, Units[i], unit);
        }
        out.push_back(r);
    }
    return out;
}

DirWriter& DirWriter::Put(const RawEntry& e) {
    // When an entry does not fit, the offset is left unchanged. The vector overload may already
    // have written earlier entries before it throws.
    if (offset_ + 32 > region_.size())
        throw std::out_of_range("directory region is full");
    std::copy(e.begin(), e.end(), region_.begin() + static_cast<std::ptrdiff_t>(offset_));
    offset_ += 32;
    return *this;
}

DirWriter& DirWriter::Put(const std::vector<RawEntry>& entries) {
    for (const RawEntry& e : entries)
        Put(e);
    return *this;
}

DirWriter& DirWriter::Dots(std::uint32_t self, std::uint32_t parent) {
    // Name83 pads "." and ".." to 11 bytes. A parent of 0 is how the header's example names the
    // root.
    Put(MakeShortEntry({.name = ".", .attr = 0x10, .cluster = self}));
    return Put(MakeShortEntry({.name = "..", .attr = 0x10, .cluster = parent}));
}

DirWriter& DirWriter::File(std::string_view name, std::uint32_t cluster, std::uint32_t size,
                           std::uint8_t attr) {
    return Put(MakeShortEntry(
        {.name = std::string(name), .attr = attr, .cluster = cluster, .size = size}));
}

DirWriter& DirWriter::Folder(std::string_view name, std::uint32_t cluster) {
    return Put(MakeShortEntry({.name = std::string(name), .attr = 0x10, .cluster = cluster}));
}

DirWriter& DirWriter::Long(std::u16string_view longName, std::string_view name,
                           std::uint32_t cluster, std::uint32_t size, std::uint8_t attr) {
    // The long entries come immediately before their short entry and carry the checksum of that
    // same name.
    Put(MakeLongNameEntries(longName, name));
    return File(name, cluster, size, attr);
}

// No bound is checked here; a later Put throws if the offset is past the region. Skipped bytes
// keep whatever they held.
DirWriter& DirWriter::SkipTo(std::size_t offset) {
    offset_ = offset;
    return *this;
}

TestVolume::TestVolume(const VolumeSpec& spec) : spec_(spec) {
    if (spec_.reserved == 0)
        spec_.reserved = Fat16() ? 1 : 32;
    // 32 sectors are the FAT16 root area. FAT32 defaults give 32 + 2 + 64 = 98 sectors, so the
    // image is 50176 bytes. The image is sized before the FAT16 total is raised, so the declared
    // total can exceed the image. FAT16 defaults declare 1 + 2 + 32 + 4085 = 4120 sectors, which
    // fits total16.
    std::uint64_t total = spec_.reserved + 2ull * spec_.fatSectors + (Fat16() ? 32 : 0) +
                          static_cast<std::uint64_t>(spec_.clusters) * spec_.sectorsPerCluster;
    image_.assign((spec_.start + total) * 512, 0);
    // FAT drivers take a volume of fewer than 4085 clusters for FAT12 whatever
    // its label says: a FAT16 test volume declares enough of them, of which the
    // image holds the first few.
    if (Fat16())
        total = std::max<std::uint64_t>(total, spec_.reserved + 2ull * spec_.fatSectors + 32 +
                                                   4085ull * spec_.sectorsPerCluster);

    BootFields f;
    f.fatBits = spec_.fatBits;
    f.sectorsPerCluster = spec_.sectorsPerCluster;
    f.reserved = spec_.reserved;
    f.fatSectors = spec_.fatSectors;
    f.hidden = spec_.start;
    if (Fat16() && total < 65536)
        f.total16 = static_cast<std::uint16_t>(total);
    else
        f.total32 = static_cast<std::uint32_t>(total);
    Sector boot = MakeBootSector(f);
    std::ranges::copy(boot, SectorAt(spec_.start).begin());
    // The backup copy is written only when the reserved area reaches past sector 6, the position
    // the boot sector names.
    if (!Fat16() && spec_.reserved > 6)
        std::ranges::copy(boot, SectorAt(spec_.start + 6).begin());

    if (Fat16()) {
        SetFat(0, 0xFFF8);
        SetFat(1, 0xFFFF);
    } else {
        SetFat(0, 0x0FFFFFF8);
        SetFat(1, 0x0FFFFFFF);
        // Entries 0 and 1 hold the media and end marks.
        SetFat(2, 0x0FFFFFFF); // the root directory
    }
}

std::uint64_t TestVolume::ClusterSector(std::uint32_t c) const {
    // Cluster 1 maps to the FAT16 root area, and data clusters start after its 32 sectors. For
    // FAT32 with defaults, DataStart is 34, so cluster 5 starts at 34 + 3 = 37.
    if (c == 1 && Fat16())
        return DataStart();
    return DataStart() + (Fat16() ? 32 : 0) +
           static_cast<std::uint64_t>(c - 2) * spec_.sectorsPerCluster;
}

std::span<std::uint8_t> TestVolume::SectorAt(std::uint64_t s) {
    if ((s + 1) * 512 > image_.size())
        throw std::out_of_range("sector outside the image");
    return std::span<std::uint8_t>(image_).subspan(s * 512, 512);
}

std::span<std::uint8_t> TestVolume::Cluster(std::uint32_t c) {
    // 16384 bytes are the 32 sectors of the FAT16 root area.
    std::size_t bytes = (c == 1 && Fat16()) ? 16384 : ClusterBytes();
    std::uint64_t at = ClusterSector(c) * 512;
    if (at + bytes > image_.size())
        throw std::out_of_range("cluster outside the image");
    return std::span<std::uint8_t>(image_).subspan(at, bytes);
}

void TestVolume::SetFat(std::uint32_t cluster, std::uint32_t value, bool fat1, bool fat2) {
    // E is the number of entries per 512-byte sector. FAT32 cluster 130 lands in sector Fat1()+1
    // at byte (130 % 128) × 4 = 8. FAT16 keeps only the low 16 bits of the value. Clearing fat1 or
    // fat2 lets a test make the two copies differ.
    const std::uint32_t E = Fat16() ? 256 : 128;
    if (cluster >= FatEntries())
        throw std::out_of_range("cluster outside the FAT");
    for (int copy = 0; copy < 2; ++copy) {
        if ((copy == 0 && !fat1) || (copy == 1 && !fat2))
            continue;
        std::uint64_t s = (copy == 0 ? Fat1() : Fat2()) + cluster / E;
        auto sector = SectorAt(s);
        if (Fat16())
            put16(sector, (cluster % E) * 2, static_cast<std::uint16_t>(value));
        else
            put32(sector, (cluster % E) * 4, value);
    }
}

// prev points into the list's backing array, which lives for the whole call. Chain({5, 6, 9})
// writes 5→6, 6→9 and 9→end mark. An empty list writes nothing.
void TestVolume::Chain(std::initializer_list<std::uint32_t> clusters) {
    const std::uint32_t* prev = nullptr;
    for (const std::uint32_t& c : clusters) {
        if (prev)
            SetFat(*prev, c);
        prev = &c;
    }
    if (prev)
        SetFat(*prev, EndMark());
}

LogicalDrive TestVolume::Drive() const {
    LogicalDrive v;
    v.sectorsPerCluster = spec_.sectorsPerCluster;
    v.fatSectors = spec_.fatSectors;
    v.fatEntries = FatEntries();
    // The total comes from the image size, not the boot sector. For FAT16 it is therefore smaller
    // than the raised total the boot sector declares.
    v.totalSectors = image_.size() / 512 - spec_.start;
    v.fatType = Fat16() ? 1 : 2;
    v.dataStart = DataStart();
    v.volumeStart = spec_.start;
    return v;
}

void TestVolume::Attach(Session& session) const {
    session.UseSource(std::make_unique<MemorySource>(image_));
    // The volume record comes from Drive(), not from reading the boot sector, so a test with
    // damaged boot fields still gets the spec's geometry.
    session.volumes.CurrentVolume = std::make_shared<LogicalDrive>(Drive());
}

FaultySource& UseFaultyImage(Session& session, std::vector<std::uint8_t> image) {
    auto source = std::make_unique<OwnedFaultySource>(std::move(image));
    // The reference is taken before the pointer is moved. The object itself does not move, so the
    // reference stays valid while the session holds the source.
    FaultySource& faults = source->Faults();
    session.UseSource(std::move(source));
    return faults;
}

} // namespace qnfat::test
