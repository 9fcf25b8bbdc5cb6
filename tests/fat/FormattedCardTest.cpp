// The cards people bring most: formatted again by mistake, folders deleted
// with everything in them. Made at test time with mkfs.fat and mtools, then
// recovered through the command line: every file whose clusters no live file
// took comes back byte-identical under its name, and every file that is not
// whole is named, with exit code 3.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <random>

#include "support/HostTree.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

constexpr std::uint64_t MiB = 1 << 20;

// A card as a camera or phone leaves it: a photo folder whose long-named files
// fill several clusters of their folder, and a notes folder.
struct Card {
    TempDir dir;
    std::string image = dir.file("card.img");
    FatVolume vol{image, 0};
    std::map<std::string, std::string> files; // name -> bytes

    Card(int sectorsPerCluster, int photos, std::uint64_t bytes = 160 * MiB) {
        CreateSparseFile(image, bytes);
        Format(sectorsPerCluster, "11112222");
        MkDir(vol, "DCIM");
        MkDir(vol, "DCIM/100PHOTO");
        MkDir(vol, "Notes");
        std::mt19937 rng(7);
        for (int i = 0; i < photos; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "IMG_20240610_1015%02d_%03d_HDR.jpg", i % 60, i);
            files[name] = RandomContent(3000 + rng() % 40000, static_cast<std::uint32_t>(i));
            WriteFile(vol, std::string("DCIM/100PHOTO/") + name, files[name]);
        }
        files["Shopping list.txt"] = "milk\neggs\nbread\n";
        WriteFile(vol, "Notes/Shopping list.txt", files["Shopping list.txt"]);
    }
    void Format(int sectorsPerCluster, const std::string& id) {
        RunCommandChecked(
            {"mkfs.fat", "-F", "32", "-s", std::to_string(sectorsPerCluster), "-i", id, image});
    }
};

// The files saved under `top`, by file name (the folders above them differ
// with what survived), and where each was put.
std::map<std::string, std::pair<std::string, std::string>> SavedByName(const std::string& top) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& [path, bytes] : ListHost(top).files)
        out[path.substr(path.rfind('/') + 1)] = {path, bytes};
    return out;
}

// Every file of the card but `except` was saved under its own name, byte for byte.
void ExpectEveryFileSaved(const Card& card,
                          std::map<std::string, std::pair<std::string, std::string>>& saved,
                          const std::string& except = "") {
    for (const auto& [name, bytes] : card.files) {
        if (name == except)
            continue;
        SCOPED_TRACE(name);
        ASSERT_TRUE(saved.count(name));
        EXPECT_TRUE(saved[name].second == bytes);
    }
}

