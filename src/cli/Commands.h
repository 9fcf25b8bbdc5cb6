#pragma once
#include <optional>
#include <string>

namespace qnfat {
class Session;
}

namespace qnfat::cli {

enum ExitCode { Done = 0, Failed = 1, Usage = 2 };

struct SourceOptions {
    std::string source;
    bool verbose = false;
};

// Opens SOURCE: a path to an image or block device, "disk:N" (physical disk N) or
// "drive:X" (drive letter X). Prints the reason and returns false on failure.
bool OpenSource(Session& session, const std::string& source);

int RunPartitions(const SourceOptions& options, bool json);
int RunTree(const SourceOptions& options, std::optional<int> volume, bool json);

} // namespace qnfat::cli
