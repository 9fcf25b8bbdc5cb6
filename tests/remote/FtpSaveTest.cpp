// Saving to a real FTP server started on 127.0.0.1 for the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/Texts.h"
#include "fat/Selection.h"
#include "flow/RemoteDialogs.h"
#include "flow/SavingOperations.h"
#include "remote/FtpDestination.h"
#include "remote/RemotePath.h"
#include "remote/RemoteSaving.h"
#include "support/EngineRun.h"
#include "support/FtpServer.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"
#include "tracer/TracedSaving.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

// The image is 80000 sectors of 512 bytes, holding one DOS partition of 75000 sectors at sector
// 2048 with a FAT volume made from `files`. The tests compare what reaches the server against
// `files`. `dir` must stay declared before `image` because members start in declaration order, and
// `image` needs `dir` to name its path.
struct SmallVolume {
    TempDir dir;
    std::string image = dir.file("disk.img");
    std::map<std::string, std::string> files{
        {"Mail/inbox.dbx", std::string(600, 'm')},
        {"Mail/Sent Items.dbx", std::string(400, 's')},
        {"Photos/Holiday at the lake.jpg", std::string(70000, 'p')},
        {"notes.txt", "remember the milk\n"},
    };
    SmallVolume() {
        CreateSparseFile(image, 80000ull * 512);
        Partition(image, "label: dos\nstart=2048, size=75000, type=c\n");
        // The start and size passed here match the partition line above, so the volume fills
        // exactly that partition.
        FatVolume v = Format(image, 2048, 75000, 32, 1);
        // Both folders are made before the loop so that every nested path in `files` already has a
        // parent.
        MkDir(v, "Mail");
        MkDir(v, "Photos");
        for (const auto& [path, content] : files)
            WriteFile(v, path, content);
    }
};

class FtpSave : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every test in this fixture needs the helper server, so the test is skipped rather than
        // failed when its Python library is absent.
        if (!FtpServerAvailable())
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
    }
    static FtpSettings Login(const FtpServer& server, const std::string& base = "") {
        FtpSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<unsigned>(server.port());
        s.user = FtpServer::User;
        s.password = FtpServer::Password;
        s.baseDirectory = base;
        return s;
    }
    static std::string Read(const fs::path& p) { return ReadFileText(p.string()); }
    // Builds the volume's tree and saves all of it through `dest`.
    static SaveResult SaveWholeTree(const SmallVolume& volume, FtpDestination& dest,
                                    RecordingSink& sink) {
        // `session` lives until this function returns, and the save result is taken out of the
        // outcome by value before that happens.
        auto session = BuildTree(volume.image, 1, sink);
        std::string error;
        // EXPECT is used because gtest's ASSERT macros only compile in functions returning void,
        // and this helper returns a SaveResult.
        EXPECT_TRUE(dest.Connect(&error)) << error;
        return RunRemoteSave(*session, dest, sink, 1).tree;
    }
};

TEST_F(FtpSave, WholeTreeArrivesUnderTheRemotePathsForEachBase) {
    SmallVolume volume;
    // Each base gets its own server, so files from the first round cannot satisfy the checks of
    // the second.
    for (std::string base : {"", "/backup"}) {
        SCOPED_TRACE("base '" + base + "'");
        FtpServer server;
        RecordingSink sink;
        auto session = BuildTree(volume.image, 1, sink);
        FtpDestination dest(Login(server, base));
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        EXPECT_EQ(dest.FtpBaseDirectory(), base.empty() ? "/" : base);
        SaveResult r = RunRemoteSave(*session, dest, sink, 1).tree;
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.failedItems, 0u);
        // A base of "/backup" lands in a "backup" folder under the server's home; with no base,
        // "#DR" sits directly in the home folder.
        fs::path top = fs::path(server.home()) / (base.empty() ? "" : "backup") / "#DR";
        for (const auto& [path, content] : volume.files)
            EXPECT_EQ(Read(top / path), content) << path;
        // Display texts: the remote folder path then the name, with "//" after a base.
        bool sawDisplay = false;
        // Example for base "/backup": the folder "/backup//#DR/Mail" is followed straight by
        // "inbox.dbx", with no separator added between them.
        std::string expected = base.empty() ? "/#DR/Mailinbox.dbx" : "/backup//#DR/Mailinbox.dbx";
        for (const Notice& n : sink.notices)
            if (n.channel == LogChannel::Saving && n.code == 5 && n.text == expected)
                sawDisplay = true;
        EXPECT_TRUE(sawDisplay) << expected;
        EXPECT_EQ(sink.messages.back().text, "Saving Completed");
    }
}