TEST(FormattedCard, FormattedWithTheSameClustersEveryFileComesBackByName) {
    Card card(4, 39); // 2 KiB clusters: the photo folder spans three of them
    card.Format(4, "33334444");
    const std::string out = card.dir.file("out");
    RunResult r = Qnfat({"recover", card.image, "--out", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto saved = SavedByName(out);
    ExpectEveryFileSaved(card, saved);
    // The photo folder's own entry survives the format: the photos keep it.
    EXPECT_NE(saved.begin()->second.first.find("100PHOTO/IMG_"), std::string::npos)
        << saved.begin()->second.first;
}

TEST(FormattedCard, FilesWrittenAfterTheFormatTakeClustersAndTheTakenFilesAreNamed) {
    Card card(4, 39);
    card.Format(4, "33334444");
    // The card's allocator goes on from the middle of the old photos (the
    // next-free hint of the information sector), as a camera's may: the folders
    // stay, some photos' clusters are taken.
    Patch(card.image, 512 + 0x1EC, {200, 0, 0, 0});
    const std::string fresh = RandomContent(150000, 99);
    WriteFile(card.vol, "New video.mp4", fresh);

    const std::string out = card.dir.file("out");
    RunResult r = Qnfat({"recover", card.image, "--out", out, "--json"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    auto json = nlohmann::json::parse(r.out);
    const auto notWhole = json["summary"]["notWhole"];
    EXPECT_FALSE(notWhole.empty());
    auto saved = SavedByName(out);
    EXPECT_TRUE(saved["New video.mp4"].second == fresh);
    // Nothing that is called whole differs from what was put on the card.
    std::size_t whole = 0;
    for (const auto& item : json["saved"]) {
        if (item["folder"].get<bool>() || item["status"] != "ok")
            continue;
        const std::string source = item["source"];
        const std::string name = source.substr(source.rfind('/') + 1);
        if (!card.files.count(name))
            continue;
        SCOPED_TRACE(source);
        EXPECT_TRUE(saved[name].second == card.files[name]);
        ++whole;
    }
    EXPECT_EQ(whole + notWhole.size(), card.files.size() + 0);
    EXPECT_GT(whole, 20u);
    EXPECT_NE(r.err.find("Not Whole"), std::string::npos) << r.err;
}

TEST(FormattedCard, FormattedWithOtherClustersTheEarlierLayoutIsOffered) {
    Card card(1, 39); // 512-byte clusters, then 4 KiB ones
    card.Format(8, "55556666");
    RunResult tree = Qnfat({"tree", card.image});
    EXPECT_NE(tree.err.find("previous file system"), std::string::npos) << tree.err;

    const std::string out = card.dir.file("out");
    RunResult r = Qnfat({"recover", card.image, "--previous", "--out", out});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto saved = SavedByName(out);
    ExpectEveryFileSaved(card, saved);
}

TEST(FormattedCard, FolderDeletedWithItsFilesComesBackWhole) {
    Card card(4, 70); // 70 long names: five clusters of folder entries, apart on the card
    RemoveDir(card.vol, "DCIM/100PHOTO");

    RunResult tree = Qnfat({"tree", card.image, "--json"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    std::size_t deleted = 0;
    const auto listing = nlohmann::json::parse(tree.out);
    for (const auto& e : listing["entries"])
        if (e["deleted"].get<bool>() && !e["folder"].get<bool>())
            ++deleted;
    EXPECT_EQ(deleted, 70u);

    const std::string out = card.dir.file("out");
    RunResult r = Qnfat({"recover", card.image, "--out", out, "--deleted-only"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto saved = SavedByName(out);
    ExpectEveryFileSaved(card, saved, "Shopping list.txt");
    // A deleted short name has lost its first character ("X00PHOTO").
    for (const auto& [name, bytes] : card.files) {
        if (name != "Shopping list.txt") {
            EXPECT_NE(saved[name].first.find("00PHOTO/"), std::string::npos) << saved[name].first;
        }
    }
}

TEST(FormattedCard, DeletedFileWhoseClusterALiveFileTookIsMarkedOverwritten) {
    TempDir dir;
    const std::string image = dir.file("stick.img");
    CreateSparseFile(image, 64 * MiB);
    RunCommandChecked({"mkfs.fat", "-F", "16", image});
    const FatVolume vol{image, 0};
    MkDir(vol, "Work");
    WriteFile(vol, "Old report.doc", RandomContent(5000, 1));
    Delete(vol, "Old report.doc");
    // In another folder, so that its entry does not reuse the deleted one's
    // slot; its data takes the freed clusters.
    WriteFile(vol, "Work/New report.doc", RandomContent(5000, 2));

    RunResult tree = Qnfat({"tree", image, "--json"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    std::map<std::string, nlohmann::json> byPath;
    const auto listing = nlohmann::json::parse(tree.out);
    for (const auto& e : listing["entries"])
        byPath[e["path"]] = e;
    EXPECT_TRUE(byPath.at("Old report.doc")["overwritten"].get<bool>());
    EXPECT_FALSE(byPath.at("Work/New report.doc")["overwritten"].get<bool>());
    RunResult text = Qnfat({"tree", image});
    EXPECT_NE(text.out.find("overwritten"), std::string::npos) << text.out;

    RunResult all = Qnfat({"recover", image, "--out", dir.file("all")});
    EXPECT_EQ(all.exitCode, 3) << all.err;
    EXPECT_NE(all.out.find("Old report.doc (overwritten)"), std::string::npos) << all.out;
    RunResult skip = Qnfat({"recover", image, "--out", dir.file("skip"), "--skip-overwritten"});
    EXPECT_EQ(skip.exitCode, 0) << skip.err;
    EXPECT_FALSE(ListHost(dir.file("skip") + "/#DR").files.count("Old report.doc"));
}

} // namespace
} // namespace qnfat::test
