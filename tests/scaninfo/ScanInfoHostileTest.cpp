// Damaged and hostile scan information files: every one is refused with a
// reason, never crashes the reader, never makes it allocate more than the
// file could hold, and leaves the results loaded before in place.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <span>
#include <sys/resource.h>

#include "core/Texts.h"
#include "scaninfo/ScanInfoTestSupport.h"
#include "scaninfo/ScanInfoTexts.h"
#include "scaninfo/ScanRecords.h"
#include "scaninfo/TreeSection.h"
#include "support/EngineRun.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

// Each test that loops over these checks both file kinds alike.
const ScanInfoKind Kinds[] = {ScanInfoKind::Fat, ScanInfoKind::Tracer};

// An in-memory encoding of a small session; the first test checks that it parses, and the damage
// tests start from it.
std::vector<std::uint8_t> Valid(ScanInfoKind kind) {
    auto s = kind == ScanInfoKind::Fat ? SmallFatSession() : SmallTracerSession();
    return Encoded(*s, kind);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

TEST(ScanInfoHostile, ValidFilesAreAccepted) {
    for (ScanInfoKind kind : Kinds)
        EXPECT_EQ(ParseError(Valid(kind), kind), "");
}

// Where the extension after the FAT copy begins (the end for the tracer kind).
std::size_t ExtensionStart(const std::vector<std::uint8_t>& bytes, ScanInfoKind kind) {
    if (kind != ScanInfoKind::Fat)
        return bytes.size();
    // The loop searches backwards, so the occurrence nearest the end is taken even if the magic
    // bytes also turn up earlier in the FAT copy or the tree.
    for (std::size_t at = bytes.size() - 4; at-- > 0;)
        if (std::equal(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at) + 4, ScanInfoExtensionMagic))
            return at;
    // Returning the size makes callers treat the whole file as lying before the extension.
    ADD_FAILURE() << "no extension";
    return bytes.size();
}

TEST(ScanInfoHostile, EveryTruncationIsRefused) {
    for (ScanInfoKind kind : Kinds) {
        const auto bytes = Valid(kind);
        // Cut where the extension begins, a file reads as one of the layout
        // before it (the source's boot sector is checked against it when opened).
        const std::size_t olderLayout = ExtensionStart(bytes, kind);
        // Every prefix from zero bytes up to one short of the whole must be refused.
        for (std::size_t keep = 0; keep < bytes.size(); ++keep) {
            if (keep == olderLayout)
                continue;
            std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
            EXPECT_NE(ParseError(cut, kind), "") << "kept " << keep << " of " << bytes.size();
        }
        // A single trailing byte is refused as well: the reader requires the data to end exactly
        // where the layout ends.
        auto longer = bytes;
        longer.push_back(0);
        EXPECT_NE(ParseError(longer, kind), "");
    }
}

// Offsets of the counts and lengths of a file (every bit of their low two
// bytes is flipped in turn) and of its link fields (where only zero or not
// zero means anything: each is turned to the other).
struct Fields {
    // Count offsets get their bits flipped; link offsets are toggled between zero and one.
    std::vector<std::size_t> counts, links;
};

Fields CountsAndLinks(const std::vector<std::uint8_t>& bytes, ScanInfoKind kind) {
    Fields f;
    auto& at = f.counts;
    // After the header, a FAT file has a 4-byte list kind, two partition entry records and one
    // logical drive record, which are stepped over at their fixed sizes.
    std::size_t pos = ScanInfoHeaderSize;
    if (kind == ScanInfoKind::Fat) {
        at.push_back(pos); // list kind
        pos += 4;
        for (int i = 0; i < 2; ++i, pos += PartitionEntryRecordSize)
            f.links.push_back(pos + 22);
        at.push_back(pos + 4); // the current volume's fatSectors
        pos += LogicalDriveRecordSize;
    }
    const std::size_t record = kind == ScanInfoKind::Fat ? DirNodeRecordSize : TracedNodeRecordSize;
    // Offsets inside a node record of its children and next link fields, which differ between the
    // two record layouts.
    const std::size_t children = kind == ScanInfoKind::Fat ? 36 : 34;
    const std::size_t next = kind == ScanInfoKind::Fat ? 40 : 38;
    // Walk the tree section's records: each is followed by its name length.
    std::size_t treeEnd =
        kind == ScanInfoKind::Fat ? ExtensionStart(bytes, kind) - 4 - 3 * 512 : bytes.size();
    while (pos + record + 2 <= treeEnd) {
        f.links.push_back(pos + children);
        f.links.push_back(pos + next);
        at.push_back(pos + record); // name length
        // The name length is 16-bit little-endian and counts two-byte units, so a length of 5
        // moves past the record, the 2 length bytes and 10 name bytes.
        pos += record + 2 + 2 * (bytes[pos + record] | bytes[pos + record + 1] << 8);
    }
    // Landing exactly on the tree end shows that the offsets above match the writer's layout.
    EXPECT_EQ(pos, treeEnd);
    return f;
}

