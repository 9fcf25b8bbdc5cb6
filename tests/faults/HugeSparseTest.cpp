// A 2 TiB sparse image holding a real FAT32 volume (mkfs.fat over the whole
// disk, 64 KiB clusters, a 128 MiB FAT per copy): every step of the command
// line runs through it without memory in proportion to the claimed size, and
// the holes of the image are passed over instead of read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "support/HostTree.h"
#include "support/ImageBuilder.h"

extern char** environ;

namespace qnfat::test {
namespace {

struct Measured {
    int exitCode = -1;
    long maxRssKiB = 0;
    std::string out;
};

// Runs qnfat and measures its own peak memory (not that of earlier children).
Measured RunQnfat(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> argv{QNFAT_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const std::string outPath = dir.file("qnfat.out");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    Measured m;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0)
        throw std::runtime_error("cannot start qnfat");
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        throw std::runtime_error("wait4 failed");
    m.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.maxRssKiB = usage.ru_maxrss;
    m.out = ReadFileText(outPath);
    return m;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true; // shadow memory and quarantine make RSS meaningless
#else
constexpr bool kSanitized = false;
#endif
// A FAT copy alone is 128 MiB and one word per cluster would be as much.
constexpr long kMemoryLimitKiB = 64 * 1024;

TEST(HugeSparseImage, EveryStepRunsInSmallMemory) {
    TempDir dir;
    const std::string image = dir.file("huge.img");
    const std::uint64_t sectors = std::uint64_t{1} << 32; // 2 TiB
    CreateSparseFile(image, sectors * 512);
    Partition(image, "label: dos\nstart=2048, type=c\n");
    const std::uint64_t volumeSectors = (sectors - 2048 - 2) & ~std::uint64_t{1};
    FatVolume vol = Format(image, 2048, volumeSectors, 32, 128);
    MkDir(vol, "Docs");
    MkDir(vol, "Docs/Old");
    const std::string letter = "Dear Grandma,\n";
    std::string photo(300000, '\0');
    for (std::size_t i = 0; i < photo.size(); ++i)
        photo[i] = static_cast<char>(i * 7 + i / 251);
    WriteFile(vol, "Docs/Letter.txt", letter);
    WriteFile(vol, "Docs/Old/photo.bin", photo);
    ASSERT_EQ(ReadLayout(vol).fatSectors, 262144u) << "the claimed FAT is 128 MiB";

    const Listing want{{{"#DR/Docs/Letter.txt", letter}, {"#DR/Docs/Old/photo.bin", photo}},
                       {"#DR", "#DR/Docs", "#DR/Docs/Old"},
                       {}};
    struct Step {
        const char* what;
        std::vector<std::string> args;
        const char* says;
        bool recovers = false;
    };
    const std::vector<Step> intact = {
        {"tree", {"tree", image}, "Docs/Old/photo.bin"},
        {"recover", {"recover", image, "--out", dir.file("out1")}, "", true},
        {"quick scan", {"scan", image, "--quick"}, "2048"},
        {"thorough scan", {"scan", image, "--thorough"}, "2048"},
        {"carving", {"carve", image, "--all"}, "Traced"},
    };
    auto run = [&](const Step& s) {
        SCOPED_TRACE(s.what);
        Measured m = RunQnfat(s.args, dir);
        EXPECT_EQ(m.exitCode, 0) << m.out;
        EXPECT_NE(m.out.find(s.says), std::string::npos) << m.out;
        if (!kSanitized) {
            EXPECT_LT(m.maxRssKiB, kMemoryLimitKiB) << "peak memory in KiB";
        }
        if (s.recovers) {
            EXPECT_TRUE(ListHost(s.args[3]) == want) << m.out;
        }
    };
    for (const Step& s : intact)
        run(s);

    // Without the table and both boot sectors the volume is rebuilt from its
    // folders by the thorough scan, which must cross the 2 TiB to find them.
    const std::vector<std::uint8_t> zeros(512, 0);
    for (std::uint64_t s : {std::uint64_t{0}, std::uint64_t{2048}, std::uint64_t{2048 + 6}})
        Patch(image, s * 512, zeros);
    run({"recover after a thorough scan",
         {"recover", image, "--out", dir.file("out2"), "--mode", "scan", "--scan", "thorough",
          "--yes"},
         "",
         true});
}

} // namespace
} // namespace qnfat::test
