// GPT reading on tables written by sfdisk (512-byte sectors) and fdisk (larger
// logical sectors), then damaged on purpose: the backup takes over and the
// reason is told, and hostile header fields are refused before they size a read.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "core/Crc32.h"
#include "disk/SectorSource.h"
#include "fat/DirTree.h"
#include "fat/Gpt.h"
#include "support/ImageBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// A mebibyte in bytes; the test disks and partition places below are given in these units so that
// one layout fits every logical sector size.
constexpr std::uint64_t MiB = 1 << 20;
// The disk holds 24576 sectors of 512 bytes or 3072 of 4096 bytes, so the backup header written by
// the tools sits at LBA 24575 or 3071.
constexpr std::uint64_t DiskBytes = 12 * MiB;
// A 128-entry array of 128-byte entries, 16384 bytes: 32 sectors at 512 bytes, 4 at 4096.
// BackupEntries uses it to find the backup array just in front of the backup header.
constexpr std::uint32_t ArrayBytes = 128 * 128; // what the tools write

// The partitions every test disk carries, in bytes so that one table serves
// every sector size. Slots 3 and 4 stay empty: indexes must follow the table.
struct Expected {
    // The slot in the entry array, not the position in the reported list; ExpectLayout checks
    // both.
    std::uint32_t index;
    // Place and length in bytes; each test divides by its sector size, so at 4096 bytes a start of
    // 1 MiB is LBA 256.
    std::uint64_t startBytes, bytes;
    const char* type;
    // The partition's own GUID, in the text form GuidText returns.
    const char* unique;
    const char* name;
    // Empty means the script gets no attrs clause at all.
    const char* attrsText; // as sfdisk writes them
    // The bit mask the reader should report; for the data partition, bits 0, 2 and 60 match the
    // three words of attrsText.
    std::uint64_t attributes;
    // The name the reader gives the type; empty for a type it does not name.
    const char* typeText;
};
// Four partitions in slots 0, 1, 2 and 5; the second name carries accented letters to check the
// UTF-16 to UTF-8 path.
const Expected Layout[] = {
    {0, 1 * MiB, 2 * MiB, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
     "11111111-2222-3333-4455-66778899AABB", "EFI system", "", 0, "EFI System"},
    {1, 3 * MiB, 4 * MiB, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
     "01234567-89AB-CDEF-0123-456789ABCDEF", "Données été",
     "RequiredPartition LegacyBIOSBootable GUID:60", (1ull << 0) | (1ull << 2) | (1ull << 60),
     "Microsoft basic data"},
    {2, 7 * MiB, 1 * MiB, "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",
     "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "swap", "", 0, "Linux swap"},
    // BIOS boot: a real type that is not among the named ones. The name uses
    // all 36 units, so nothing ends it but the field's end.
    {5, 9 * MiB, 1 * MiB, "21686148-6449-6E6F-744E-656564454649",
     "FEDCBA98-7654-3210-FEDC-BA9876543210", "abcdefghijklmnopqrstuvwxyz0123456789", "", 0, ""},
};

// Builds an sfdisk script in which every start and size is counted in `lbaBytes` sectors. The EFI
// partition at 4096 bytes gets start=256, size=512.
std::string Script(const std::string& image, std::uint32_t lbaBytes) {
    std::string s = "label: gpt\nsector-size: " + std::to_string(lbaBytes) + "\n";
    for (const Expected& e : Layout) {
        // The number after the image path picks the slot, index + 1, so slot 5 is written as
        // partition 6 and slots 3 and 4 stay empty.
        s += image + std::to_string(e.index + 1) +
             " : start=" + std::to_string(e.startBytes / lbaBytes) +
             ", size=" + std::to_string(e.bytes / lbaBytes) + ", type=" + e.type +
             ", uuid=" + e.unique + ", name=\"" + e.name + "\"";
        // Only partitions with attribute text get an attrs clause; the others keep the tools'
        // default of none.
        if (*e.attrsText)
            s += std::string(", attrs=\"") + e.attrsText + "\"";
        s += "\n";
    }
    return s;
}

// The bytes of a disk partitioned by the tools, made once per sector size.
const std::vector<std::uint8_t>& ToolDisk(std::uint32_t lbaBytes) {
    // The cache lives for the whole test run, so each sector size runs the tools once. Callers get
    // a reference into the map, and a std::map keeps such references valid while later sizes are
    // added.
    static std::map<std::uint32_t, std::vector<std::uint8_t>> disks;
    auto it = disks.find(lbaBytes);
    if (it != disks.end())
        return it->second;
    // The temporary image goes when this function returns; only the bytes read back from it are
    // kept.
    TempDir dir;
    const std::string image = dir.file("disk.img");
    CreateSparseFile(image, DiskBytes);
    // Tables with 512-byte sectors go through the plain partition call; the other sizes need the
    // tool told their logical sector size.
    if (lbaBytes == 512)
        Partition(image, Script(image, lbaBytes));
    else
        PartitionWithSectorSize(image, Script(image, lbaBytes), lbaBytes);
    // The whole disk is read back, so the backup header and the backup array at its end are in the
    // cached bytes.
    return disks[lbaBytes] = ReadBytes(image, 0, DiskBytes);
}

// The partitions of `t` must equal Layout minus the slots in `leftOut`, compared one by one in
// Layout's order.
void ExpectLayout(const GptTable& t, std::uint32_t lbaBytes,
                  const std::vector<std::uint32_t>& leftOut = {}) {
    // Pointers into Layout, kept in table order, so the i-th expected partition lines up with the
    // i-th one read.
    std::vector<const Expected*> expected;
    for (const Expected& e : Layout)
        if (std::find(leftOut.begin(), leftOut.end(), e.index) == leftOut.end())
            expected.push_back(&e);
    // Stops this call on a count mismatch, before the index below could run past either list.
    ASSERT_EQ(t.partitions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = *expected[i];
        const GptPartition& p = t.partitions[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p.index, e.index);
        EXPECT_EQ(p.firstLba, e.startBytes / lbaBytes);
        // lastLba is inclusive. With 512-byte sectors the EFI partition ends at (1 MiB + 2 MiB) /
        // 512 - 1 = 6143.
        EXPECT_EQ(p.lastLba, (e.startBytes + e.bytes) / lbaBytes - 1);
        // The 512-byte figures do not depend on the table's sector size: at 4096 bytes, firstLba
        // 256 must still give firstSector512 2048.
        EXPECT_EQ(p.firstSector512, e.startBytes / 512);
        EXPECT_EQ(p.sectors512, e.bytes / 512);
        EXPECT_EQ(GuidText(p.type), e.type);
        EXPECT_EQ(GuidText(p.unique), e.unique);
        EXPECT_EQ(Utf16ToUtf8(p.name), e.name);
        EXPECT_EQ(p.attributes, e.attributes);
        EXPECT_EQ(p.typeText, e.typeText);
        // Every partition the tools wrote lies inside the usable area.
        EXPECT_FALSE(p.outsideUsableArea);
    }
}

// Writes the CRCs of the header at `lba` again after a test changed it: its
// entries' CRC (when asked) and its own, so that the field under test is what
// the reader meets, not a CRC mismatch.
void Resign(std::vector<std::uint8_t>& disk, std::uint32_t lbaBytes, std::uint64_t lba,
            bool entries) {
    // The header is one logical sector at `lba`; its fields are read and written little-endian at
    // their GPT offsets.
    std::span<std::uint8_t> all(disk);
    std::span<std::uint8_t> h = all.subspan(lba * lbaBytes, lbaBytes);
    // The entries' CRC at offset 88 covers the array at the LBA in offset 72, sized as count
    // (offset 80) times entry size (offset 84). A hostile count or size would size it wrongly,
    // which is why the hostile cases pass false.
    if (entries)
        put32(h, 88, Crc32(all.subspan(le64(h, 72) * lbaBytes, le32(h, 80) * le32(h, 84))));
    // The header's declared size, at offset 12, is what its own CRC covers.
    const std::uint32_t size = le32(h, 12);
    // Sizes below 92 or past the sector are left unsigned; returning here also keeps h.first(size)
    // inside the sector.
    if (size < 92 || size > lbaBytes)
        return; // refused before its CRC is looked at
    // The header CRC is computed with its own field zeroed, so the old value is cleared first.
    put32(h, 16, 0);
    put32(h, 16, Crc32(h.first(size)));
}

// Counts what is asked of the source: a hostile field must not size a read.
class RecordingSource final : public SectorSource {
  public:
    // Holds a reference, so `inner` must outlive this wrapper.
    explicit RecordingSource(SectorSource& inner) : inner_(inner) {}
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        // Keeps only the largest byte count of any single read, enough to tell a header read from
        // an entry-array read.
        largest = std::max(largest, bytes);
        return inner_.Read(sector, buffer, bytes);
    }
    // Size and description pass through unchanged, so the reader sees the same disk as without the
    // wrapper.
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return inner_.Describe(); }
    std::uint32_t largest = 0;

  private:
    SectorSource& inner_;
};

