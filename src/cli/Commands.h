#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/FtpOptions.h"
#include "cli/VolumeSearchOptions.h"

namespace qnfat {
class Session;
struct TracedNode;
struct TraceResult;
struct TracedSaveResult;
} // namespace qnfat

namespace CLI {
class App;
class Option;
} // namespace CLI

namespace qnfat::cli {

// 3: saved, but some saved file is not whole (incomplete, overwritten or with
// unreadable clusters); each was named.
enum ExitCode { Done = 0, Failed = 1, Usage = 2, NotWhole = 3 };

struct SourceOptions {
    std::string source;
    bool verbose = false;
    VolumeSearchOptions search; // tree and recover: how the volume is found
    std::string saveScan;       // tree, recover and carve: --save-scan FILE
    bool previous = false;      // tree, recover: the previous file system of the volume
};

// Opens SOURCE: a path to an image or block device, "disk:N" (physical disk N) or
// "drive:X" (drive letter X). Prints the reason and returns false on failure.
bool OpenSource(Session& session, const std::string& source);

class ConsoleSink;

// Opens the source, selects the volume (the only FAT volume when none is given),
// reads its boot sector and builds its tree. Returns -1 when the tree is built,
// else the exit code, with the reason printed.
int BuildTreeForCommand(const SourceOptions& options, std::optional<int> volume, Session& session,
                        ConsoleSink& sink);

struct RecoverOptions {
    std::string out;
    FtpOptions ftp;
    std::vector<std::string> select;
    bool ignoreCase = false;
    bool deletedOnly = false;
    bool skipOverwritten = false;
    bool json = false;
};

int RunPartitions(const SourceOptions& options, bool json);
int RunTree(const SourceOptions& options, std::optional<int> volume, bool json);
int RunRecover(const SourceOptions& options, std::optional<int> volume,
               const RecoverOptions& recover);

// The steps after the tree is built (or reopened): print it; select and save.
int PrintTree(const Session& session, const std::string& sourceName, bool json);
int RecoverFromTree(Session& session, ConsoleSink& sink, const RecoverOptions& recover);
// Saves every traced file below out/#DR/category/extension (Ctrl-C is the
// caller's to route), then the save's own messages and exit code.
TracedSaveResult SaveAllTracedLocal(Session& session, ConsoleSink& sink, const std::string& out);
int TracedSaveExit(const TracedSaveResult& saved);
// The traced files by category and extension (or JSON), and what saving them
// did when `saved` is given (`where` names the destination).
void PrintTracedResults(const TracedNode& root, const TraceResult& traced,
                        const TracedSaveResult* saved, const std::string& where, bool json);

// --volume N: a number from 1 up; anything else is refused in one line.
CLI::Option* AddVolumeOption(CLI::App& command, int& volume);

// --save-scan FILE, which must end in .qs3 (FAT results) or .qf3 (tracer).
void AddSaveScanOption(CLI::App& command, std::string& path, bool tracer);
// Tried before a long run: false (the reason printed) when FILE cannot be
// created, or is `source` itself.
bool SaveScanPathUsable(const std::string& path, const std::string& source);
// Saves the session's results by TracerMode; Done, or Failed with the reason shown.
int SaveScanForCommand(Session& session, ConsoleSink& sink, const std::string& path);

} // namespace qnfat::cli
