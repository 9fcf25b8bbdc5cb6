// Small results to save and reopen without a disk: a FAT session with a
// two-entry partition list, a nested tree and a two-sector working FAT, and a
// traced tree of two files. Hostile files are made by damaging their bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Session.h"
#include "scaninfo/ScanInfo.h"
#include "tracer/TracedTree.h"

namespace qnfat::test {

// A list head record, the first child of a folder's list, named with that folder's full path, such
// as D:\#DR\Docs.
inline DirNode Head(const std::u16string& path) {
    DirNode n;
    n.isListHead = 1;
    n.name = path;
    return n;
}

// A directory entry with a fixed write date and time. It gets folderFlag 0x10 only when children
// are given, so an entry built without children has folderFlag 0.
inline DirNode Entry(const std::u16string& name, std::uint32_t cluster, std::uint64_t size,
                     std::vector<DirNode> children = {}) {
    DirNode n;
    n.name = name;
    n.firstCluster = cluster;
    n.size = size;
    n.writeDate = 0x58CA;
    n.writeTime = 0x31AA;
    n.folderFlag = children.empty() ? 0 : 0x10;
    n.children = std::move(children);
    return n;
}

// A FAT session small enough to encode in memory: drive code 0x81 with 4096 sectors, a kind-32
// partition of 3000 sectors at 63, a kind-0 one starting right after it at 63 + 3000 = 3063, and a
// volume whose two 2-sector FAT copies sit at 96 and 98, just before the data at 100.
inline std::unique_ptr<Session> SmallFatSession() {
    auto s = std::make_unique<Session>();
    s->SourceDrive = 0x81;
    s->DriveSizeSectors = 4096;
    s->volumes.PartitionList = {{32, 0x0C, 63, 3000}, {0, 0x83, 3063, 1000}};
    LogicalDrive v;
    v.sectorsPerCluster = 1;
    v.fatSectors = 2;
    v.fatEntries = 256;
    v.totalSectors = 3000;
    v.fatType = 2;
    v.dataStart = 100;
    v.fat1Sector = 96;
    v.fat2Sector = 98;
    v.volumeStart = 63;
    s->volumes.CurrentVolume = std::make_shared<LogicalDrive>(v);
    // The tree has a head in every list, a folder two levels deep, and a deleted, checked file
    // whose name holds non-ASCII UTF-16 units.
    DirNode root;
    root.firstCluster = 2;
    root.children = {Head(u"D:\\#DR"),
                     Entry(u"Docs", 5, 0,
                           {Head(u"D:\\#DR\\Docs"), Entry(u"a.txt", 6, 10),
                            Entry(u"Sub", 8, 0, {Head(u"D:\\#DR\\Docs\\Sub"), Entry(u"c", 9, 1)})}),
                     Entry(u"b \u00e9t\u00e9.txt", 7, 20)};
    // Index 2 is that file, after the root head and Docs.
    root.children[2].deleted = 1;
    root.children[2].checked = 1;
    s->DirTreeRoot = std::move(root);
    std::string error;
    // The working FAT is recreated before its two sectors are written.
    s->workingFat.Recreate(&error);
    std::vector<std::uint8_t> fat(2 * 512);
    // Byte i is i·7 + 1 cut to 8 bits, so the two sectors differ and any slip in offset or order
    // in the saved FAT shows.
    for (std::size_t i = 0; i < fat.size(); ++i)
        fat[i] = static_cast<std::uint8_t>(i * 7 + 1);
    s->workingFat.WriteSectors(0, fat.data(), 2);
    return s;
}

// A tracer session of three traced files on a 50000-sector source. The arguments are category,
// type, start sector and size, as in the tree section tests, and the two JPEGs share the Images
// category. Only the PDF is checked, and tracer mode is on.
inline std::unique_ptr<Session> SmallTracerSession() {
    auto s = std::make_unique<Session>();
    s->SourceDrive = 0;
    s->DriveSizeSectors = 50000;
    AddTracedNode(s->TracedTreeRoot, "Images", "jpg", 20480, 4096);
    AddTracedNode(s->TracedTreeRoot, "Documents", "pdf", 300, 123456).checked = 1;
    AddTracedNode(s->TracedTreeRoot, "Images", "jpg", 30000, 512);
    s->run.TracerMode.store(1);
    return s;
}

// The bytes a scan file of the given kind would hold, written to memory rather than disk.
inline std::vector<std::uint8_t> Encoded(const Session& s, ScanInfoKind kind) {
    BufferOutput out;
    if (kind == ScanInfoKind::Fat)
        EncodeFatScanInfo(s, out);
    else
        EncodeTracerScanInfo(s, out);
    return out.bytes;
}

// Parses bytes of either kind; "" when they were accepted, else the error.
inline std::string ParseError(const std::vector<std::uint8_t>& bytes, ScanInfoKind kind) {
    BufferInput in{qnfat::Bytes(bytes)};
    std::string error;
    bool ok;
    if (kind == ScanInfoKind::Fat) {
        FatScanInfo info;
        WorkingFatFile fat;
        ok = ParseFatScanInfo(in, info, fat, &error);
    } else {
        TracerScanInfo info;
        ok = ParseTracerScanInfo(in, info, &error);
    }
    // A refusal that comes with an empty error is turned into a non-empty text, so callers never
    // confuse it with acceptance, which returns "".
    if (!ok && error.empty())
        return "(refused without a reason)";
    return ok ? std::string() : error;
}

// Node by node: every field the file keeps, the checked byte included.
inline void ExpectSameTree(const DirNode& a, const DirNode& b, const std::string& where = "/") {
    // A failed ASSERT returns from this call only, so a child-count mismatch stops the walk of
    // this subtree while comparing goes on elsewhere; `at` names each node by its path in failure
    // messages.
    ASSERT_EQ(a.children.size(), b.children.size()) << where;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        const DirNode& x = a.children[i];
        const DirNode& y = b.children[i];
        std::string at = where + Utf16ToUtf8(x.name);
        EXPECT_EQ(x.name, y.name) << at;
        EXPECT_EQ(x.isListHead, y.isListHead) << at;
        EXPECT_EQ(x.checked, y.checked) << at;
        EXPECT_EQ(x.deleted, y.deleted) << at;
        EXPECT_EQ(x.folderFlag, y.folderFlag) << at;
        EXPECT_EQ(x.accessDate, y.accessDate) << at;
        EXPECT_EQ(x.createTime, y.createTime) << at;
        EXPECT_EQ(x.createDate, y.createDate) << at;
        EXPECT_EQ(x.writeTime, y.writeTime) << at;
        EXPECT_EQ(x.writeDate, y.writeDate) << at;
        EXPECT_EQ(x.firstCluster, y.firstCluster) << at;
        EXPECT_EQ(x.size, y.size) << at;
        ExpectSameTree(x, y, at + "/");
    }
}

// The same walk over traced trees, comparing every field that a traced record keeps.
inline void ExpectSameTree(const TracedNode& a, const TracedNode& b,
                           const std::string& where = "/") {
    ASSERT_EQ(a.children.size(), b.children.size()) << where;
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        const TracedNode& x = a.children[i];
        const TracedNode& y = b.children[i];
        std::string at = where + x.name;
        EXPECT_EQ(x.name, y.name) << at;
        EXPECT_EQ(x.type, y.type) << at;
        EXPECT_EQ(x.size, y.size) << at;
        EXPECT_EQ(x.startSector, y.startSector) << at;
        EXPECT_EQ(x.checked, y.checked) << at;
        EXPECT_EQ(x.marker, y.marker) << at;
        EXPECT_EQ(x.fileFlag, y.fileFlag) << at;
        ExpectSameTree(x, y, at + "/");
    }
}

} // namespace qnfat::test