TEST(Gpt, ReadsTablesWrittenByTheTools) {
    // The four logical sector sizes the tools can write; each builds its own cached disk.
    for (std::uint32_t lbaBytes : {512u, 1024u, 2048u, 4096u}) {
        SCOPED_TRACE(lbaBytes);
        MemorySource source(ToolDisk(lbaBytes));
        const GptTable t = ReadGpt(source, lbaBytes);
        ASSERT_TRUE(t.found) << t.problem;
        EXPECT_FALSE(t.usedBackup);
        EXPECT_EQ(t.problem, "");
        // The primary sits at LBA 1, and its AlternateLBA names the last sector: 24575 at 512
        // bytes, 3071 at 4096.
        EXPECT_EQ(t.header.myLba, 1u);
        EXPECT_EQ(t.header.alternateLba, DiskBytes / lbaBytes - 1);
        // None of the tool-written entries lies outside the disk.
        EXPECT_EQ(t.skippedEntries, 0u);
        ExpectLayout(t, lbaBytes);
    }
}

TEST(Gpt, DamagedPrimaryFallsBackToTheBackupAndSaysWhy) {
    // A view of one damaged disk. `bytes` is the memory source's own buffer, so changes made
    // through it are what the reader meets.
    struct Disk {
        std::vector<std::uint8_t>& bytes;
        FaultySource& faults;
        std::uint32_t n;    // logical sector size
        std::uint64_t last; // the backup header's LBA as written
        // XOR with 0x5A always changes the byte, so any CRC that covers it stops matching.
        void Flip(std::uint64_t lba, std::uint64_t offset) { bytes[lba * n + offset] ^= 0x5A; }
        // The backup array ends just before the backup header: LBA 24575 - 32 = 24543 at 512
        // bytes, 3071 - 4 = 3067 at 4096.
        std::uint64_t BackupEntries() const { return last - ArrayBytes / n; }
    };
    // Offset 56 is the disk GUID in a header, and in an array sector it is the first entry's name.
    // Flipping there breaks a CRC while the fields the reader checks stay sound.
    const std::uint64_t GUID = 56; // the header's disk GUID, the entries' first name
    struct Case {
        const char* what;
        std::function<void(Disk&)> damage;
        bool found, usedBackup;
        // Each string must appear in the problem text once {last} and {grown} are replaced by
        // sector numbers.
        std::vector<std::string> said; // with {last} and {grown} for the backup's places
    } cases[] = {
        {"primary header CRC",
         [&](Disk& d) { d.Flip(1, GUID); },
         true,
         true,
         {"the primary GPT header's CRC does not match; the backup at sector {last} was used"}},
        {"primary entries CRC",
         [&](Disk& d) { d.Flip(2, GUID); },
         true,
         true,
         {"the primary GPT header's partition entries do not match their CRC; the backup at "
          "sector {last} was used"}},
        {"primary signature wiped",
         [](Disk& d) { std::fill_n(d.bytes.begin() + d.n, 8, std::uint8_t{0}); },
         true,
         true,
         {"the primary GPT header has no \"EFI PART\" signature; the backup at sector {last} was "
          "used"}},
        {"primary unreadable",
         [](Disk& d) { d.faults.FailSector(d.n / 512); },
         true,
         true,
         {"the primary GPT header could not be read; the backup at sector {last} was used"}},
        {"primary entries unreadable",
         [](Disk& d) { d.faults.FailSector(2 * d.n / 512 + 1); },
         true,
         true,
         {"the primary GPT header's partition entries could not be read; the backup at sector "
          "{last} was used"}},
        {"backup header CRC only", [&](Disk& d) { d.Flip(d.last, GUID); }, true, false, {}},
        {"both header CRCs",
         [&](Disk& d) {
             // Both headers fail their CRC, so nothing is found and both failures are told.
             d.Flip(1, GUID);
             d.Flip(d.last, GUID);
         },
         false,
         false,
         {"the primary GPT header's CRC does not match; the backup GPT header's CRC does not match "
          "(at sector {last})"}},
        {"primary header CRC, backup entries CRC",
         [&](Disk& d) {
             // The primary header fails, and the backup header passes but its array does not; each
             // reason is told separately.
             d.Flip(1, GUID);
             d.Flip(d.BackupEntries(), GUID);
         },
         false,
         false,
         {"the primary GPT header's CRC does not match",
          "the backup GPT header's partition entries do not match their CRC (at sector {last})"}},
        // An image copied onto a larger disk: the last sector holds nothing and the
        // backup is where the primary's AlternateLBA points.
        {"disk grown, primary header CRC",
         [&](Disk& d) {
             // The extra mebibyte is zeros, so the last sector has no signature and the backup
             // must be reached through the AlternateLBA the tools wrote.
             d.Flip(1, GUID);
             d.bytes.resize(d.bytes.size() + MiB);
         },
         true,
         true,
         {"the primary GPT header's CRC does not match; the backup GPT header has no \"EFI PART\" "
          "signature (at sector {grown}); the backup at sector {last} was used"}},
        // The primary header passed: its AlternateLBA is trusted before the last sector.
        {"disk grown, primary entries CRC",
         [&](Disk& d) {
             // The primary header is still sound, so its AlternateLBA leads straight to the backup
             // and no failure at the grown last sector is told.
             d.Flip(2, GUID);
             d.bytes.resize(d.bytes.size() + MiB);
         },
         true,
         true,
         {"the primary GPT header's partition entries do not match their CRC; the backup at "
          "sector {last} was used"}},
    };
    // Every case runs with the smallest and the largest sector size.
    for (std::uint32_t n : {512u, 4096u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + ": " + c.what);
            // Each case starts from the cached tool disk, so damage done by one case never reaches
            // the next.
            MemorySource memory(ToolDisk(n));
            // The faulty layer sits between the reader and memory, so the FailSector cases can
            // make reads fail. They give it 512-byte sector numbers, d.n / 512 being LBA 1: sector
            // 8 at 4096 bytes.
            FaultySource faulty(memory);
            // `last` is the backup's place as written and stays the same when a case grows the
            // disk.
            Disk disk{memory.Data(), faulty, n, DiskBytes / n - 1};
            c.damage(disk);
            const GptTable t = ReadGpt(faulty, n);
            EXPECT_EQ(t.found, c.found);
            EXPECT_EQ(t.usedBackup, c.usedBackup);
            // Each string is taken by value, so filling in the placeholders leaves the case
            // untouched for the next sector size.
            for (std::string said : c.said) {
                // {grown} comes from the size after damage: 13 MiB at 512 bytes gives sector
                // 26623.
                for (auto [key, lba] : {std::pair<std::string, std::uint64_t>{"{last}", disk.last},
                                        {"{grown}", disk.bytes.size() / n - 1}})
                    if (auto at = said.find(key); at != std::string::npos)
                        said.replace(at, key.size(), std::to_string(lba));
                EXPECT_NE(t.problem.find(said), std::string::npos) << t.problem;
            }
            // An undamaged primary must leave no problem text, even though the backup was damaged.
            if (c.said.empty()) {
                EXPECT_EQ(t.problem, "");
            }
            if (c.found) {
                // The header reported is the one used: the backup's own LBA, or 1 for the primary.
                EXPECT_EQ(t.header.myLba, c.usedBackup ? disk.last : 1u);
                ExpectLayout(t, n);
            } else {
                // Without a usable header no partition is listed.
                EXPECT_TRUE(t.partitions.empty());
            }
        }
    }
}