TEST_F(FtpSave, CheckedItemsOnlyAndNothingIsOverwritten) {
    SmallVolume volume;
    FtpServer server;
    RecordingSink sink;
    auto session = BuildTree(volume.image, 1, sink);
    // Only the root's direct children are searched, and checking "Mail" is expected to cover both
    // files inside it.
    for (DirNode& n : session->DirTreeRoot->children)
        if (n.name == u"Mail")
            SetChecked(n, true);
    // Both rounds use the same server with a fresh connection each time. In the second round every
    // name already exists, so each copy must get a new name instead of replacing the first.
    for (int round = 0; round < 2; ++round) {
        FtpDestination dest(Login(server));
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        // The last argument is 2 here and 1 in the whole-tree tests. With 2 the test expects only
        // the two checked Mail files to be saved.
        SaveResult r = RunRemoteSave(*session, dest, sink, 2).tree;
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.files, 2u);
    }
    fs::path mail = fs::path(server.home()) / "#DR" / "Mail";
    EXPECT_EQ(Read(mail / "inbox.dbx"), volume.files["Mail/inbox.dbx"]);
    // The second round's copy carries " (1)" before the extension, and the first copy is left
    // intact.
    EXPECT_EQ(Read(mail / "inbox (1).dbx"), volume.files["Mail/inbox.dbx"]);
    EXPECT_FALSE(fs::exists(fs::path(server.home()) / "#DR" / "Photos"));
    EXPECT_FALSE(fs::exists(fs::path(server.home()) / "#DR" / "notes.txt"));
}

TEST_F(FtpSave, AnonymousLogin) {
    SmallVolume volume;
    FtpServer server({.anonymous = true});
    RecordingSink sink;
    auto session = BuildTree(volume.image, 1, sink);
    // The login starts with an empty user and password, as the dialog would have them before the
    // anonymous button is used.
    FtpLogin login{"127.0.0.1", "", "", std::to_string(server.port()), false};
    ClickAnonymous(login);
    EXPECT_EQ(login.user, "Anonymous");
    FtpSettings settings;
    settings.host = login.host;
    settings.port = PortFromText(login.portText);
    settings.user = login.user;
    settings.password = login.password;
    FtpDestination dest(settings);
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    SaveResult r = RunRemoteSave(*session, dest, sink, 1).tree;
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(Read(fs::path(server.home()) / "#DR" / "notes.txt"), volume.files["notes.txt"]);
}

TEST_F(FtpSave, WrongPasswordGivesTheLibraryText) {
    FtpServer server;
    FtpSettings s = Login(server);
    s.password = "wrong";
    FtpDestination dest(s);
    std::string error;
    EXPECT_FALSE(dest.Connect(&error));
    // 530 is the standard FTP reply for a refused login, so the error is expected to pass on the
    // server's reply text.
    EXPECT_NE(error.find("530"), std::string::npos) << error;
    EXPECT_EQ(error.find("wrong"), std::string::npos) << "the password must not appear";
}

TEST_F(FtpSave, RefusedUploadsAreEachReportedAndCounted) {
    SmallVolume volume;
    // The server refuses writes, so even the top "#DR" folder cannot be created.
    FtpServer server({.writable = false});
    RecordingSink sink;
    FtpDestination dest(Login(server));
    SaveResult r = SaveWholeTree(volume, dest, sink);
    EXPECT_FALSE(r.ok);
    // "#DR" cannot be made, and the walk says so for every item that needed it.
    EXPECT_GE(r.failedItems, 1u);
    EXPECT_EQ(r.files, 0u);
    int failures = 0;
    for (const Notice& n : sink.notices)
        if (n.channel == LogChannel::Saving && n.code == SavingFailed)
            ++failures;
    // Each failed item must give exactly one SavingFailed notice, so the count in the summary and
    // the log agree.
    EXPECT_EQ(static_cast<std::uint64_t>(failures), r.failedItems);
    EXPECT_NE(sink.messages.back().text.find("not saved"), std::string::npos)
        << sink.messages.back().text;
    // A refused save leaves no folders or partial files in the server's home.
    EXPECT_TRUE(fs::is_empty(server.home()));
}

