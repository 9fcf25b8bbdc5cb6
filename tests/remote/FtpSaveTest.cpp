// Saving to a real FTP server started on 127.0.0.1 for the test.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/Texts.h"
#include "fat/Selection.h"
#include "remote/FtpDestination.h"
#include "remote/RemoteRules.h"
#include "remote/RemoteSaving.h"
#include "support/EngineRun.h"
#include "support/FtpServer.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

namespace fs = std::filesystem;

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
        FatVolume v = Format(image, 2048, 75000, 32, 1);
        MkDir(v, "Mail");
        MkDir(v, "Photos");
        for (const auto& [path, content] : files) WriteFile(v, path, content);
    }
};

class FtpSave : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpServerAvailable()) GTEST_SKIP() << "python3-pyftpdlib is not installed";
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
};

TEST_F(FtpSave, WholeTreeArrivesUnderTheRemotePathsForEachBase) {
    SmallVolume volume;
    for (std::string base : {"", "/backup"}) {
        SCOPED_TRACE("base '" + base + "'");
        FtpServer server;
        RecordingSink sink;
        auto session = BuildTree(volume.image, 1, sink);
        FtpDestination dest(Login(server, base));
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        EXPECT_EQ(dest.FtpBaseDirectory(), base.empty() ? "/" : base);
        PauseGate gate;
        SaveResult r = RunRemoteSave(*session, dest, sink, gate, 1);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.failedItems, 0u);
        fs::path top = fs::path(server.home()) / (base.empty() ? "" : "backup") / "#DR";
        for (const auto& [path, content] : volume.files) EXPECT_EQ(Read(top / path), content) << path;
        // Display texts: the remote folder path then the name, with "//" after a base.
        bool sawDisplay = false;
        std::string expected = base.empty() ? "/#DR/Mailinbox.dbx" : "/backup//#DR/Mailinbox.dbx";
        for (const Notice& n : sink.notices)
            if (n.channel == LogChannel::Saving && n.code == 5 && n.text == expected) sawDisplay = true;
        EXPECT_TRUE(sawDisplay) << expected;
        EXPECT_EQ(sink.messages.back().text, "Saving Completed");
    }
}

TEST_F(FtpSave, CheckedItemsOnlyAndNothingIsOverwritten) {
    SmallVolume volume;
    FtpServer server;
    RecordingSink sink;
    auto session = BuildTree(volume.image, 1, sink);
    for (DirNode& n : session->DirTreeRoot->children)
        if (n.name == u"Mail") SetChecked(n, true);
    PauseGate gate;
    for (int round = 0; round < 2; ++round) {
        FtpDestination dest(Login(server));
        std::string error;
        ASSERT_TRUE(dest.Connect(&error)) << error;
        SaveResult r = RunRemoteSave(*session, dest, sink, gate, 2);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.files, 2u);
    }
    fs::path mail = fs::path(server.home()) / "#DR" / "Mail";
    EXPECT_EQ(Read(mail / "inbox.dbx"), volume.files["Mail/inbox.dbx"]);
    EXPECT_EQ(Read(mail / "inbox (1).dbx"), volume.files["Mail/inbox.dbx"]);
    EXPECT_FALSE(fs::exists(fs::path(server.home()) / "#DR" / "Photos"));
    EXPECT_FALSE(fs::exists(fs::path(server.home()) / "#DR" / "notes.txt"));
}

TEST_F(FtpSave, AnonymousLogin) {
    SmallVolume volume;
    FtpServer server({.anonymous = true});
    RecordingSink sink;
    auto session = BuildTree(volume.image, 1, sink);
    FtpLogin login{"127.0.0.1", "", "", std::to_string(server.port()), false};
    ClickAnonymous(login);
    EXPECT_EQ(login.user, "Anonymous");
    FtpDestination dest({login.host, PortFromText(login.portText), login.user, login.password,
                         false, FtpTls::Try, ""});
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    PauseGate gate;
    SaveResult r = RunRemoteSave(*session, dest, sink, gate, 1);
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
    EXPECT_NE(error.find("530"), std::string::npos) << error;
    EXPECT_EQ(error.find("wrong"), std::string::npos) << "the password must not appear";
}

