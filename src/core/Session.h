#pragma once
// The shared words of the system for one recovery session: the chosen source,
// the volume lists, the current volume, the folder graph, the working FAT and the
// rebuilt tree, plus the run-state words the workers poll.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/DebugLog.h"
#include "core/Events.h"
#include "disk/DriveCode.h"
#include "disk/SectorSource.h"
#include "fat/BootSector.h"
#include "fat/ClusterUse.h"
#include "fat/DirTree.h"
#include "fat/FatValidation.h"
#include "fat/FolderSearch.h"
#include "fat/PartitionTable.h"
#include "tracer/Signature.h"
#include "tracer/TracedTree.h"

namespace qnfat {

// The run-state of the session's one operation. The engine polls only `stop`
// and `gate` (through RunContext::Checkpoint); the words TreeBuildRunning,
// StopFlag and TracerRunning are what the front ends read, kept in step with
// them by the operation objects.
struct RunState {
    std::atomic<std::uint32_t> TreeBuildRunning{0};
    std::atomic<std::uint32_t> StopFlag{0};
    std::atomic<std::uint32_t> TracerRunning{0};
    std::atomic<std::uint8_t> TracerMode{0};
    StopToken stop;
    // Closed while the user is asked whether to abort. Every read through the
    // session's source passes it too, so nothing is read while it is closed.
    PauseGate gate;
    // An operation runs on this session: a second one is refused.
    std::atomic<bool> busy{false};
};

class Session {
  public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the source a drive code names (read-only) and makes it current.
    bool SelectSource(std::uint8_t code, std::string* error, const DeviceTree& tree = {});
    // An image file or block device given by path: drive code 0.
    bool SelectImage(const std::string& path, std::string* error);
    // As SelectImage, for a disk or image already opened read-only (by the
    // rights helper); the session owns it from here on.
    void SelectOpened(std::unique_ptr<FileSource> source);
    // Tests and fuzzing: any source, as drive code 0.
    void UseSource(std::unique_ptr<SectorSource> source);

    // The current source, read through the pause gate.
    SectorSource& Source() { return *gated_; }
    const SectorSource& Source() const { return *gated_; }
    bool HasSource() const { return gated_ != nullptr; }

    // Read through the current source; false when there is none.
    bool ReadDrive(std::uint64_t sector, void* buffer, std::uint32_t bytes) {
        return gated_ && gated_->Read(sector, buffer, bytes);
    }
    // ReadUnits through the current source; without one every unit is unreadable.
    std::vector<std::uint32_t> ReadDriveUnits(std::uint64_t first, std::uint32_t unitSectors,
                                              std::uint32_t units, std::uint8_t* buffer);

    std::uint8_t SourceDrive = 0;
    std::string ImageFilePath;
    std::uint64_t DriveSizeSectors = 0; // in 512-byte units
    // The source's logical sector size; kept while no source is open (a
    // reopened scan) so that the source opened later reads the same way.
    std::uint32_t SourceSectorSize = 512;

    // Cloning and imaging: the chosen disks' serial numbers (for the log), the
    // clone's destination disk, and the image file being written (ImageFilePath
    // names the image being read).
    std::string SerialNumber;
    std::uint8_t DestinationDrive = 0;
    std::uint64_t DestinationSizeSectors = 0;
    std::string DestinationSerialNumber;
    std::string ImagingFilePath;

    VolumeLists volumes;
    BootState boot;
    RunState run;

    // Lost-volume scans: the scan that runs (1 quick, 2 thorough; it picks the
    // list the searches announce to) and the number the thorough scan's list
    // gives the next volume it announces. 32 bits, so names never wrap.
    std::uint32_t ScanMode = 0;
    std::uint32_t ScanDriveCounter = 1;

    FolderGraph folderGraph;
    bool hasFolderGraph = false;
    // Clusters the folder search found holding folder entries; kept after the
    // graph is freed, for reading files whose chain is gone.
    ClusterSet folderClusters;
    // Of those, the ones that begin no folder (a folder's later clusters), and
    // how each begins, so that a folder whose last long name runs on past its
    // cluster finds the cluster that carries it on.
    ClusterSet folderContinuations;
    std::vector<ContinuationHead> continuationHeads;
    // Built with the tree (MarkClusterUse); empty when no tree is loaded.
    std::optional<ClusterUse> clusterUse;
    WorkingFatFile workingFat;
    std::optional<DirNode> DirTreeRoot;
    std::u16string VolumeLabel; // from the root folder's label entry
    // 1 once a FAT scan information file was opened (the found-volumes display asks).
    std::uint8_t ScanInfoLoaded = 0;
    std::uint64_t filesCounter = 0;
    std::uint64_t foldersCounter = 0;
    std::uint64_t entriesBytes = 0;

    // Ziza Ruvize: the signature records (every loaded record, or the active
    // ones once the selection is activated) and the traced-file tree.
    std::vector<SignatureRecord> SignatureList;
    TracedNode TracedTreeRoot;

    DebugLog debug;

    // Read-batch size of the folder search, in bytes (tests make it small).
    std::uint32_t scanBatchBytes = 4u << 20;

  private:
    void Adopt(std::unique_ptr<SectorSource> source);
    std::unique_ptr<SectorSource> source_;
    std::unique_ptr<SectorSource> gated_; // source_ behind run.gate
};

} // namespace qnfat
