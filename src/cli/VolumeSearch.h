#pragma once
// The volume-finding step of tree and recover, and the scan they share with
// the scan command.
#include <optional>

#include "cli/Commands.h"

namespace CLI {
class App;
}

namespace qnfat::cli {

class ConsoleSink;

// Adds --mode, --scan, --start, --end, --yes and --previous to a subcommand.
void AddVolumeSearchOptions(CLI::App& command, VolumeSearchOptions& options, bool& previous);

// Results of FindVolumeForCommand besides an exit code.
constexpr int TableVolumeList = -1;     // PartitionList holds the table's volumes
constexpr int ScannedVolumeChosen = -2; // CurrentVolume is the scanned volume chosen

// With the source open: reads the partition table (modes auto and table) and,
// when it is damaged and --yes answers the question, or in mode scan, runs the
// chosen scan and makes the chosen (or only) volume of its list current.
// Returns an exit code (the reason printed) or one of the two results above.
int FindVolumeForCommand(const SourceOptions& options, std::optional<int> volume, Session& session,
                         ConsoleSink& sink);

} // namespace qnfat::cli
