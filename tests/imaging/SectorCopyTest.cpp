// Imaging and cloning: exact copies, bad sectors kept in place and listed, the
// size rule, stopping and the abort question, and destinations that fail.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "core/Session.h"
#include "core/Texts.h"
#include "flow/CopyOperation.h"
#include "imaging/CloneDisk.h"
#include "imaging/ImagingTestSupport.h"
#include "imaging/ImagingTexts.h"
#include "support/ImageBuilder.h"

namespace qnfat {
namespace {

using test::CopyEvents;
using test::FileBytes;
using test::HookSource;
using test::NumberedSectors;
using test::TempDir;

std::vector<std::uint8_t> Sector(const std::vector<std::uint8_t>& bytes, std::uint64_t s) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(s * 512),
            bytes.begin() + static_cast<std::ptrdiff_t>(s * 512 + 512)};
}

std::vector<std::uint8_t> Marker() {
    return {BadSectorMarker().begin(), BadSectorMarker().end()};
}

CopyResult Image(SectorSource& source, const std::string& out, std::uint64_t count,
                 CopyEvents& events, StopToken* stop = nullptr) {
    PauseGate gate;
    StopToken never;
    RunContext run(events, gate, stop ? *stop : never);
    ImageRequest request{source, "", out, count, "", nullptr};
    return ImageDisk(request, run);
}

TEST(ImageDisk, ThousandSectorsGiveAnExactFileReadInChunksThenSectors) {
    TempDir dir;
    const auto bytes = NumberedSectors(1000);
    MemorySource memory(bytes);
    HookSource source(memory);
    const std::string out = dir.file("disk.qn3");
    test::WriteBytes(out, std::vector<std::uint8_t>(3 << 20, 0x55)); // an older, larger file
    CopyEvents events;

    CopyResult r = Image(source, out, 1000, events);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_EQ(r.written, 1000u);
    EXPECT_EQ(FileBytes(out), bytes); // 512,000 bytes: the old file is replaced
    EXPECT_TRUE(r.badSectors.empty());
    EXPECT_EQ(test::ReadFileText(out + ".bad"), "");

    // 15 chunks of 64 sectors, then the 40 remaining sectors one by one.
    ASSERT_EQ(source.reads.size(), 55u);
    for (std::size_t i = 0; i < 15; ++i)
        EXPECT_EQ(source.reads[i], i * 64);
    for (std::size_t k = 0; k < 40; ++k)
        EXPECT_EQ(source.reads[15 + k], 960 + k);

    // The dialog's values: the first chunk shows 104 of 1000 (10 %), the last 100 %.
    ASSERT_FALSE(events.progress.empty());
    EXPECT_EQ(events.progress.front().phase, Phase::Imaging);
    EXPECT_EQ(events.progress.front().current, 104u);
    EXPECT_EQ(events.progress.front().total, 1000u);
    EXPECT_EQ(events.progress.front().percent, 10);
    EXPECT_EQ(events.progress.back().percent, 100);
    EXPECT_EQ(events.progress.back().current, 1000u);
}

