// qnfat carve on a raw image holding real files of many types among random
// data: every file traced at its start sector, saved byte-identical (or with
// the maximum-size lengths under --no-trim); false files on random data; the
// command line's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "core/Session.h"
#include "support/SampleDisk.h"
#include "tracer/SignatureTable.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

struct Planted {
    std::string file;
    std::string extension; // what it is traced as
    std::string category;
    std::uint64_t sector = 0;
    std::vector<std::uint8_t> bytes;
};

const std::pair<const char*, const char*> Types[] = {
    {"photo.jpg", "jpg"},    {"image.png", "png"},         {"image.gif", "gif"},
    {"image.bmp", "bmp"},    {"scan.tif", "tif"},          {"image.webp", "webp"},
    {"layers.psd", "psd"},   {"sound.wav", "wav"},         {"song.mp3", "mp3"},
    {"voice.ogg", "ogg"},    {"tune.mid", "mid"},          {"movie.avi", "avi"},
    {"clip.mp4", "mp4"},     {"film.mkv", "mkv"},          {"paper.pdf", "pdf"},
    {"memo.rtf", "rtf"},     {"report.doc", "doc"},        {"budget.xls", "xls"},
    {"talk.ppt", "ppt"},     {"letter.docx", "docx"},      {"sheet.xlsx", "xlsx"},
    {"slides.pptx", "pptx"}, {"text.odt", "odt"},          {"book.epub", "epub"},
    {"program.jar", "jar"},  {"archive.zip", "zip"},       {"notes.gz", "gz"},
    {"notes.bz2", "bz2"},    {"notes.xz", "xz"},           {"bundle.tar", "tar"},
    {"backup.7z", "7z"},     {"records.sqlite", "sqlite"},
};

class CarveImage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        std::mt19937 rng(2026);
        std::vector<std::uint8_t> image = RandomBytes(512 * 100, 1);
        std::uint64_t seed = 2;
        for (auto [file, ext] : Types) {
            Planted p{file, ext, "", image.size() / 512, FileBytes(SamplesDir() + "/" + file)};
            image.insert(image.end(), p.bytes.begin(), p.bytes.end());
            auto gap =
                RandomBytes((512 - image.size() % 512) % 512 + 512 * (1 + rng() % 8), seed++);
            image.insert(image.end(), gap.begin(), gap.end());
            planted_.push_back(std::move(p));
        }
        auto tail = RandomBytes(512 * 64, seed);
        image.insert(image.end(), tail.begin(), tail.end());
        imageSectors_ = image.size() / 512;
        std::ofstream(dir_->file("disk.img"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Image() { return dir_->file("disk.img"); }
    static nlohmann::json Carve(std::vector<std::string> extra) {
        std::vector<std::string> args = {"carve", Image(), "--all", "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        RunResult r = Qnfat(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(r.out);
    }
    // The traced file of this extension at this sector, if any.
    static const nlohmann::json* Find(const nlohmann::json& out, const Planted& p) {
        for (const auto& f : out["files"])
            if (f["startSector"] == p.sector && f["extension"] == p.extension)
                return &f;
        return nullptr;
    }
    static TempDir* dir_;
    static inline std::vector<Planted> planted_;
    static inline std::uint64_t imageSectors_ = 0;
};
TempDir* CarveImage::dir_ = nullptr;

TEST_F(CarveImage, EveryFileIsTracedAtItsStartAndSavedByteIdentical) {
    TempDir out;
    nlohmann::json result = Carve({"--out", out.path()});
    for (const Planted& p : planted_) {
        const nlohmann::json* f = Find(result, p);
        ASSERT_TRUE(f) << p.file << " not traced at sector " << p.sector;
        EXPECT_EQ((*f)["size"], p.bytes.size()) << p.file;
        EXPECT_EQ((*f)["name"], std::to_string(p.sector) + "." + p.extension);
        const std::string saved = out.path() + "/#DR/" + (*f)["category"].get<std::string>() + "/" +
                                  p.extension + "/" + (*f)["name"].get<std::string>();
        EXPECT_EQ(FileBytes(saved), p.bytes) << p.file;
    }
    // Files inside files are traced too (a tar's second member header); little else.
    EXPECT_LE(result["files"].size(), planted_.size() + 3);
}

TEST_F(CarveImage, WithoutTrimmingFilesGetTheLengthsOfTheMaximumSize) {
    TempDir out;
    nlohmann::json result = Carve({"--no-trim", "--max-size", "2048", "--out", out.path()});
    for (const Planted& p : planted_) {
        const nlohmann::json* f = Find(result, p);
        ASSERT_TRUE(f) << p.file;
        std::uint64_t expected = 2u << 20;
        if (p.extension == "doc" || p.extension == "xls" || p.extension == "ppt") {
            std::uint32_t fatSectors;
            std::memcpy(&fatSectors, &p.bytes[44], 4);
            expected = std::uint64_t(fatSectors) * 65536 + 512;
        }
        expected = std::min<std::uint64_t>(expected, (imageSectors_ - p.sector) * 512);
        EXPECT_EQ((*f)["size"], expected) << p.file;
        const auto saved = FileBytes(out.path() + "/#DR/" + (*f)["category"].get<std::string>() +
                                     "/" + p.extension + "/" + (*f)["name"].get<std::string>());
        ASSERT_EQ(saved.size(), expected) << p.file;
        EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), saved.begin())) << p.file;
    }
}

