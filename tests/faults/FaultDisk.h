// The disk the fault tests share: a FAT16 primary volume and a FAT32 logical
// volume made by sfdisk, mkfs.fat and mtools, with folders three deep and files
// of one to several clusters. Each file starts with a magic the carving runs
// look for, so one disk serves the tree, the scans, carving and the copies.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/PartitionTable.h"

#include "disk/SectorSource.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {

class FaultDisk {
  public:
    struct Volume {
        FatVolume vol;
        int fatBits = 0;
        int number = 0; // as the volume list numbers it
        FatLayout layout;
        std::map<std::string, std::string> files; // path -> content
        std::vector<std::string> folders;
    };

    static constexpr const char* Magic = "QNFAULT!";

    FaultDisk() {
        path_ = dir_.file("fault.img");
        CreateSparseFile(path_, std::uint64_t(84288 + 2048) * 512);
        Partition(path_, "label: dos\n"
                         "start=2048, size=8192, type=6\n"
                         "start=10240, size=74048, type=5\n"
                         "start=12288, size=72000, type=c\n");
        volumes_.push_back(Fill(Format(path_, 2048, 8192, 16, 1), 16, 1, 11));
        volumes_.push_back(Fill(Format(path_, 12288, 72000, 32, 1), 32, 2, 22));
        std::string bytes = ReadFileText(path_);
        bytes_.assign(bytes.begin(), bytes.end());
    }

    const std::string& Path() const { return path_; }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    const std::vector<Volume>& Volumes() const { return volumes_; }
    static constexpr std::uint64_t ExtendedBootRecord = 10240;

    // The sectors of a cluster chain, from the image's own first FAT.
    std::set<std::uint64_t> ChainSectors(const Volume& v, std::uint32_t first) const {
        std::set<std::uint64_t> out;
        std::uint32_t c = first;
        for (int guard = 0; c >= 2 && c < v.layout.clusterCount + 2 && guard < 100000; ++guard) {
            const std::uint64_t s = v.layout.clusterOffset(c) / 512;
            for (std::uint32_t i = 0; i < v.layout.sectorsPerCluster; ++i)
                out.insert(s + i);
            c = ReadFatEntry(v.vol, c);
        }
        return out;
    }

  private:
    static std::string Random(std::size_t n, std::uint32_t seed) {
        std::mt19937 rng(seed);
        std::string s(n, '\0');
        for (char& ch : s)
            ch = static_cast<char>('a' + rng() % 26);
        return std::string(Magic) + s;
    }

    Volume Fill(FatVolume vol, int bits, int number, std::uint32_t seed) {
        Volume v{vol, bits, number, ReadLayout(vol), {}, {}};
        v.folders = {"Docs", "Docs/Deep", "Docs/Deep/Inner", "Photos"};
        for (const std::string& f : v.folders)
            MkDir(vol, f);
        v.files = {
            {"Top.txt", Random(100, seed + 1)},
            {"Docs/Letter.txt", Random(1500, seed + 2)},
            {"Docs/Deep/Inner/note.txt", Random(700, seed + 3)},
            {"Docs/Deep/plan.txt", Random(2600, seed + 4)},
            {"Photos/First Picture.bin", Random(5000, seed + 5)},
            {"Photos/second.bin", Random(300, seed + 6)},
        };
        for (const auto& [path, content] : v.files)
            WriteFile(vol, path, content);
        return v;
    }

    TempDir dir_;
    std::string path_;
    std::vector<Volume> volumes_;
    std::vector<std::uint8_t> bytes_;
};

// The suites that share one disk per suite: disk_ and its bytes as a source.
class FaultDiskTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        disk_ = new FaultDisk();
        memory_ = new MemorySource(disk_->Bytes());
    }
    static void TearDownTestSuite() {
        delete memory_;
        delete disk_;
        memory_ = nullptr;
        disk_ = nullptr;
    }
    // Reads the table and the boot sector of the disk's second volume, with a
    // small folder-search batch: many reads, many points to stop at.
    static void OpenSecondVolume(Session& s) {
        s.scanBatchBytes = 32 * 1024;
        if (!FindPartitionTable(s))
            throw std::runtime_error("table");
        PartitionEntry* e = nullptr;
        SelectPartition(s, e, disk_->Volumes()[1].number, Numbering::VolumeListPage);
        if (!e || !ReadBootSector(s, *e))
            throw std::runtime_error("boot sector");
    }
    static inline FaultDisk* disk_ = nullptr;
    static inline MemorySource* memory_ = nullptr;
};

} // namespace qnfat::test
