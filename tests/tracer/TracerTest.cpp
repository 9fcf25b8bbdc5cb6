// The carving engine: blocks, matching, the length rules, the compound-document
// and container resolutions, the traced tree, abort and unreadable sectors.
#include <gtest/gtest.h>

#include "core/Session.h"
#include "tracer/SignatureIndex.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

// The session owns the source. The sector-count constructor keeps sparse pointing at it for
// planting and counting reads, while the other constructor leaves sparse null. Trace replaces the
// session's signature list before running.
struct Scan {
    Session session;
    TraceSink sink;
    PauseGate gate;
    RunContext run{sink, gate, session.run.stop};
    SparseSource* sparse = nullptr;

    explicit Scan(std::uint64_t sectors) {
        auto s = std::make_unique<SparseSource>(sectors);
        sparse = s.get();
        session.UseSource(std::move(s));
    }
    explicit Scan(std::unique_ptr<SectorSource> source) { session.UseSource(std::move(source)); }
    TraceResult Trace(std::vector<SignatureRecord> list, TraceOptions options = {}) {
        session.SignatureList = std::move(list);
        return RunTracer(session, run, options);
    }
    // (name, size) of every traced file in tree order.
    std::vector<std::pair<std::string, std::uint64_t>> Files() const {
        std::vector<std::pair<std::string, std::uint64_t>> out;
        ForEachTracedFile(session.TracedTreeRoot,
                          [&](const TracedNode&, const TracedNode&, const TracedNode& f) {
                              out.emplace_back(f.name, f.size);
                          });
        return out;
    }
};

const TraceOptions NoTrim = [] {
    TraceOptions o;
    o.trim = false;
    return o;
}();

// With one block per read, reads go 63 sectors at a time: 126 sectors take 2 reads, and 127 take
// 3, the last for one sector. Only sectors inside the source are tested, and the zero pattern
// traces one file per sector, the last named after sector count − 1. The phase finishes once, with
// progress at 100.
TEST(TracerBlocks, WholeBlocksAreReadAndNoSectorPastTheEndIsTested) {
    for (auto [sectors, reads] : {std::pair<std::uint64_t, std::uint64_t>{126, 2}, {127, 3}}) {
        Scan r(sectors);
        TraceOptions o = NoTrim;
        o.blocksPerRead = 1;
        // A one-byte zero pattern matches every zero sector the scan tests.
        TraceResult result = r.Trace({Record("z", "Zero", {0x00}, 0, 0)}, o);
        EXPECT_EQ(r.sparse->reads, reads);
        EXPECT_EQ(result.sectorsTested, sectors);
        EXPECT_EQ(result.tracedFiles, sectors);
        EXPECT_EQ(r.Files().back().first, std::to_string(sectors - 1) + ".z");
        EXPECT_EQ(r.sink.progress.back().percent, 100);
        EXPECT_EQ(r.sink.finished, std::vector<Phase>{Phase::Tracing});
    }
}