TEST_F(CarveImage, DefaultSelectionAndChosenTypes) {
    // Java archives are not chosen by default: the jar is traced as a ZIP archive.
    RunResult r = Qnfat({"carve", Image(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto out = nlohmann::json::parse(r.out);
    const Planted& jar = *std::find_if(planted_.begin(), planted_.end(),
                                       [](const Planted& p) { return p.extension == "jar"; });
    bool asZip = false;
    for (const auto& f : out["files"])
        asZip |= f["startSector"] == jar.sector && f["extension"] == "zip";
    EXPECT_TRUE(asZip);
    r = Qnfat({"carve", Image(), "--types", "jar,.png", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> extensions;
    const nlohmann::json chosen = nlohmann::json::parse(r.out);
    for (const auto& f : chosen["files"])
        extensions.insert(f["extension"]);
    EXPECT_EQ(extensions, (std::set<std::string>{"jar", "png"}));
    r = Qnfat({"carve", Image(), "--categories", "Audio"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Audio/mp3: 1 file\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Images/"), std::string::npos);
}

TEST(CarveCli, Errors) {
    RunResult r = Qnfat({"carve", "/dev/null", "--signatures", "/nonexistent/Signature"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Failed to retrieve signatures information"), std::string::npos) << r.err;
    r = Qnfat({"carve", "/dev/null", "--types", "nosuchtype"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("nosuchtype"), std::string::npos);
    r = Qnfat({"carve", "--list-types", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(nlohmann::json::parse(r.out)["types"].size(), 300u);
}

// A file whose end is not found is cut at the maximum size (here the end of
// the source) and says so in both listings; one whose end is found does not.
TEST(CarveCli, FilesWithNoEndFoundAreMarked) {
    TempDir dir;
    std::vector<std::uint8_t> image(512 * 200, 0);
    const auto gif = FileBytes(SamplesDir() + "/image.gif");
    std::copy(gif.begin(), gif.end(), image.begin() + 512 * 10);
    // A JPEG cut after its tables: no scan, no end-of-image marker.
    const auto jpeg = FileBytes(SamplesDir() + "/photo.jpg");
    std::copy(jpeg.begin(), jpeg.begin() + 200, image.begin() + 512 * 50);
    std::ofstream(dir.file("cut.img"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    RunResult r = Qnfat({"carve", dir.file("cut.img"), "--types", "jpg,gif", "--json",
                         "--save-scan", dir.file("cut.qf3")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The scan information file keeps it too.
    RunResult listed = Qnfat({"open", dir.file("cut.qf3"), "carve-list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const RunResult* run : {&r, &listed}) {
        const auto out = nlohmann::json::parse(run->out);
        ASSERT_EQ(out["files"].size(), 2u);
        for (const auto& f : out["files"]) {
            const bool isJpeg = f["extension"] == "jpg";
            EXPECT_EQ(f["endFound"], !isJpeg) << f["name"];
            EXPECT_EQ(f["size"], isJpeg ? (200u - 50) * 512 : gif.size()) << f["name"];
        }
        EXPECT_EQ(out["summary"]["noEndFound"], 1);
    }

    r = Qnfat({"carve", dir.file("cut.img"), "--types", "jpg,gif"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(
        r.out.find(
            "50.jpg                   start           50           76800 bytes  (no end found)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("10.gif                   start           10  " +
                         std::string(14 - std::to_string(gif.size()).size(), ' ') +
                         std::to_string(gif.size()) + " bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 file has no end found"), std::string::npos) << r.out;
}

// Plain text on both sides of a sparse image's hole: the hole is passed over
// unread and still ends the first run.
TEST(CarveCli, TextRunsAroundAHoleAreTwoFiles) {
    TempDir dir;
    std::string text;
    // Text up to the end of the scan's first read (63 × 32 sectors), then the hole.
    const std::size_t firstRead = 63 * 32 * 512;
    while (text.size() < firstRead)
        text += "2024-06-01,rent,950.00\n";
    text.resize(firstRead);
    {
        std::ofstream out(dir.file("holes.img"), std::ios::binary);
        out << text;
        out.seekp(64 << 20);
        out << "Notes after the hole.\n";
        out.seekp((64 << 20) + (1 << 20) - 1);
        out.put('\0');
    }
    RunResult r = Qnfat({"carve", dir.file("holes.img"), "--types", "txt", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto out = nlohmann::json::parse(r.out);
    ASSERT_EQ(out["files"].size(), 2u) << r.out;
    EXPECT_EQ(out["files"][0]["size"], firstRead);
    EXPECT_EQ(out["files"][1]["startSector"], (64u << 20) / 512);
    EXPECT_EQ(out["files"][1]["size"], 22u);
}

// Without --signatures the database is looked for beside the program, then in
// ../share/qnfat (an install moved as a whole); the readable table is taken
// where a Signature file is; a database that cannot be read names itself.
TEST(CarveCli, TheDatabaseIsFoundBesideAndAboveAMovedProgram) {
    TempDir root;
    std::filesystem::create_directories(root.file("bin"));
    std::filesystem::create_directories(root.file("share/qnfat"));
    const std::string program = root.file("bin/qnfat");
    std::filesystem::copy_file(QNFAT_CLI, program);
    auto types = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {program, "carve", "--list-types", "--json"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunResult r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> extensions;
        const auto listed = nlohmann::json::parse(r.out);
        for (const auto& t : listed["types"])
            extensions.push_back(t["extension"]);
        return extensions;
    };
    ASSERT_TRUE(WriteSignatureFile(root.file("share/qnfat/Signature"),
                                   {Record("one", "Test", B("ONE!"))}, nullptr));
    EXPECT_EQ(types({}), std::vector<std::string>{"one"});
    ASSERT_TRUE(WriteSignatureFile(
        root.file("bin/Signature"),
        {Record("two", "Test", B("TWO!")), Record("three", "Test", B("3333"))}, nullptr));
    EXPECT_EQ(types({}), (std::vector<std::string>{"two", "three"}));
    EXPECT_GE(
        types({"--signatures", std::string(QNFAT_SOURCE_DIR) + "/data/signatures.txt"}).size(),
        300u);

    RunResult r =
        RunCommand({program, "carve", "/dev/null", "--signatures", root.file("none/Signature")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Failed to retrieve signatures information"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(root.file("none/Signature")), std::string::npos) << r.err;
}

// 64 MiB of random bytes with every type of the database active.
TEST(CarveFalseFiles, RandomDataYieldsAlmostNothing) {
    SignatureLoad load;
    ASSERT_TRUE(LoadSignatures(BuiltSignatureFile(), load, nullptr));
    for (auto& r : load.records)
        r.selected = 1;
    Session session;
    session.UseSource(std::make_unique<MemorySource>(RandomBytes(64u << 20, 64)));
    session.SignatureList = ActivateSelection(load.records, "2048");
    session.run.TracerRunning = 1;
    TraceSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    TraceResult result = RunTracer(session, run);
    std::printf("false files on 64 MiB of random data with %zu records active: %llu (%llu headers "
                "refused)\n",
                session.SignatureList.size(), static_cast<unsigned long long>(result.tracedFiles),
                static_cast<unsigned long long>(result.refusedHeaders));
    EXPECT_LE(result.tracedFiles, 5u);
    // Noise never makes a file that runs to the maximum size.
    EXPECT_EQ(result.maxSizeFiles, 0u);
}

// A camera card (FAT16, 4 KiB clusters) holding photos, videos, documents and
// notes, quick-formatted afterwards as a camera does: the files' sectors stay,
// the folders are gone. Carving every type gives every file back byte for byte
// (the notes as text) and no false file above 1 MiB.
class CarveCard : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string files = dir_->file("files"), card = dir_->file("card.img");
        RunCommandChecked({PythonWithPillow(),
                           std::string(QNFAT_SOURCE_DIR) + "/tests/tracer/make_card.py", files});
        CreateSparseFile(card, 64u << 20);
        FatVolume vol = Format(card, 0, 131072, 16, 8);
        for (const auto& entry : std::filesystem::directory_iterator(files)) {
            CopyIn(vol, entry.path().string(), entry.path().filename().string());
            originals_.emplace_back(entry.path().filename().string(),
                                    FileBytes(entry.path().string()));
        }
        Format(card, 0, 131072, 16, 8);
        RunResult r = Qnfat({"carve", card, "--all", "--json", "--out", dir_->file("out")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        result_ = nlohmann::json::parse(r.out);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string PythonWithPillow() {
        // Debian's Pillow belongs to Debian's interpreter.
        return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    }
    static std::vector<std::uint8_t> Saved(const nlohmann::json& f) {
        return FileBytes(dir_->file("out") + "/#DR/" + f["category"].get<std::string>() + "/" +
                         f["extension"].get<std::string>() + "/" + f["name"].get<std::string>());
    }
    // The original that these bytes are, or "".
    static std::string Original(const std::vector<std::uint8_t>& bytes) {
        for (const auto& [name, data] : originals_)
            if (data == bytes)
                return name;
        return "";
    }
    static inline TempDir* dir_ = nullptr;
    static inline std::vector<std::pair<std::string, std::vector<std::uint8_t>>> originals_;
    static inline nlohmann::json result_;
};

TEST_F(CarveCard, NoFalseFileAboveOneMebibyte) {
    int large = 0;
    for (const auto& f : result_["files"]) {
        if (f["size"].get<std::uint64_t>() <= (1u << 20))
            continue;
        ++large;
        EXPECT_NE(Original(Saved(f)), "")
            << f["name"] << " (" << f["size"] << " bytes) is no file of the card";
        EXPECT_EQ(f["endFound"], true) << f["name"];
    }
    EXPECT_GE(large, 8); // photos, videos, the PDF, the ZIP, the CSV, a PNG
}

TEST_F(CarveCard, EveryFileComesBackIncludingTheNotes) {
    std::map<std::string, std::string> found; // original → extension traced as
    for (const auto& f : result_["files"]) {
        const std::string original = Original(Saved(f));
        if (!original.empty())
            found[original] = f["extension"];
    }
    for (const auto& [name, data] : originals_)
        EXPECT_TRUE(found.count(name)) << name << " was not carved byte-identical";
    EXPECT_EQ(found["notes.txt"], "txt");
    EXPECT_EQ(found["expenses.csv"], "txt");
    EXPECT_EQ(found["index.html"], "html");
    EXPECT_EQ(found["minutes.docx"], "docx");
    // Nothing else was traced: no file begins inside another one.
    EXPECT_EQ(result_["files"].size(), originals_.size());
}

} // namespace
} // namespace qnfat::test
