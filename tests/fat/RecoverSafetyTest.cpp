// Names on a disk and links in a destination are hostile: a save must never
// write outside the destination folder, never write through a link, never
// overwrite, and never lose one of two entries that share a name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <unistd.h>

#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// Replaces the 13 UTF-16 units of the long-name entry that holds `original`
// (exactly 13 characters) by those of `planted`.
void PlantLongName(const std::string& image, std::uint64_t from, const std::string& original,
                   const std::string& planted) {
    // Thirteen units fill one long-name entry exactly, so the whole name is in one entry and can
    // be replaced in place.
    ASSERT_EQ(original.size(), 13u);
    ASSERT_EQ(planted.size(), 13u);
    std::vector<std::uint8_t> needle;
    // Searches for the first five characters as UTF-16LE, since ASCII units have a zero high byte.
    for (char c : original.substr(0, 5))
        needle.insert(needle.end(), {std::uint8_t(c), 0});
    const std::uint64_t at = FindBytes(image, needle, from);
    ASSERT_NE(at, kNotFound) << original;
    // The first name unit sits at offset 1 of a long-name entry, after its ordinal byte, so the
    // entry starts one byte earlier.
    const std::uint64_t entry = at - 1;
    ASSERT_EQ(ReadBytes(image, entry + 11, 1)[0], 0x0F) << "not a long-name entry";
    // Byte offsets of the 13 name units within a 32-byte long-name entry, in the three runs that
    // the FAT long-name layout defines.
    static const int Units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i)
        Patch(image, entry + std::uint64_t(Units[i]), {std::uint8_t(planted[std::size_t(i)]), 0});
}

// Saves with a fresh sink and no stop flag into a new LocalFolderDestination, and returns the
// result.
SaveResult SaveAll(Session& session, const std::string& folder) {
    RecordingSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    LocalFolderDestination dest(folder);
    return SaveAllTo(session, dest, run);
}

// A FAT16 volume with planted names, a deleted and a live entry of one name,
// shared read-only by the tests.
class RecoverSafety : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        disk_ = new TempDir();
        const std::string image = Image();
        CreateSparseFile(image, (2048 + 20480) * 512);
        Partition(image, "label: dos\nstart=2048, size=20480, type=6\n");
        // One sector per cluster keeps the volume small.
        FatVolume v = Format(image, 2048, 20480, 16, 1);
        MkDir(v, "Escape Folder");
        WriteFile(v, "Escape Folder/inside.txt", "inside the planted folder\n");
        WriteFile(v, "Evil File.txt", "planted slashes\n");
        WriteFile(v, "README", "planted dot dot\n");
        // Two entries named "Same Name.txt": the renamed live file keeps its own
        // slots (mren renames in place), the deleted one stays behind it.
        MkDir(v, "Folder One");
        WriteFile(v, "Folder One/Temp Name.txt", "the live file\n");
        WriteFile(v, "Folder One/Same Name.txt", "the deleted file\n");
        Delete(v, "Folder One/Same Name.txt");
        RunCommandChecked({"mren", "-i", v.spec(), "::/Folder One/Temp Name.txt", "Same Name.txt"});

        // The space-padded 11-byte short name of README is found and replaced by "..". Only the
        // short name is changed.
        const std::uint64_t readme = FindBytes(image, Bytes("README     "), v.offsetBytes());
        ASSERT_NE(readme, kNotFound);
        Patch(image, readme, Bytes("..         "));
        // Both plants keep the 13-character length, so each long-name entry's checksum and layout
        // stay valid.
        PlantLongName(image, v.offsetBytes(), "Evil File.txt", "../../evil.sh");
        PlantLongName(image, v.offsetBytes(), "Escape Folder", "../../escaped");
    }
    static void TearDownTestSuite() {
        delete disk_;
        disk_ = nullptr;
    }
    static std::string Image() { return disk_->file("hostile.img"); }

    // What a save of the volume puts under its "#DR" folder.
    static Listing Expected() {
        // Listing holds files, then folders, then links. The ".." name is saved as "___", the
        // slashes in planted names become "_", and the deleted twin gets " (1)".
        return {{{".._.._escaped/inside.txt", "inside the planted folder\n"},
                 {".._.._evil.sh", "planted slashes\n"},
                 {"___", "planted dot dot\n"},
                 {"Folder One/Same Name.txt", "the live file\n"},
                 {"Folder One/Same Name (1).txt", "the deleted file\n"}},
                {".._.._escaped", "Folder One"},
                {}};
    }

    static TempDir* disk_;
};
TempDir* RecoverSafety::disk_ = nullptr;