// Neither JPEG finds an end in the zeros after it. The one at 1000 is cut at its 2 MiB maximum,
// 2'097'152 bytes. The one at 1'001'000 has only 1000 sectors left, so it stops at the source's
// end, 512'000 bytes.
TEST(TracerLengths, MaximumSizeAndTheEndOfTheSource) {
    Scan r(1'002'000);
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    r.sparse->Plant(1000, jpeg);
    r.sparse->Plant(1'001'000, jpeg);
    r.Trace({Record("jpg", "Images", jpeg, 0, 2, 0, EndRule::Jpeg)}, NoTrim);
    using File = std::pair<std::string, std::uint64_t>;
    EXPECT_EQ(r.Files(), (std::vector<File>{{"1000.jpg", 2'097'152}, {"1001000.jpg", 512'000}}));
}

// A 512-byte header with the fixed signature, plus the FAT sector count and the directory sector
// at bytes 44 and 48. memcpy writes host byte order, which matches the format's little-endian
// fields on a little-endian host.
std::vector<std::uint8_t> CompoundHeader(std::uint32_t fatSectors, std::uint32_t directorySector) {
    std::vector<std::uint8_t> h(512, 0);
    const std::uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(h.data(), sig, 8);
    h[0x1E] = 9;
    std::memcpy(&h[44], &fatSectors, 4);
    std::memcpy(&h[48], &directorySector, 4);
    return h;
}

// Up to four 128-byte entries, each name written as UTF-16LE with every character at an even byte
// and a zero after it; names past the fourth are dropped.
std::vector<std::uint8_t> DirectorySector(std::vector<std::string> names) {
    std::vector<std::uint8_t> d(512, 0);
    for (std::size_t e = 0; e < names.size() && e < 4; ++e)
        for (std::size_t i = 0; i < names[e].size(); ++i)
            d[128 * e + 2 * i] = static_cast<std::uint8_t>(names[e][i]);
    return d;
}

// Five records with one pattern, so only the directory can tell them apart. Each has its own
// category, so the tree shows which one was chosen.
std::vector<SignatureRecord> OfficeRecords() {
    const std::vector<std::uint8_t> cfb = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::vector<SignatureRecord> list;
    for (const char* ext : {"doc", "xls", "ppt", "vsd", "msg"})
        list.push_back(
            Record(ext, std::string("Cat-") + ext, cfb, 0, 2, KindCompoundDocument, EndRule::Cfb));
    return list;
}

// All five records match at 500, yet one file is traced, a doc. The directory field is 0, so the
// directory is the next sector, 501. The expected 197'120 bytes are 512 + 3 × 128 × 512, growing
// with the three FAT sectors. children[1] is the first category, after the root's marker.
TEST(TracerCompoundDocuments, WordDocumentLengthComesFromItsFatSectors) {
    Scan r(4000);
    r.sparse->Plant(500, CompoundHeader(3, 0));
    r.sparse->Plant(501, DirectorySector({"Root Entry", "WordDocument"}));
    r.Trace(OfficeRecords(), NoTrim);
    ASSERT_EQ(r.Files().size(), 1u);
    EXPECT_EQ(r.Files()[0], (std::pair<std::string, std::uint64_t>{"500.doc", 197'120}));
    EXPECT_EQ(r.session.TracedTreeRoot.children[1].name, "Cat-doc");
}

// Each case gets a fresh scan. Some stream names win over others: the named-ID stream makes a msg
// despite the WordDocument after it, while a first entry other than "Root Entry" traces nothing.
TEST(TracerCompoundDocuments, SubtypeFromTheDirectorySector) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"Root Entry", "WordDocument"}, "doc"},
        {{"Root Entry", "Workbook"}, "xls"},
        {{"Root Entry", "Book"}, "xls"},
        {{"Root Entry", "Current User", "PowerPoint Document"}, "ppt"},
        {{"Root Entry", "SummaryInformation"}, "ppt"},
        {{"Root Entry", "VisioDocument"}, "vsd"},
        {{"Root Entry", "__nameid_version1.0", "WordDocument"}, "msg"},
        {{"Root Entry", "Data", "Workbook", "WordDocument"}, "xls"}, // the first entry decides
        {{"NotRoot", "WordDocument"}, nullptr},
    };
    for (const auto& [names, expected] : cases) {
        Scan r(64);
        r.sparse->Plant(10, CompoundHeader(1, 4)); // directory at sector 10 + 1 + 4
        r.sparse->Plant(15, DirectorySector(names));
        r.Trace(OfficeRecords(), NoTrim);
        if (!expected) {
            EXPECT_TRUE(r.Files().empty());
            continue;
        }
        ASSERT_EQ(r.Files().size(), 1u) << expected;
        EXPECT_EQ(r.Files()[0].first, std::string("10.") + expected);
    }
}

// The directory names a Workbook, so the header resolves to xls, which is not active, and no
// compound record traces it. The plain cfb record, first in the list, still matches its four-byte
// prefix and gives the one file.
TEST(TracerCompoundDocuments, UnresolvedHeadersLeaveTheOtherRecordsTested) {
    Scan r(64);
    r.sparse->Plant(10, CompoundHeader(1, 0));
    r.sparse->Plant(11, DirectorySector({"Root Entry", "Workbook"}));
    auto list = OfficeRecords();
    list.erase(list.begin() + 1); // no active xls record
    list.insert(list.begin(), Record("cfb", "Any", {0xD0, 0xCF, 0x11, 0xE0}));
    r.Trace(list, NoTrim);
    ASSERT_EQ(r.Files().size(), 1u);
    EXPECT_EQ(r.Files()[0].first, "10.cfb");
}

// Sector 7 holds HEAD at byte 0 and TAIL at byte 12. B comes first though its pattern lies later
// in the sector, and each of the two identical hd records traces its own 7.hd.
TEST(TracerMatching, EveryMatchTracesInListOrderAndDuplicatesStay) {
    Scan r(64);
    std::vector<std::uint8_t> sector(512, 0);
    std::memcpy(sector.data(), "HEADxxxxxxxxTAIL", 16);
    r.sparse->Plant(7, sector);
    r.Trace({Record("tl", "B", B("TAIL"), 12), Record("hd", "A", B("HEAD")),
             Record("hd", "A", B("HEAD"))},
            NoTrim);
    const TracedNode& root = r.session.TracedTreeRoot;
    ASSERT_EQ(root.children.size(), 3u);
    EXPECT_EQ(root.children[0].name, RootMarkerPath);
    EXPECT_EQ(root.children[1].name, "B"); // the first record in the list is the first traced
    EXPECT_EQ(root.children[2].name, "A");
    // Each folder node's first child is a marker with its display path, so real children start at
    // index 1. children[1] of A is hd, whose children[1] and [2] are the two files.
    const TracedNode& hd = root.children[2].children[1];
    EXPECT_EQ(root.children[2].children[0].name, "D:\\#DR\\A");
    EXPECT_EQ(hd.children[0].name, "D:\\#DR\\A\\hd");
    ASSERT_EQ(hd.children.size(), 3u);
    EXPECT_EQ(hd.children[1].name, "7.hd");
    EXPECT_EQ(hd.children[2].name, "7.hd");
}

// The index must find exactly what comparing every record would, in list order.
TEST(TracerMatching, IndexAgreesWithComparingEveryRecord) {
    // 600 records over 400 random sectors, each pattern copied from a random place in one of them,
    // so it matches there unless its last byte is flipped. One in six is the single byte at 511;
    // the rest start below 508 with 1 to 4 bytes, so every pattern ends inside the sector.
    std::mt19937 rng(42);
    std::vector<std::uint8_t> sectors = RandomBytes(512 * 400, 7);
    std::vector<SignatureRecord> list;
    for (int i = 0; i < 600; ++i) {
        const std::size_t at = rng() % 400;
        const std::uint16_t offset = static_cast<std::uint16_t>(rng() % 6 == 0 ? 511 : rng() % 508);
        const std::size_t len = offset == 511 ? 1 : 1 + rng() % 4;
        std::vector<std::uint8_t> p(sectors.begin() + static_cast<long>(at * 512 + offset),
                                    sectors.begin() + static_cast<long>(at * 512 + offset + len));
        if (rng() % 3 == 0)
            p.back() ^= 1; // some never match
        list.push_back(Record("r" + std::to_string(i), "C", p, offset));
    }
    SignatureIndex index(list);
    // got is reused across sectors, so Match must leave only the current sector's indices in it.
    std::vector<std::uint32_t> got;
    for (std::size_t s = 0; s < 400; ++s) {
        const std::uint8_t* sector = sectors.data() + s * 512;
        std::vector<std::uint32_t> expected;
        for (std::uint32_t i = 0; i < list.size(); ++i)
            if (std::memcmp(sector + list[i].patternOffset, list[i].pattern.data(),
                            list[i].patternLength) == 0)
                expected.push_back(i);
        index.Match(sector, got);
        ASSERT_EQ(got, expected) << "sector " << s;
    }
}

// Calls a hook before every read: the test's way to act in the middle of a scan.
class HookedSource final : public SectorSource {
  public:
    HookedSource(SectorSource& inner, std::function<void(std::uint64_t)> hook)
        : inner_(inner), hook_(std::move(hook)) {}
    // The hook runs before the read is passed on, so whatever it sets is in effect when the read
    // returns.
    bool Read(std::uint64_t sector, void* buffer, std::uint32_t bytes) override {
        hook_(sector);
        return inner_.Read(sector, buffer, bytes);
    }
    std::uint64_t SizeSectors() const override { return inner_.SizeSectors(); }
    std::string Describe() const override { return "hooked"; }

  private:
    SectorSource& inner_;
    std::function<void(std::uint64_t)> hook_;
};

// Blocks are 63 sectors, one per read. The read at 945 is below 1000, so the stop comes with the
// read at 1008, and that block is not tested, leaving 16 blocks. Sector 3 fails, counts as one
// unreadable sector and is tested as zeros. The MARK at 5 runs to the source's end, (2000 − 5) ×
// 512 bytes, and the one at 1500 is never reached.
TEST(TracerRun, AbortKeepsWhatWasTracedAndUnreadableSectorsReadAsZeros) {
    MemorySource memory(std::vector<std::uint8_t>(512 * 2000, 0));
    std::memcpy(memory.Data().data() + 5 * 512, "MARK", 4);
    std::memcpy(memory.Data().data() + 1500 * 512, "MARK", 4);
    FaultySource faulty(memory);
    faulty.FailSector(3);
    // session is set only after Scan exists, so the hook checks it for null.
    Session* session = nullptr;
    auto hooked = std::make_unique<HookedSource>(faulty, [&](std::uint64_t sector) {
        if (sector >= 1000 && session)
            session->run.stop.Request(); // the user confirms the abort
    });
    Scan r(std::move(hooked));
    session = &r.session;
    TraceOptions o = NoTrim;
    o.blocksPerRead = 1;
    TraceResult result = r.Trace({Record("mk", "M", B("MARK"))}, o);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.sectorsTested, 16u * 63); // the blocks before the abort, not the source
    EXPECT_EQ(result.unreadableSectors, 1u);
    using File = std::pair<std::string, std::uint64_t>;
    EXPECT_EQ(r.Files(), (std::vector<File>{{"5.mk", (2000u - 5) * 512}}));
    EXPECT_EQ(r.session.run.TracerMode, 1);
}

// Every zero sector matches the four zeros, so the limit of 10 is reached and exactly 10 files
// stay.
TEST(TracerRun, TheTracedFileLimitStopsTheScan) {
    Scan r(1000);
    TraceOptions o = NoTrim;
    o.maxTracedFiles = 10;
    TraceResult result = r.Trace({Record("z", "Zero", {0x00, 0x00, 0x00, 0x00})}, o);
    EXPECT_TRUE(result.limitReached);
    EXPECT_EQ(r.Files().size(), 10u);
}

// 2^32 + 100 sectors need more than 32 bits. Stopping first makes TraceSectors return at once, yet
// its sector count stays whole. A file at big − 90 has 90 sectors left, 46'080 bytes, below the 2
// MiB maximum. Its name, 4294967306, is 2^32 + 10, which a 32-bit sector number would cut to 10.
TEST(TracerRun, SourcesPastTwoTebibytesKeepFullSectorNumbers) {
    const std::uint64_t big = (std::uint64_t(1) << 32) + 100;
    Scan r(big);
    r.session.SignatureList = {Record("jpg", "Images", {0xFF, 0xD8, 0xFF})};
    r.session.run.stop.Request(); // the scan stops before its first block
    TraceResult result = TraceSectors(r.session, r.run);
    EXPECT_EQ(result.scanSectorCount, big);
    SourceWindow window(r.session.Source());
    EXPECT_EQ(AddTracedFile(r.session, big - 90, r.session.SignatureList[0], NoTrim, window).length,
              90u * 512);
    const TracedNode& file = r.session.TracedTreeRoot.children[1].children[1].children[1];
    EXPECT_EQ(file.name, "4294967306.jpg");
    EXPECT_EQ(file.startSector, big - 90);
}

// The size 0x123456789 needs 33 bits, so its 0x01 lands in the high part. The start sector
// 0x500005000 puts 5 in the high word and 0x5000 in the low word, high word first. Encoding with
// true sets the next link and leaves the first child 0.
TEST(TracedNodeRecord, LayoutAndHighSectorBytes) {
    TracedNode n;
    n.name = "20480.jpg";
    n.type = 1;
    n.fileFlag = 1;
    n.size = 0x0000000123456789ull;
    n.startSector = 0x0000000500005000ull;
    n.checked = 1;
    n.end = TracedEnd::MaxSize;
    std::uint8_t raw[TracedNodeRecordSize];
    EncodeTracedNode(n, true, raw);
    const std::uint8_t expected[TracedNodeRecordSize] = {
        1,    0,    0,    0,    1,    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, // name, type, end, reserved
        0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0,                      // size low, high
        5,    0,    0,    0,                                        // start sector, high 32 bits
        0x00, 0x50, 0x00, 0x00,                                     // start sector, low 32 bits
        1,    0,    1,                                              // checked, marker, file flag
        0,    0,    0,    0,    1,    0, 0, 0};                     // first child, next
    EXPECT_EQ(std::vector<std::uint8_t>(raw, raw + 42),
              std::vector<std::uint8_t>(expected, expected + 42));
    // children starts true and next starts false, so the decoder is seen to set both.
    bool children = true, next = false;
    TracedNode back = DecodeTracedNode(raw, &children, &next);
    EXPECT_FALSE(children);
    EXPECT_TRUE(next);
    EXPECT_EQ(back.startSector, n.startSector);
    EXPECT_EQ(back.size, n.size);
    EXPECT_EQ(back.end, TracedEnd::MaxSize);
}

std::vector<SignatureRecord> ZipFamily(std::initializer_list<const char*> extensions) {
    std::vector<SignatureRecord> list;
    for (const char* e : extensions)
        list.push_back(Record(e, "Z", B("PK\x03\x04"), 0, 2, KindZipContainer, EndRule::Zip));
    return list;
}

// The sample is padded to whole sectors plus eight zero sectors, so 1000 bytes would become 1024 +
// 4096. The traced file keeps the sample's own length. With docx active it wins; without it the
// plain zip is chosen; with neither, nothing is traced.
TEST(TracerContainers, ZipFilesTakeTheirMostSpecificActiveType) {
    const auto docx = FileBytes(SamplesDir() + "/letter.docx");
    const std::pair<std::vector<SignatureRecord>, const char*> cases[] = {
        {ZipFamily({"zip", "xlsx", "docx"}), "docx"},
        {ZipFamily({"xlsx", "zip"}), "zip"}, // not chosen: still a ZIP archive
        {ZipFamily({"xlsx", "pptx"}), nullptr},
    };
    for (const auto& [list, expected] : cases) {
        auto data = docx;
        data.resize((data.size() + 511) / 512 * 512 + 512 * 8, 0);
        Scan r(std::make_unique<MemorySource>(data));
        r.Trace(list);
        if (!expected) {
            EXPECT_TRUE(r.Files().empty());
            continue;
        }
        ASSERT_EQ(r.Files().size(), 1u);
        EXPECT_EQ(r.Files()[0], (std::pair<std::string, std::uint64_t>{std::string("0.") + expected,
                                                                       docx.size()}));
    }
}

// A TIFF IFD0 with the given entries (tag, type, count, value) and ASCII data.
std::vector<std::uint8_t> TiffWithMake(const std::string& make, bool subIfds) {
    // IFD0 starts at offset 8, after the little-endian header, with a count and 12-byte entries
    // copied from E, which must be 12 bytes without padding, in host order. The make string with
    // its zero sits at offset 200, where tag 271 points. Tag 330 is added only when subIfds is
    // true.
    std::vector<std::uint8_t> t(4096, 0);
    std::memcpy(t.data(), "II*\0\x08\0\0\0", 8);
    struct E {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    std::vector<E> e = {{256, 3, 1, 8}, {271, 2, static_cast<std::uint32_t>(make.size() + 1), 200}};
    if (subIfds)
        e.push_back({330, 4, 1, 8});
    std::uint16_t n = static_cast<std::uint16_t>(e.size());
    std::memcpy(&t[8], &n, 2);
    for (std::size_t i = 0; i < e.size(); ++i)
        std::memcpy(&t[10 + 12 * i], &e[i], 12);
    std::memcpy(&t[200], make.c_str(), make.size() + 1);
    return t;
}

// A raw type needs both a known maker and the sub-IFD tag; a known maker alone, or an unknown one,
// stays tif. Each source is just the 4096-byte image, eight sectors.
TEST(TracerContainers, CameraRawFilesByTheirMaker) {
    const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
        {TiffWithMake("NIKON CORPORATION", true), "nef"},
        {TiffWithMake("SONY", true), "arw"},
        {TiffWithMake("NIKON CORPORATION", false), "tif"}, // a scanner's TIFF stays a TIFF
        {TiffWithMake("Unknown", true), "tif"},
    };
    for (const auto& [data, expected] : cases) {
        Scan r(std::make_unique<MemorySource>(data));
        std::vector<SignatureRecord> list;
        for (const char* e : {"tif", "nef", "arw"})
            list.push_back(Record(e, "T", B("II*"), 0, 2, KindTiffContainer, EndRule::Tiff));
        r.Trace(list, NoTrim);
        ASSERT_EQ(r.Files().size(), 1u);
        EXPECT_EQ(r.Files()[0].first, std::string("0.") + expected);
    }
}

SignatureRecord PlainText() {
    SignatureRecord r = Record("txt", "Documents", {}, 0, 16, KindText, EndRule::Text);
    r.headerCheck = HeaderCheck::Text;
    return r;
}

// The line repeats until it reaches the length and is then cut, so the last line may end midway
// and the result is exactly bytes long.
std::vector<std::uint8_t> TextOf(std::size_t bytes, const std::string& line) {
    std::string t;
    while (t.size() < bytes)
        t += line;
    t.resize(bytes);
    return {t.begin(), t.end()};
}

// A run of text sectors is one file from its first sector to its last text
// byte; a run that a traced file already covers, or that starts where a
// signature traced a file, is not traced again; binary ends a run.
TEST(TracerPlainText, EachRunOfTextSectorsIsOneFile) {
    // The CSV at 10 spans sectors 10 to 12 yet is 1300 bytes, ending at its last text byte. The
    // note at 20 ends at 700 bytes, before the random sector 22. The HTML at 40 is traced by its
    // record and not also as txt. The PDF at 60 keeps all 3000 bytes, and its text sectors are not
    // traced again.
    Scan r(200);
    r.sparse->Plant(10, TextOf(1300, "date,amount\n2024-06-01,950\n"));
    auto note = TextOf(700, "Call the bank about the loan.\n");
    r.sparse->Plant(20, note);
    r.sparse->Plant(22, RandomBytes(512, 1)); // binary right after the text
    auto html = TextOf(2000, "<p>a web page</p>\n");
    const std::string head = "<!DOCTYPE html>\n";
    std::copy(head.begin(), head.end(), html.begin());
    r.sparse->Plant(40, html);
    // A PDF whose second sector on is text: its content, not a note.
    auto pdf = TextOf(3000, "1 0 obj << /Type /Page >> endobj\n");
    const std::string pdfHead = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::copy(pdfHead.begin(), pdfHead.end(), pdf.begin());
    pdf[20] = 0x01;
    const std::string tail = "\n%%EOF\n";
    std::copy(tail.begin(), tail.end(), pdf.end() - static_cast<long>(tail.size()));
    r.sparse->Plant(60, pdf);
    SignatureRecord htmlRecord =
        Record("html", "Documents", B("<!DOCTYPE html"), 0, 4, 0, EndRule::Text);
    htmlRecord.headerCheck = HeaderCheck::Text;
    SignatureRecord pdfRecord = Record("pdf", "Documents", B("%PDF-"), 0, 64, 0, EndRule::Pdf);
    pdfRecord.headerCheck = HeaderCheck::Pdf;
    r.Trace({htmlRecord, pdfRecord, PlainText()});
    using File = std::pair<std::string, std::uint64_t>;
    EXPECT_EQ(r.Files(),
              (std::vector<File>{
                  {"10.txt", 1300}, {"20.txt", 700}, {"40.html", 2000}, {"60.pdf", 3000}}));
    // Off (the default): no text files.
    Scan off(200);
    off.sparse->Plant(10, TextOf(1300, "date,amount\n"));
    // Without the plain-text record the text at 10 gives nothing, and the html record has no
    // header to find.
    off.Trace({htmlRecord});
    EXPECT_TRUE(off.Files().empty());
}

// A header that fails its check traces nothing; a file whose end is not
// found is cut at the maximum size and marked so.
TEST(TracerHeaderChecks, RefusedHeadersAndFilesWithoutAnEnd) {
    // The SWF header fails its check, so it is counted as refused and traces nothing. The JPEG
    // runs to its 2 MiB maximum, 4096 sectors that fit in the 20'000-sector source, and is counted
    // and marked as cut at the maximum.
    Scan r(20'000);
    auto swf = B("CWS");
    swf.push_back(126); // no Flash version
    r.sparse->Plant(100, swf);
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',  'I',  'F', 0, 1, 1,
                                      0,    0,    1,    0,    1, 0,  0,   0xFF, 0xDB, 0,   4, 0, 0};
    r.sparse->Plant(300, jpeg); // no scan, no end: cut at 2 MiB
    SignatureRecord swfRecord = Record("swf", "Video", B("CWS"), 0, 32, 0, EndRule::Swf);
    swfRecord.headerCheck = HeaderCheck::Swf;
    SignatureRecord jpgRecord = Record("jpg", "Images", {0xFF, 0xD8, 0xFF}, 0, 2, 0, EndRule::Jpeg);
    jpgRecord.headerCheck = HeaderCheck::Jpeg;
    TraceResult result = r.Trace({swfRecord, jpgRecord});
    EXPECT_EQ(result.refusedHeaders, 1u);
    EXPECT_EQ(result.maxSizeFiles, 1u);
    using File = std::pair<std::string, std::uint64_t>;
    ASSERT_EQ(r.Files(), (std::vector<File>{{"300.jpg", 2u << 20}}));
    std::vector<TracedEnd> ends;
    ForEachTracedFile(
        r.session.TracedTreeRoot,
        [&](const TracedNode&, const TracedNode&, const TracedNode& f) { ends.push_back(f.end); });
    EXPECT_EQ(ends, std::vector<TracedEnd>{TracedEnd::MaxSize});
}

} // namespace
} // namespace qnfat::test