// Each case writes one out-of-range field into a header and signs it again, so the reader must
// refuse the field itself before it reads any entry array.
TEST(Gpt, HostileHeaderFieldsAreRefusedBeforeTheySizeARead) {
    struct Case {
        const char* what;
        // Byte offset of the field within the header.
        std::size_t offset;
        int width; // bytes of the field
        std::uint64_t value;
        bool fromEnd; // value counts back from the disk's sector count
        // Text that must follow "the primary GPT header" and "the backup GPT header" in the
        // problem.
        const char* said;
    } cases[] = {
        {"entry size 0", 84, 4, 0, false, "'s entry size of 0 bytes is not a multiple of 128"},
        {"entry size 7", 84, 4, 7, false, "'s entry size of 7 bytes is not a multiple of 128"},
        {"entry size 8192", 84, 4, 8192, false, "'s entry size of 8192 bytes"},
        {"entry count 2^32-1", 80, 4, 0xFFFFFFFF, false,
         "'s entry array (4294967295 entries of 128 bytes) is larger than 2 MiB"},
        {"one entry over the bound", 80, 4, MaxGptArrayBytes / 128 + 1, false,
         "'s entry array (16385 entries of 128 bytes) is larger than 2 MiB"},
        {"header size 91", 12, 4, 91, false, "'s size of 91 bytes is outside 92.."},
        {"header size past the sector", 12, 4, 4097, false, "'s size of 4097 bytes is outside"},
        {"header size 2^32-1", 12, 4, 0xFFFFFFFF, false, "'s size of 4294967295 bytes"},
        {"revision 2.0", 8, 4, 0x00020000, false, "'s revision 2.0 is unknown"},
        {"MyLBA elsewhere", 24, 8, 5, false, " names sector 5 as its own place"},
        {"last usable past the disk", 48, 8, 0, true, "'s usable area"},
        {"first usable after last usable", 40, 8, UINT64_MAX, false, "'s usable area"},
        {"entry array past the disk", 72, 8, UINT64_MAX, false, "'s entry array at sector"},
        {"entry array across the disk's end", 72, 8, 1, true, "'s entry array at sector"},
        {"entry array at sector 0", 72, 8, 0, false, "'s entry array at sector 0"},
    };
    for (std::uint32_t n : {512u, 4096u}) {
        // Sectors on the disk: 24576 at 512 bytes, 3072 at 4096.
        const std::uint64_t diskLbas = DiskBytes / n;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + ": " + c.what);
            // Counted from the end, 0 gives one past the last sector (24576 at 512 bytes), and 1
            // puts the entry array at the backup header's sector, where its 32 sectors at 512
            // bytes run past the end.
            const std::uint64_t value = c.fromEnd ? diskLbas - c.value : c.value;
            // Writes the field into the header at `lba` and fixes only the header's own CRC, since
            // the entries' CRC would be sized by the hostile field.
            auto hostile = [&](std::vector<std::uint8_t>& disk, std::uint64_t lba) {
                std::span<std::uint8_t> h = std::span(disk).subspan(lba * n, n);
                if (c.width == 4)
                    put32(h, c.offset, static_cast<std::uint32_t>(value));
                else
                    put64(h, c.offset, value);
                // After this, a refusal can only come from the field, never from a CRC mismatch.
                Resign(disk, n, lba, false);
            };

            // Both headers hostile: nothing is found, each refusal is told.
            MemorySource both(ToolDisk(n));
            // The same field is spoiled in both copies, at LBA 1 and at the last sector.
            hostile(both.Data(), 1);
            hostile(both.Data(), diskLbas - 1);
            // Records every read of this run, to show afterwards that no refused field sized one.
            RecordingSource recorded(both);
            const GptTable t = ReadGpt(recorded, n);
            EXPECT_FALSE(t.found);
            EXPECT_TRUE(t.partitions.empty());
            // The primary's reason must be told with the same text as the backup's.
            EXPECT_NE(t.problem.find(std::string("the primary GPT header") + c.said),
                      std::string::npos)
                << t.problem;
            // The backup's reason is found first so the search for its sector number can start
            // from there.
            const std::size_t backupSaid =
                t.problem.find(std::string("the backup GPT header") + c.said);
            EXPECT_NE(backupSaid, std::string::npos) << t.problem;
            // The sector number must follow the backup's reason, not appear somewhere earlier in
            // the text.
            EXPECT_NE(
                t.problem.find("(at sector " + std::to_string(diskLbas - 1) + ")", backupSaid),
                std::string::npos)
                << t.problem;
            // An entry array is 16384 bytes, more than one sector at either size, so a largest
            // read of one sector means only headers were read.
            EXPECT_LE(recorded.largest, n); // headers only, never an entry array

            // The primary alone hostile: the backup serves.
            MemorySource one(ToolDisk(n));
            hostile(one.Data(), 1);
            const GptTable b = ReadGpt(one, n);
            // The backup is read in full and gives the complete layout.
            EXPECT_TRUE(b.usedBackup);
            ExpectLayout(b, n);
        }
    }
}

