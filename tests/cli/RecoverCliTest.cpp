// qnfat recover on the bundled sample disk, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "support/FtpServer.h"
#include "support/HostTree.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// The sample's file contents, made the way scripts/make-sample.sh makes them:
// `head -c N < <(yes TEXT)`.
std::string Filler(std::size_t n, const std::string& text) {
    // Repeats the text and a line break until the string holds at least n bytes, then cuts it to
    // exactly n. For example, n = 5 with "ab" builds "ab\nab\n" and keeps "ab\nab".
    std::string out;
    while (out.size() < n)
        out += text + "\n";
    out.resize(n);
    return out;
}

std::string FamilyDinner() {
    // The explicit length 20 keeps the literal's zero bytes, which a plain char pointer would end
    // at. The result is 20 + 20000 + 2 = 20022 bytes.
    const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x48\x00\x48\x00\x00",
                           20);
    return jfif + Filler(20000, "family dinner on the terrace, candles, row ") + "\xff\xd9";
}

std::string JobApplication() {
    // 21 bytes of greeting, 2400 of filler and 23 of closing give the 2444 bytes checked below.
    return "To the hiring team,\n\n" +
           Filler(2400, "I am writing to apply for the position of field engineer.\n") +
           "\nYours faithfully, Sam\n";
}

class RecoverCli : public SampleDiskTest {};