// A read that fails uses up one failure of the sector; a chunk read that fails
// is followed by up to three reads of each of its sectors (read, two retries).
TEST(ImageDisk, UnreadableSectorsAreRetriedThenMarkedAtTheirOwnOffset) {
    const auto bytes = NumberedSectors(1000);
    struct Case {
        const char* what;
        std::uint64_t sector;
        std::uint32_t failures; // 0: always fails
        bool marker;
        std::uint64_t retried;
        std::uint64_t readsOfSector; // reads that touched the sector
    } cases[] = {
        {"fails only in its chunk read", 100, 1, false, 0, 2},
        {"reads on the first retry", 100, 2, false, 1, 3},
        {"reads on the second retry", 100, 3, false, 1, 4},
        {"fails the read and both retries", 100, 4, true, 0, 4},
        {"always fails", 100, 0, true, 0, 4},
        {"fails three times in the remaining sectors", 990, 3, true, 0, 3},
        {"the very first sector, always", 0, 0, true, 0, 4},
        {"the very last sector, twice", 999, 2, false, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        MemorySource memory(bytes);
        FaultySource faulty(memory);
        if (c.failures == 0)
            faulty.FailSector(c.sector);
        else
            faulty.FailSectorTimes(c.sector, c.failures);
        HookSource source(faulty);
        CopyEvents events;
        std::atomic<std::uint32_t> stop{0};
        const std::string out = dir.file("disk.qn3");
        CopyResult r = Image(source, out, 1000, events);
        ASSERT_TRUE(r.completed) << r.error;

        auto image = FileBytes(out);
        ASSERT_EQ(image.size(), bytes.size()); // one 512-byte unit per source sector
        for (std::uint64_t s = 0; s < 1000; ++s) {
            if (s == c.sector)
                continue;
            ASSERT_EQ(Sector(image, s), Sector(bytes, s)) << "sector " << s;
        }
        EXPECT_EQ(Sector(image, c.sector), c.marker ? Marker() : Sector(bytes, c.sector));
        EXPECT_EQ(r.badSectors,
                  c.marker ? std::vector<std::uint64_t>{c.sector} : std::vector<std::uint64_t>{});
        EXPECT_EQ(test::ReadFileText(out + ".bad"),
                  c.marker ? std::to_string(c.sector) + "\n" : "");
        EXPECT_EQ(r.retriedSectors, c.retried);
        std::uint64_t touching = 0;
        for (std::size_t i = 0; i < source.reads.size(); ++i)
            if (c.sector >= source.reads[i] && c.sector < source.reads[i] + source.lengths[i] / 512)
                ++touching;
        EXPECT_EQ(touching, c.readsOfSector);
    }
}

TEST(ImageDisk, ManyBadSectorsAreAllListedInOrder) {
    TempDir dir;
    const auto bytes = NumberedSectors(300);
    MemorySource memory(bytes);
    FaultySource faulty(memory);
    faulty.FailRange(60, 10); // across the first two chunks
    faulty.FailSector(299);
    CopyEvents events;
    std::atomic<std::uint32_t> stop{0};
    const std::string out = dir.file("disk.qn3");
    CopyResult r = Image(faulty, out, 300, events);
    ASSERT_TRUE(r.completed) << r.error;
    std::vector<std::uint64_t> expected = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 299};
    EXPECT_EQ(r.badSectors, expected);
    std::string list;
    for (auto s : expected)
        list += std::to_string(s) + "\n";
    EXPECT_EQ(test::ReadFileText(out + ".bad"), list);
    auto image = FileBytes(out);
    EXPECT_EQ(Sector(image, 59), Sector(bytes, 59));
    EXPECT_EQ(Sector(image, 64), Marker());
    EXPECT_EQ(Sector(image, 70), Sector(bytes, 70));
    EXPECT_EQ(BadSectorSummary(r, out + ".bad"),
              "11 sectors could not be read and hold the bad-sector marker; their numbers are "
              "listed in " +
                  out + ".bad");
}

// Zero chunks become holes; the file still reads back as the source.
TEST(ImageDisk, ZeroRunsAreLeftAsHoles) {
    TempDir dir;
    std::vector<std::uint8_t> bytes(4096 * 512, 0);
    auto data = NumberedSectors(1);
    std::copy(data.begin(), data.end(), bytes.begin() + 2000 * 512);
    MemorySource source(bytes);
    CopyEvents events;
    std::atomic<std::uint32_t> stop{0};
    const std::string out = dir.file("sparse.qn3");
    CopyResult r = Image(source, out, 4096, events);
    ASSERT_TRUE(r.completed) << r.error;
    EXPECT_EQ(FileBytes(out), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, bytes.size() / 4);
}