TEST_F(RecoverSafety, PlantedNamesStayInsideTheDestination) {
    RecordingSink sink;
    auto session = BuildTree(Image(), 1, sink);
    std::set<std::string> names;
    // Checks that the hostile names reach the tree unchanged, so the test really exercises the
    // save's handling of them.
    for (const TreeEntry& e : Flatten(*session->DirTreeRoot))
        names.insert(e.path);
    ASSERT_TRUE(names.count("..")) << "the planted short name did not reach the tree";
    ASSERT_TRUE(names.count("../../evil.sh"));
    ASSERT_TRUE(names.count("../../escaped/inside.txt"));

    TempDir base;
    const std::string dest = base.file("dest"), outside = base.file("outside");
    fs::create_directory(dest);
    fs::create_directory(outside);
    SaveResult result = SaveAll(*session, dest);
    ASSERT_TRUE(result.ok) << result.error;

    EXPECT_EQ(ListHost(dest + "/#DR"), Expected());
    // Lists the whole base folder, so a file written beside dest would show up here.
    Listing all = ListHost(base.path());
    for (const auto& [path, bytes] : all.files)
        EXPECT_EQ(path.rfind("dest/#DR/", 0), 0u) << path;
    EXPECT_TRUE(fs::is_empty(outside));
    const std::string real = fs::canonical(dest).string() + "/#DR/";
    for (const SavedItem& item : result.items) {
        EXPECT_EQ(item.output.rfind(dest + "/#DR/", 0), 0u) << item.output;
        // weakly_canonical resolves any links on the way, so this check fails if an output passes
        // through one, even where the textual prefix matches.
        EXPECT_EQ(fs::weakly_canonical(item.output).string().rfind(real, 0), 0u) << item.output;
    }
}

TEST_F(RecoverSafety, LinksPlantedInTheDestinationAreNeverFollowed) {
    RecordingSink sink;
    auto session = BuildTree(Image(), 1, sink);
    TempDir base;
    const std::string dest = base.file("dest"), outside = base.file("outside");
    fs::create_directory(dest);
    fs::create_directory(outside);
    // "#DR" leads to a folder outside, "#DR (1)" to a place outside that does not exist yet.
    fs::create_directory_symlink(outside, dest + "/#DR");
    // A dangling link still takes its name, so the save must skip both names and use "#DR (2)".
    fs::create_directory_symlink(outside + "/made through a link", dest + "/#DR (1)");

    SaveResult result = SaveAll(*session, dest);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(fs::is_empty(outside));
    // The links themselves must stay links and not be replaced by folders.
    EXPECT_TRUE(fs::is_symlink(dest + "/#DR"));
    EXPECT_TRUE(fs::is_symlink(dest + "/#DR (1)"));
    EXPECT_EQ(ListHost(dest + "/#DR (2)"), Expected());
}

