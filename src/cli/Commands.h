#pragma once
#include <optional>
#include <string>
#include <vector>

#include "cli/FtpOptions.h"
#include "cli/VolumeSearchOptions.h"

namespace qnfat {
class Session;
}

namespace qnfat::cli {

enum ExitCode { Done = 0, Failed = 1, Usage = 2 };

struct SourceOptions {
    std::string source;
    bool verbose = false;
    VolumeSearchOptions search; // tree and recover: how the volume is found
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
    bool json = false;
};

int RunPartitions(const SourceOptions& options, bool json);
int RunTree(const SourceOptions& options, std::optional<int> volume, bool json);
int RunRecover(const SourceOptions& options, std::optional<int> volume, const RecoverOptions& recover);

} // namespace qnfat::cli