// Stops the save once the first file has been uploaded.
class StopAfterFirstFile : public RecordingSink {
  public:
    // Holds a reference, so the session must outlive this sink.
    explicit StopAfterFirstFile(Session& s) : session(s) {}
    // The notice is recorded first and the stop is requested afterwards. The first file notice is
    // therefore kept, and the saver is expected to check the stop request before starting the next
    // file.
    void OnNotice(const Notice& n) override {
        RecordingSink::OnNotice(n);
        if (n.channel == LogChannel::Saving && n.code == 5)
            session.run.stop.Request();
    }
    Session& session;
};

TEST_F(FtpSave, AbortKeepsWhatWasUploadedAndSendsNoMore) {
    SmallVolume volume;
    FtpServer server;
    RecordingSink building;
    // The stopping sink needs the session, which exists only after BuildTree, so a plain sink
    // records the tree build.
    auto session = BuildTree(volume.image, 1, building);
    StopAfterFirstFile sink(*session);
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    SaveResult r = RunRemoteSave(*session, dest, sink, 1).tree;
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.files, 1u);
    std::size_t uploaded = 0;
    // Counts every regular file at any depth under the home folder, folders excluded.
    for (const auto& e : fs::recursive_directory_iterator(server.home()))
        if (e.is_regular_file())
            ++uploaded;
    EXPECT_EQ(uploaded, 1u);
    // The abort was the end: no completion is shown after it.
    for (const UserMessage& m : sink.messages)
        EXPECT_EQ(m.text.find("Saving Completed"), std::string::npos);
    // The check covers log notices as well as user messages.
    for (const Notice& n : sink.notices)
        EXPECT_FALSE(n.channel == LogChannel::RemoteSaving && n.code == 9);
}

// Traced files over random sectors, as the Ziza Ruvize leaves them.
struct TracedResults {
    // 4 << 20 gives 4194304 bytes, which is 8192 sectors. The fixed seed 11 makes every run see
    // the same data. All three nodes fit: the farthest ends at 5000 * 512 + 512 = 2560512.
    std::vector<std::uint8_t> bytes = RandomBytes(4 << 20, 11);
    Session session;
    TracedResults() {
        session.UseSource(std::make_unique<MemorySource>(bytes));
        session.run.TracerMode.store(1);
        AddTracedNode(session.TracedTreeRoot, "Documents", "pdf", 100, 70'000);
        AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 300, (1u << 20) + 4096);
        AddTracedNode(session.TracedTreeRoot, "Images", "jpg", 5000, 512);
    }
    // Copies `size` bytes starting at byte sector * 512. For sector 300 and size 1 MiB + 4096,
    // that is bytes 153600 up to 1206272.
    std::string Original(std::uint64_t sector, std::uint64_t size) const {
        return {bytes.begin() + static_cast<long>(sector * 512),
                bytes.begin() + static_cast<long>(sector * 512 + size)};
    }
};

