// The rights helper opens disks, and only disks, read-only, and the app gets a
// descriptor it can read and never write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "disk/DiskRights.h"
#include "disk/SectorSource.h"
#include "imaging/ImagingTestSupport.h"
#include "support/LoopDevice.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

// Each end is closed on exec. The destructor closes both ends, so every loop iteration gets a
// fresh pair.
struct SocketPair {
    int app = -1, helper = -1;
    SocketPair() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        app = sv[0];
        helper = sv[1];
    }
    ~SocketPair() {
        ::close(app);
        ::close(helper);
    }
};

TEST(DiskRights, RefusesWhatIsNoDiskAndSaysWhy) {
    TempDir dir;
    const std::string file = dir.file("secret.txt");
    WriteBytes(file, std::vector<std::uint8_t>(4096, 'x'));
    struct Case {
        std::string path, says;
    } cases[] = {
        {"relative/path", "is not an absolute path"},
        {file, file + " is not a disk"},
        {dir.file("missing"), "cannot open " + dir.file("missing") + " for reading"},
        {"/dev/null", "/dev/null is not a disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        SocketPair s;
        // The helper returns 1 after sending a refusal. The app side then returns -1 with the
        // reason filled in.
        EXPECT_EQ(ServeDiskDescriptor(c.path, s.helper), 1);
        std::string error;
        EXPECT_EQ(ReceiveDiskDescriptor(s.app, &error), -1);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // Its answer goes only to a socket (the app's), never to a terminal or file.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    // Given a pipe instead of a socket, the helper returns 2 and sends nothing.
    EXPECT_EQ(ServeDiskDescriptor(file, p[1]), 2);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(DiskRights, TheHelperProgramAnswersThroughItsStandardOutput) {
    TempDir dir;
    const std::string file = dir.file("plain.img");
    WriteBytes(file, std::vector<std::uint8_t>(4096, 0));
    std::string error;
    EXPECT_EQ(OpenDiskWithRights({QNFAT_OPEN_DISK}, file, &error), -1);
    EXPECT_EQ(error, file + " is not a disk");
    // A command that ends without answering (pkexec refused or dismissed).
    EXPECT_EQ(OpenDiskWithRights({"false"}, file, &error), -1);
    EXPECT_NE(error.find("not opened"), std::string::npos) << error;
    EXPECT_EQ(OpenDiskWithRights({dir.file("no-such-program")}, file, &error), -1);
    EXPECT_NE(error.find("cannot start"), std::string::npos) << error;
}

TEST_F(SampleDiskTest, ADiskOpenedByTheHelperIsReadLikeTheDisk) {
    LoopDevice loop(Sample());
    // Without a loop device the test is skipped rather than failed, since attaching one may need
    // rights the test run lacks.
    if (loop.path().empty())
        GTEST_SKIP() << "losetup may not attach loop devices here";
    std::string error;
    const int fd = OpenDiskWithRights({QNFAT_OPEN_DISK}, loop.path(), &error);
    ASSERT_GE(fd, 0) << error;
    // The access mode of the received descriptor must be read-only.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    auto source = FileSource::Adopt(fd, loop.path(), &error);
    ASSERT_TRUE(source) << error;
    const auto bytes = FileBytes(Sample());
    std::vector<std::uint8_t> first(512);
    ASSERT_TRUE(source->Read(0, first.data(), 512));
    // The first 512 bytes and the total size read through the loop device must match the image
    // file itself.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin()));
    EXPECT_EQ(source->SizeBytes(), bytes.size());
}

TEST(DiskRights, ASourceIsNeverTakenOpenForWriting) {
    TempDir dir;
    const std::string file = dir.file("disk.img");
    WriteBytes(file, std::vector<std::uint8_t>(4096, 0));
    std::string error;
    // A descriptor opened read-write is refused with the message below. The same file opened
    // read-only is adopted.
    EXPECT_FALSE(FileSource::Adopt(::open(file.c_str(), O_RDWR | O_CLOEXEC), file, &error));
    EXPECT_EQ(error, file + " was opened for writing; a source is only ever read");
    EXPECT_TRUE(FileSource::Adopt(::open(file.c_str(), O_RDONLY | O_CLOEXEC), file, &error));
}

} // namespace
} // namespace qnfat::test
