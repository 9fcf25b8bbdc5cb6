// The logical sector size of image files, on disks partitioned by sfdisk and
// fdisk and formatted by mkfs.fat with 512- to 4096-byte sectors.
#include <gtest/gtest.h>

#include <functional>

#include "disk/SectorSizeDetect.h"
#include "disk/SectorSource.h"
#include "support/ImageBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

constexpr std::uint64_t MiB = 1 << 20;

// sfdisk for 512-byte sectors, fdisk -b for the others.
void Table(const std::string& image, std::uint32_t n, const std::string& script) {
    if (n == 512)
        Partition(image, script);
    else
        PartitionWithSectorSize(image, script, n);
}

// A FAT file system of `bytes` with `n`-byte sectors at byte `at`.
void Mkfs(const std::string& image, std::uint32_t n, std::uint64_t at, std::uint64_t bytes) {
    RunCommandChecked({"mkfs.fat", "-S", std::to_string(n), "--invariant", "--offset",
                       std::to_string(at / n), image, std::to_string(bytes / 1024)});
}

// A table whose one partition starts at 1 MiB and holds a FAT volume.
void MbrWithFat(const std::string& image, std::uint32_t n) {
    Table(image, n,
          "label: dos\nstart=" + std::to_string(MiB / n) + ", size=" + std::to_string(6 * MiB / n) +
              ", type=c\n");
    Mkfs(image, n, MiB, 6 * MiB);
}

void Gpt(const std::string& image, std::uint32_t n) {
    Table(image, n,
          "label: gpt\nsector-size: " + std::to_string(n) + "\nstart=" + std::to_string(MiB / n) +
              ", size=" + std::to_string(6 * MiB / n) + ", type=L, name=\"data\"\n");
}

TEST(SectorSizeDetect, ImagesMadeByTheTools) {
    struct Case {
        std::string what;
        std::function<void(const std::string&)> build;
        std::uint32_t expected;
    };
    std::vector<Case> cases;
    for (std::uint32_t n : {512u, 1024u, 2048u, 4096u}) {
        const std::string size = std::to_string(n);
        cases.push_back({"GPT, " + size, [n](const std::string& i) { Gpt(i, n); }, n});
        cases.push_back(
            {"MBR and FAT, " + size, [n](const std::string& i) { MbrWithFat(i, n); }, n});
        // The backup header tells when the primary is gone.
        cases.push_back({"GPT without its primary header, " + size,
                         [n](const std::string& i) {
                             Gpt(i, n);
                             Patch(i, n, std::vector<std::uint8_t>(n, 0));
                         },
                         n});
        cases.push_back({"FAT without a table, " + size,
                         [n](const std::string& i) { Mkfs(i, n, 0, 8 * MiB); }, n});
    }
    // Headers that do not name their own place are not taken as ones.
    cases.push_back({"GPT headers whose MyLBA is wrong",
                     [](const std::string& i) {
                         Gpt(i, 4096);
                         Patch(i, 4096 + 24, {2});
                         Patch(i, 16 * MiB - 4096 + 24, {1});
                     },
                     512});
    // The MBR's start fits both 512 (1 MiB) and 4096 (8 MiB): the smaller wins.
    cases.push_back({"MBR start fitting two sizes",
                     [](const std::string& i) {
                         MbrWithFat(i, 512);
                         Mkfs(i, 4096, 8 * MiB, 4 * MiB);
                     },
                     512});
    cases.push_back({"MBR start past the end of the disk",
                     [](const std::string& i) {
                         MbrWithFat(i, 4096);
                         Patch(i, 0x1BE + 8, {0xFF, 0xFF, 0xFF, 0xFF});
                     },
                     512});
    cases.push_back({"boot sector with 4097 bytes per sector",
                     [](const std::string& i) {
                         Mkfs(i, 4096, 0, 8 * MiB);
                         Patch(i, 11, {0x01, 0x10});
                     },
                     512});
    cases.push_back({"boot sector without its jump",
                     [](const std::string& i) {
                         Mkfs(i, 4096, 0, 8 * MiB);
                         Patch(i, 0, {0x00, 0x00, 0x00});
                     },
                     512});
    cases.push_back({"zeros", [](const std::string&) {}, 512});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string image = dir.file("disk.img");
        CreateSparseFile(image, 16 * MiB);
        c.build(image);
        std::string error;
        auto source = FileSource::Open(image, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(DetectSectorSize(*source), c.expected);
    }
}

// exFAT keeps its sector size as a power of two at offset 108; the usual
// field at 11 is zero. No tool the tests rely on writes exFAT, so the few
// fields the detection reads are written by hand.
TEST(SectorSizeDetect, ExfatBootSectorAndTinySources) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t expected;
    };
    auto exfat = [](std::uint8_t shift) {
        std::vector<std::uint8_t> b(8192, 0);
        b[0] = 0xEB, b[1] = 0x76, b[2] = 0x90;
        std::copy_n("EXFAT   ", 8, b.begin() + 3);
        b[108] = shift;
        b[510] = 0x55, b[511] = 0xAA;
        return b;
    };
    const Case cases[] = {
        {"exFAT, 4096", exfat(12), 4096},
        {"exFAT, 1024", exfat(10), 1024},
        {"exFAT, shift 13", exfat(13), 512},
        {"exFAT, shift 255", exfat(255), 512},
        {"empty", {}, 512},
        {"100 bytes", std::vector<std::uint8_t>(100, 0xEB), 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemorySource source(c.bytes);
        EXPECT_EQ(DetectSectorSize(source), c.expected);
    }
}

} // namespace
} // namespace qnfat
