/*
 * Turns sector and byte counts into the size strings each screen shows, each function with its own
 * format. Most functions pick a unit by the 1 MiB and 1 GiB thresholds, and SelectionText adds 1
 * TiB. Each one formats into a stack buffer with snprintf and returns it as a std::string. The
 * functions that take sectors count 512 bytes per sector first. No function keeps state, so they
 * can be called in any order.
 */
#include "flow/SizeText.h"

#include <cstdio>

namespace qnfat {

namespace {
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1048576;
constexpr std::uint64_t GiB = 1073741824;
// Only SelectionText uses TiB, as its upper bound.
constexpr std::uint64_t TiB = GiB * 1024;
} // namespace

std::string SelectedSizeTextFor(std::uint64_t sectors) {
    char buf[64];
    // For example, 2048 sectors are 1048576 bytes, exactly 1 MiB, so the MB branch is taken and
    // the text is "1 MB".
    std::uint64_t bytes = sectors * 512;
    if (bytes < MiB) {
        std::snprintf(buf, sizeof buf, "%d KB", static_cast<int>(bytes / 1024));
    } else if (bytes < GiB) {
        std::snprintf(buf, sizeof buf, "%d MB", static_cast<int>(bytes / MiB));
    } else {
        // Multiplies by a float reciprocal, so the value is rounded to single precision before it
        // is widened for printf. For example, 4194304 sectors are 2147483648 bytes and give "2.00
        // GB".
        float value = static_cast<float>(bytes) * (1.0f / 1073741824.0f);
        std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(value));
    }
    return buf;
}

std::string VolumeRowSizeText(std::uint64_t sectors) {
    char buf[64];
    std::uint64_t bytes = sectors * 512;
    if (bytes < MiB) {
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
    } else if (bytes < GiB) {
        std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(bytes / MiB));
    } else {
        // Same thresholds as SelectedSizeTextFor, but the GB value is divided in double. For
        // example, 3145728 sectors (1.5 GiB) give "1.50 GB".
        std::snprintf(buf, sizeof buf, "%.2f GB", static_cast<double>(bytes) / double(GiB));
    }
    return buf;
}

std::string DiskSizeText(std::uint64_t bytes) {
    char buf[64];
    // Only one threshold here: below 1 GiB the MB value is divided in integers before printing, so
    // its decimals are always .00. For example, 1572864 bytes give " (1.00 MB)".
    double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib < 1)
        std::snprintf(buf, sizeof buf, " (%.2f MB)", static_cast<double>(bytes / 1048576));
    else
        std::snprintf(buf, sizeof buf, " (%.2f GB)", gib);
    return buf;
}

std::string PageSizeText(std::uint64_t bytes) {
    char buf[64];
    // Puts two spaces between the number and the unit. For example, 1536 bytes give "1  KB".
    if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%llu  KB", static_cast<unsigned long long>(bytes / 1024));
    else if (bytes < 1073741824)
        std::snprintf(buf, sizeof buf, "%llu  MB",
                      static_cast<unsigned long long>(bytes / 1048576));
    else
        std::snprintf(buf, sizeof buf, "%.2f  GB", static_cast<double>(bytes) / 1073741824.0);
    return buf;
}

std::string DialogSizeText(std::uint64_t bytes) {
    char buf[64];
    // The GB value is padded to width 5, so 1.5 GiB gives " 1.50 GB".
    if (bytes < 1048576)
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
    else if (bytes < 1073741824)
        std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(bytes / 1048576));
    else
        std::snprintf(buf, sizeof buf, "%5.2f GB", static_cast<double>(bytes) / 1073741824.0);
    return buf;
}

std::string SelectionText(const SelectionTotals& t) {
    const char* unit;
    double value;
    // Unlike the other formats, KB and MB keep two decimals here. For example, 1536 selected bytes
    // give "Selected 1.50 KB [...]".
    if (t.SelectedBytes < MiB) {
        unit = "KB";
        value = double(t.SelectedBytes) / double(KiB);
    } else if (t.SelectedBytes < GiB) {
        unit = "MB";
        value = double(t.SelectedBytes) / double(MiB);
    } else if (t.SelectedBytes < TiB) {
        unit = "GB";
        value = double(t.SelectedBytes) / double(GiB);
    } else {
        return "";
    }
    char buf[128];
    // Both counts are cast to int for %d.
    std::snprintf(buf, sizeof buf, "Selected %.2f %s [%d Files && %d Folders]", value, unit,
                  static_cast<int>(t.SelectedFiles), static_cast<int>(t.SelectedFolders));
    return buf;
}

} // namespace qnfat
