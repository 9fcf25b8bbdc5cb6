// Test disks made at test time by the real tools: sfdisk writes partition
// tables, mkfs.fat formats a region of an image, mtools fills it (no root, no
// mounting). Tests then damage the bytes on purpose and check what the engine
// makes of them; ListAll gives the ground truth of what mtools put in.
//
// Every helper throws std::runtime_error when a tool fails or a file cannot be
// read or written; the message carries the command line and its stderr, so a
// failing test says why without further digging.
//
// Typical use:
//     TempDir dir;
//     const std::string disk = dir.file("disk.img");
//     CreateSparseFile(disk, 64 << 20);
//     Partition(disk, "label: dos\nstart=2048, size=65536, type=c\n");
//     FatVolume vol = Format(disk, 2048, 65536, 32, 1);
//     MkDir(vol, "Docs");
//     WriteFile(vol, "Docs/Letter to Grandma.txt", "Dear Grandma, ...");
//     EXPECT_EQ(ListAll(vol).size(), 2u);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qnfat::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name; nothing is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1; // the exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up in PATH, then the sbin folders) with the given arguments, feeding
// stdinText to its standard input and capturing its output. No shell is involved. The environment
// is the test's own plus a fixed base that makes the tools behave the same everywhere (see
// kImageEpoch), plus `env` on top of both. Throws only when the program cannot be started; a
// non-zero exit is returned.
RunResult RunCommand(const std::vector<std::string>& argv, const std::string& stdinText = "",
                     const std::map<std::string, std::string>& env = {});

// As RunCommand, but throws when the exit code is not 0.
RunResult RunCommandChecked(const std::vector<std::string>& argv, const std::string& stdinText = "",
                            const std::map<std::string, std::string>& env = {});

// The time every file written through these helpers carries (mtools honours
// SOURCE_DATE_EPOCH): 2024-06-10 06:13:20 UTC, i.e. FAT date 0x58CA, time
// 0x31AA. Together with fixed volume ids this makes images byte-identical
// from run to run.
inline constexpr std::int64_t kImageEpoch = 1718000000;

// Creates (or truncates) `path` as a sparse file of `bytes` bytes of zeros.
void CreateSparseFile(const std::string& path, std::uint64_t bytes);

// Writes a partition table with `sfdisk --no-reread --no-tell-kernel -q`,
// the script on its standard input, e.g.
//     "label: dos\nstart=2048, size=65536, type=c\n"
// Logical partitions: an extended entry (type=5 or f) followed by entries that
// start inside it, each at least one track after the previous boundary.
void Partition(const std::string& imagePath, const std::string& sfdiskScript);

// Partition for a disk of `sectorSize`-byte logical sectors (512, 1024, 2048 or
// 4096). sfdisk treats an image file as a disk of 512-byte sectors whatever
// the script says, so the script is loaded by `fdisk -b sectorSize` (its I
// command) instead; starts and sizes in it count those sectors, and a
// "sector-size: N" line may stand in it.
void PartitionWithSectorSize(const std::string& imagePath, const std::string& sfdiskScript,
                             std::uint32_t sectorSize);

// A FAT volume somewhere inside an image file.
struct FatVolume {
    std::string image;
    std::uint64_t offsetSectors = 0; // first sector of the volume (512-byte sectors)

    std::uint64_t offsetBytes() const { return offsetSectors * 512; }
    // The mtools drive spec "image@@offset_bytes", for `-i`.
    std::string spec() const;
};

// Formats sectors [offsetSectors, offsetSectors + sizeSectors) of the image
// with mkfs.fat as FAT16 or FAT32 (fatBits), with the given cluster size.
// The boot sector's hidden-sectors field is set to offsetSectors, as on a
// real partition. sizeSectors must be even (mkfs.fat counts 1 KiB blocks).
// Throws when the size does not fit the FAT type (FAT32 needs at least 65525
// clusters, FAT16 4085 to 65524), including the FAT32 case mkfs.fat lets pass.
FatVolume Format(const std::string& imagePath, std::uint64_t offsetSectors,
                 std::uint64_t sizeSectors, int fatBits, int sectorsPerCluster,
                 const std::string& label = "");

// mtools wrappers. Paths inside the volume are written "Docs/Sub Dir/a.txt"
// or "::/Docs/Sub Dir/a.txt"; long names are created as needed.
void MkDir(const FatVolume& vol, const std::string& path); // parent must exist
void CopyIn(const FatVolume& vol, const std::string& hostFile, const std::string& dest);
void WriteFile(const FatVolume& vol, const std::string& dest, const std::string& content);
void Delete(const FatVolume& vol, const std::string& path);    // mdel: one file
void RemoveDir(const FatVolume& vol, const std::string& path); // mdeltree: folder and contents

struct MdirEntry {
    std::string path; // relative to the root, "/"-separated, long names
    bool folder = false;
    std::uint64_t size = 0; // 0 for folders

    bool operator==(const MdirEntry&) const = default;
    auto operator<=>(const MdirEntry&) const = default;
};

// Every live file and folder of the volume (not "." and ".."), as mtools sees
// it, sorted by path. Deleted entries are not listed.
std::vector<MdirEntry> ListAll(const FatVolume& vol);

// The parser behind ListAll, for output of `mdir -/ -a` run with
// MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1 and MTOOLS_DATE_STRING=yyyy-mm-dd.
// Unsorted: entries come in listing order.
std::vector<MdirEntry> ParseMdirListing(const std::string& text);

// Where the structures of a formatted volume lie, read from its boot sector
// independently of the engine. Offsets are absolute byte offsets in the image.
struct FatLayout {
    int fatBits = 0; // 16 or 32, decided by the cluster count
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t numFats = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t rootEntries = 0; // FAT16 fixed root size; 0 on FAT32
    std::uint32_t rootCluster = 0; // FAT32 only
    std::uint64_t totalSectors = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t clusterCount = 0; // data clusters, numbered 2 .. clusterCount + 1

    std::uint64_t fatOffset = 0;     // first FAT
    std::uint64_t rootDirOffset = 0; // FAT16 root area, or FAT32 root's first cluster
    std::uint64_t dataOffset = 0;    // cluster 2

    std::uint32_t clusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    std::uint64_t clusterOffset(std::uint32_t cluster) const {
        return dataOffset + std::uint64_t(cluster - 2) * clusterBytes();
    }
};

FatLayout ReadLayout(const FatVolume& vol);

// The FAT entry of `cluster` in the first FAT (FAT32: top 4 bits cleared).
std::uint32_t ReadFatEntry(const FatVolume& vol, std::uint32_t cluster);

// Raw access for damaging images on purpose and for checking results.
void Patch(const std::string& path, std::uint64_t byteOffset,
           const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadBytes(const std::string& path, std::uint64_t byteOffset,
                                    std::size_t count); // throws when short
std::string ReadFileText(const std::string& path);      // whole file

inline constexpr std::uint64_t kNotFound = UINT64_MAX;

// Offset of the first occurrence of `needle` at or after `from`, or kNotFound.
// Finding a directory entry by its 11-byte short name is the usual use, e.g.
// FindBytes(img, Bytes("PROJECTS   "), vol.offsetBytes()).
std::uint64_t FindBytes(const std::string& path, const std::vector<std::uint8_t>& needle,
                        std::uint64_t from = 0);

// n bytes of deterministic noise: the content of a test file.
std::string RandomContent(std::size_t n, std::uint32_t seed);

// The bytes of a text, for FindBytes and Patch.
std::vector<std::uint8_t> Bytes(const std::string& text);

} // namespace qnfat::test