TEST(ScanInfoHostile, BitFlipsInCountsAndLengthsAreRefused) {
    for (ScanInfoKind kind : Kinds) {
        const auto bytes = Valid(kind);
        const Fields fields = CountsAndLinks(bytes, kind);
        for (std::size_t at : fields.links) {
            auto toggled = bytes;
            // Each 32-bit link is read, and a non-zero value becomes 0 while zero becomes 1.
            const bool set = le32(qnfat::Bytes(toggled), at) != 0;
            put32(std::span<std::uint8_t>(toggled), at, set ? 0u : 1u);
            EXPECT_NE(ParseError(toggled, kind), "") << "kind " << int(kind) << " link at " << at;
        }
        for (std::size_t at : fields.counts)
            for (std::size_t byte = 0; byte < 2; ++byte)
                for (int bit = 0; bit < 8; ++bit) {
                    auto flipped = bytes;
                    // Flips one of the 16 low bits, each on its own copy, so every failure points
                    // to a single bit.
                    flipped[at + byte] ^= static_cast<std::uint8_t>(1u << bit);
                    EXPECT_NE(ParseError(flipped, kind), "")
                        << "kind " << int(kind) << " offset " << at + byte << " bit " << bit;
                }
    }
}

// A tree section nested `levels` deep: each level a head and one folder whose
// section follows.
std::vector<std::uint8_t> DeepFile(ScanInfoKind kind, std::size_t levels) {
    BufferOutput out;
    std::uint8_t header[ScanInfoHeaderSize];
    EncodeScanInfoHeader(0x80, 1000, header);
    out.Put(header, sizeof header);
    const std::uint8_t noName[2] = {0, 0};
    // A FAT file needs the list kind, one partition entry and the current volume record before its
    // tree; a tracer file goes straight to the tree.
    if (kind == ScanInfoKind::Fat) {
        const std::uint8_t listKind[4] = {0, 0, 0, 0};
        out.Put(listKind, 4);
        std::uint8_t raw[LogicalDriveRecordSize];
        PartitionEntry e{32, 0x0C, 63, 900};
        EncodePartitionEntry(e, false, raw);
        out.Put(raw, PartitionEntryRecordSize);
        EncodeLogicalDrive(LogicalDrive{}, false, raw);
        out.Put(raw, sizeof raw);
    }
    // Each level adds a nameless head record, its empty name length, then a folder record whose
    // section the next level supplies.
    for (std::size_t i = 0; i < levels; ++i) {
        std::uint8_t raw[DirNodeRecordSize];
        if (kind == ScanInfoKind::Fat) {
            EncodeDirNode(Head(u""), false, true, raw);
            out.Put(raw, DirNodeRecordSize);
            out.Put(noName, 2);
            EncodeDirNode(Entry(u"", 5, 0), true, false, raw);
            out.Put(raw, DirNodeRecordSize);
        } else {
            TracedNode marker;
            marker.marker = 1;
            TracedNodeSection::Encode(marker, false, true, raw);
            out.Put(raw, TracedNodeRecordSize);
            out.Put(noName, 2);
            TracedNode folder;
            folder.type = 2;
            TracedNodeSection::Encode(folder, true, false, raw);
            out.Put(raw, TracedNodeRecordSize);
        }
        // The empty name length of the folder record.
        out.Put(noName, 2);
    }
    // No FAT copy or extension is written, so even a shallow file fails, but for a reason other
    // than depth.
    return out.bytes;
}