TEST_F(RecoverSafety, LinksInTheTopFolderAreNotWrittenThrough) {
    TempDir base;
    const std::string dest = base.file("dest"), outside = base.file("outside");
    fs::create_directory(dest);
    fs::create_directory(outside);
    {
        std::FILE* f = std::fopen((outside + "/existing.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me", f);
        std::fclose(f);
    }
    // Both a dangling link and a link to a real file block their names, so new files get " (1)"
    // names beside them.
    fs::create_symlink(outside + "/target.txt", dest + "/dangling.txt");
    fs::create_symlink(outside + "/existing.txt", dest + "/existing.txt");
    fs::create_directory_symlink(outside, dest + "/Folder");

    LocalFolderDestination destination(dest);
    std::string error;
    auto top = destination.OpenTop(&error);
    ASSERT_TRUE(top) << error;
    struct Case {
        std::u16string name;
        std::string saved;
    } cases[] = {{u"dangling.txt", "dangling (1).txt"}, {u"existing.txt", "existing (1).txt"}};
    for (const Case& c : cases) {
        auto file = destination.CreateFile(*top, c.name, &error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->Path(), dest + "/" + c.saved);
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        ASSERT_TRUE(file->Write(bytes, 3));
        // These values are only a valid FAT date and time passed to Commit.
        ASSERT_TRUE(file->Commit(0x58CA, 0x31AA));
        EXPECT_EQ(ReadFileText(dest + "/" + c.saved), "new");
    }
    auto folder = destination.MakeFolder(*top, u"Folder", &error);
    ASSERT_TRUE(folder) << error;
    EXPECT_EQ(folder->DisplayPath(), dest + "/Folder (1)");
    auto inner = destination.CreateFile(*folder, u"inner.txt", &error);
    ASSERT_TRUE(inner) << error;
    // Committing with no writes is expected to leave an empty regular file inside the new folder.
    ASSERT_TRUE(inner->Commit(0x58CA, 0x31AA));
    EXPECT_TRUE(fs::is_regular_file(dest + "/Folder (1)/inner.txt"));

    // Outside: only the file that was there, unchanged.
    Listing out = ListHost(outside);
    // The file reached by the link keeps its old content, and nothing new appears outside.
    EXPECT_EQ(out.files, (std::map<std::string, std::string>{{"existing.txt", "keep me"}}));
    EXPECT_TRUE(out.folders.empty());
    for (const char* link : {"dangling.txt", "existing.txt", "Folder"})
        EXPECT_TRUE(fs::is_symlink(dest + "/" + link)) << link;
}

TEST_F(RecoverSafety, SavingTwiceKeepsBothCopies) {
    RecordingSink sink;
    auto session = BuildTree(Image(), 1, sink);
    TempDir dest;
    SaveResult first = SaveAll(*session, dest.path());
    ASSERT_TRUE(first.ok) << first.error;
    // The second save must not reuse or overwrite "#DR", so it goes to "#DR (1)".
    SaveResult second = SaveAll(*session, dest.path());
    ASSERT_TRUE(second.ok) << second.error;

    EXPECT_EQ(ListHost(dest.file("#DR")), Expected());
    EXPECT_EQ(ListHost(dest.file("#DR (1)")), Expected());
    Listing top = ListHost(dest.path());
    EXPECT_EQ(top.folders.count("#DR") + top.folders.count("#DR (1)"), 2u);
    EXPECT_EQ(second.files, first.files);
    for (const SavedItem& item : second.items)
        EXPECT_EQ(item.output.rfind(dest.file("#DR (1)/"), 0), 0u) << item.output;
}

TEST_F(RecoverSafety, TwoEntriesWithOneNameBothSurvive) {
    RecordingSink sink;
    auto session = BuildTree(Image(), 1, sink);
    int live = 0, deleted = 0;
    // Both entries have the same path; only the deleted flag tells them apart.
    for (const TreeEntry& e : Flatten(*session->DirTreeRoot))
        if (e.path == "Folder One/Same Name.txt")
            ++(e.deleted ? deleted : live);
    ASSERT_EQ(live, 1);
    ASSERT_EQ(deleted, 1);

    TempDir dest;
    SaveResult result = SaveAll(*session, dest.path());
    ASSERT_TRUE(result.ok) << result.error;
    std::map<std::string, std::string> outputOf; // "live"/"deleted" -> output
    for (const SavedItem& item : result.items)
        if (item.source == "Folder One/Same Name.txt")
            outputOf[item.deleted ? "deleted" : "live"] = item.output;
    EXPECT_EQ(ReadFileText(outputOf.at("live")), "the live file\n");
    EXPECT_EQ(ReadFileText(outputOf.at("deleted")), "the deleted file\n");
    // The live file keeps the plain name and the deleted one is renamed, as Expected also lists
    // them.
    EXPECT_EQ(outputOf.at("deleted"), dest.file("#DR/Folder One/Same Name (1).txt"));
}

} // namespace
} // namespace qnfat::test