TEST_F(FtpSave, TracedFilesArriveUnderTheirCategoryForEachBase) {
    for (std::string base : {"", "/backup"}) {
        SCOPED_TRACE("base '" + base + "'");
        // Each round builds fresh traced results, so no state carries over from the previous base.
        TracedResults traced;
        FtpServer server;
        RecordingSink sink;
        FtpDestination dest(Login(server, base));
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        RemoteSaveOutcome r = RunRemoteSave(traced.session, dest, sink, 1);
        ASSERT_TRUE(r.ran);
        EXPECT_TRUE(r.traced.ok) << r.traced.error;
        EXPECT_EQ(r.failedItems(), 0u);
        EXPECT_EQ(r.traced.files, 3u);
        // Every traced file is uploaded, checked or not.
        fs::path dr = fs::path(server.home()) / base.substr(base.empty() ? 0 : 1) / "#DR";
        EXPECT_EQ(Read(dr / "Documents/pdf/100.pdf"), traced.Original(100, 70'000));
        EXPECT_EQ(Read(dr / "Images/jpg/300.jpg"), traced.Original(300, (1u << 20) + 4096));
        EXPECT_EQ(Read(dr / "Images/jpg/5000.jpg"), traced.Original(5000, 512));
        EXPECT_EQ(r.RemoteTracerDirectory,
                  RemoteFolderPath(dest.FtpBaseDirectory(), "D:\\#DR\\Images\\jpg"));
        // The saving log: start 3, folders 6, files 5, end 8.
        std::vector<int> codes;
        for (const Notice& n : sink.notices)
            if (n.channel == LogChannel::Saving)
                codes.push_back(n.code);
        // The log has five folder notices (code 6): one for "#DR", two for the categories and two
        // for their extension folders. It has three file notices (code 5), one per traced file,
        // between the start code 3 and the end code 8.
        EXPECT_EQ(codes, (std::vector<int>{3, 6, 6, 6, 6, 5, 6, 5, 5, 8}));
        EXPECT_EQ(sink.messages.back().text, "Saving Completed");
    }
}

TEST_F(FtpSave, CheckedTracedFilesGoToTheServerToo) {
    TracedResults traced;
    // As the folder view checks 300.jpg: the file, each folder on its path and
    // each such folder's marker.
    TracedNode& root = traced.session.TracedTreeRoot;
    TracedNode& images = root.children[2];
    TracedNode& jpg = images.children[1];
    for (TracedNode* n : {&root.children[0], &images, &images.children[0], &jpg, &jpg.children[0],
                          &jpg.children[1]})
        n->checked = 1;
    ASSERT_EQ(jpg.children[1].name, "300.jpg");
    FtpServer server;
    RecordingSink sink;
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    // With mode 2, only the checked 300.jpg is expected to be uploaded, even though the other
    // traced files are uploaded in mode 1.
    RemoteSaveOutcome r = RunRemoteSave(traced.session, dest, sink, 2);
    EXPECT_EQ(r.traced.files, 1u);
    std::vector<std::string> uploaded;
    for (const auto& e : fs::recursive_directory_iterator(server.home()))
        if (e.is_regular_file())
            uploaded.push_back(fs::relative(e.path(), server.home()).string());
    // The path is relative to the home folder. A temporary upload name left behind would show up
    // here as a second entry.
    EXPECT_EQ(uploaded, std::vector<std::string>{"#DR/Images/jpg/300.jpg"});
}

TEST_F(FtpSave, RefusedTracedUploadsAreCountedInTheSummary) {
    TracedResults traced;
    // A read-only server makes every traced upload fail, and each failure must be counted in the
    // outcome's total.
    FtpServer server({.writable = false});
    RecordingSink sink;
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    RemoteSaveOutcome r = RunRemoteSave(traced.session, dest, sink, 1);
    EXPECT_FALSE(r.traced.ok);
    EXPECT_GE(r.failedItems(), 1u);
    EXPECT_EQ(r.traced.files, 0u);
    int failures = 0;
    for (const Notice& n : sink.notices)
        if (n.channel == LogChannel::Saving && n.code == SavingFailed)
            ++failures;
    EXPECT_EQ(static_cast<std::uint64_t>(failures), r.failedItems());
    EXPECT_NE(sink.messages.back().text.find("not saved"), std::string::npos);
}

// Files go to the server while they are written: complete after Commit, and
// gone from the server when dropped before it.
TEST_F(FtpSave, StreamedUploadIsWholeOrAbsent) {
    FtpServer server;
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    auto top = dest.OpenTop(&error);
    ASSERT_TRUE(top) << error;
    // The pattern i * 7 + i / 4096 differs from one 4096-byte block to the next, so a dropped or
    // repeated block would change the content. 3 MiB / 4096 gives exactly 768 writes.
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + i / 4096);
    {
        auto file = dest.CreateFile(*top, u"whole.bin", &error);
        ASSERT_TRUE(file) << error;
        for (std::size_t at = 0; at < big.size(); at += 4096)
            ASSERT_TRUE(file->Write(reinterpret_cast<const std::uint8_t*>(big.data()) + at, 4096));
        ASSERT_TRUE(file->Commit(0, 0)) << file->Error();
        // The top folder here is the server's root, so the real name is "/whole.bin".
        EXPECT_EQ(file->Path(), "/whole.bin");
    }
    {
        // A file committed with no writes is still expected to be created, with size 0.
        auto empty = dest.CreateFile(*top, u"empty.bin", &error);
        ASSERT_TRUE(empty && empty->Commit(0, 0)) << error;
        auto dropped = dest.CreateFile(*top, u"dropped.bin", &error);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->Write(reinterpret_cast<const std::uint8_t*>(big.data()), 1u << 20));
    }
    // The name is already taken, so the new file gets " (1)" before its extension.
    auto again = dest.CreateFile(*top, u"whole.bin", &error); // never over the first
    ASSERT_TRUE(again && again->Commit(0, 0)) << error;
    EXPECT_EQ(again->Path(), "/whole (1).bin");
    EXPECT_EQ(Read(fs::path(server.home()) / "whole.bin"), big);
    EXPECT_TRUE(fs::exists(fs::path(server.home()) / "empty.bin"));
    EXPECT_EQ(fs::file_size(fs::path(server.home()) / "empty.bin"), 0u);
    EXPECT_FALSE(fs::exists(fs::path(server.home()) / "dropped.bin"));
}