TEST_F(RecoverCli, JsonListsEverySavedFileOfTheTree) {
    TempDir tmp;
    const std::string out = tmp.file("new/out"); // made by the command, with its parent
    RunResult r = Qnfat({"recover", Sample(), "--out", out, "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);

    // The tree listing's files and sizes are the reference: recover must save every file of the
    // tree and no other.
    RunResult tree = Qnfat({"tree", Sample(), "--json"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    std::map<std::string, std::uint64_t> treeFiles;
    const auto entries = nlohmann::json::parse(tree.out)["entries"];
    for (const auto& e : entries)
        if (!e["folder"].get<bool>())
            treeFiles[e["path"]] = e["size"];

    std::map<std::string, nlohmann::json> saved;
    std::uint64_t bytes = 0;
    for (const auto& item : json["saved"]) {
        if (item["folder"].get<bool>())
            continue;
        const std::string source = item["source"];
        saved[source] = item;
        bytes += item["size"].get<std::uint64_t>();
        EXPECT_EQ(item["status"], "ok") << source;
        // Each file is written under the #DR folder inside --out, at the same relative path it has
        // in the tree.
        EXPECT_EQ(item["output"], out + "/#DR/" + source);
        EXPECT_EQ(fs::file_size(item["output"].get<std::string>()), item["size"]) << source;
    }
    std::map<std::string, std::uint64_t> savedSizes;
    for (const auto& [source, item] : saved)
        savedSizes[source] = item["size"];
    EXPECT_EQ(savedSizes, treeFiles);

    const auto& dinner = saved.at("Holiday Photos 2024/Family Dinner.jpg");
    EXPECT_TRUE(dinner["deleted"].get<bool>());
    EXPECT_EQ(dinner["size"], 20022);
    EXPECT_TRUE(ReadFileText(dinner["output"]) == FamilyDinner());
    struct stat st {};
    ASSERT_EQ(::stat(dinner["output"].get<std::string>().c_str(), &st), 0);
    // The file's modification time is restored from the directory entry.
    EXPECT_EQ(st.st_mtime, kImageEpoch); // the command runs with TZ=UTC
    const auto& application = saved.at("Documents/Letters/Job Application.txt");
    EXPECT_TRUE(application["deleted"].get<bool>());
    EXPECT_EQ(application["size"], 2444);
    EXPECT_EQ(ReadFileText(application["output"]), JobApplication());
    // The folder whose entry was destroyed, with everything in it.
    EXPECT_EQ(ReadFileText(out + "/#DR/LostFolder[7]/Project Plan.txt"),
              Filler(3500, "Milestone: ship the recovery wizard; owner: Sam; status: on track\n"));
    EXPECT_EQ(ReadFileText(out + "/#DR/LostFolder[7]/Source Code/main.c"),
              Filler(2000, "int main(void) { return recover_all_the_things(); }\n"));
    EXPECT_TRUE(saved.count("LostFolder[7]/Budget 2024.csv"));
    EXPECT_TRUE(saved.count("LostFolder[7]/Source Code/Build Notes.txt"));

    const auto& summary = json["summary"];
    EXPECT_EQ(summary["files"], saved.size());
    EXPECT_EQ(summary["bytes"], bytes);
    EXPECT_EQ(summary["deletedFiles"], 2);
    EXPECT_EQ(summary["filesWithUnreadableClusters"], 0);
    EXPECT_EQ(summary["aborted"], false);
    EXPECT_EQ(summary["error"], "");
    // ListHost marks folders with a trailing slash, so this counts only files. The total must
    // match the JSON count, with nothing extra written.
    std::size_t onDisk = 0;
    for (const std::string& p : ListHost(out).Paths())
        onDisk += p.back() != '/';
    EXPECT_EQ(onDisk, saved.size());
}

TEST_F(RecoverCli, TextSummaryOnStdoutLogOnStderr) {
    RunResult tree = Qnfat({"tree", Sample(), "--json"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    int files = 0;
    const auto entries = nlohmann::json::parse(tree.out)["entries"];
    for (const auto& e : entries)
        files += !e["folder"].get<bool>();
    TempDir out;
    RunResult r = Qnfat({"recover", Sample(), "--out", out.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The file count comes from the tree listing, so the summary must name every file.
    EXPECT_NE(r.out.find("Saved " + std::to_string(files) + " files ("), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" to " + out.path() + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 deleted files recovered; 0 files with unreadable clusters"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Saving Process Started"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Saving Process Completed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Saving Process"), std::string::npos);
}

TEST_F(RecoverCli, SelectSavesOnlyTheMatchesAndTheFoldersOnTheWay) {
    const std::set<std::string> jpgs = {
        "#DR/", "#DR/Holiday Photos 2024/", "#DR/Holiday Photos 2024/Beach Sunset.jpg",
        "#DR/Holiday Photos 2024/Family Dinner.jpg", "#DR/Holiday Photos 2024/Mountain Lake.jpg"};
    const std::set<std::string> letters = {"#DR/", "#DR/Documents/", "#DR/Documents/Letters/",
                                           "#DR/Documents/Letters/Letter to Grandma.txt",
                                           "#DR/Documents/Letters/Job Application.txt"};
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> paths;
    } cases[] = {
        {{"--select", "*.jpg"}, jpgs},
        {{"--select", "*.JPG"}, {}},
        {{"--select", "*.JPG", "--ignore-case"}, jpgs},
        {{"--select", "Documents/Letters"}, letters}, // a path: the folder and all below it
        {{"--select", "Letters"}, letters},           // a name
        {{"--select", "*/Source Code/*"},
         {"#DR/", "#DR/LostFolder[7]/", "#DR/LostFolder[7]/Source Code/",
          "#DR/LostFolder[7]/Source Code/main.c", "#DR/LostFolder[7]/Source Code/Build Notes.txt"}},
        {{"--select", "Music", "--select", "README.TXT"},
         {"#DR/", "#DR/Music/", "#DR/Music/Road Trip Playlist.m3u", "#DR/Music/Song Lyrics.txt",
          "#DR/README.TXT"}},
        {{"--deleted-only"},
         {"#DR/", "#DR/Holiday Photos 2024/", "#DR/Holiday Photos 2024/Family Dinner.jpg",
          "#DR/Documents/", "#DR/Documents/Letters/", "#DR/Documents/Letters/Job Application.txt"}},
        {{"--select", "*.jpg", "--deleted-only"},
         {"#DR/", "#DR/Holiday Photos 2024/", "#DR/Holiday Photos 2024/Family Dinner.jpg"}},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        TempDir out;
        std::vector<std::string> args{"recover", Sample(), "--out", out.path(), "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Qnfat(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The folders created on the host must be exactly those on the way to a selected file,
        // with nothing else written.
        EXPECT_EQ(ListHost(out.path()).Paths(), c.paths);
        std::set<std::string> listed;
        const auto saved = nlohmann::json::parse(r.out)["saved"];
        for (const auto& item : saved)
            if (!item["folder"].get<bool>())
                listed.insert("#DR/" + item["source"].get<std::string>());
        std::set<std::string> files;
        for (const std::string& p : c.paths)
            if (p.back() != '/')
                files.insert(p);
        EXPECT_EQ(listed, files);
    }
}

TEST_F(RecoverCli, BadArgumentsAndDestinationsFail) {
    TempDir tmp;
    const std::string file = tmp.file("a file");
    CreateSparseFile(file, 10);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    } cases[] = {
        {{"recover", Sample()}, 2, "--out"},
        {{"recover", "--out", tmp.file("o1")}, 2, "SOURCE"},
        {{"recover", Sample(), "--out", tmp.file("o2"), "--volume", "0"}, 2, ""},
        {{"recover", tmp.file("missing.img"), "--out", tmp.file("o3")}, 1, "missing.img"},
        {{"recover", Sample(), "--out", tmp.file("o4"), "--volume", "2"}, 1, "Logical Drive(2)"},
        {{"recover", Sample(), "--out", file}, 1, file},
        {{"recover", Sample(), "--out", file + "/out"}, 1, file + "/out"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        RunResult r = Qnfat(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // None of the failing runs may create its destination: only the file made above may remain.
    EXPECT_EQ(ListHost(tmp.path()).Paths(), (std::set<std::string>{"a file"}));
}

// The recovered tree and the traced files go to a real server; the password
// comes from the environment and shows up nowhere.
TEST_F(RecoverCli, FtpSavingOfTheTreeAndOfTracedFiles) {
    if (!FtpServerAvailable())
        GTEST_SKIP() << "python3-pyftpdlib is not installed";
    TempDir tmp;
    RunResult local = Qnfat({"recover", Sample(), "--out", tmp.file("local")});
    ASSERT_EQ(local.exitCode, 0) << local.err;

    FtpServer server;
    // The URL carries the user but no password. The password is passed only through
    // QNFAT_FTP_PASSWORD.
    const std::string url = std::string("ftp://") + FtpServer::User +
                            "@127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::map<std::string, std::string> env{{"QNFAT_FTP_PASSWORD", FtpServer::Password}};
    RunResult r = Qnfat({"-v", "recover", Sample(), "--ftp", url, "--tls", "off"}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Saving to the server must produce the same paths as the local run above.
    EXPECT_EQ(ListHost(server.home()).Paths(), ListHost(tmp.file("local")).Paths());
    EXPECT_EQ(ReadFileText(server.home() + "/#DR/Holiday Photos 2024/Family Dinner.jpg"),
              FamilyDinner());
    // Even with -v, the password must appear in neither stdout nor stderr.
    EXPECT_EQ((r.out + r.err).find(FtpServer::Password), std::string::npos);

    RunResult carved =
        Qnfat({"carve", Sample(), "--types", "jpg", "--ftp", url + "traced", "--tls", "off"}, env);
    ASSERT_EQ(carved.exitCode, 0) << carved.err;
    // Every traced JPEG lands in its extension folder; the deleted photo is one.
    // The sample's photos have no JPEG structure to end them, so each keeps the
    // type's maximum length and begins with the photo.
    int jpgs = 0, dinners = 0;
    for (const auto& e : fs::recursive_directory_iterator(server.home() + "/traced"))
        if (e.is_regular_file()) {
            ++jpgs;
            EXPECT_EQ(e.path().parent_path().string(), server.home() + "/traced/#DR/Images/jpg");
            // Counts the traced files that start with the whole photo. Exactly one must do so.
            dinners += ReadFileText(e.path().string()).rfind(FamilyDinner(), 0) == 0;
        }
    EXPECT_GE(jpgs, 1);
    EXPECT_EQ(dinners, 1);

    RunResult wrong = Qnfat({"recover", Sample(), "--ftp", url, "--tls", "off"},
                            {{"QNFAT_FTP_PASSWORD", "not-it"}});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("530"), std::string::npos) << wrong.err;
}

} // namespace
} // namespace qnfat::test
