// The rules of the scan setup: the sector-range checks and widening, the
// rounding of the boot-sector search, and the processing modes of the pages.
#include <gtest/gtest.h>

#include "ScanTestSupport.h"
#include "core/Texts.h"
#include "scan/BootSectorSearch.h"
#include "scan/ScanRange.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

TEST(ScanRangeRules, ChecksInTheDialogsOrderWithItsMessages) {
    struct Case {
        SectorRange range;
        std::uint64_t drive;
        RangeError error;
        const char* message;
    } cases[] = {
        {{100, 100},
         1000,
         RangeError::SameStartAndEnd,
         "Start sector and End Sector could not be same"},
        {{200, 100},
         1000,
         RangeError::StartAfterEnd,
         "Start sector is more than end sector, please enter the correct value"},
        // Start after end is reported first, even when the end is also too far.
        {{5000, 4000}, 1000, RangeError::StartAfterEnd, nullptr},
        // An image of 1000 sectors: 1001 is refused, 1000 is accepted.
        {{0, 1001}, 1000, RangeError::EndPastDriveSize, "End Sector is more than Drive size"},
        {{0, 1000}, 1000, RangeError::None, nullptr},
        {{999, 1000}, 1000, RangeError::None, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + ".." + std::to_string(c.range.end));
        EXPECT_EQ(ScanRangeRules::Check(c.range, c.drive), c.error);
        if (c.message) {
            EXPECT_STREQ(ScanRangeRules::Message(c.error), c.message);
        }
    }
    EXPECT_EQ(ScanRangeRules::Message(RangeError::None), nullptr);
    EXPECT_EQ(ScanRangeRules::Default(1234), (SectorRange{0, 1234}));
}

TEST(ScanRangeRules, WidensToWholeCylinders) {
    struct Case {
        SectorRange in, out;
    } cases[] = {
        {{0, 1000000}, {0, 1016065}},
        {{32130, 48195}, {32130, 48195}}, // boundaries stay
        {{100, 200}, {0, 16065}},         // below the first cylinder
        // The start moves back a whole cylinder, not to a boundary.
        {{20000, 40000}, {3935, 56065}},
        {{16065, UINT64_MAX - 5}, {16065, UINT64_MAX}}, // no wrap-around
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in.start) + ".." + std::to_string(c.in.end));
        EXPECT_EQ(ScanRangeRules::Widen(c.in), c.out);
    }
}

TEST(SearchRounding, RoundsTheRangeToTheNearestCylinder) {
    struct Case {
        std::uint64_t in, start, end;
    } cases[] = {
        {100, 0, 100}, // an end of 16065 or less is kept
        {16065, 0, 16065},
        {16066, 16065, 16065},
        {16065 + 8032, 16065, 16065}, // exactly half rounds down
        {16065 + 8033, 32130, 32130},
        {UINT64_MAX, UINT64_MAX, UINT64_MAX}, // rounding up saturates instead of wrapping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(RoundSearchStart(c.in), c.start);
        EXPECT_EQ(RoundSearchEnd(c.in), c.end);
    }
}

TEST(ProcessingModes, TableFirstAndTheDamagedTableQuestion) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    CreateSparseFile(image, 80000ull * 512);
    Partition(image, "label: dos\nstart=2048, size=75000, type=c\n");
    Format(image, 2048, 75000, 32, 1);
    std::string damaged = dir.file("damaged.img");
    RunCommandChecked({"cp", "--sparse=always", image, damaged});
    ZeroSectors(damaged, 0);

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
        session->volumes.PartitionList.push_back({}); // an earlier disk's list goes
        NextDecision next = ProcessingNext(*session, c.mode);
        EXPECT_EQ(next.step, c.step);
        EXPECT_EQ(next.informationIcon, c.icon);
        EXPECT_EQ(session->volumes.PartitionList.size(), c.step == NextStep::VolumeList ? 1u : 0u);
    }
    EXPECT_EQ(AnswerDamagedTable(ProcessingMode::Auto, true), ProcessingMode::Scan);
    EXPECT_EQ(AnswerDamagedTable(ProcessingMode::PartitionTable, false),
              ProcessingMode::PartitionTable);
}

} // namespace
} // namespace qnfat::test