TEST_F(FtpSave, RequiredTlsRefusesAPlainServer) {
    FtpServer plain;
    FtpSettings required = Login(plain);
    // With Require, a server that offers no TLS must make Connect fail, and the error must not
    // contain the password.
    required.tls = FtpTls::Require;
    FtpDestination refused(required);
    std::string error;
    EXPECT_FALSE(refused.Connect(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(FtpServer::Password), std::string::npos);
}

// Every file goes up under a temporary name and takes its real name only once
// the server has confirmed it whole; nothing temporary stays behind.
TEST_F(FtpSave, EachFileIsRenamedToItsRealNameWhenWhole) {
    SmallVolume volume;
    FtpServer server;
    RecordingSink sink;
    FtpDestination dest(Login(server));
    SaveResult r = SaveWholeTree(volume, dest, sink);
    ASSERT_TRUE(r.ok) << r.error;

    // `expected` comes out in the map's sorted order, so Files() is expected to list in that same
    // order.
    std::vector<std::string> expected;
    for (const auto& [path, content] : volume.files)
        expected.push_back("#DR/" + path);
    EXPECT_EQ(server.Files(), expected);
    // Matches an optional folder prefix, then ".qnfat-", two runs of digits separated by "-", and
    // ".part".
    const std::regex temporary(R"(.*/?\.qnfat-[0-9]+-[0-9]+\.part)");
    std::vector<std::string> stored, renamedTo;
    std::string lastStored;
    for (const std::string& c : server.Commands()) {
        // rfind(prefix, 0) == 0 only looks for a match at position 0, which makes it a prefix
        // test.
        if (c.rfind("STOR ", 0) == 0) {
            stored.push_back(c.substr(5));
            EXPECT_TRUE(std::regex_match(c.substr(5), temporary)) << c;
        } else if (c.rfind("RNFR ", 0) == 0) {
            ASSERT_FALSE(stored.empty());
            // Each RNFR must name the temporary file from the latest STOR, so every file is
            // renamed before the next upload starts.
            EXPECT_TRUE(c.ends_with("/" + stored.back())) << c << " after STOR " << stored.back();
        } else if (c.rfind("RNTO ", 0) == 0) {
            renamedTo.push_back(c.substr(5));
        }
    }
    EXPECT_EQ(stored.size(), volume.files.size());
    std::vector<std::string> real;
    for (const std::string& e : expected)
        real.push_back("/" + e);
    // The upload order is not fixed, so the targets are sorted. `real` is already sorted, because
    // adding the same leading "/" to sorted entries keeps their order.
    std::sort(renamedTo.begin(), renamedTo.end());
    EXPECT_EQ(renamedTo, real);
    // Every temporary name was renamed, so none is reported as left behind.
    EXPECT_TRUE(dest.LeftBehind().empty());
}

// Writes 1 MiB blocks to one remote file until a write fails, as an
// extraction does, on a thread of its own.
struct Uploader {
    // `thread` is declared last, so `file`, `blocks` and `done` are all constructed before the
    // worker starts using them.
    std::unique_ptr<DestFile> file;
    // Atomic because WaitUntilStuck reads it from the test thread while the worker increments it.
    std::atomic<int> blocks{0};
    std::atomic<bool> done{false};
    // Only read after the thread has been joined, so it needs no atomic.
    std::chrono::steady_clock::time_point ended;
    std::thread thread;
    explicit Uploader(std::unique_ptr<DestFile> f) : file(std::move(f)) {
        thread = std::thread([this] {
            std::vector<std::uint8_t> block(1u << 20, 0x5a);
            // The cap of 512 blocks (512 MiB) ends the loop even if the server never stalls. The
            // loop stops at the first failed write.
            for (int i = 0; i < 512 && file->Write(block.data(), block.size()); ++i)
                ++blocks;
            ended = std::chrono::steady_clock::now();
            done = true;
        });
    }
    // Joining here keeps the worker from outliving `file`.
    ~Uploader() {
        if (thread.joinable())
            thread.join();
    }
    // Waits until no block went out for a while: the server's buffers are full.
    void WaitUntilStuck() {
        // The 400 ms window restarts each time the block count changes. The wait ends when the
        // worker finishes or when 400 ms pass without a new block, checked every 20 ms.
        int last = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - since < std::chrono::milliseconds(400)) {
            if (blocks != last) {
                last = blocks;
                since = std::chrono::steady_clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

// A server that takes the data connection and then stops reading: the stop
// word ends the upload promptly, and so does the no-progress limit on its
// own. Either way the temporary file is removed and no real name is used.
TEST_F(FtpSave, StalledUploadEndsOnTheStopWordOrAfterTheNoProgressLimit) {
    struct Case {
        const char* name;
        bool stopWord;
        std::chrono::milliseconds limit;
        std::string why; // in the error, after the server's name is filled in
    };
    // The stop-word case keeps the default no-progress limit, so only the flag can end it quickly.
    // The other case sets 500 ms, which the error reports as "0.5 s".
    for (const Case& c : {Case{"stop word", true, FtpNoProgressLimit, "failed: stopped"},
                          Case{"no progress", false, std::chrono::milliseconds(500),
                               "failed: no progress for 0.5 s"}}) {
        SCOPED_TRACE(c.name);
        // The server stops reading after 1 MiB, so writes block once its buffers fill.
        FtpServer server({.stallAfterBytes = 1u << 20});
        FtpSettings settings = Login(server);
        settings.noProgressLimit = c.limit;
        FtpDestination dest(settings);
        std::atomic<std::uint32_t> stopFlag{0};
        // Atomic because the test thread sets it while the upload thread polls the predicate.
        dest.StopWhen([&] { return stopFlag.load() != 0; });
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        auto top = dest.OpenTop(&error);
        ASSERT_TRUE(top) << error;
        auto file = dest.CreateFile(*top, u"big.bin", &error);
        ASSERT_TRUE(file) << error;
        // `file` is moved into the uploader below. `f` is only used inside that block, while the
        // uploader still owns it.
        DestFile& f = *file;
        const auto started = std::chrono::steady_clock::now();
        // In the no-progress case the time is measured from the start of the upload, which gives
        // the 10 s bound.
        auto stoppedAt = started;
        {
            Uploader up(std::move(file));
            if (c.stopWord) {
                up.WaitUntilStuck();
                EXPECT_FALSE(up.done) << "the upload was not held up: " << f.Error();
                stoppedAt = std::chrono::steady_clock::now();
                stopFlag = 1;
            }
            up.thread.join();
            EXPECT_LT(up.ended - stoppedAt, std::chrono::seconds(c.stopWord ? 2 : 10));
            // Fewer than 512 blocks shows the upload ended early rather than reaching the loop's
            // cap.
            EXPECT_LT(up.blocks, 512);
            // find(...) == 0 requires the error to begin with this text.
            EXPECT_EQ(f.Error().find("upload of /big.bin to 127.0.0.1:" +
                                     std::to_string(server.port()) + " " + c.why),
                      0u)
                << f.Error();
            // No "left" in the error means the temporary file was removed and not reported as
            // remaining.
            EXPECT_EQ(f.Error().find("left"), std::string::npos) << f.Error();
        }
        EXPECT_TRUE(server.Files().empty());
        EXPECT_TRUE(dest.LeftBehind().empty());
    }
}

// The user's abort reaches a transfer the server has stopped taking.
TEST_F(FtpSave, AbortEndsAHangingTransfer) {
    TracedResults traced; // holds a file of more than 1 MiB
    // The server stalls after 256 KiB, well before the traced file of 1 MiB + 4096 bytes is
    // complete.
    FtpServer server({.stallAfterBytes = 256u << 10});
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    RecordingSink sink;
    RemoteSaveOutcome outcome;
    std::atomic<bool> ended{false};
    // RunRemoteSave blocks while the transfer hangs, so it runs on its own thread. `outcome` is
    // read only after the join.
    std::thread worker([&] {
        outcome = RunRemoteSave(traced.session, dest, sink, 1);
        ended = true;
    });
    // After 1.5 s the save is expected to still be running, which shows the transfer is held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(ended.load()) << "the transfer did not hang";
    const auto abortedAt = std::chrono::steady_clock::now();
    traced.session.run.stop.Request();
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - abortedAt, std::chrono::seconds(2));
    // Either ending is accepted: an abort, or the stopped transfer counted as a failed item.
    EXPECT_TRUE(outcome.aborted() || outcome.failedItems() > 0);
}

// The server dies mid-upload: nothing carries the real name, and the error
// says which temporary file it could not remove.
TEST_F(FtpSave, BrokenUploadLeavesNoFileUnderTheRealNameAndNamesWhatIsLeft) {
    // The server process exits after 1 MiB, partway through the 4 MiB written below.
    FtpServer server({.exitAfterBytes = 1u << 20});
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    auto top = dest.OpenTop(&error);
    ASSERT_TRUE(top) << error;
    auto file = dest.CreateFile(*top, u"report.doc", &error);
    ASSERT_TRUE(file) << error;
    std::vector<std::uint8_t> block(1u << 20, 0x33);
    bool ok = true;
    for (int i = 0; i < 4 && ok; ++i)
        ok = file->Write(block.data(), block.size());
    // Commit is tried only if every write succeeded, so `ok` reports the first failure.
    if (ok)
        ok = file->Commit(0, 0);
    EXPECT_FALSE(ok);
    // Exactly one file remains, the partial upload under its temporary name.
    ASSERT_EQ(server.Files().size(), 1u);
    const std::string left = "/" + server.Files()[0];
    EXPECT_NE(left, "/report.doc");
    EXPECT_EQ(dest.LeftBehind(), std::vector<std::string>{left});
    EXPECT_NE(file->Error().find("upload of /report.doc to 127.0.0.1"), std::string::npos)
        << file->Error();
    EXPECT_TRUE(file->Error().ends_with("; the partial upload is left on the server as " + left))
        << file->Error();
}

TEST_F(FtpSave, TryTlsTellsWhenTheServerOffersNone) {
    FtpServer plain;
    // With Try on a plain server the login goes ahead and InClear reports it. With Off, InClear
    // stays false.
    for (FtpTls tls : {FtpTls::Try, FtpTls::Off}) {
        FtpSettings s = Login(plain);
        s.tls = tls;
        FtpDestination dest(s);
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        EXPECT_EQ(dest.InClear(), tls == FtpTls::Try);
    }
}

// The command line: the URL's path is percent-decoded, --tls try says when the
// login goes in the clear, and options that cannot work are refused before the
// source is opened or the server contacted.
class FtpCli : public SampleDiskTest {
  protected:
    void SetUp() override {
        if (!FtpServerAvailable())
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
    }
};

TEST_F(FtpCli, PercentDecodedPathAndAWordOnPlainServers) {
    FtpServer server;
    const std::string url = std::string("ftp://") + FtpServer::User +
                            "@127.0.0.1:" + std::to_string(server.port()) +
                            "/my%20backup/caf%C3%A9/";
    RunResult r =
        Qnfat({"recover", Sample(), "--ftp", url}, {{"QNFAT_FTP_PASSWORD", FtpServer::Password}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_directory(fs::path(server.home()) / "my backup" / "café" / "#DR"));
    EXPECT_NE(r.err.find("127.0.0.1:" + std::to_string(server.port()) +
                         " offers no TLS: the login and the files travel in the clear"),
              std::string::npos)
        << r.err;
    // Every command sent must carry the decoded path, never a "%" escape.
    for (const std::string& c : server.Commands())
        EXPECT_EQ(c.find("%"), std::string::npos) << c;
}

TEST_F(FtpCli, UnusableOptionsAreRefusedBeforeAnythingIsRead) {
    FtpServer server;
    // HOME points at an empty temporary folder, so no password can come from a ~/.netrc.
    TempDir home; // no ~/.netrc
    const std::string at = "127.0.0.1:" + std::to_string(server.port());
    const std::string user = std::string(FtpServer::User) + "@";
    struct Case {
        std::string url;
        bool password; // QNFAT_FTP_PASSWORD set
        std::string err;
    } cases[] = {
        {"ftp://" + user.substr(0, user.size() - 1) + ":" + FtpServer::Password + "@" + at + "/",
         true, "put no password in --ftp"},
        {"ftp://" + user + at + "/", false, "no password for recovery@127.0.0.1"},
        {"ftp://" + user + at + "/a%0D%0ADELE%20x", true, "control character"},
        {"ftp://" + user + at + "/a%2", true, "bad %-escape"},
        {"ftp://" + user + at + "/a%zz", true, "bad %-escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::map<std::string, std::string> env{{"HOME", home.path()}};
        if (c.password)
            env["QNFAT_FTP_PASSWORD"] = FtpServer::Password;
        // A source that does not exist: the refusal must come first.
        RunResult r = Qnfat({"recover", home.file("missing.img"), "--ftp", c.url}, env);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("missing.img"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(FtpServer::Password), std::string::npos) << r.err;
    }
    // No case may have reached the server.
    EXPECT_TRUE(server.Commands().empty());
    // Anonymous logins need no password.
    RunResult anonymous =
        Qnfat({"recover", home.file("missing.img"), "--ftp", "ftp://" + at + "/", "--tls", "off"},
              {{"HOME", home.path()}});
    // Without a user in the URL, the options pass the checks and the run only fails on the missing
    // image.
    EXPECT_EQ(anonymous.exitCode, 1) << anonymous.err;
    EXPECT_NE(anonymous.err.find("missing.img"), std::string::npos) << anonymous.err;
}

TEST(FtpConnect, EmptyPortUsesTheFtpDefaultPort) {
    // With nothing on port 21, the library's text names the port it tried.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in ftp{};
    ftp.sin_family = AF_INET;
    ftp.sin_port = htons(21);
    ftp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool listening = ::connect(probe, reinterpret_cast<sockaddr*>(&ftp), sizeof ftp) == 0;
    ::close(probe);
    if (listening)
        GTEST_SKIP() << "an FTP server runs on this machine's port 21";
    FtpSettings settings;
    settings.host = "127.0.0.1";
    settings.port = PortFromText("");
    settings.user = "someone";
    settings.password = "secret";
    settings.tls = FtpTls::Off;
    FtpDestination dest(settings);
    std::string error;
    EXPECT_FALSE(dest.Connect(&error));
    EXPECT_NE(error.find("port 21"), std::string::npos) << error;
}

TEST(RemotePaths, FoldersGoBehindTheBaseDirectory) {
    // The drive prefix is dropped and backslashes become slashes. A base of "/" adds one slash,
    // while any other base is followed by "//".
    EXPECT_EQ(RemoteFolderPath("/", "D:\\#DR"), "/#DR");
    EXPECT_EQ(RemoteFolderPath("/", "D:\\#DR\\Mail"), "/#DR/Mail");
    EXPECT_EQ(RemoteFolderPath("/backup", "D:\\#DR"), "/backup//#DR");
    EXPECT_EQ(RemoteFolderPath("/backup", "D:\\#DR\\Mail"), "/backup//#DR/Mail");
}

TEST(RemotePaths, HostileNamesCannotChangeTheCommand) {
    // CR and LF each become "_", so a name cannot add a second command line. Each "/" also becomes
    // "_", so a name cannot climb folders. A name of only ".." becomes "___".
    EXPECT_EQ(SafeRemoteName(u"a\r\nDELE x"), "a__DELE x");
    EXPECT_EQ(SafeRemoteName(u"../../etc"), ".._.._etc");
    EXPECT_EQ(SafeRemoteName(u".."), "___");
}

} // namespace
} // namespace qnfat::test
