// The sizes the pages and lists show, at the thresholds where the unit changes.
#include <gtest/gtest.h>

#include "flow/SizeText.h"

namespace qnfat {
namespace {

// Sizes are given in 512-byte sectors. 2047 sectors is 1023.5 KiB and shows as "1023 KB", so KB
// and MB are truncated whole numbers, while GB carries two decimals. 8388608 sectors is 2^32
// bytes.
TEST(SizeText, SelectedVolumeAtTheThresholds) {
    struct Case {
        std::uint64_t sectors;
        const char* text;
    } cases[] = {
        {2047, "1023 KB"},    {2048, "1 MB"},       {2097151, "1023 MB"},
        {2097152, "1.00 GB"}, {4194304, "2.00 GB"}, {8388608, "4.00 GB"}, // past 32-bit bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectedSizeTextFor(c.sectors), c.text) << c.sectors;
}

// Page text puts two spaces before the unit and dialog text one. The dialog pads "1.00 GB" with a
// leading space. 80026361856 / 2^30 = 74.53.
TEST(SizeText, ImagingPageAndDialog) {
    struct Size {
        std::uint64_t bytes;
        const char* page;
        const char* dialog;
    } sizes[] = {
        {1048575, "1023  KB", "1023 KB"},       {1048576, "1  MB", "1 MB"},
        {1073741823, "1023  MB", "1023 MB"},    {1073741824, "1.00  GB", " 1.00 GB"},
        {80026361856, "74.53  GB", "74.53 GB"},
    };
    for (const Size& s : sizes) {
        EXPECT_EQ(PageSizeText(s.bytes), s.page);
        EXPECT_EQ(DialogSizeText(s.bytes), s.dialog);
    }
}

// The unit is picked from the raw byte count before rounding. So MiB-1 bytes still shows KB, as
// 1048575/1024 = 1023.999, which rounds to "1024.00". 1023 bytes rounds up to "1.00 KB". From 1
// TiB upward the text is empty.
TEST(SizeText, SelectionAtTheUnitThresholds) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10, TiB = GiB << 10;
    struct Case {
        std::uint64_t bytes;
        std::uint32_t files, folders;
        const char* text;
    } cases[] = {
        {0, 0, 0, "Selected 0.00 KB [0 Files && 0 Folders]"},
        {1023, 1, 0, "Selected 1.00 KB [1 Files && 0 Folders]"},
        {1536, 2, 3, "Selected 1.50 KB [2 Files && 3 Folders]"},
        {MiB - 1, 1, 0, "Selected 1024.00 KB [1 Files && 0 Folders]"},
        {MiB, 1, 0, "Selected 1.00 MB [1 Files && 0 Folders]"},
        {GiB - 1, 1, 0, "Selected 1024.00 MB [1 Files && 0 Folders]"},
        {GiB, 12, 4, "Selected 1.00 GB [12 Files && 4 Folders]"},
        {TiB - 1, 1, 0, "Selected 1024.00 GB [1 Files && 0 Folders]"},
        {TiB, 1, 0, ""},
        {UINT64_MAX, 1, 0, ""},
    };
    for (const Case& c : cases) {
        SelectionTotals t;
        t.SelectedBytes = c.bytes;
        t.SelectedFiles = c.files;
        t.SelectedFolders = c.folders;
        EXPECT_EQ(SelectionText(t), c.text) << c.bytes;
    }
}

} // namespace
} // namespace qnfat
