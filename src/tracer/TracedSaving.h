#pragma once
// Saving traced files: the walk that rebuilds "#DR" \ category \ extension at a
// destination and copies each checked traced file's sectors there, 1 MiB at a
// time. Names come from the signature database and are made safe by the
// destination like names from a disk.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Notices.h"
#include "fat/SaveDestination.h"
#include "tracer/TracedTree.h"

namespace qnfat {

class Session;

struct TracedSavedItem {
    std::string name;   // the node's name
    std::string output; // where it was written
    std::uint64_t size = 0;
    std::uint64_t startSector = 0;
    bool folder = false;
    std::string status; // "ok", "unreadable sectors", "failed"
};

struct TracedSaveResult {
    bool ok = true;
    bool aborted = false; // StopFlag ended it
    std::string error;
    std::uint64_t files = 0, folders = 0, bytes = 0, filesWithUnreadableSectors = 0;
    std::uint64_t failedItems = 0; // folders and files the destination did not take
    std::string lastMarkerFolder;  // the folder of the last marker entered
    std::vector<TracedSavedItem> items;
};

// How a walk saves: which nodes, and the log codes of its folders and files
// (1 and 2 at a local folder, 5 and 6 at an FTP server; the same texts).
struct TracedSaveOptions {
    bool checkedOnly = true;
    int fileCode = SavingEvent::TracedFileSaved;
    int folderCode = SavingEvent::TracedFolderSaved;
};

constexpr std::uint32_t TracedCopyChunk = 1u << 20;

// Copies `size` bytes from `startSector` into `out`, in 1 MiB chunks (one read
// each). A chunk that cannot be read is read again sector by sector and the
// sectors that still fail are written as zeros, so later bytes keep their
// offsets; their numbers go to `unreadable`. Stops (returning false, with
// `stopped` set) when StopFlag is set between chunks; false too when a write
// fails.
bool CopyTracedData(Session& session, std::uint64_t startSector, std::uint64_t size, DestFile& out,
                    RunContext& run, std::vector<std::uint64_t>& unreadable, bool& stopped);

// Saves every checked node below the root (the root marker, the category,
// extension and file nodes that the folder view checks together). Logs code 3
// at the start, 2 per folder, 1 per file, 8 at the end.
TracedSaveResult SaveTracedLocal(Session& session, SaveDestination& dest, RunContext& run);

// The walk behind SaveTracedLocal for any destination. A destination that does
// not stop on a failed write (a server refusing one upload) has each failure
// logged and counted, and the walk goes on with the next item.
TracedSaveResult SaveTracedTo(Session& session, SaveDestination& dest, RunContext& run,
                              const TracedSaveOptions& options);

// Checks or clears every node of the tree (the command line saves everything).
void SetTracedChecked(TracedNode& node, bool checked);

} // namespace qnfat