// Each case moves the second entry of the primary array and fixes both CRCs, so only the entry's
// own range decides what happens to it.
TEST(Gpt, EntriesOutsideTheDiskAreSkippedAndOutsideTheUsableAreaFlagged) {
    struct Case {
        const char* what;
        std::uint64_t first, last;
        // When true, `last` is subtracted from the disk's sector count: 0 gives one past the end,
        // 1 gives the backup header's LBA.
        bool lastFromEnd; // last counts back from the disk's sector count
        // Whether the entry must still be listed, flagged outside the usable area, or dropped and
        // counted as skipped.
        bool kept;
    } cases[] = {
        {"reversed", 200, 100, false, false},
        {"past the disk's end", 200, 0, true, false},
        {"last LBA 2^64-1", 200, UINT64_MAX, false, false},
        {"over the primary header", 1, 100, false, true},
        {"over the backup array", 200, 1, true, true},
    };
    for (std::uint32_t n : {512u, 4096u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + ": " + c.what);
            // At 512 bytes, "past the disk's end" gives 24576, one sector past the last.
            const std::uint64_t last = c.lastFromEnd ? DiskBytes / n - c.last : c.last;
            MemorySource source(ToolDisk(n));
            // Slot 1 of the primary's array, which starts at LBA 2.
            std::span<std::uint8_t> entry = std::span(source.Data()).subspan(2 * n + 128, 128);
            // Offsets 32 and 40 of an entry hold its first and last LBA.
            put64(entry, 32, c.first);
            put64(entry, 40, last);
            // The entries' CRC is written first, then the header's, so the primary stays the
            // header used.
            Resign(source.Data(), n, 1, true);

            const GptTable t = ReadGpt(source, n);
            ASSERT_TRUE(t.found) << t.problem;
            EXPECT_FALSE(t.usedBackup);
            // A dropped entry leaves the other three in slot order, so the layout is checked
            // without slot 1.
            if (!c.kept) {
                EXPECT_EQ(t.skippedEntries, 1u);
                ExpectLayout(t, n, {1});
                continue;
            }
            // A kept entry keeps its slot and its position in the list.
            EXPECT_EQ(t.skippedEntries, 0u);
            ASSERT_EQ(t.partitions.size(), std::size(Layout));
            const GptPartition& p = t.partitions[1];
            EXPECT_EQ(p.index, 1u);
            EXPECT_TRUE(p.outsideUsableArea);
            // The 512-byte figures follow the new range: at 4096 bytes, first LBA 200 becomes
            // 512-byte sector 1600.
            EXPECT_EQ(p.firstSector512, c.first * (n / 512));
            EXPECT_EQ(p.sectors512, (last - c.first + 1) * (n / 512));
            // The flag belongs to the moved entry alone.
            EXPECT_FALSE(t.partitions[0].outsideUsableArea);
        }
    }
}

