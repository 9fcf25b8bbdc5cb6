/*
 * Runs the ImageBuilder helpers against real processes and real tools and checks what they
 * produce. The RunCommand cases cover argument passing without a shell, the environment layers,
 * exit codes, signal deaths and pipes larger than their buffers. The raw-byte and mdir-parsing
 * tests need no disk tools, while the disk tests build images with sfdisk, mkfs.fat and mtools,
 * read them back with ListAll and ReadLayout, and patch bytes by hand. The final tests check that
 * the same steps give the same bytes and that Format refuses sizes it cannot honour.
 */
#include "ImageBuilder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace qnfat::test {
namespace {

using Entries = std::vector<MdirEntry>;

// Folders carry size 0, matching what ListAll reports for them, so expected lists compare equal
// field by field.
MdirEntry Folder(const std::string& path) {
    return {path, true, 0};
}
MdirEntry File(const std::string& path, std::uint64_t size) {
    return {path, false, size};
}

// ---------------------------------------------------------------- processes

struct RunCase {
    // Passed to SCOPED_TRACE so a failing expectation names its case; the last three fields are
    // the expected RunResult.
    const char* what;
    std::vector<std::string> argv;
    std::string stdinText;
    std::map<std::string, std::string> env;
    int exitCode;
    std::string out;
    std::string err;
};

TEST(ImageBuilderRun, PassesArgumentsInputAndEnvironmentAndReportsTheOutcome) {
    // The printf case repeats its "%s|" format for each argument, so quotes, $HOME and * coming
    // back literally proves no shell touched them. The signal case expects 128 + 15, since the
    // shell sends itself SIGTERM (15). The TZ case relies on `env` being applied last, over the
    // fixed base.
    const RunCase cases[] = {
        {"stdin reaches the child", {"cat"}, "line 1\nline 2\n", {}, 0, "line 1\nline 2\n", ""},
        {"arguments are not shell-expanded",
         {"printf", "%s|", "a b", "'q'", "$HOME", "*"},
         "",
         {},
         0,
         "a b|'q'|$HOME|*|",
         ""},
        {"stderr and exit code", {"sh", "-c", "echo oops >&2; exit 7"}, "", {}, 7, "", "oops\n"},
        {"extra environment",
         {"printenv", "QNFAT_PROBE"},
         "",
         {{"QNFAT_PROBE", "x y"}},
         0,
         "x y\n",
         ""},
        {"mtools settings always present", {"printenv", "MTOOLS_SKIP_CHECK"}, "", {}, 0, "1\n", ""},
        {"caller overrides the base",
         {"printenv", "TZ"},
         "",
         {{"TZ", "Europe/Paris"}},
         0,
         "Europe/Paris\n",
         ""},
        {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, "", {}, 128 + 15, "", ""},
    };
    for (const auto& c : cases) {
        // All cases share one loop, so this trace is the only thing telling which of them failed.
        SCOPED_TRACE(c.what);
        RunResult r = RunCommand(c.argv, c.stdinText, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(ImageBuilderRun, LargeStreamsDoNotDeadlockAndUnreadInputDoesNotKill) {
    // 3 MiB of 'x' with a letter every 4099 bytes that depends on the position, so a lost, doubled
    // or reordered chunk cannot compare equal.
    std::string big(3 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 4099)
        big[i] = static_cast<char>('a' + i % 26);

    // Both pipes fill up far beyond their 64 KiB buffers at the same time.
    RunResult echoed = RunCommand({"sh", "-c", "tee /dev/stderr"}, big);
    // tee copies its whole input to both stdout and stderr, so each stream must equal the input
    // exactly.
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.out, big);
    EXPECT_EQ(echoed.err, big);

    // The child exits without reading: we get EPIPE, not a SIGPIPE death.
    EXPECT_EQ(RunCommand({"true"}, big).exitCode, 0);
}

TEST(ImageBuilderRun, FailuresThrowWithTheCommandAndItsMessage) {
    // Only a program that cannot be started makes plain RunCommand throw. A non-zero exit is
    // returned, not thrown.
    EXPECT_THROW(RunCommand({"qnfat-no-such-program"}), std::runtime_error);
    try {
        // The message must carry both the exit code and the captured stderr text, as the header
        // promises.
        RunCommandChecked({"sh", "-c", "echo 'disk full' >&2; exit 3"});
        FAIL() << "RunCommandChecked did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exited with 3"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("disk full"), std::string::npos) << e.what();
    }
}

TEST(ImageBuilderTempDir, IsRemovedWithItsContents) {
    std::string path;
    {
        TempDir dir;
        // The path is copied out so it can still be checked after the destructor has run.
        path = dir.path();
        CreateSparseFile(dir.file("a.img"), 4096);
        std::filesystem::create_directory(dir.file("sub"));
        // A file inside a subdirectory makes the check after the scope prove that removal is
        // recursive.
        CreateSparseFile(dir.file("sub/b.img"), 1);
        EXPECT_EQ(std::filesystem::file_size(dir.file("a.img")), 4096u);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------- raw bytes

TEST(ImageBuilderBytes, PatchReadAndFindAcrossReadChunks) {
    TempDir dir;
    const std::string img = dir.file("raw.img");
    CreateSparseFile(img, 3 << 20);
    const auto needle = Bytes("PROJECTS   ");
    const std::uint64_t first = (1u << 20) - 5; // straddles the 1 MiB read boundary
    const std::uint64_t second = (2u << 20) + 100;
    Patch(img, first, needle);
    Patch(img, second, needle);

    EXPECT_EQ(ReadBytes(img, first, needle.size()), needle);
    EXPECT_EQ(FindBytes(img, needle), first);
    // Starting one byte past the first match skips it and finds the second. Starting past the
    // second finds nothing.
    EXPECT_EQ(FindBytes(img, needle, first + 1), second);
    EXPECT_EQ(FindBytes(img, needle, second + 1), kNotFound);
    EXPECT_EQ(FindBytes(img, Bytes("absent")), kNotFound);
    EXPECT_EQ(std::filesystem::file_size(img), 3u << 20) << "Patch must not truncate";
    // Only 4 of the 8 bytes asked for exist before the end of the file, so the short read must
    // throw.
    EXPECT_THROW(ReadBytes(img, (3u << 20) - 4, 8), std::runtime_error);
}

// ---------------------------------------------------------------- mdir parsing

TEST(ImageBuilderMdir, ParsesNamesSizesAndFoldersOfAListing) {
    // The shapes mdir prints: long names after the time (one may even start
    // with a space), 8.3-only names with and without extension, a 12-hour
    // clock suffix, and summary lines that must not be taken for entries.
    const std::string listing = " Volume in drive : is DISK\n"
                                " Volume Serial Number is 1234-ABCD\n"
                                "Directory for ::/\n"
                                "\n"
                                "HOLIDA~1     <DIR>     2024-06-10   6:13  Holiday Photos 2024\n"
                                "lower        <DIR>     2024-06-10   6:13 \n"
                                "README            11 2024-06-10   6:13 \n"
                                "LEAD~1             5 2024-06-10  18:13p  lead\n"
                                "FILE     123       7 2024-06-10   6:13 \n"
                                "        5 files                  23 bytes\n"
                                "\n"
                                "Directory for ::/Holiday Photos 2024\n"
                                "\n"
                                ".            <DIR>     2024-06-10   6:13 \n"
                                "..           <DIR>     2024-06-10   6:13 \n"
                                "BEACHS~1 JPG  12345678 2024-06-10   6:13  Beach Sunset.jpg\n"
                                "abc      txt         0 2024-06-10   6:13 \n"
                                "        4 files          12 345 678 bytes\n"
                                "\n"
                                "Total files listed:\n"
                                "        9 files          12 345 701 bytes\n"
                                "                         48 446 464 bytes free\n";
    // "FILE     123" and "abc      txt" have no long name, so the 8.3 parts are joined with a dot.
    // Entries under "Directory for ::/Holiday Photos 2024" get that folder as a prefix. "." and
    // "..", the headers and the digit-grouped summary totals yield nothing. After the "18:13p"
    // suffix the name keeps its leading space (" lead").
    const Entries expected = {
        Folder("Holiday Photos 2024"),
        Folder("lower"),
        File("README", 11),
        File(" lead", 5),
        File("FILE.123", 7),
        File("Holiday Photos 2024/Beach Sunset.jpg", 12345678),
        File("Holiday Photos 2024/abc.txt", 0),
    };
    // ParseMdirListing does not sort, so the expected list follows listing order.
    EXPECT_EQ(ParseMdirListing(listing), expected);
}

// ---------------------------------------------------------------- real disks

// The same tree on every volume, with one file that names the volume, so a
// volume written at the wrong offset shows up as a wrong listing.
Entries Fill(const FatVolume& vol, const std::string& tag) {
    MkDir(vol, "Holiday Photos 2024");
    // The "::/" prefixed form is accepted like the bare one. Parents are created before their
    // children because MkDir needs the parent to exist.
    MkDir(vol, "::/Docs");
    MkDir(vol, "Docs/Sub Dir");
    MkDir(vol, "Docs/Sub Dir/Deeper");
    MkDir(vol, "UPPER");
    MkDir(vol, "lower");
    WriteFile(vol, "Holiday Photos 2024/Beach Sunset.jpg", std::string(5000, 'j'));
    WriteFile(vol, "README", "read me now");
    WriteFile(vol, "Docs/EMPTY.TXT", "");
    WriteFile(vol, "Docs/Sub Dir/a very long file name with spaces.text", "long");
    WriteFile(vol, "Docs/Sub Dir/Deeper/notes.md", "# notes\n");
    WriteFile(vol, "UPPER/ABC.TXT", "ABC");
    WriteFile(vol, "lower/abc.txt", "abc");
    // A name outside ASCII must survive as a long name. Its size is 7, the length of "unicode".
    WriteFile(vol, "Café €.txt", "unicode");
    // The size is 11 for "payload of " plus the tag, e.g. 16 for "fat16".
    WriteFile(vol, "payload-" + tag + ".txt", "payload of " + tag);
    Entries entries = {
        Folder("Holiday Photos 2024"),
        File("Holiday Photos 2024/Beach Sunset.jpg", 5000),
        File("README", 11),
        Folder("Docs"),
        File("Docs/EMPTY.TXT", 0),
        Folder("Docs/Sub Dir"),
        File("Docs/Sub Dir/a very long file name with spaces.text", 4),
        Folder("Docs/Sub Dir/Deeper"),
        File("Docs/Sub Dir/Deeper/notes.md", 8),
        Folder("UPPER"),
        File("UPPER/ABC.TXT", 3),
        Folder("lower"),
        File("lower/abc.txt", 3),
        File("Café €.txt", 7),
        File("payload-" + tag + ".txt", 11 + tag.size()),
    };
    // ListAll returns entries sorted by path (then folder flag, then size, by the defaulted <=>),
    // so the expected list is sorted the same way.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The top byte is widened to uint32 before the shift, because a byte of 0x80 or more shifted by 24
// as an int would overflow.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST(ImageBuilderDisk, Fat16PrimaryAndFat32LogicalOnOneDisk) {
    TempDir dir;
    const std::string disk = dir.file("disk.img");
    CreateSparseFile(disk, 64 << 20);
    // The extended partition ends at 36864 + 94208 = 131072 sectors, exactly the 64 MiB disk. The
    // logical partition starts 2048 sectors into it and fills the rest (94208 - 2048 = 92160).
    Partition(disk, "label: dos\n"
                    "start=2048, size=32768, type=6\n"
                    "start=36864, size=94208, type=5\n"
                    "start=38912, size=92160, type=c\n");
    const FatVolume fat16 = Format(disk, 2048, 32768, 16, 4, "PRIMARY");
    const FatVolume fat32 = Format(disk, 38912, 92160, 32, 1, "LOGICAL");

    // The volume label is a root entry, but mtools does not list it as a file.
    EXPECT_EQ(ListAll(fat16), Entries{}) << "a fresh volume lists nothing, label or not";
    EXPECT_EQ(ListAll(fat32), Entries{});
    const Entries want16 = Fill(fat16, "fat16");
    const Entries want32 = Fill(fat32, "fat32");
    EXPECT_EQ(ListAll(fat16), want16);
    EXPECT_EQ(ListAll(fat32), want32);

    // The tables sfdisk wrote survive both formats: MBR with the primary and
    // the extended entry, and the extended boot record with the logical one
    // (its start relative to the extended partition).
    const auto mbr = ReadBytes(disk, 0, 512);
    EXPECT_EQ(mbr[510], 0x55);
    EXPECT_EQ(mbr[511], 0xAA);
    // MBR entries are 16 bytes each from offset 446. Byte 4 is the type, bytes 8 and 12 hold the
    // start and size in sectors.
    EXPECT_EQ(mbr[446 + 4], 0x06);
    EXPECT_EQ(Le32(mbr, 446 + 8), 2048u);
    EXPECT_EQ(mbr[462 + 4], 0x05);
    EXPECT_EQ(Le32(mbr, 462 + 8), 36864u);
    // The extended boot record is the first sector of the extended partition.
    const auto ebr = ReadBytes(disk, 36864 * 512ull, 512);
    EXPECT_EQ(ebr[510], 0x55);
    EXPECT_EQ(ebr[446 + 4], 0x0C);
    // 38912 - 36864 = 2048: the logical start is stored relative to the extended partition.
    EXPECT_EQ(Le32(ebr, 446 + 8), 2048u);
    EXPECT_EQ(Le32(ebr, 446 + 12), 92160u);

    // Each boot sector describes its own partition.
    const FatLayout l16 = ReadLayout(fat16);
    EXPECT_EQ(l16.fatBits, 16);
    EXPECT_EQ(l16.hiddenSectors, 2048u);
    EXPECT_EQ(l16.totalSectors, 32768u);
    EXPECT_EQ(l16.sectorsPerCluster, 4u);
    // The first root entry is the label: 11 space-padded bytes followed by attribute 0x08.
    EXPECT_EQ(ReadBytes(disk, l16.rootDirOffset, 12), Bytes("PRIMARY    \x08"));
    const FatLayout l32 = ReadLayout(fat32);
    EXPECT_EQ(l32.fatBits, 32);
    EXPECT_EQ(l32.hiddenSectors, 38912u);
    EXPECT_EQ(l32.totalSectors, 92160u);
    EXPECT_EQ(l32.sectorsPerCluster, 1u);
    EXPECT_EQ(ReadBytes(disk, l32.rootDirOffset, 12), Bytes("LOGICAL    \x08"));

    // File data lands inside the volume it was written to.
    const std::uint64_t at16 = FindBytes(disk, Bytes("payload of fat16"));
    const std::uint64_t at32 = FindBytes(disk, Bytes("payload of fat32"));
    EXPECT_GE(at16, l16.dataOffset);
    // Each volume ends at its offset plus its size times 512, so a payload past that point would
    // sit in the wrong volume.
    EXPECT_LT(at16, fat16.offsetBytes() + 32768 * 512ull);
    EXPECT_GE(at32, l32.dataOffset);
    EXPECT_LT(at32, fat32.offsetBytes() + 92160 * 512ull);
}

TEST(ImageBuilderDisk, LayoutFindsAFoldersEntryAndClusterForDamaging) {
    TempDir dir;
    const std::string disk = dir.file("disk.img");
    CreateSparseFile(disk, 48 << 20);
    // With no size given, sfdisk gives the partition the rest of the disk: 48 MiB is 98304
    // sectors, minus 2048 gives the 96256 passed to Format.
    Partition(disk, "label: dos\nstart=2048, type=c\n");
    const FatVolume vol = Format(disk, 2048, 96256, 32, 1);
    MkDir(vol, "Projects");
    WriteFile(vol, "Projects/Plan.txt", "plan");
    WriteFile(vol, "Beach Sunset.jpg", "jpg");
    WriteFile(vol, "Old Letter.txt", "letter");
    const FatLayout l = ReadLayout(vol);

    // The short entry sits in the root cluster and leads to a cluster that
    // starts with "." (itself) and ".." (0 = root), ending its chain there.
    const std::uint64_t entry = FindBytes(disk, Bytes("PROJECTS   "), l.rootDirOffset);
    ASSERT_NE(entry, kNotFound);
    // The match must fall in the root's first cluster, not somewhere later in the image.
    ASSERT_LT(entry, l.rootDirOffset + l.clusterBytes());
    const auto e = ReadBytes(disk, entry, 32);
    // 0x10 is the directory attribute.
    EXPECT_EQ(e[11], 0x10);
    // The start cluster's high word is at entry bytes 20–21 and its low word at 26–27.
    const std::uint32_t cluster = (e[20] | e[21] << 8) << 16 | e[26] | e[27] << 8;
    ASSERT_GE(cluster, 3u);
    const auto start = ReadBytes(disk, l.clusterOffset(cluster), 64);
    EXPECT_EQ(std::vector(start.begin(), start.begin() + 12), Bytes(".          \x10"));
    EXPECT_EQ(std::vector(start.begin() + 32, start.begin() + 44), Bytes("..         \x10"));
    // ".." is the second 32-byte entry, so its cluster words are at 52 and 58. The value 0 means
    // the parent is the root.
    EXPECT_EQ((start[52] | start[53] << 8) << 16 | start[58] | start[59] << 8, 0);
    // A folder that fits in one cluster ends its chain at once, and FAT32 end-of-chain values
    // start at 0x0FFFFFF8 once the top 4 bits are cleared.
    EXPECT_GE(ReadFatEntry(vol, cluster), 0x0FFFFFF8u);

    // mdel marks the short entry deleted in place; mdeltree takes contents too.
    Delete(vol, "Old Letter.txt");
    // mdel overwrites only the first byte of the short name with 0xE5, so "OLDLET~1TXT" stays
    // findable as "\xE5LDLET~1TXT".
    EXPECT_NE(FindBytes(disk, Bytes("\xE5LDLET~1TXT"), l.rootDirOffset), kNotFound);
    EXPECT_EQ(ListAll(vol), (Entries{File("Beach Sunset.jpg", 3), Folder("Projects"),
                                     File("Projects/Plan.txt", 4)}));
    // The same mark, set by hand on the folder entry, hides the folder and everything under it.
    Patch(disk, entry, {0xE5});
    EXPECT_EQ(ListAll(vol), Entries{File("Beach Sunset.jpg", 3)})
        << "a patched entry hides the folder from mtools";
    // The original first byte is restored so mdeltree can find the folder again.
    Patch(disk, entry, {'P'});
    RemoveDir(vol, "Projects");
    EXPECT_EQ(ListAll(vol), Entries{File("Beach Sunset.jpg", 3)});
}

TEST(ImageBuilderDisk, SameStepsGiveByteIdenticalImages) {
    TempDir dir;
    auto build = [&](const std::string& name) {
        const std::string disk = dir.file(name);
        CreateSparseFile(disk, 8 << 20);
        // The fixed label-id keeps the MBR disk identifier equal across both builds. Times come
        // from kImageEpoch.
        Partition(disk, "label: dos\nlabel-id: 0x0badcafe\nstart=2048, type=6\n");
        const FatVolume vol = Format(disk, 2048, 14336, 16, 1, "SAME");
        MkDir(vol, "Folder With Long Name");
        WriteFile(vol, "Folder With Long Name/file.txt", "content");
        return ReadFileText(disk);
    };
    const std::string a = build("a.img");
    // EXPECT_TRUE on == avoids gtest printing two 8 MiB images when they differ.
    EXPECT_TRUE(a == build("b.img")) << "timestamps or ids leak into the image";
}

TEST(ImageBuilderDisk, FormatRejectsSizesItCannotHonour) {
    TempDir dir;
    const std::string disk = dir.file("disk.img");
    CreateSparseFile(disk, 16 << 20);
    // 20001 is odd, which mkfs.fat's 1 KiB block count cannot express, so Format rejects it as a
    // bad argument.
    EXPECT_THROW(Format(disk, 2048, 20001, 16, 4), std::invalid_argument); // odd sector count
    // Only 16 and 32 are accepted for fatBits.
    EXPECT_THROW(Format(disk, 2048, 20000, 12, 4), std::invalid_argument);
    // 20000 sectors at 8 per cluster give at most 2500 clusters, far below FAT32's minimum of
    // 65525, so this fails as a runtime_error rather than an invalid_argument.
    EXPECT_THROW(Format(disk, 2048, 20000, 32, 8), std::runtime_error); // too few clusters
}

} // namespace
} // namespace qnfat::test
