#pragma once
// The Ziza Ruvize's scan: every sector of the source, from 0 to the end, tested
// against the active signatures; each match becomes a traced file in the tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"
#include "tracer/Signature.h"
#include "tracer/SourceWindow.h"

namespace qnfat {

class Session;

struct TraceOptions {
    // Cut each traced file at the end its format gives (never past the length
    // the maximum size or the compound-document rule allows). Off: those lengths.
    bool trim = true;
    // A database that matches nearly every sector would fill memory; the scan
    // stops (and says so) after this many traced files.
    std::uint64_t maxTracedFiles = 10'000'000;
    // 63-sector blocks read with one call. The abort word, the pause gate and
    // progress are still handled once per block.
    std::uint32_t blocksPerRead = 32;
};

struct TraceResult {
    std::uint64_t scanSectorCount = 0; // the whole source, all 64 bits
    std::uint64_t sectorsTested = 0;
    std::uint64_t unreadableSectors = 0; // tested as zeros
    std::uint64_t tracedFiles = 0;
    std::uint64_t maxSizeFiles = 0;   // traced with no end found (cut at the maximum size)
    std::uint64_t refusedHeaders = 0; // matches whose header failed its format's checks
    bool aborted = false;             // TracerRunning went to 0
    bool limitReached = false;        // maxTracedFiles
    std::string error;                // the source went away: what was traced before stays
};

// Sectors per block and the block's bytes.
constexpr std::uint32_t TraceBlockSectors = 63;

// The scan over session.SignatureList into session.TracedTreeRoot (which it
// appends to). Returns when every sector is done or TracerRunning is 0.
TraceResult TraceSectors(Session& session, RunContext& run, const TraceOptions& options = {});

// The Finish sequence and the worker: TracerMode = 1, a fresh tree, the scan,
// TracerRunning = 0, the finished event. The caller sets TracerRunning = 1
// first (so an abort that comes before the worker starts is not lost).
TraceResult RunTracer(Session& session, RunContext& run, const TraceOptions& options = {});

// The length a record gives a file at `sector` before any end rule: the
// compound-document rule for doc, xls, ppt and kind-2 records, else the
// maximum size; cut at the end of the source.
std::uint64_t TracedLength(Session& session, std::uint64_t sector, const SignatureRecord& record);

// Bytes a header check may look at (when the file may be that long).
constexpr std::uint64_t HeaderCheckBytes = 64u << 10;

struct TracedAdd {
    bool added = false; // false: the header failed its check, nothing was traced
    std::uint64_t length = 0;
    bool endFound = false; // false: cut at the maximum size or the end of the source
};

// Appends the traced file for `record` at `sector` unless its header fails the
// record's check (length rules, clamp, end rule when options.trim).
TracedAdd AddTracedFile(Session& session, std::uint64_t sector, const SignatureRecord& record,
                        const TraceOptions& options, SourceWindow& window);

} // namespace qnfat
