// What the disk pages show for a disk: its item text and its property block.
#include <gtest/gtest.h>

#include "flow/DiskItems.h"
#include "flow/SizeText.h"
#include "support/RecordedDevices.h"

namespace qnfat {
namespace {

TEST(DiskItems, RecordedDisksShowTheirItemsAndProperties) {
    test::RecordedDevices devices;
    test::AddStandardDisks(devices);
    DiskEnumeration found = EnumeratePhysicalDisks(devices.Tree());
    ASSERT_EQ(found.disks.size(), 4u) << found.error;
    const char* items[] = {"Disk # 0 (1.00 MB)", "Disk # 1 (476.94 GB)", "Disk # 2 (74.53 GB)",
                           "Disk # 3 (512.00 MB)"};
    for (std::size_t i = 0; i < std::size(items); ++i)
        EXPECT_EQ(DiskItemText(found.disks[i]), items[i]);

    // The property block of the ATA disk, line for line.
    EXPECT_EQ(PropertyBlock(found.disks[2]),
              (std::vector<std::string>{
                  "Drive       :  Disk # 2", "", "Media Type      :  Fixed hard disk media", "",
                  "SerialNumber    :  S3Z2NB0K123456A", "", "Interface Type  :  IDE", "",
                  "Total Size      :  80026361856", "", "FirmWare   :  RVT02B6Q", "",
                  "Total Sectors   :  156301488", "", "Total Cylinders :  9729", "",
                  "Total Heads     :  255", ""}));
    // The cloning page puts the media type first; a disk without a serial shows N//A.
    auto cloneBlock = PropertyBlock(found.disks[0], PropertyBlockLayout::ClonePage);
    EXPECT_EQ(cloneBlock[0], "Media Type      :  Fixed hard disk media");
    EXPECT_EQ(cloneBlock[2], "Drive       :  Disk # 0");
    EXPECT_EQ(cloneBlock[4], "SerialNumber    :  N//A");
}

TEST(DiskItems, SizeTextsAndTabs) {
    struct Size {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {
        {536870912, " (512.00 MB)"},   {80026361856, " (74.53 GB)"}, {0, " (0.00 MB)"},
        {1073741823, " (1023.00 MB)"}, {1073741824, " (1.00 GB)"},   {1572864, " (1.00 MB)"},
    };
    for (const Size& s : sizes)
        EXPECT_EQ(DiskSizeText(s.bytes), s.text) << s.bytes;

    PhysicalDisk twelve;
    twelve.number = 12;
    twelve.sizeBytes = 536870912;
    EXPECT_EQ(DiskItemText(twelve), "Disk # 12 (512.00 MB)");

    PhysicalDisk tabbed;
    tabbed.mediaType = "Fixed\thard disk\tmedia";
    EXPECT_EQ(PropertyBlock(tabbed)[2], "Media Type      :  Fixed hard disk\tmedia");
}

} // namespace
} // namespace qnfat