TEST(ScanInfoHostile, A100000LevelTreeIsRefusedWithoutRecursion) {
    for (ScanInfoKind kind : Kinds) {
        // 100000 levels would exhaust the stack of a recursive reader; the depth limit must be
        // reported instead.
        std::string error = ParseError(DeepFile(kind, 100'000), kind);
        EXPECT_NE(error.find("nested deeper than"), std::string::npos) << error;
        // As deep as the tree build goes still reads (up to the missing FAT copy).
        error = ParseError(DeepFile(kind, MaxSectionDepth - 1), kind);
        EXPECT_EQ(error.find("nested deeper"), std::string::npos) << error;
    }
}

TEST(ScanInfoHostile, ListKindAndFatMarkMustBeWhatTheWriterWrites) {
    auto bytes = Valid(ScanInfoKind::Fat);
    auto badKind = bytes;
    // The low byte of the list kind; the writer puts 0 or 1 there, and 2 must be refused by name.
    badKind[ScanInfoHeaderSize] = 2;
    EXPECT_NE(ParseError(badKind, ScanInfoKind::Fat).find("list kind 2"), std::string::npos);
    auto badMark = bytes;
    // Flips the lowest bit of the 4-byte mark that comes before the three FAT sectors.
    badMark[ExtensionStart(bytes, ScanInfoKind::Fat) - 3 * 512 - 4] ^= 0x01;
    EXPECT_NE(ParseError(badMark, ScanInfoKind::Fat).find("mark"), std::string::npos);
}

TEST(ScanInfoHostile, EmptyListsAreWrittenSoThatTheyReadBack) {
    auto s = SmallFatSession();
    s->volumes.PartitionList.clear();
    const auto bytes = Encoded(*s, ScanInfoKind::Fat);
    // List kind 1 with the current volume as its one record.
    EXPECT_EQ(le32(qnfat::Bytes(bytes), ScanInfoHeaderSize), 1u);
    BufferInput in{qnfat::Bytes(bytes)};
    FatScanInfo info;
    WorkingFatFile fat;
    std::string error;
    ASSERT_TRUE(ParseFatScanInfo(in, info, fat, &error)) << error;
    ASSERT_EQ(info.volumes.size(), 1u);
    // 100 and 2 are the values that SmallFatSession sets.
    EXPECT_EQ(info.volumes[0]->dataStart, 100u);
    EXPECT_EQ(info.current.fatSectors, 2u);
    ExpectSameTree(*s->DirTreeRoot, info.root);

    // The same file with no record at all, as an empty list was once saved.
    auto bare = bytes;
    // Cutting out the logical drive record right after the list kind leaves list kind 1 with no
    // record, which must still parse to an empty list.
    const auto listAt = bare.begin() + ScanInfoHeaderSize + 4;
    bare.erase(listAt, listAt + LogicalDriveRecordSize);
    BufferInput bareIn{qnfat::Bytes(bare)};
    FatScanInfo bareInfo;
    ASSERT_TRUE(ParseFatScanInfo(bareIn, bareInfo, fat, &error)) << error;
    EXPECT_TRUE(bareInfo.volumes.empty());
    EXPECT_EQ(bareInfo.current.fatSectors, 2u);
    ExpectSameTree(*s->DirTreeRoot, bareInfo.root);
}

TEST(ScanInfoHostile, ARefusedFileKeepsTheResultsLoadedBefore) {
    TempDir dir;
    auto original = SmallFatSession();
    const std::string good = dir.file("good.qs3");
    RecordingSink sink;
    // A valid file on disk, opened so the session has results that the failed opens below must
    // keep.
    ASSERT_EQ(WriteFatScanInfo(*original, good, sink), 1);

    Session session;
    ASSERT_EQ(OpenScanInfo(session, good, sink), 1);
    const auto volume = session.volumes.CurrentVolume;
    const std::string fatPath = session.workingFat.Path();

    auto bytes = Valid(ScanInfoKind::Fat);
    // A truncated file, four bytes of another format, and a path that does not exist: three ways
    // to fail.
    bytes.resize(bytes.size() / 2);
    WriteBytes(dir.file("half.qs3"), bytes);
    WriteBytes(dir.file("other.qs3"), {'M', 'Z', 0, 0});
    const std::string cases[] = {"half.qs3", "other.qs3", "missing.qs3"};
    for (const std::string& name : cases) {
        sink.messages.clear();
        sink.notices.clear();
        // Each failure returns 0 and gives exactly one error message that names the path, and no
        // notice.
        EXPECT_EQ(OpenScanInfo(session, dir.file(name), sink), 0) << name;
        ASSERT_EQ(sink.messages.size(), 1u) << name;
        EXPECT_TRUE(sink.messages[0].error);
        EXPECT_NE(sink.messages[0].text.find(dir.file(name)), std::string::npos);
        EXPECT_TRUE(sink.notices.empty());
    }
    // The current volume, the working FAT copy, the tree and the two restored partitions are all
    // left as the good file set them.
    EXPECT_EQ(session.volumes.CurrentVolume, volume);
    EXPECT_EQ(session.workingFat.Path(), fatPath);
    EXPECT_EQ(session.workingFat.SizeSectors(), 3u);
    ExpectSameTree(*original->DirTreeRoot, *session.DirTreeRoot);
    EXPECT_EQ(session.volumes.RestoredPartitionList.size(), 2u);
}

TEST(ScanInfoHostile, OnlyTheExactExtensionsAreOpened) {
    // Matching is case-sensitive and applies only to the final suffix, so a folder named .qs3 does
    // not count.
    const std::pair<const char*, std::optional<ScanInfoKind>> cases[] = {
        {"/tmp/a.qs3", ScanInfoKind::Fat},
        {"b.qf3", ScanInfoKind::Tracer},
        {"scan.QS3", std::nullopt},
        {"scan.qs3.bak", std::nullopt},
        {"qs3", std::nullopt},
        {"dir.qs3/scan", std::nullopt},
    };
    for (const auto& [path, kind] : cases)
        EXPECT_EQ(ScanInfoKindOf(path), kind) << path;
    Session session;
    RecordingSink sink;
    EXPECT_EQ(OpenScanInfo(session, "scan.QS3", sink), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    // A wrong extension gives the not-valid text under the Information caption.
    EXPECT_EQ(sink.messages[0].text, ScanInfoTexts::NotValid);
    EXPECT_EQ(sink.messages[0].caption, Texts::Information);
}

TEST(ScanInfoSave, FailuresAreReportedAndLeaveTheOldFile) {
    TempDir dir;
    auto s = SmallFatSession();
    RecordingSink sink;
    // A folder that does not exist makes the save fail at once.
    EXPECT_EQ(WriteFatScanInfo(*s, dir.file("no/such/folder/x.qs3"), sink), 0);

    // A write that fails half-way (the file size limit stands for a full disk).
    const std::string target = dir.file("kept.qs3");
    WriteBytes(target, {'o', 'l', 'd'});
    // The soft file-size limit drops to 1000 bytes, and SIGXFSZ is ignored so an overlong write
    // fails with an error instead of ending the process.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    setrlimit(RLIMIT_FSIZE, &small);
    int rc = WriteFatScanInfo(*s, target, sink);
    // Limit and handler are restored before any assertion, so a failure cannot leak them into
    // later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 0);
    // The target still reads "old": a save that fails part-way leaves the existing file in place.
    EXPECT_EQ(ReadFileText(target), "old");

    // The image being recovered is never written over.
    const std::string image = dir.file("disk.img");
    CreateSparseFile(image, 1 << 20);
    std::string error;
    ASSERT_TRUE(s->SelectImage(image, &error)) << error;
    // Naming the selected image as the target is refused, and its first bytes stay zero.
    EXPECT_EQ(WriteFatScanInfo(*s, image, sink), 0);
    EXPECT_EQ(ReadBytes(image, 0, 4), std::vector<std::uint8_t>(4, 0));

    // One error message for each of the three failures, and none of them is the saved text.
    ASSERT_EQ(sink.messages.size(), 3u);
    for (const UserMessage& m : sink.messages) {
        EXPECT_TRUE(m.error) << m.text;
        EXPECT_NE(m.text, ScanInfoTexts::FatSaved);
    }
    EXPECT_TRUE(sink.notices.empty());
}

TEST(ScanInfoOpen, TheSourceMustBeNamedForImagesAndHaveTheStoredSize) {
    TempDir dir;
    Session session;
    session.SourceDrive = 0;
    session.DriveSizeSectors = 2048;
    std::string error;
    // With SourceDrive 0 and an empty path, attach reports ImageNotNamed.
    EXPECT_EQ(AttachScanSource(session, "", &error), ScanSourceResult::ImageNotNamed);
    EXPECT_EQ(error, "the scan was made of an image file, which the scan information file does "
                     "not name");

    const std::string wrong = dir.file("wrong.img"), right = dir.file("right.img");
    CreateSparseFile(wrong, 2047 * 512);
    // 2048 * 512 + 100 bytes round down to 2048 whole sectors, matching the stored size.
    CreateSparseFile(right, 2048 * 512 + 100); // a partial last sector does not count
    EXPECT_EQ(AttachScanSource(session, wrong, &error), ScanSourceResult::Refused);
    EXPECT_NE(error.find("2047 sectors"), std::string::npos) << error;
    // A refused attach leaves the session with no source.
    EXPECT_FALSE(session.HasSource());
    ASSERT_EQ(AttachScanSource(session, right, &error), ScanSourceResult::Attached) << error;
    EXPECT_TRUE(session.HasSource());
    EXPECT_EQ(session.ImageFilePath, right);
    EXPECT_EQ(session.DriveSizeSectors, 2048u);
}

// Well-formed files whose numbers do not fit the volume they describe: each is
// refused before anything could be read or written with them.
TEST(ScanInfoHostile, ResultsThatDoNotFitTheirVolumeAreRefused) {
    // Each damage function changes a valid session before it is encoded, so only the changed
    // number is wrong.
    struct Case {
        const char* what;
        void (*damage)(Session&);
        const char* says;
    };
    const Case cases[] = {
        {"a file larger than the volume",
         [](Session& s) { s.DirTreeRoot->children[2].size = std::uint64_t{1} << 40; },
         "is 1099511627776 bytes long, more than the volume's data area of 1517056 bytes"},
        {"a file past the last cluster",
         [](Session& s) { s.DirTreeRoot->children[1].children[1].firstCluster = 256; },
         "\"a.txt\" starts at cluster 256, past the volume's last cluster 255"},
        {"more clusters than the volume holds",
         [](Session& s) { s.volumes.CurrentVolume->fatEntries = 5000; },
         "counts 4998 clusters but the volume holds 2963"},
        {"more entries than the FAT copy holds",
         [](Session& s) { s.volumes.CurrentVolume->fatEntries = 1000; },
         "counts 1000 FAT entries but its copy of the FAT holds fewer"},
        {"a cluster size of 3 sectors",
         [](Session& s) { s.volumes.CurrentVolume->sectorsPerCluster = 3; },
         "describes no usable FAT volume (cluster size 3 sectors"},
        {"data past the source", [](Session& s) { s.volumes.CurrentVolume->dataStart = 5000; },
         "data from sector 5000 on a source of 4096 sectors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = SmallFatSession();
        c.damage(*session);
        EXPECT_NE(ParseError(Encoded(*session, ScanInfoKind::Fat), ScanInfoKind::Fat).find(c.says),
                  std::string::npos)
            << ParseError(Encoded(*session, ScanInfoKind::Fat), ScanInfoKind::Fat);
    }

    auto traced = SmallTracerSession();
    // 6000 bytes need 12 sectors, so a file from sector 49990 runs to 50002, past the 50000-sector
    // source.
    AddTracedNode(traced->TracedTreeRoot, "Video", "mp4", 49990, 6000).checked = 1;
    EXPECT_NE(ParseError(Encoded(*traced, ScanInfoKind::Tracer), ScanInfoKind::Tracer)
                  .find("(sector 49990, 6000 bytes) reaches past the end of the source of 50000"),
              std::string::npos);
    traced = SmallTracerSession();
    // Starting at sector 50000, equal to the source size, even one byte lies past the end.
    AddTracedNode(traced->TracedTreeRoot, "Video", "mp4", 50000, 1);
    EXPECT_NE(ParseError(Encoded(*traced, ScanInfoKind::Tracer), ScanInfoKind::Tracer)
                  .find("reaches past the end"),
              std::string::npos);
}

TEST(ScanInfoNames, DefaultNamesCarryTheWeekdayAndTheDate) {
    std::tm date{};
    date.tm_year = 2026 - 1900;
    date.tm_mon = 11;
    date.tm_mday = 5;
    date.tm_hour = 12;
    // mktime fills in tm_wday, which the name prints; tm_mon counts from zero, so 11 appears as
    // 12, in day-month-year order.
    std::mktime(&date);
    EXPECT_EQ(DefaultScanInfoName(ScanInfoNameUse::SaveFat, date),
              "VI VEV Scan info, Saturday,5-12-2026");
    EXPECT_EQ(DefaultScanInfoName(ScanInfoNameUse::SaveTracer, date),
              "VI VEV Ziza Ruvize's Scan info, Saturday,5-12-2026");
    EXPECT_EQ(DefaultScanInfoName(ScanInfoNameUse::Open, date),
              "VI VEV scan info, Saturday,5-12-2026");
}

} // namespace
} // namespace qnfat::test
