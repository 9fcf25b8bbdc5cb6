// --save-scan and qnfat open on the bundled sample disk, run as a user runs
// them: the reopened tree prints the same, files recovered from it equal
// those of a recovery from the disk, traced files list and save the same, and
// the command line refuses what it cannot work from.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "scaninfo/ScanInfoTexts.h"
#include "support/HostTree.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

class ScanInfoCli : public SampleDiskTest {};

TEST_F(ScanInfoCli, TreeAndRecoverFromASavedScan) {
    TempDir tmp;
    const std::string scan = tmp.file("sample.qs3");
    // --json makes the output parseable, so the tree built from the disk can be compared field by
    // field with the tree reopened from the saved file.
    RunResult tree = Qnfat({"tree", Sample(), "--json", "--save-scan", scan});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_NE(tree.err.find(ScanInfoTexts::FatSaved), std::string::npos) << tree.err;

    // open takes the saved file first, and the command after it works on the restored results
    // instead of scanning a disk.
    RunResult reopened = Qnfat({"open", scan, "tree", "--json"});
    ASSERT_EQ(reopened.exitCode, 0) << reopened.err;
    EXPECT_NE(reopened.err.find("Scan Info File " + scan + " opened successfully"),
              std::string::npos)
        << reopened.err;
    const auto a = nlohmann::json::parse(tree.out), b = nlohmann::json::parse(reopened.out);
    EXPECT_EQ(a["volume"], b["volume"]);
    EXPECT_EQ(a["entries"], b["entries"]);
    // Both trees being empty would also compare equal, so the sample must give more than five
    // entries.
    EXPECT_GT(b["entries"].size(), 5u);

    RunResult fromDisk = Qnfat({"recover", Sample(), "--out", tmp.file("disk")});
    ASSERT_EQ(fromDisk.exitCode, 0) << fromDisk.err;
    // The saved file does not name an image, so --source gives the disk that the file contents are
    // read from.
    RunResult fromScan =
        Qnfat({"open", scan, "--source", Sample(), "recover", "--out", tmp.file("scan")});
    ASSERT_EQ(fromScan.exitCode, 0) << fromScan.err;
    EXPECT_EQ(ListHost(tmp.file("scan")), ListHost(tmp.file("disk")));
    // Only the part before " to " is taken from the disk run, because what follows names the
    // output folder ("disk" against "scan"); splicing it onto the scan run's tail makes both lines
    // comparable.
    EXPECT_EQ(fromScan.out, fromDisk.out.substr(0, fromDisk.out.find(" to ")) +
                                fromScan.out.substr(fromScan.out.find(" to ")));

    // --select works on the reopened tree as on a built one.
    RunResult selected = Qnfat({"open", scan, "--source", Sample(), "recover", "--out",
                                tmp.file("sel"), "--select", "*.txt", "--json"});
    ASSERT_EQ(selected.exitCode, 0) << selected.err;
    const auto selection = nlohmann::json::parse(selected.out);
    // Folder items are skipped: only saved files have to match the *.txt pattern.
    for (const auto& item : selection["saved"]) {
        if (!item["folder"].get<bool>()) {
            EXPECT_TRUE(item["source"].get<std::string>().ends_with(".txt")) << item;
        }
    }
}