TEST(CloneDisk, LargerDestinationKeepsItsTailSmallerGetsWhatFits) {
    TempDir dir;
    const auto bytes = NumberedSectors(1000);
    const std::string src = dir.file("source.img");
    test::WriteBytes(src, bytes);
    std::string error;
    auto file = FileSource::Open(src, &error);
    ASSERT_TRUE(file) << error;

    struct Case {
        std::uint64_t destSectors;
        std::uint64_t copied;
    } cases[] = {{1500, 1000}, {1000, 1000}, {600, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destSectors);
        const std::string dest = dir.file("dest.img");
        test::WriteBytes(dest, std::vector<std::uint8_t>(c.destSectors * 512, 0xEE));
        HookSource source(*file);
        int sourceMode = -2, destMode = -2;
        source.hook = [&](std::uint64_t sector) {
            if (sector == 128) {
                sourceMode = test::OpenAccessModeOf(src);
                destMode = test::OpenAccessModeOf(dest);
            }
        };
        CopyEvents events;
        PauseGate gate;
        RunContext run{events, gate};
        std::atomic<std::uint32_t> stop{0};
        CloneRequest request{source, src, dest, 1000, dest + ".bad"};
        CopyResult r = CloneDisk(request, run);
        ASSERT_TRUE(r.completed) << r.error;
        EXPECT_EQ(r.count, c.copied);
        EXPECT_EQ(r.written, c.copied);
        EXPECT_EQ(sourceMode, O_RDONLY); // the source is never opened for writing
        EXPECT_EQ(destMode, O_WRONLY);

        auto out = FileBytes(dest);
        ASSERT_EQ(out.size(), c.destSectors * 512); // neither truncated nor extended
        EXPECT_TRUE(std::equal(
            out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.copied * 512), bytes.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(c.copied * 512),
                                out.end(), [](std::uint8_t b) { return b == 0xEE; }));
        EXPECT_EQ(events.progress.front().phase, Phase::Cloning);
    }
}

TEST(CopyStop, StopFlagEndsTheCopyAtAChunkAndKeepsWhatWasRead) {
    TempDir dir;
    const auto bytes = NumberedSectors(1000);
    MemorySource memory(bytes);
    HookSource source(memory);
    StopToken stop;
    source.hook = [&](std::uint64_t sector) {
        if (sector == 192)
            stop.Request(); // during chunk 3
    };
    CopyEvents events;
    const std::string out = dir.file("part.qn3");
    CopyResult r = Image(source, out, 1000, events, &stop);
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.written, 256u);
    EXPECT_EQ(source.reads.back(), 192u); // chunk 4 is never read
    auto image = FileBytes(out);
    ASSERT_EQ(image.size(), 256u * 512);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin()));
}

