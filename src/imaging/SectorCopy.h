#pragma once
// The sector copy shared by cloning and imaging: the source is read from sector
// 0 up in chunks of 64 sectors; a chunk that cannot be read is copied sector by
// sector, each unreadable sector retried twice and then replaced by the
// bad-sector marker, so every later sector keeps its position. The destination
// is written strictly in sequence: the k-th sector written is sector k.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DebugLog.h"
#include "core/Events.h"
#include "disk/SectorSource.h"
#include "imaging/BadSector.h"

namespace qnfat {

inline constexpr std::uint32_t ChunkSectors = 64; // 32768 bytes per chunk

struct WriteError {
    int errorNumber = 0;
    std::string what; // strerror text
};

// Where the copied sectors go.
class SectorSink {
  public:
    virtual ~SectorSink() = default;
    // Writes `bytes` (whole sectors) at `sector`, which is always where the
    // previous write ended. Returns the bytes written; less than `bytes` only
    // on failure, with `error` filled.
    virtual std::size_t Write(std::uint64_t sector, const std::uint8_t* data, std::size_t bytes,
                              WriteError& error) = 0;
    // Ends the copy after `sectors` sectors: gives a sparse image its full
    // length and flushes everything to the medium. False with `error` filled on
    // failure; `sectors` is then lowered if fewer are really there.
    virtual bool Finish(std::uint64_t& sectors, WriteError& error) = 0;
    virtual std::string Describe() const = 0;
};

struct CopyResult {
    bool completed = false;                // every sector was copied and is on the destination
    bool aborted = false;                  // stopped by the stop token; what was written stays
    std::uint64_t count = 0;               // sectors to copy
    std::uint64_t written = 0;             // sectors on the destination, from its sector 0
    std::vector<std::uint64_t> badSectors; // replaced by the marker, in order
    std::uint64_t retriedSectors = 0;      // read on a retry, copied as read
    std::uint64_t failedSector = 0;        // where writing failed (when it did)
    WriteError writeError;                 // why writing failed
    std::string error;                     // what went wrong and what to do; "" when nothing did
    bool badListWritten = false;           // the bad-sector list was written and closed
};

struct CopyRequest {
    SectorSource& source;
    SectorSink& sink;
    std::uint64_t count = 0;
    Phase phase = Phase::Imaging; // progress phase: Cloning or Imaging
    BadSectorList* badList = nullptr;
    DebugLog* debug = nullptr;
    // Chunks gathered into one write. One chunk per write is the plain rule;
    // gathering saves system calls and changes nothing on the destination.
    std::uint32_t chunksPerWrite = 16;
};

// Copies `count` sectors. Progress per chunk i: done = (i + 1) * 64 + count % 64
// of count, as the dialogs show it. Passes the pause gate once per chunk (and
// per sector where a chunk is read sector by sector) and stops when the run's
// stop token is set, after writing what it has read. Does not call sink.Finish.
CopyResult CopySectors(const CopyRequest& request, RunContext& run);

// Sectors a clone copies: the source's, or the destination's when it is smaller.
inline std::uint64_t CloneSectorCount(std::uint64_t sourceSectors,
                                      std::uint64_t destinationSectors) {
    return destinationSectors < sourceSectors ? destinationSectors : sourceSectors;
}

// The dialogs' progress values for chunk index i.
inline std::uint64_t ChunkProgressDone(std::uint64_t i, std::uint64_t count) {
    return (i + 1) * ChunkSectors + count % ChunkSectors;
}
int ChunkProgressPercent(std::uint64_t done, std::uint64_t count);

} // namespace qnfat