TEST_F(ScanInfoCli, RefusesWhatItCannotWorkFrom) {
    TempDir tmp;
    const std::string scan = tmp.file("sample.qs3");
    // One saved scan, reopened by every case below.
    ASSERT_EQ(Qnfat({"tree", Sample(), "--save-scan", scan}).exitCode, 0);
    // 1 << 20 bytes make 2048 sectors, the size that the refusal reports for the other image.
    CreateSparseFile(tmp.file("other.img"), 1 << 20);
    // Same bytes as the good file, differing only in the case of the extension, so any refusal
    // comes from the name alone.
    fs::copy_file(scan, tmp.file("sample.QS3"));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // Exit code 1 marks a file, image or path that cannot be used; 2 marks a command or option
    // that does not fit, such as carve-list on a FAT file or a wrong extension.
    const Case cases[] = {
        // The command line names its own option for the image the file does not name.
        {{"open", scan, "recover", "--out", tmp.file("o")},
         1,
         "does not name; give the image (--source IMAGE)\n"},
        {{"open", scan, "--source", tmp.file("other.img"), "recover", "--out", tmp.file("o")},
         1,
         "holds 2048 sectors"},
        {{"open", tmp.file("sample.QS3"), "tree"}, 1, ScanInfoTexts::NotValid},
        {{"open", scan, "carve-list"}, 2, "holds FAT results"},
        {{"tree", Sample(), "--save-scan", tmp.file("wrong.qf3")}, 2, ".qs3"},
        {{"tree", Sample(), "--save-scan", tmp.file("no/folder/x.qs3")}, 1, "cannot save"},
        {{"tree", Sample(), "--save-scan", scan}, 1, "the file exists"},
        {{"tree", Sample(), "--save-scan", Sample() + ".qs3/x.qs3"}, 1, "cannot save"},
    };
    for (const Case& c : cases) {
        RunResult r = Qnfat(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // No case got as far as creating the output folder.
    EXPECT_FALSE(fs::exists(tmp.file("o")));
}

// Cards of one size are common: the saved volume must be the one on the
// source, or its files would be read from another card's clusters.
TEST_F(ScanInfoCli, AnotherCardOfTheSameSizeIsRefused) {
    TempDir tmp;
    const std::string card = tmp.file("card.img"), other = tmp.file("other.img");
    // Two cards of the same size and format, told apart only by the volume id that mkfs.fat -i
    // sets, so a size check alone accepts either.
    for (const auto& [image, id] : {std::pair{card, "11112222"}, std::pair{other, "33334444"}}) {
        CreateSparseFile(image, 8 << 20);
        RunCommandChecked({"mkfs.fat", "-F", "16", "-s", "1", "-i", id, image});
        WriteFile(FatVolume{image}, "PHOTO.JPG", RandomContent(5000, 1));
    }
    const std::string scan = tmp.file("card.qs3");
    ASSERT_EQ(Qnfat({"tree", card, "--save-scan", scan}).exitCode, 0);

    RunResult r = Qnfat({"open", scan, "--source", other, "recover", "--out", tmp.file("o")});
    EXPECT_EQ(r.exitCode, 1);
    // The refusal prints each id as two four-digit halves joined by a dash.
    EXPECT_NE(r.err.find("volume id 3333-4444, but the scan was made of"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("volume id 1111-2222: it is not the source the scan was made of"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(tmp.file("o")));

    // The card the scan was made of is accepted, and its file comes back byte for byte.
    r = Qnfat({"open", scan, "--source", card, "recover", "--out", tmp.file("o")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileText(tmp.file("o/#DR/PHOTO.JPG")), RandomContent(5000, 1));
}

TEST_F(ScanInfoCli, TracedFilesListAndSaveFromASavedScan) {
    TempDir tmp;
    const std::string scan = tmp.file("carve.qf3");
    RunResult carve = Qnfat(
        {"carve", Sample(), "--all", "--json", "--save-scan", scan, "--out", tmp.file("carved")});
    ASSERT_EQ(carve.exitCode, 0) << carve.err;
    EXPECT_NE(carve.err.find(ScanInfoTexts::TracerSaved), std::string::npos) << carve.err;

    RunResult list = Qnfat({"open", scan, "carve-list", "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const auto traced = nlohmann::json::parse(carve.out), listed = nlohmann::json::parse(list.out);
    EXPECT_FALSE(listed["files"].empty());
    // Listing from the reopened file gives exactly the files that the carve run traced.
    EXPECT_EQ(listed["files"], traced["files"]);

    RunResult save =
        Qnfat({"open", scan, "--source", Sample(), "carve-save", "--out", tmp.file("saved")});
    ASSERT_EQ(save.exitCode, 0) << save.err;
    EXPECT_EQ(ListHost(tmp.file("saved")), ListHost(tmp.file("carved")));
    // tree on a traced-file scan is a usage error, as carve-list is on a FAT scan.
    EXPECT_EQ(Qnfat({"open", scan, "tree"}).exitCode, 2);
}

} // namespace
} // namespace qnfat::test