// The abort button pauses the worker at its next chunk (or sector, inside a
// chunk read sector by sector); Yes stops it with no further write, row or
// message of its own; No lets it finish.
TEST(CopyOperation, AbortQuestionPausesAndTheAnswerDecides) {
    const auto bytes = NumberedSectors(1000);
    constexpr std::uint64_t None = UINT64_MAX;
    struct Case {
        const char* what;
        CopyKind kind;
        bool yes;
        std::uint64_t bad;     // an unreadable sector, or None
        std::uint64_t pressAt; // the read during which Abort is pressed
        std::uint64_t writtenOnYes;
        std::vector<int> codes;
        std::vector<std::string> messages;
    } cases[] = {
        {"clone, yes",
         CopyKind::Clone,
         true,
         None,
         320,
         384,
         {1, 2, 5},
         {ImagingTexts::CloningAborted}},
        {"clone, no",
         CopyKind::Clone,
         false,
         None,
         320,
         0,
         {1, 2, 4, 3},
         {ImagingTexts::CloningCompleted}},
        {"image, yes",
         CopyKind::Image,
         true,
         None,
         320,
         384,
         {1, 2, 4},
         {ImagingTexts::ImagingAborted}},
        {"image, no",
         CopyKind::Image,
         false,
         None,
         320,
         0,
         {1, 2, 3, 5},
         {ImagingTexts::ImagingCompleted}},
        // Chunk 5 holds sector 325 and is read sector by sector: the worker
        // stops after sector 330, the one being read when Abort was pressed.
        {"image, yes, in a bad chunk",
         CopyKind::Image,
         true,
         325,
         330,
         331,
         {1, 2, 4},
         {ImagingTexts::ImagingAborted}},
        {"image, no, in a bad chunk",
         CopyKind::Image,
         false,
         325,
         330,
         0,
         {1, 2, 3, CopyBadSectors, 5},
         {ImagingTexts::ImagingCompleted}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string src = dir.file("source.img"), dest = dir.file("dest.img");
        test::WriteBytes(src, bytes);
        test::WriteBytes(dest, std::vector<std::uint8_t>(1000 * 512, 0));
        std::string error;
        auto file = FileSource::Open(src, &error);
        ASSERT_TRUE(file) << error;
        FaultySource faulty(*file);
        if (c.bad != None)
            faulty.FailSector(c.bad);
        HookSource source(faulty);
        CopyEvents events;
        Session session;
        std::atomic<std::uint32_t>& stopFlag = session.run.StopFlag;
        stopFlag = 7;
        CopyOperation op(c.kind, session, events);
        ASSERT_TRUE(op.Start());
        EXPECT_EQ(stopFlag.load(), 0u);

        std::promise<void> pressed;
        source.hook = [&](std::uint64_t sector) {
            if (sector != c.pressAt)
                return;
            Question q = op.AbortPressed();
            EXPECT_EQ(q.caption, Texts::Confirmation);
            pressed.set_value();
        };
        CopyResult result;
        std::thread worker([&] {
            result = op.RunWorker(
                [&](RunContext& run) {
                    if (c.kind == CopyKind::Clone) {
                        CloneRequest r{source, src, dest, 1000, dest + ".bad"};
                        return CloneDisk(r, run);
                    }
                    ImageRequest r{source, src, dest, 1000, ""};
                    return ImageDisk(r, run);
                },
                dest + ".bad");
        });
        pressed.get_future().wait();
        if (c.kind == CopyKind::Image) {
            // Answer once the worker has reached its gate: it writes what it
            // read before it waits, so the image grows past chunk 4 then.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::filesystem::file_size(dest) < 320 * 512 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        op.AbortAnswered(c.yes);
        worker.join();

        EXPECT_EQ(events.Codes(), c.codes);
        EXPECT_EQ(events.MessageTexts(), c.messages);
        auto expected = bytes;
        if (c.bad != None)
            std::copy(BadSectorMarker().begin(), BadSectorMarker().end(),
                      expected.begin() + static_cast<std::ptrdiff_t>(c.bad * 512));
        auto out = FileBytes(dest);
        if (c.yes) {
            EXPECT_EQ(stopFlag.load(), 1u);
            EXPECT_EQ(result.written, c.writtenOnYes); // read before the answer
            EXPECT_EQ(source.reads.back(), c.pressAt);
            EXPECT_FALSE(op.AbortEnabled());
            if (c.kind == CopyKind::Image) {
                EXPECT_EQ(out.size(), c.writtenOnYes * 512);
            }
            auto n = static_cast<std::ptrdiff_t>(c.writtenOnYes * 512);
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + n, out.begin()));
        } else {
            EXPECT_TRUE(result.completed) << result.error;
            EXPECT_EQ(out, expected);
        }
    }
}

// A destination that fills up or refuses writes ends the run with a report of
// how far it got; the completion message never appears.
TEST(CopyFailure, FullDestinationIsReportedAsPartial) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const auto bytes = NumberedSectors(1000);
    MemorySource source(bytes);
    CopyEvents events;
    Session session;
    CopyOperation op(CopyKind::Image, session, events);
    ASSERT_TRUE(op.Start());
    TempDir dir;
    CopyResult r = op.RunWorker(
        [&](RunContext& run) {
            ImageRequest request{source, "", "/dev/full", 1000, dir.file("full.bad")};
            return ImageDisk(request, run);
        },
        dir.file("full.bad"));
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.written, 0u);
    EXPECT_NE(r.error.find("failed at sector 0: No space left on device. 0 of 1000 sectors were "
                           "written; the partial image stays at /dev/full. Make room for 512000 "
                           "bytes"),
              std::string::npos)
        << r.error;
    EXPECT_EQ(events.Codes(), (std::vector<int>{1, CopyFailed}));
    ASSERT_EQ(events.messages.size(), 1u);
    EXPECT_TRUE(events.messages[0].error);
    EXPECT_EQ(events.messages[0].text, r.error);
}

