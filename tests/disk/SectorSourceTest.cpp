// Sector sources and drive codes: read-only opening, reads at and past the end,
// 64-bit positioning, fault injection and the mapping of codes to devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "disk/DriveCode.h"
#include "disk/SectorSource.h"
#include "support/ImageBuilder.h"

namespace qnfat {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::uint8_t> Numbered(std::size_t bytes) {
    std::vector<std::uint8_t> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + i / 512);
    return v;
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The access mode the kernel records for the descriptor that has `path` open.
int OpenAccessModeOf(const std::string& path) {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) != fs::path(path))
            continue;
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                return static_cast<int>(std::stoul(octal, nullptr, 8)) & O_ACCMODE;
            }
        }
    }
    return -1;
}

TEST(FileSource, OpensReadOnlyAndKeepsTheFileOpen) {
    TempDir dir;
    std::string path = dir.file("image.bin");
    WriteAll(path, Numbered(4 * 512));
    std::string error;
    auto source = FileSource::Open(path, &error);
    ASSERT_TRUE(source) << error;
    // A recovery tool must not be able to write to what it recovers from.
    EXPECT_EQ(OpenAccessModeOf(path), O_RDONLY);

    // Kept open: the data stays readable after the name is gone.
    fs::remove(path);
    std::vector<std::uint8_t> buf(1024);
    ASSERT_TRUE(source->Read(2, buf.data(), 1024));
    auto expected = Numbered(4 * 512);
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), expected.begin() + 1024));
    EXPECT_EQ(source->SizeSectors(), 4u);
}

TEST(FileSource, MissingFileIsAnErrorWithAMessage) {
    TempDir dir;
    std::string error;
    EXPECT_FALSE(FileSource::Open(dir.file("absent.img"), &error));
    EXPECT_NE(error.find("absent.img"), std::string::npos);
}

// An image whose size is not a multiple of 512 behaves the same from a file and
// from memory: the tail past the end reads as zeros, a start past it fails.
TEST(SectorSourceEnd, TailReadsAsZerosAndStartPastTheEndFails) {
    const std::size_t size = 1000; // sector 1 holds 488 bytes
    auto bytes = Numbered(size);
    TempDir dir;
    std::string path = dir.file("odd.img");
    WriteAll(path, bytes);
    std::string error;
    auto file = FileSource::Open(path, &error);
    ASSERT_TRUE(file) << error;
    MemorySource memory(bytes);

    for (SectorSource* source :
         {static_cast<SectorSource*>(file.get()), static_cast<SectorSource*>(&memory)}) {
        SCOPED_TRACE(source->Describe());
        EXPECT_EQ(source->SizeSectors(), 1u);
        std::vector<std::uint8_t> buf(1024, 0xCC);
        ASSERT_TRUE(source->Read(1, buf.data(), 1024));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 488, bytes.begin() + 512));
        EXPECT_TRUE(std::all_of(buf.begin() + 488, buf.end(), [](auto b) { return b == 0; }));

        EXPECT_FALSE(source->Read(2, buf.data(), 512));
        EXPECT_FALSE(source->Read(UINT64_MAX / 512 + 5, buf.data(), 512)); // offset overflows
    }
}

TEST(FileSource, SectorAboveTwoToTheThirtyTwoIsPositionedWithAllBits) {
    TempDir dir;
    std::string path = dir.file("sparse.img");
    const std::uint64_t far = (1ull << 32) + 5;
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        std::uint8_t mark[512];
        std::memset(mark, 0xA5, sizeof mark);
        bool ok = ::pwrite(fd, mark, sizeof mark, static_cast<off_t>(far * 512)) == 512;
        ::close(fd);
        if (!ok)
            GTEST_SKIP() << "the temporary folder cannot hold a 2 TiB sparse file";
    }
    std::string error;
    auto source = FileSource::Open(path, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_EQ(source->SizeSectors(), far + 1);
    std::uint8_t buf[512];
    ASSERT_TRUE(source->Read(far, buf, 512));
    EXPECT_EQ(buf[0], 0xA5);
    EXPECT_EQ(buf[511], 0xA5);
    // Sector 5 is where a read that dropped the high half would have landed.
    ASSERT_TRUE(source->Read(5, buf, 512));
    EXPECT_EQ(buf[0], 0);
}

TEST(FaultySource, FailsExactlyTheReadsThatTouchABadSector) {
    MemorySource memory(Numbered(16 * 512));
    FaultySource faulty(memory);
    faulty.FailSector(5);
    faulty.FailRange(10, 2);
    struct Case {
        std::uint64_t sector;
        std::uint32_t bytes;
        bool ok;
    } cases[] = {
        {4, 512, true},   {5, 512, false},  {6, 512, true}, {3, 1024, true},
        {4, 1024, false}, {4, 513, false},  {9, 512, true}, {8, 4096, false},
        {11, 512, false}, {12, 2048, true}, {0, 512, true},
    };
    std::uint8_t buf[4096];
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sector " << c.sector << ", " << c.bytes << " bytes");
        EXPECT_EQ(faulty.Read(c.sector, buf, c.bytes), c.ok);
    }
    EXPECT_EQ(faulty.Reads(), std::size(cases));
    EXPECT_EQ(faulty.SizeSectors(), 16u);
    ASSERT_TRUE(faulty.Read(6, buf, 512));
    auto expected = Numbered(16 * 512);
    EXPECT_TRUE(std::equal(buf, buf + 512, expected.begin() + 6 * 512));
}

