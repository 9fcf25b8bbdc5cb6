#pragma once
// How tree and recover find their volume: through the partition table, a scan,
// or the table first and a scan when it is damaged.
#include <cstdint>
#include <optional>
#include <string>

namespace qnfat::cli {

struct VolumeSearchOptions {
    std::string mode = "auto";               // auto | table | scan
    std::string scan = "quick";              // quick | thorough
    std::optional<std::uint64_t> start, end; // the scan's sector range (default: all)
    bool yes = false;                        // answers the damaged-table question Yes
};

} // namespace qnfat::cli
