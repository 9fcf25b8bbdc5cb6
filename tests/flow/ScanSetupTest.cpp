// The scan setup as the pages present it: the sector-range dialog's fields and
// messages, and where Next on the disk or image page leads in each mode.
#include <gtest/gtest.h>

#include "core/Session.h"
#include "flow/ScanSetup.h"
#include "scan/ScanTestSupport.h"

namespace qnfat::test {
namespace {

// Default opens on the whole drive, from sector 0 to the size passed in. Each refusal maps to one
// fixed message and RangeError::None maps to a null pointer, so the loop compares strings only
// when a message is expected.
TEST(SectorRangeDialog, OpensOnTheWholeDriveAndNamesEachRefusal) {
    EXPECT_EQ(SectorRangeDialog::Default(1234), (SectorRange{0, 1234}));
    struct Case {
        RangeError error;
        const char* message;
    } cases[] = {
        {RangeError::SameStartAndEnd, "Start sector and End Sector could not be same"},
        {RangeError::StartAfterEnd,
         "Start sector is more than end sector, please enter the correct value"},
        {RangeError::EndPastDriveSize, "End Sector is more than Drive size"},
        {RangeError::None, nullptr},
    };
    for (const Case& c : cases) {
        if (c.message) {
            EXPECT_STREQ(SectorRangeDialog::Message(c.error), c.message);
        } else {
            // EXPECT_STREQ is kept out of this branch because the expected value here is a null
            // pointer rather than text.
            EXPECT_EQ(SectorRangeDialog::Message(c.error), nullptr);
        }
    }
}

TEST(ProcessingModes, TableFirstAndTheDamagedTableQuestion) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    // 80000 sectors of 512 bytes. The partition runs from sector 2048 for 75000 sectors and ends
    // at 77047, inside the image.
    CreateSparseFile(image, 80000ull * 512);
    Partition(image, "label: dos\nstart=2048, size=75000, type=c\n");
    Format(image, 2048, 75000, 32, 1);
    std::string damaged = dir.file("damaged.img");
    RunCommandChecked({"cp", "--sparse=always", image, damaged});
    // Zeroing sector 0 of the copy wipes its DOS partition table, while the file system at sector
    // 2048 stays intact.
    ZeroSectors(damaged, 0);

    // Of these cases, only the damaged image read in PartitionTable mode expects the information
    // icon.
    struct Case {
        const std::string* image;
        ProcessingMode mode;
        NextStep step;
        bool icon;
    } cases[] = {
        {&image, ProcessingMode::Auto, NextStep::VolumeList, false},
        {&image, ProcessingMode::PartitionTable, NextStep::VolumeList, false},
        {&damaged, ProcessingMode::Auto, NextStep::AskDamagedTable, false},
        {&damaged, ProcessingMode::PartitionTable, NextStep::AskDamagedTable, true},
        {&image, ProcessingMode::Scan, NextStep::ScanDialogs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.image + " mode " + std::to_string(static_cast<int>(c.mode)));
        auto session = OpenImage(*c.image);
        // The stale entry must be dropped in every case. The list ends with the image's one
        // partition only when the step is VolumeList, and empty otherwise.
        session->volumes.PartitionList.push_back({}); // an earlier disk's list goes
        NextDecision next = ProcessingNext(*session, c.mode);
        EXPECT_EQ(next.step, c.step);
        EXPECT_EQ(next.informationIcon, c.icon);
        EXPECT_EQ(session->volumes.PartitionList.size(), c.step == NextStep::VolumeList ? 1u : 0u);
    }
    // An image that could not be opened has no table to read: it counts as damaged.
    Session none;
    none.volumes.PartitionList.push_back({});
    NextDecision next = ProcessingNext(none, ProcessingMode::Auto);
    EXPECT_EQ(next.step, NextStep::AskDamagedTable);
    EXPECT_TRUE(none.volumes.PartitionList.empty());

    // Answering yes in Auto mode turns to Scan, and answering no in PartitionTable mode keeps that
    // mode.
    EXPECT_EQ(AnswerDamagedTable(ProcessingMode::Auto, true), ProcessingMode::Scan);
    EXPECT_EQ(AnswerDamagedTable(ProcessingMode::PartitionTable, false),
              ProcessingMode::PartitionTable);
}

} // namespace
} // namespace qnfat::test