// A fake /sys and /dev: whole disks under block/, partitions under class/block/
// marked by a "partition" file.
struct FakeDeviceTree {
    TempDir dir;
    DeviceTree tree{dir.file("sys"), dir.file("dev")};

    FakeDeviceTree() {
        for (const char* disk : {"sdb", "sda", "nvme0n1", "ram0", "zram1"})
            fs::create_directories(tree.sysRoot + "/block/" + disk);
        for (const char* part : {"sdb1", "sda2", "sda1"}) {
            fs::create_directories(tree.sysRoot + "/class/block/" + part);
            std::ofstream(tree.sysRoot + "/class/block/" + part + "/partition") << "1\n";
        }
        for (const char* whole : {"sda", "sdb", "nvme0n1"})
            fs::create_directories(tree.sysRoot + "/class/block/" + whole);
    }
};

TEST(DriveCode, CodesNameDisksPartitionsAndTheImage) {
    FakeDeviceTree fake;
    const std::string dev = fake.tree.devRoot + "/";
    struct Case {
        std::uint8_t code;
        std::string image;
        std::string path; // "" when the code names nothing
    } cases[] = {
        {0, "/images/card.img", "/images/card.img"},
        {0, "", ""},
        {1, "", ""}, // B: names no partition
        {2, "", dev + "sda1"},
        {3, "", dev + "sda2"},
        {4, "", dev + "sdb1"},
        {5, "", ""},
        {128, "", dev + "nvme0n1"}, // ram and zram devices are not disks
        {129, "", dev + "sda"},
        {130, "", dev + "sdb"},
        {131, "", ""},
        {255, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(c.code));
        std::string error;
        EXPECT_EQ(DevicePathForDriveCode(c.code, c.image, fake.tree, &error), c.path);
        EXPECT_EQ(error.empty(), !c.path.empty()) << error;
    }
}

TEST(DriveCode, OpenDriveFailsWithoutTouchingADeviceWhenNothingIsNamed) {
    FakeDeviceTree fake;
    std::string error;
    EXPECT_FALSE(OpenDrive(0, "", fake.tree, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // Named but absent in the fake /dev.
    EXPECT_FALSE(OpenDrive(129, "", fake.tree, &error));
    EXPECT_NE(error.find("sda"), std::string::npos);
}

TEST(DriveCode, QueryImageSizeCountsWholeSectorsAndKeepsTheOldValueOnFailure) {
    TempDir dir;
    std::string path = dir.file("image.qn3");
    WriteAll(path, Numbered(3 * 512 + 100));
    std::uint64_t sectors = 77;
    EXPECT_EQ(QueryImageSize(path, sectors), 1);
    EXPECT_EQ(sectors, 3u);
    EXPECT_EQ(QueryImageSize(dir.file("missing.qn3"), sectors), 1);
    EXPECT_EQ(sectors, 3u);
}

// Narrowed reads: one bad sector costs only the unit (sector or cluster) that
// holds it, the rest keeps its bytes, and a source that is gone is not read on.
TEST(ReadUnits, BadSectorsCostOnlyTheirUnits) {
    std::vector<std::uint8_t> bytes(1024 * 512);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i / 512 * 7 + 1);
    MemorySource memory(bytes);
    struct Case {
        std::uint32_t unitSectors, units;
        std::vector<std::uint64_t> bad;
        std::vector<std::uint32_t> lost;
    } cases[] = {
        {1, 1000, {}, {}},
        {1, 1000, {5, 300, 301}, {5, 300, 301}},
        {8, 125, {5, 300, 999}, {0, 37, 124}},
        {64, 16, {0, 1023}, {0, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unitSectors) + " sectors per unit");
        FaultySource faulty(memory);
        for (std::uint64_t s : c.bad)
            faulty.FailSector(s);
        std::vector<std::uint8_t> out(std::size_t{c.units} * c.unitSectors * 512, 0xEE);
        EXPECT_EQ(ReadUnits(faulty, 0, c.unitSectors, c.units, out.data()), c.lost);
        for (std::uint32_t u = 0; u < c.units; ++u) {
            const std::size_t from = std::size_t{u} * c.unitSectors * 512,
                              to = from + std::size_t{c.unitSectors} * 512;
            const bool isLost = std::find(c.lost.begin(), c.lost.end(), u) != c.lost.end();
            EXPECT_TRUE(
                isLost ? std::all_of(out.begin() + from, out.begin() + to,
                                     [](std::uint8_t b) { return b == 0; })
                       : std::equal(out.begin() + from, out.begin() + to, bytes.begin() + from))
                << "unit " << u;
        }
        // One whole read, blocks of 128 sectors, then the units of failed blocks.
        EXPECT_LE(faulty.Reads(), 1 + 8 + 2 * 128u);
    }
}

} // namespace
} // namespace qnfat
