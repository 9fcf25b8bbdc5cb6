#pragma once
#include <cstdint>
#include <string>

namespace qnfat {

// Size of a volume of `sectors` 512-byte sectors: "%d KB" below 1 MiB, "%d MB"
// below 1 GiB, else "%.2f GB" (computed in single precision, as shown to users).
std::string SelectedSizeTextFor(std::uint64_t sectors);

// Volume list rows: "%llu KB" / "%llu MB" / "%.2f GB".
std::string VolumeRowSizeText(std::uint64_t sectors);

} // namespace qnfat
