// Cost of parsing one directory cluster, and of the per-cluster test the folder
// search runs on every cluster of a volume.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fat/BootSector.h"
#include "fat/DirTree.h"
#include "fat/FolderSearch.h"

namespace {

using qnfat::Bytes;

constexpr std::size_t ClusterBytes = 64 * 1024;

// The checksum of an 8.3 name that ties long-name pieces to their short entry.
std::uint8_t ShortNameSum(const std::uint8_t* name) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

void PutShort(std::uint8_t* e, const char* name11, std::uint8_t attr, std::uint32_t cluster,
              std::uint32_t size) {
    std::memcpy(e, name11, 11);
    e[11] = attr;
    e[12] = 0;
    const std::uint16_t date = 0x58CA, time = 0x31AA;
    auto put16 = [&](std::size_t off, std::uint32_t v) {
        e[off] = static_cast<std::uint8_t>(v);
        e[off + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put16(14, time);
    put16(16, date);
    put16(18, date);
    put16(20, cluster >> 16);
    put16(22, time);
    put16(24, date);
    put16(26, cluster & 0xFFFF);
    for (int i = 0; i < 4; ++i)
        e[28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}

// Writes the long-name pieces of `name` (last piece first, as on disk) and
// returns the number of 32-byte slots used.
std::size_t PutLongName(std::uint8_t* at, const std::string& name, std::uint8_t sum) {
    static const std::size_t Units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    const std::size_t pieces = (name.size() + 12) / 13;
    for (std::size_t k = 0; k < pieces; ++k) {
        std::size_t seq = pieces - k; // 1-based piece number
        std::uint8_t* e = at + k * 32;
        std::memset(e, 0, 32);
        e[0] = static_cast<std::uint8_t>(seq | (k == 0 ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = sum;
        for (std::size_t u = 0; u < 13; ++u) {
            std::size_t i = (seq - 1) * 13 + u;
            std::uint16_t ch = i < name.size()    ? static_cast<std::uint8_t>(name[i])
                               : i == name.size() ? 0x0000
                                                  : 0xFFFF;
            e[Units[u]] = static_cast<std::uint8_t>(ch);
            e[Units[u] + 1] = static_cast<std::uint8_t>(ch >> 8);
        }
    }
    return pieces;
}

// A directory's first cluster: "." and "..", then files until the cluster is
// full; every `longEvery`-th file carries a long name (0 = none do).
std::vector<std::uint8_t> MakeDirectoryCluster(int longEvery, std::size_t& files) {
    std::vector<std::uint8_t> buf(ClusterBytes, 0);
    PutShort(buf.data(), ".          ", 0x10, 100, 0);
    PutShort(buf.data() + 32, "..         ", 0x10, 0, 0);
    std::size_t o = 64;
    files = 0;
    for (std::uint32_t i = 0;; ++i) {
        char shortName[12];
        std::snprintf(shortName, sizeof shortName, "F%07uTXT", i);
        const bool isLong = longEvery > 0 && i % static_cast<std::uint32_t>(longEvery) == 0;
        std::string longName = "Quarterly report " + std::to_string(i) + " final version.txt";
        const std::size_t slots = isLong ? (longName.size() + 12) / 13 + 1 : 1;
        if (o + slots * 32 > ClusterBytes)
            break;
        if (isLong)
            o += 32 * PutLongName(buf.data() + o, longName,
                                  ShortNameSum(reinterpret_cast<const std::uint8_t*>(shortName)));
        PutShort(buf.data() + o, shortName, 0x20, 200 + i, 1000 + i);
        o += 32;
        ++files;
    }
    return buf;
}

qnfat::LogicalDrive BenchVolume() {
    qnfat::LogicalDrive v;
    v.sectorsPerCluster = ClusterBytes / 512;
    v.fatEntries = 1u << 24;
    v.totalSectors = 1ull << 32;
    v.fatType = 2;
    return v;
}

void ParseCluster(benchmark::State& state) {
    std::size_t files = 0;
    const auto buf = MakeDirectoryCluster(static_cast<int>(state.range(0)), files);
    const qnfat::LogicalDrive v = BenchVolume();
    for (auto _ : state) {
        qnfat::DirectoryParse parse;
        parse.path = u"D:\\#DR\\Bench";
        qnfat::ParseDirectoryCluster(v, Bytes(buf), parse);
        benchmark::DoNotOptimize(parse.list.data());
        if (parse.list.size() != files + 1)
            state.SkipWithError("wrong entry count");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ClusterBytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
    state.counters["files"] = static_cast<double>(files);
}
// Arg: every Nth file has a long name (1 = all, 2 = half, 0 = none).
BENCHMARK(ParseCluster)->Arg(1)->Arg(2)->Arg(0);

// The folder search tests every cluster of the volume; this is that test over one
// 4 MiB read batch of 4 KiB clusters of random file data (nothing matches).
void DirectoryStartScan(benchmark::State& state) {
    constexpr std::size_t Batch = 4u << 20, Cluster = 4096;
    std::vector<std::uint8_t> buf(Batch);
    std::mt19937 rng(7);
    for (auto& b : buf)
        b = static_cast<std::uint8_t>(rng());
    for (auto _ : state) {
        std::size_t hits = 0;
        for (std::size_t o = 0; o < Batch; o += Cluster)
            hits += qnfat::IsDirectoryStart(Bytes(buf.data() + o, Cluster));
        benchmark::DoNotOptimize(hits);
    }
    // Items are clusters: the test looks at 64 bytes of each, so bytes/s would flatter it.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (Batch / Cluster)));
}
BENCHMARK(DirectoryStartScan);

} // namespace
