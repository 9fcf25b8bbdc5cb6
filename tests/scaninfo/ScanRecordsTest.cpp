// The stored layouts byte for byte: the header of a run on physical drive
// 0x81, each fixed record with every field at its offset, and the tree
// section of a traced tree with one file.
#include <gtest/gtest.h>

#include <span>

#include "scaninfo/ScanRecords.h"
#include "scaninfo/TreeSection.h"

namespace qnfat::test {
namespace {

using ByteVector = std::vector<std::uint8_t>;

// The drive code sits at byte 8 and the sector count follows little-endian from byte 9, so
// 78,165,360 = 0x04A8B570 is stored as 70 B5 A8 04.
TEST(ScanInfoRecords, HeaderOfPhysicalDrive0x81) {
    std::uint8_t raw[ScanInfoHeaderSize];
    EncodeScanInfoHeader(0x81, 78'165'360, raw);
    const ByteVector expected = {0x54, 0x41, 0x46, 0x2D, 0xAA, 0x55, 0x00, 0x00, 0x81,
                                 0x70, 0xB5, 0xA8, 0x04, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(ByteVector(raw, raw + sizeof raw), expected);
    std::uint8_t code = 0;
    std::uint64_t sectors = 0;
    ASSERT_TRUE(DecodeScanInfoHeader(raw, &code, &sectors));
    EXPECT_EQ(code, 0x81);
    EXPECT_EQ(sectors, 78'165'360u);
    // Damaging one byte of the leading signature makes the decoder refuse the header.
    raw[3] = '+';
    EXPECT_FALSE(DecodeScanInfoHeader(raw, &code, &sectors));
}

// An entry is built as kind, type, start and sectors. The record puts kind and type in bytes 0 and
// 1, start and sectors little-endian in bytes 2–5 and 6–9, then zeros, then the next flag as a
// 4-byte value from byte 22.
TEST(ScanInfoRecords, PartitionEntryLayout) {
    PartitionEntry e{32, 0x0C, 0x01020304, 0xA0B0C0D0};
    std::uint8_t raw[PartitionEntryRecordSize];
    EncodePartitionEntry(e, true, raw);
    const ByteVector expected = {32, 0x0C, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 0, 0, 0,
                                 0,  0,    0,    0,    0,    0,    0,    0,    0,    1,    0, 0, 0};
    EXPECT_EQ(ByteVector(raw, raw + sizeof raw), expected);
    bool next = false;
    // The next flag, written as true, reads back as true.
    PartitionEntry back = DecodePartitionEntry(raw, &next);
    EXPECT_TRUE(next);
    EXPECT_EQ(back.start, e.start);
    EXPECT_EQ(back.sectors, e.sectors);
    EXPECT_EQ(back.kind, 32);
    EXPECT_EQ(back.type, 0x0C);
}

// Values above 32 bits in totalSectors and volumeStart check that 8-byte fields keep both halves:
// 0x0000000500000063 is stored as 63 00 00 00, then 05 00 00 00.
TEST(ScanInfoRecords, LogicalDriveLayout) {
    LogicalDrive v;
    v.sectorsPerCluster = 8;
    v.fatSectors = 0x1234;
    v.fatEntries = 0x91A00;
    v.totalSectors = 0x0000000500000063ull;
    v.fatType = 2;
    v.dataStart = 0x2000;
    v.fat1Sector = 0x20;
    v.fat2Sector = 0x1254;
    v.volumeStart = 0x0000000100000002ull;
    std::uint8_t raw[LogicalDriveRecordSize];
    // With next false, the record's last four bytes are zero; decode starts from next = true to
    // show that it overwrites the flag.
    EncodeLogicalDrive(v, false, raw);
    const ByteVector expected = {8,    0,    0,    0,             // sectorsPerCluster
                                 0x34, 0x12, 0,    0,             // fatSectors
                                 0x00, 0x1A, 0x09, 0,             // fatEntries
                                 0x63, 0,    0,    0, 5, 0, 0, 0, // totalSectors, low then high
                                 2,    0,    0,    0,             // fatType
                                 0x00, 0x20, 0,    0, 0, 0, 0, 0, // dataStart
                                 0x20, 0,    0,    0, 0, 0, 0, 0, // fat1Sector
                                 0x54, 0x12, 0,    0, 0, 0, 0, 0, // fat2Sector
                                 2,    0,    0,    0, 1, 0, 0, 0, // volumeStart
                                 0,    0,    0,    0};            // next
    EXPECT_EQ(ByteVector(raw, raw + sizeof raw), expected);
    bool next = true;
    LogicalDrive back = DecodeLogicalDrive(raw, &next);
    EXPECT_FALSE(next);
    EXPECT_EQ(back.totalSectors, v.totalSectors);
    EXPECT_EQ(back.volumeStart, v.volumeStart);
    EXPECT_EQ(back.fat2Sector, v.fat2Sector);
    EXPECT_EQ(back.fatEntries, v.fatEntries);
}

// The fixed record keeps only a present flag of 1 for the name, at byte 4. The size spans bytes
// 28–35, so its high part 2 lands at byte 32, and the children and next flags follow as 4-byte
// values.
TEST(ScanInfoRecords, DirNodeLayout) {
    DirNode n;
    n.checked = 1;
    n.deleted = 1;
    n.name = u"XEPORT.DOC";
    n.folderFlag = 0x10;
    n.accessDate = 0x58CA;
    n.createTime = 0x1111;
    n.createDate = 0x2222;
    n.writeTime = 0x3333;
    n.writeDate = 0x4444;
    n.firstCluster = 0x00050006;
    n.size = 0x0000000287654321ull;
    std::uint8_t raw[DirNodeRecordSize];
    // The arguments after the node are the children and next flags, true and false here.
    EncodeDirNode(n, true, false, raw);
    const ByteVector expected = {0,    1,    1,    0,    // isListHead, checked, deleted
                                 1,    0,    0,    0,    // name (present)
                                 0,    0,    0x10, 0,    // reserved, folderFlag, reserved
                                 0xCA, 0x58, 0,    0,    // accessDate
                                 0x11, 0x11, 0x22, 0x22, // createTime, createDate
                                 0x33, 0x33, 0x44, 0x44, // writeTime, writeDate
                                 0x06, 0,    0x05, 0,    // firstCluster
                                 0x21, 0x43, 0x65, 0x87, 2, 0, 0, 0, // size
                                 1,    0,    0,    0,                // children
                                 0,    0,    0,    0};               // next
    EXPECT_EQ(ByteVector(raw, raw + sizeof raw), expected);
    bool children = false, next = true;
    DirNode back = DecodeDirNode(raw, &children, &next);
    EXPECT_TRUE(children);
    EXPECT_FALSE(next);
    EXPECT_EQ(back.size, n.size);
    EXPECT_EQ(back.firstCluster, n.firstCluster);
    EXPECT_EQ(back.deleted, 1);
    EXPECT_EQ(back.checked, 1);
    EXPECT_EQ(back.writeDate, 0x4444);
}

// One 42-byte record as the traced layout places its fields, then the name.
void AppendTraced(ByteVector& out, std::uint8_t type, std::uint32_t size, std::uint32_t start,
                  std::uint8_t marker, std::uint8_t fileFlag, bool children, bool next,
                  const std::string& name) {
    // Builds the expected bytes apart from the encoder: 1 at offset 0, type at 4, size at 15,
    // start sector at 27, marker at 32, file flag at 33, and the children and next flags at 34 and
    // 38. The name follows as a length byte and a zero byte, the n name bytes, then n zeros, 2 +
    // 2n bytes in all.
    ByteVector r(42, 0);
    std::span<std::uint8_t> b(r);
    put32(b, 0, 1);
    r[4] = type;
    put32(b, 15, size);
    put32(b, 27, start);
    r[32] = marker;
    r[33] = fileFlag;
    put32(b, 34, children ? 1 : 0);
    put32(b, 38, next ? 1 : 0);
    out.insert(out.end(), r.begin(), r.end());
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.push_back(0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), name.size(), 0);
}

// Adds one file under Images/jpg with start sector 20480 and size 2,097,152.
TEST(ScanInfoTreeSection, OneTracedFileIsWrittenListThenSections) {
    TracedNode root;
    AddTracedNode(root, "Images", "jpg", 20480, 2'097'152);
    BufferOutput out;
    ASSERT_TRUE(WriteTreeSection<TracedNodeSection>(out, root));

    ByteVector expected;
    // Each list opens with a type-0 marker record that is named by its path and has next set. Type
    // 2 marks a category or type folder with children, and type 1 marks the file with its size and
    // start. The single entry in each list has next clear.
    AppendTraced(expected, 0, 0, 0, 1, 0, false, true, "D:\\#DR");         // root marker, n = 6
    AppendTraced(expected, 2, 0, 0, 0, 0, true, false, "Images");          // category, n = 6
    AppendTraced(expected, 0, 0, 0, 1, 0, false, true, "D:\\#DR\\Images"); // n = 13
    AppendTraced(expected, 2, 0, 0, 0, 0, true, false, "jpg");             // n = 3
    AppendTraced(expected, 0, 0, 0, 1, 0, false, true, "D:\\#DR\\Images\\jpg");   // n = 17
    AppendTraced(expected, 1, 2'097'152, 20480, 0, 1, false, false, "20480.jpg"); // n = 9
    // Six 42-byte records plus names of 2 + 2n bytes each: the 2 × 6 covers the six
    // length-and-zero pairs, and the sum covers the names and their zero fill.
    EXPECT_EQ(out.bytes.size(), 6 * 42 + 2 * 6 + 2 * (6 + 6 + 13 + 3 + 17 + 9));
    EXPECT_EQ(out.bytes, expected);

    BufferInput in{qnfat::Bytes(out.bytes)};
    TracedNode back;
    std::string error;
    ASSERT_TRUE(ReadTreeSection<TracedNodeSection>(in, back, &error)) << error;
    // Reading consumes every byte and rebuilds the path root → Images → jpg → file, each entry at
    // index 1 behind its list head.
    EXPECT_EQ(in.Remaining(), 0u);
    ASSERT_EQ(CountTracedFiles(back), 1u);
    EXPECT_EQ(back.children[1].children[1].children[1].name, "20480.jpg");
    EXPECT_EQ(back.children[1].children[1].children[1].startSector, 20480u);
}

TEST(ScanInfoTreeSection, FolderNamesAreUtf16AndAnEmptyRootKeepsItsHead) {
    DirNode root;
    DirNode head;
    head.isListHead = 1;
    head.name = u"D:\\#DR";
    DirNode file;
    file.name = u"\u00e9\U0001F600"; // a BMP unit and a surrogate pair: 3 units
    root.children = {head, file};
    BufferOutput out;
    ASSERT_TRUE(WriteTreeSection<DirNodeSection>(out, root));
    // Two 44-byte records, each name stored as a 2-byte count plus 2 bytes per UTF-16 unit: 6
    // units for the head and 3 for the file.
    ASSERT_EQ(out.bytes.size(), 2 * 44 + 2 + 12 + 2 + 6u);
    // The file's name begins after the head record, the head's 2 + 12 name bytes and the file's
    // own record.
    const std::size_t name = 44 + 2 + 12 + 44;
    EXPECT_EQ(out.bytes[name], 3);
    // UTF-16 little-endian: U+00E9 as E9 00, then the surrogate pair D83D DE00 as 3D D8 00 DE.
    EXPECT_EQ(ByteVector(out.bytes.begin() + name + 2, out.bytes.end()),
              (ByteVector{0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));

    // A root without children still writes a list: its head, which reads back.
    BufferOutput empty;
    // A default DirNode has no children, yet the written section still holds the root head named
    // D:\#DR.
    ASSERT_TRUE(WriteTreeSection<DirNodeSection>(empty, DirNode{}));
    BufferInput in{qnfat::Bytes(empty.bytes)};
    DirNode back;
    std::string error;
    ASSERT_TRUE(ReadTreeSection<DirNodeSection>(in, back, &error)) << error;
    ASSERT_EQ(back.children.size(), 1u);
    EXPECT_EQ(back.children[0].isListHead, 1);
    EXPECT_EQ(back.children[0].name, u"D:\\#DR");
}

} // namespace
} // namespace qnfat::test