// A file size limit stands for a destination volume that fills up mid-way.
TEST(CopyFailure, FileSizeLimitStopsTheCopyAndKeepsThePartialOutput) {
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    const auto numbered = NumberedSectors(1000);
    const std::vector<std::uint8_t> zeros(1000 * 512, 0);
    struct Case {
        const char* what;
        bool clone;
        const std::vector<std::uint8_t>& bytes;
        std::uint64_t written;
        const char* says;
    } cases[] = {
        {"image", false, numbered, 195,
         "failed at sector 195: File too large. 195 of 1000 sectors were written; the partial "
         "image stays at "},
        {"image of zeros", false, zeros, 0,
         "could not be completed: File too large. 0 of 1000 sectors are known to be written"},
        {"clone", true, numbered, 195,
         "failed at sector 195: File too large. 195 of 1000 sectors were written; the "
         "destination holds only those."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string out = dir.file("out.img");
        if (c.clone)
            test::WriteBytes(out, std::vector<std::uint8_t>(1000 * 512, 0));
        MemorySource source(c.bytes);
        CopyEvents events;
        PauseGate gate;
        RunContext run{events, gate};
        struct rlimit small = old;
        small.rlim_cur = 100000; // 195 sectors and a part of one
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        CopyResult r;
        if (c.clone) {
            CloneRequest request{source, "", out, 1000, dir.file("clone.bad")};
            r = CloneDisk(request, run);
        } else {
            ImageRequest request{source, "", out, 1000, ""};
            r = ImageDisk(request, run);
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(r.completed);
        EXPECT_EQ(r.written, c.written);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        auto kept = FileBytes(out);
        ASSERT_GE(kept.size(), c.written * 512);
        EXPECT_TRUE(std::equal(kept.begin(),
                               kept.begin() + static_cast<std::ptrdiff_t>(c.written * 512),
                               c.bytes.begin()));
    }
    std::signal(SIGXFSZ, previous);
}

TEST(CopyFailure, DestinationsThatCannotBeOpenedAreErrorsNotCompletions) {
    TempDir dir;
    const auto bytes = NumberedSectors(100);
    const std::string src = dir.file("source.img");
    test::WriteBytes(src, bytes);
    std::string error;
    auto file = FileSource::Open(src, &error);
    ASSERT_TRUE(file) << error;
    std::filesystem::create_directory(dir.file("folder"));
    std::filesystem::create_hard_link(src, dir.file("same.img"));
    struct Case {
        bool clone;
        std::string dest;
        std::string badList;
        const char* says;
    } cases[] = {
        {false, dir.file("missing/out.qn3"), "", "could not be created: No such file or directory"},
        {false, dir.file("folder"), "", "is a folder"},
        {false, src, "", "is the source"},
        {false, dir.file("out.qn3"), dir.file("missing/out.bad"), "The bad-sector list"},
        {true, dir.file("missing.img"), dir.file("c.bad"), "cannot be examined"},
        {true, dir.file("same.img"), dir.file("c.bad"), "is the source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dest);
        CopyEvents events;
        Session session;
        CopyOperation op(c.clone ? CopyKind::Clone : CopyKind::Image, session, events);
        ASSERT_TRUE(op.Start());
        CopyResult r = op.RunWorker(
            [&](RunContext& run) {
                if (c.clone) {
                    CloneRequest request{*file, src, c.dest, 100, c.badList};
                    return CloneDisk(request, run);
                }
                ImageRequest request{*file, src, c.dest, 100, c.badList};
                return ImageDisk(request, run);
            },
            c.badList);
        EXPECT_FALSE(r.completed);
        EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
        EXPECT_EQ(events.Codes(), (std::vector<int>{1, CopyFailed}));
        EXPECT_EQ(events.MessageTexts(), std::vector<std::string>{r.error});
    }
    EXPECT_EQ(FileBytes(src), bytes); // refusing to write the source left it whole
}

} // namespace
} // namespace qnfat
