#pragma once
// FindPartitions: looks for the boot sectors of lost FAT16/FAT32 volumes at the
// places partitioning tools put volumes, without reading every sector.
#include <cstdint>

#include "core/Events.h"

namespace qnfat {

class Session;

// The first probe of a cylinder step lies one track past the boundary.
constexpr std::uint64_t TrackSectors = 63;
// Tools of the last fifteen years align volumes to 1 MiB instead of cylinders.
constexpr std::uint64_t AlignmentSectors = 2048;

// The search range's ends, rounded to the nearest cylinder boundary (a
// remainder of exactly 8032 rounds down). A start of 16065 or less becomes 0;
// an end of 16065 or less is kept.
std::uint64_t RoundSearchStart(std::uint64_t start);
std::uint64_t RoundSearchEnd(std::uint64_t end);

// Probes [start, end] (rounded) at every cylinder boundary P (sectors P + 63
// and its FAT32 backups, then P and its backups) and at every 1 MiB boundary A (A and its backups),
// in position order, and appends each accepted volume to ScanVolumeList. After a find the search
// jumps over the volume. Announces finds to the list of the scan the session's ScanMode names; with
// ScanMode 1 also reports progress. Stops when StopFlag is 0 or a probe lies past the end of the
// source; an unreadable probe inside the source is no boot sector. Returns 1 when at least one
// volume was accepted during this call, else 0.
int FindPartitions(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run);

} // namespace qnfat
