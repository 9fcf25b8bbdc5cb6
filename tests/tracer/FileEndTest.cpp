// The end rules: each finds the real end of a valid file followed by other
// data, gives no end for a file cut short, and survives hostile bytes.
#include <gtest/gtest.h>

#include "tracer/FileEnd.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

struct Sample {
    const char* file;
    EndRule rule;
};

const Sample Samples[] = {
    {"photo.jpg", EndRule::Jpeg},  {"image.png", EndRule::Png},
    {"image.gif", EndRule::Gif},   {"image.bmp", EndRule::Bmp},
    {"sound.wav", EndRule::Riff},  {"movie.avi", EndRule::Riff},
    {"image.webp", EndRule::Riff}, {"archive.zip", EndRule::Zip},
    {"letter.docx", EndRule::Zip}, {"text.odt", EndRule::Zip},
    {"paper.pdf", EndRule::Pdf},   {"notes.gz", EndRule::Gzip},
    {"report.doc", EndRule::Cfb},  {"budget.xls", EndRule::Cfb},
    {"song.mp3", EndRule::Mp3},    {"scan.tif", EndRule::Tiff},
    {"voice.ogg", EndRule::Ogg},   {"clip.mp4", EndRule::IsoBmff},
    {"film.mkv", EndRule::Ebml},   {"backup.7z", EndRule::SevenZip},
    {"bundle.tar", EndRule::Tar},  {"records.sqlite", EndRule::Sqlite},
    {"tune.mid", EndRule::Midi},   {"memo.rtf", EndRule::Rtf},
    {"layers.psd", EndRule::Psd},  {"notes.xz", EndRule::Xz},
    {"notes.bz2", EndRule::Bzip2},
};

// The file at sector 0 of a source, followed by random bytes.
struct Placed {
    MemorySource source;
    SourceWindow window;
    explicit Placed(const std::vector<std::uint8_t>& file, std::size_t tail = 64 << 10)
        : source([&] {
              auto data = file;
              auto noise = RandomBytes(tail + 512 - data.size() % 512, data.size());
              data.insert(data.end(), noise.begin(), noise.end());
              return data;
          }()),
          window(source) {}
    std::optional<std::uint64_t> End(EndRule rule, std::uint64_t limit) {
        window.Reset(0, limit);
        return FindFileEnd(rule, window);
    }
};

TEST(FileEnd, ValidFilesEndWhereTheyEnd) {
    for (const Sample& s : Samples) {
        const auto file = FileBytes(SamplesDir() + "/" + s.file);
        ASSERT_FALSE(file.empty()) << s.file;
        Placed placed(file);
        EXPECT_EQ(placed.End(s.rule, 1 << 20), std::optional<std::uint64_t>(file.size())) << s.file;
        // The same file cut by the limit: no end, or, where the format has one
        // before its last part (a PDF's earlier revision, an MP3 without its
        // closing tag, a tar without its record padding), that end.
        auto cut = placed.End(s.rule, file.size() - 1);
        if (cut) {
            EXPECT_LT(*cut, file.size()) << s.file;
            EXPECT_TRUE(s.rule == EndRule::Pdf || s.rule == EndRule::Mp3 || s.rule == EndRule::Tar)
                << s.file << " ends at " << *cut;
        }
    }
}

TEST(FileEnd, JpegEndsAtTheMainImageNotAtItsThumbnail) {
    const auto file = FileBytes(SamplesDir() + "/photo.jpg");
    // The thumbnail's end-of-image marker lies inside the APP1 segment.
    std::size_t first = 0;
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xD9) {
            first = i;
            break;
        }
    ASSERT_GT(first, 0u);
    ASSERT_LT(first + 2, file.size());
    Placed placed(file);
    EXPECT_EQ(placed.End(EndRule::Jpeg, 1 << 20), std::optional<std::uint64_t>(file.size()));
}

TEST(FileEnd, PdfEndsAtTheLastEofBeforeOtherData) {
    const auto file = FileBytes(SamplesDir() + "/paper.pdf");
    const std::string text(file.begin(), file.end());
    const std::size_t firstEof = text.find("%%EOF\n") + 6;
    // Only the first revision, then unrelated bytes: it ends at its own "%%EOF".
    std::vector<std::uint8_t> first(file.begin(), file.begin() + static_cast<long>(firstEof));
    Placed placed(first);
    EXPECT_EQ(placed.End(EndRule::Pdf, 1 << 20), std::optional<std::uint64_t>(firstEof));
}

TEST(FileEnd, GzipMembersThatFollowEachOtherAreOneFile) {
    auto file = FileBytes(SamplesDir() + "/notes.gz");
    const std::size_t one = file.size();
    file.insert(file.end(), file.begin(), file.begin() + static_cast<long>(one));
    Placed placed(file);
    EXPECT_EQ(placed.End(EndRule::Gzip, 1 << 20), std::optional<std::uint64_t>(2 * one));
}

// Random bytes and every sample with bytes flipped: no crash, no end past the
// limit. Run under the sanitizers this is the parsers' hostile-input test.
TEST(FileEnd, HostileBytesNeverGiveAnEndPastTheLimit) {
    std::mt19937 rng(99);
    for (std::uint8_t rule = 1; rule < static_cast<std::uint8_t>(EndRule::Count); ++rule) {
        for (int round = 0; round < 20; ++round) {
            auto data = RandomBytes(8192, rule * 100u + static_cast<unsigned>(round));
            MemorySource source(data);
            SourceWindow window(source);
            const std::uint64_t limit = 1 + rng() % 8192;
            window.Reset(0, limit);
            auto end = FindFileEnd(static_cast<EndRule>(rule), window);
            if (end) {
                EXPECT_LE(*end, limit);
            }
        }
    }
    for (const Sample& s : Samples) {
        const auto file = FileBytes(SamplesDir() + "/" + s.file);
        for (int round = 0; round < 60; ++round) {
            auto data = file;
            for (int flips = 0; flips < 4; ++flips)
                data[rng() % data.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            // The structure fields are near the start: flip there too.
            data[rng() % std::min<std::size_t>(64, data.size())] = static_cast<std::uint8_t>(rng());
            Placed placed(data, 4096);
            const std::uint64_t limit = data.size() + 1024;
            auto end = placed.End(s.rule, limit);
            if (end) {
                EXPECT_LE(*end, limit) << s.file;
            }
        }
    }
}

} // namespace
} // namespace qnfat::test
