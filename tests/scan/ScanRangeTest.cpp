// The sector ranges of the scans: their checks and widening, and the rounding
// of the boot-sector search.
#include <gtest/gtest.h>

#include "scan/BootSectorSearch.h"
#include "scan/ScanRange.h"

namespace qnfat::test {
namespace {

TEST(ScanRangeRules, ChecksInTheDialogsOrder) {
    struct Case {
        SectorRange range;
        std::uint64_t drive;
        RangeError error;
    } cases[] = {
        {{100, 100}, 1000, RangeError::SameStartAndEnd},
        {{200, 100}, 1000, RangeError::StartAfterEnd},
        // Start after end is reported first, even when the end is also too far.
        {{5000, 4000}, 1000, RangeError::StartAfterEnd},
        // An image of 1000 sectors: 1001 is refused, 1000 is accepted.
        {{0, 1001}, 1000, RangeError::EndPastDriveSize},
        {{0, 1000}, 1000, RangeError::None},
        {{999, 1000}, 1000, RangeError::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.range.start) + ".." + std::to_string(c.range.end));
        EXPECT_EQ(ScanRangeRules::Check(c.range, c.drive), c.error);
    }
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

} // namespace
} // namespace qnfat::test