// Every case must give no table, no partitions and a reason in the problem text.
TEST(Gpt, FindsNothingWithTheWrongSectorSizeOrOnTinySources) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t lbaBytes;
    } cases[] = {
        {"512-byte disk read as 4096", ToolDisk(512), 4096},
        {"4096-byte disk read as 512", ToolDisk(4096), 512},
        {"sector size 0", ToolDisk(512), 0},
        {"sector size 513", ToolDisk(512), 513},
        {"sector size 8192", ToolDisk(512), 8192},
        {"empty source", {}, 512},
        {"the first sector only",
         std::vector<std::uint8_t>(ToolDisk(512).begin(), ToolDisk(512).begin() + 512), 512},
        {"the primary header only, no room for its entries",
         std::vector<std::uint8_t>(ToolDisk(4096).begin(), ToolDisk(4096).begin() + 8192), 4096},
    };
    // Each case reads its own source, so a short or empty buffer is what the reader gets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.bytes);
        const GptTable t = ReadGpt(source, c.lbaBytes);
        EXPECT_FALSE(t.found);
        EXPECT_TRUE(t.partitions.empty());
        // Even a refusal that finds nothing must say why.
        EXPECT_FALSE(t.problem.empty());
    }
}

TEST(Gpt, ProtectiveMbr) {
    TempDir dir;
    const std::string dos = dir.file("dos.img");
    CreateSparseFile(dos, 4 * MiB);
    // An MBR-only disk with one FAT32 LBA partition, type 0x0C.
    Partition(dos, "label: dos\nstart=2048, size=4096, type=c\n");
    // The first sector of the tool disk holds the protective MBR the tool wrote in front of the
    // GPT.
    std::vector<std::uint8_t> gpt(ToolDisk(512).begin(), ToolDisk(512).begin() + 512);
    std::vector<std::uint8_t> noSignature = gpt;
    // Byte 511 is the second byte of the 0x55 0xAA boot signature; without it the sector is no MBR
    // at all.
    noSignature[511] = 0;
    // A hybrid table: real MBR entries, the 0xEE one last.
    std::vector<std::uint8_t> hybrid = ReadBytes(dos, 0, 512);
    // 0x1EE is the fourth partition entry (0x1BE + 3 × 16) and +4 its type byte, so the real
    // partition stays in the first slot and 0xEE sits in the last.
    hybrid[0x1EE + 4] = 0xEE;

    EXPECT_TRUE(IsProtectiveMbr(gpt));
    EXPECT_TRUE(IsProtectiveMbr(hybrid));
    // A plain MBR with no 0xEE entry is not protective.
    EXPECT_FALSE(IsProtectiveMbr(ReadBytes(dos, 0, 512)));
    EXPECT_FALSE(IsProtectiveMbr(noSignature));
    // 400 bytes end before the partition table at 0x1BE, so the check must refuse a short sector
    // rather than read past it.
    EXPECT_FALSE(IsProtectiveMbr(qnfat::Bytes(gpt).first(400)));
}

} // namespace
} // namespace qnfat