TEST_F(FtpSave, RefusedUploadsAreEachReportedAndCounted) {
    SmallVolume volume;
    FtpServer server({.writable = false});
    RecordingSink sink;
    auto session = BuildTree(volume.image, 1, sink);
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    PauseGate gate;
    SaveResult r = RunRemoteSave(*session, dest, sink, gate, 1);
    EXPECT_FALSE(r.ok);
    // "#DR" cannot be made, and the walk says so for every item that needed it.
    EXPECT_GE(r.failedItems, 1u);
    EXPECT_EQ(r.files, 0u);
    int failures = 0;
    for (const Notice& n : sink.notices)
        if (n.channel == LogChannel::Saving && n.code == SavingFailed) ++failures;
    EXPECT_EQ(static_cast<std::uint64_t>(failures), r.failedItems);
    EXPECT_NE(sink.messages.back().text.find("not saved"), std::string::npos)
        << sink.messages.back().text;
    EXPECT_TRUE(fs::is_empty(server.home()));
}

// Stops the save once the first file has been uploaded.
class StopAfterFirstFile : public RecordingSink {
public:
    explicit StopAfterFirstFile(Session& s) : session(s) {}
    void OnNotice(const Notice& n) override {
        RecordingSink::OnNotice(n);
        if (n.channel == LogChannel::Saving && n.code == 5) session.run.StopFlag.store(1);
    }
    Session& session;
};

TEST_F(FtpSave, AbortKeepsWhatWasUploadedAndSendsNoMore) {
    SmallVolume volume;
    FtpServer server;
    RecordingSink building;
    auto session = BuildTree(volume.image, 1, building);
    StopAfterFirstFile sink(*session);
    FtpDestination dest(Login(server));
    std::string error;
    ASSERT_TRUE(dest.Connect(&error)) << error;
    PauseGate gate;
    SaveResult r = RunRemoteSave(*session, dest, sink, gate, 1);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.files, 1u);
    std::size_t uploaded = 0;
    for (const auto& e : fs::recursive_directory_iterator(server.home()))
        if (e.is_regular_file()) ++uploaded;
    EXPECT_EQ(uploaded, 1u);
}

TEST(RemoteRules, ProgressPathsAndPort) {
    RemoteSaveProgress progress(2, 5000, 1000);
    EXPECT_EQ(progress.Add(600), 60);
    EXPECT_EQ(progress.Add(400), 100);
    RemoteSaveProgress tiny(1, 50, 0); // below 100 bytes: no division by zero
    EXPECT_EQ(tiny.Add(50), 100);

    EXPECT_EQ(RemoteFolderPath("/", "D:\\#DR"), "/#DR");
    EXPECT_EQ(RemoteFolderPath("/", "D:\\#DR\\Mail"), "/#DR/Mail");
    EXPECT_EQ(RemoteFolderPath("/backup", "D:\\#DR"), "/backup//#DR");
    EXPECT_EQ(RemoteFolderPath("/backup", "D:\\#DR\\Mail"), "/backup//#DR/Mail");

    for (auto [text, port] : {std::pair{"", 0u}, {"21", 21u}, {"2121", 2121u}, {"65535", 65535u},
                              {"65536", 0u}, {"12a", 0u}, {"999999", 0u}})
        EXPECT_EQ(PortFromText(text), port) << text;

    FtpLogin login{"h", "someone", "typed before", "", false};
    ClickAnonymous(login);
    ClickAnonymous(login);
    EXPECT_EQ(login.user, "Anonymous");
    EXPECT_EQ(login.password, "typed before");
}

TEST(RemoteRules, HostileNamesCannotChangeTheCommand) {
    EXPECT_EQ(SafeRemoteName(u"a\r\nDELE x"), "a__DELE x");
    EXPECT_EQ(SafeRemoteName(u"../../etc"), ".._.._etc");
    EXPECT_EQ(SafeRemoteName(u".."), "___");
}

} // namespace
} // namespace qnfat::test
