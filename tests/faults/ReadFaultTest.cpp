// A read error at a chosen sector inside every operation: the operation ends
// with its own handling, never crashes, and keeps everything the bad sector does
// not take away. The disk is made by the real tools; the errors come from a
// source that fails every read touching the chosen sector.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/Extraction.h"
#include "fat/LocalFolder.h"
#include "fat/PartitionTable.h"
#include "faults/FaultDisk.h"
#include "flow/ScanOperation.h"
#include "flow/TreeBuild.h"
#include "imaging/BadSector.h"
#include "imaging/CloneDisk.h"
#include "support/EngineRun.h"
#include "support/HostTree.h"
#include "tracer/TracedSaving.h"
#include "tracer/Tracer.h"
#include "tracer/TracerFixtures.h"

namespace qnfat::test {
namespace {

class ReadFault : public FaultDiskTest {
  protected:
    // A session reading the disk through a source that fails at `bad`.
    static std::unique_ptr<Session> FaultySession(const std::vector<std::uint64_t>& bad) {
        auto faulty = std::make_unique<FaultySource>(*memory_);
        for (std::uint64_t s : bad)
            faulty->FailSector(s);
        auto session = std::make_unique<Session>();
        session->UseSource(std::move(faulty));
        return session;
    }
};

struct PipelineRun {
    std::string failedStep; // "" when the tree was built and saved
    SaveResult save;
    Listing host;
};

// Table, volume, boot sector, tree build and saving everything, as a recovery runs them.
PipelineRun RunPipeline(Session& session, int number, const std::string& out) {
    PipelineRun r;
    if (!FindPartitionTable(session)) {
        r.failedStep = "partition table";
        return r;
    }
    PartitionEntry* entry = nullptr;
    SelectPartition(session, entry, number, Numbering::VolumeListPage);
    if (!entry) {
        r.failedStep = "volume list";
        return r;
    }
    if (!ReadBootSector(session, *entry)) {
        r.failedStep = "boot sector";
        return r;
    }
    RecordingSink sink;
    PauseGate gate;
    StartTreeBuild(session);
    TreeBuildResult tree = RunTreeBuild(session, sink, gate);
    if (!tree.ok) {
        r.failedStep = "tree build: " + tree.error;
        return r;
    }
    LocalFolderDestination dest(out);
    RunContext run{sink, gate};
    r.save = SaveAllTo(session, dest, run);
    r.host = ListHost(out);
    return r;
}

// True when `got` is `want` with at most one 512-byte-aligned block read as zeros.
bool SameButOneZeroSector(const std::string& got, const std::string& want) {
    if (got.size() != want.size())
        return false;
    std::size_t differing = 0;
    for (std::size_t at = 0; at < got.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, got.size() - at);
        if (got.compare(at, n, want, at, n) == 0)
            continue;
        if (++differing > 1 || got.find_first_not_of('\0', at) < at + n)
            return false;
    }
    return true;
}

TEST_F(ReadFault, TreeAndExtractionKeepEverythingTheBadSectorDoesNotHold) {
    for (const FaultDisk::Volume& v : disk_->Volumes()) {
        SCOPED_TRACE("FAT" + std::to_string(v.fatBits));
        const std::uint64_t start = v.vol.offsetSectors;
        const FatLayout& L = v.layout;
        const std::uint64_t fat1 = L.fatOffset / 512, fat2 = fat1 + L.fatSectors;
        const std::uint64_t data = L.dataOffset / 512;

        // Where each folder's and file's bytes lie, from a run without faults.
        TempDir cleanOut;
        auto cleanSession = FaultySession({});
        PipelineRun clean = RunPipeline(*cleanSession, v.number, cleanOut.path());
        ASSERT_EQ(clean.failedStep, "");
        std::map<std::string, std::set<std::uint64_t>> own; // path -> its own sectors
        own[""] = v.fatBits == 32 ? disk_->ChainSectors(v, L.rootCluster) : [&] {
            std::set<std::uint64_t> root;
            for (std::uint64_t s = L.rootDirOffset / 512; s < data; ++s)
                root.insert(s);
            return root;
        }();
        for (const TreeEntry& e : Flatten(*cleanSession->DirTreeRoot))
            own[e.path] = disk_->ChainSectors(v, e.cluster);
        auto dependsOn = [&](const std::string& file, std::uint64_t bad) {
            for (std::string p = file;; p = p.substr(0, p.rfind('/'))) {
                if (own.at(p).count(bad))
                    return true;
                if (p.find('/') == std::string::npos)
                    return own.at("").count(bad) > 0;
            }
        };

        // Sectors whose loss costs the whole volume: what holds its place.
        std::set<std::uint64_t> fatal = {0};
        if (v.number == 2)
            fatal.insert(FaultDisk::ExtendedBootRecord);
        if (v.fatBits == 16)
            fatal.insert(start); // no backup boot sector
        std::set<std::uint64_t> bad = fatal;
        for (std::uint64_t s :
             {start, start + 1, start + 6, start + 7, fat1, fat1 + 1, fat1 + L.fatSectors - 1, fat2,
              fat2 + 1, data + 500, start + L.totalSectors - 1})
            bad.insert(s);
        for (const auto& [path, sectors] : own)
            bad.insert(sectors.begin(), sectors.end());

        for (std::uint64_t s : bad) {
            SCOPED_TRACE("unreadable sector " + std::to_string(s));
            TempDir out;
            auto session = FaultySession({s});
            PipelineRun r = RunPipeline(*session, v.number, out.path());
            if (fatal.count(s)) {
                EXPECT_NE(r.failedStep, "") << "the volume's place is unreadable";
                continue;
            }
            ASSERT_EQ(r.failedStep, "");
            EXPECT_TRUE(r.save.ok) << r.save.error;
            std::map<std::string, std::string> status;
            for (const SavedItem& item : r.save.items)
                if (!item.folder)
                    status[item.output.substr(out.path().size() + 1)] = item.status;
            for (const auto& [rel, bytes] : r.host.files) {
                ASSERT_EQ(rel.rfind("#DR/", 0), 0u) << rel;
                std::string path = rel.substr(4);
                if (const auto lost = path.rfind("LostFolder["); lost != std::string::npos) {
                    // An orphaned folder keeps its files under a new name: match by tail.
                    const std::string tail = path.substr(path.find('/', lost));
                    auto it = std::find_if(v.files.begin(), v.files.end(), [&](const auto& f) {
                        return f.first.size() > tail.size() &&
                               f.first.compare(f.first.size() - tail.size(), tail.size(), tail) ==
                                   0;
                    });
                    ASSERT_NE(it, v.files.end()) << rel << " is no file of the volume";
                    path = it->first;
                }
                ASSERT_TRUE(v.files.count(path)) << rel << " is no file of the volume";
                const std::string& st = status[rel];
                if (st == "ok")
                    EXPECT_EQ(bytes, v.files.at(path)) << rel;
                else
                    EXPECT_TRUE(st == "unreadable clusters" &&
                                SameButOneZeroSector(bytes, v.files.at(path)))
                        << rel << " " << st;
            }
            for (const auto& [path, content] : v.files) {
                if (dependsOn(path, s))
                    continue;
                EXPECT_EQ(status["#DR/" + path], "ok") << path << " was lost";
            }
        }
    }
}

// The scans find every volume whose boot sector (or its FAT32 backup) can be
// read, whatever else fails on the way.
TEST_F(ReadFault, ScansGoOnPastUnreadableSectors) {
    const auto& vols = disk_->Volumes();
    const std::uint64_t v1 = vols[0].vol.offsetSectors, v2 = vols[1].vol.offsetSectors;
    struct Case {
        const char* what;
        ScanKind kind;
        std::vector<std::uint64_t> bad;
        std::vector<std::uint64_t> found; // where the volumes announced start
    } cases[] = {
        {"quick, nothing bad", ScanKind::Quick, {}, {v1, v2}},
        {"quick, FAT16 boot sector", ScanKind::Quick, {v1}, {v2}},
        {"quick, FAT32 boot sector: its backup", ScanKind::Quick, {v2}, {v1, v2}},
        {"quick, table and data", ScanKind::Quick, {0, 5000, v1 + 100}, {v1, v2}},
        {"thorough, nothing bad", ScanKind::Thorough, {}, {v1, v2}},
        {"thorough, FAT16 boot sector: rebuilt", ScanKind::Thorough, {v1}, {v1, v2}},
        {"thorough, table and data", ScanKind::Thorough, {0, 30000, 60000}, {v1, v2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = FaultySession(c.bad);
        RecordingSink sink;
        ScanOperation op(*session, sink, c.kind);
        ASSERT_EQ(op.Start({0, session->DriveSizeSectors}), RangeError::None);
        ScanOutcome outcome = op.Run();
        EXPECT_FALSE(outcome.aborted);
        std::vector<std::uint64_t> found;
        for (const auto& d : session->volumes.ScanVolumeList)
            found.push_back(d->volumeStart);
        EXPECT_EQ(found, c.found);
    }
}

// Carving reads an unreadable sector as zeros: a file whose first sector is lost
// cannot be recognised, every other file is traced and saved, the bad sector
// zeros at its place.
TEST_F(ReadFault, CarvingTracesAndSavesAroundAnUnreadableSector) {
    // Every file of the disk, by the sector where its magic lies.
    std::map<std::uint64_t, std::string> starts;
    for (const FaultDisk::Volume& v : disk_->Volumes())
        for (const auto& [path, content] : v.files) {
            const auto at = FindBytes(disk_->Path(), Bytes(content.substr(0, 32)));
            ASSERT_NE(at, kNotFound) << path;
            starts[at / 512] = content;
        }
    const std::uint64_t lostStart = starts.begin()->first;
    const auto big = std::find_if(starts.begin(), starts.end(),
                                  [](const auto& f) { return f.second.size() > 2000; });
    ASSERT_NE(big, starts.end());
    const std::uint64_t inside = big->first + 2; // the file's third sector

    auto session = FaultySession({lostStart, inside});
    session->SignatureList = {Record("bin", "Other", B(FaultDisk::Magic), 0, 1)};
    session->run.TracerRunning = 1;
    TraceSink sink;
    PauseGate gate;
    RunContext run{sink, gate};
    TraceOptions options;
    options.trim = false;
    TraceResult traced = RunTracer(*session, run, options);
    EXPECT_EQ(traced.unreadableSectors, 2u);
    EXPECT_EQ(traced.tracedFiles, starts.size() - 1);

    SetTracedChecked(session->TracedTreeRoot, true);
    TempDir out;
    LocalFolderDestination dest(out.path());
    TracedSaveResult saved = SaveTracedLocal(*session, dest, run);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.filesWithUnreadableSectors, 1u);
    for (const auto& [sector, content] : starts) {
        SCOPED_TRACE(sector);
        const std::string file = out.file("#DR/Other/bin/" + std::to_string(sector) + ".bin");
        if (sector == lostStart) {
            EXPECT_FALSE(std::filesystem::exists(file));
            continue;
        }
        std::string want = content;
        if (sector == big->first)
            std::fill_n(want.begin() + 1024, 512, '\0');
        EXPECT_EQ(ReadFileText(file).substr(0, want.size()), want);
    }
}

// An image of a disk with an unreadable sector: every other sector as it is on
// the disk, the marker in its place, the sector in the list.
TEST_F(ReadFault, ImageAndCloneKeepEverySectorButTheBadOne) {
    const std::uint64_t bad = disk_->Volumes()[1].layout.dataOffset / 512 + 3;
    std::string want(disk_->Bytes().begin(), disk_->Bytes().end());
    const auto& marker = BadSectorMarker();
    want.replace(bad * 512, 512, std::string(marker.begin(), marker.end()));
    for (const bool clone : {false, true}) {
        SCOPED_TRACE(clone ? "clone" : "image");
        FaultySource faulty(*memory_);
        faulty.FailSector(bad);
        TempDir out;
        const std::string dest = out.file("disk.qn3");
        if (clone) // a disk of the same size, standing for the destination disk
            CreateSparseFile(dest, disk_->Bytes().size());
        RecordingSink sink;
        PauseGate gate;
        RunContext run{sink, gate};
        CopyResult r;
        if (clone) {
            CloneRequest request{faulty, "", dest, faulty.SizeSectors(), out.file("bad.txt")};
            r = CloneDisk(request, run);
        } else {
            ImageRequest request{faulty, "", dest, faulty.SizeSectors(), ""};
            r = ImageDisk(request, run);
        }
        EXPECT_TRUE(r.completed) << r.error;
        EXPECT_EQ(r.badSectors, std::vector<std::uint64_t>{bad});
        EXPECT_EQ(r.written, faulty.SizeSectors());
        EXPECT_TRUE(ReadFileText(dest) == want);
    }
}

} // namespace
} // namespace qnfat::test
