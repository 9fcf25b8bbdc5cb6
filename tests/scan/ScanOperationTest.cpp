// A scan as its dialogs run it: the log rows of each step, completion, and an
// abort that keeps what was found.
#include <gtest/gtest.h>

#include "ScanTestSupport.h"
#include "core/Texts.h"
#include "flow/LogRows.h"
#include "flow/ScanOperation.h"

namespace qnfat::test {
namespace {

// Each notice is expanded into log rows. Each row is flattened to name|description|icon so whole
// runs can be compared as strings. scanEnd is supplied because the rows depend on it.
std::vector<std::string> Rows(const ScanSink& sink, std::uint64_t scanEnd) {
    LogContext context;
    context.scanEnd = scanEnd;
    std::vector<std::string> out;
    for (const Notice& n : sink.notices)
        for (const LogRow& r : LogRowsFor(n, context))
            out.push_back(r.name + "|" + r.description + "|" + std::to_string(r.icon));
    return out;
}

class ScanOperationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        image_ = dir_->file("two.img");
        // The first volume is at 63. The second is at 81920, which is outside the positions the
        // thorough scan probes, as the volume counts below show.
        CreateSparseFile(image_, 160000ull * 512);
        Format(image_, 63, 70000, 32, 1);
        Format(image_, 81920, 70000, 32, 1); // a 1 MiB boundary
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static std::string image_;
};
TempDir* ScanOperationTest::dir_ = nullptr;
std::string ScanOperationTest::image_;

TEST_F(ScanOperationTest, CompletedScansLogTheirRange) {
    struct Case {
        ScanKind kind;
        std::vector<std::string> rows;
        const char* message;
        std::size_t volumes; // the second lies where only the quick scan probes
    } cases[] = {
        {ScanKind::Quick,
         {"Quick Scanning started |Starting Sector[100]-Ending Sector[150000]|0",
          "Quick Scanning Paused |User Intervention - Process Paused|5",
          "Quick Scanning Resumed|User Intervention - Process Resumed|4",
          "Quick Scanning Completed|Starting Sector[0]-Ending Sector[150000]|2"},
         "Scanning completed",
         2},
        // The thorough scan's completion carries the widened end sector.
        {ScanKind::Thorough,
         {"Thorough Scanning Started|Starting Sector[100]-Ending Sector[150000]|0",
          "Thorough Scanning Paused |User Intervention - Process Paused|5",
          "Thorough Scanning Resumed |User Intervention - Process Resumed|4",
          "Thorough Scanning Completed |Starting Sector[166065]-Ending Sector[150000]|2"},
         "Thorough Scanning completed",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto session = OpenImage(image_);
        ScanSink sink;
        ScanOperation op(*session, sink, c.kind);
        ASSERT_EQ(op.Start({100, 150000}), RangeError::None);
        // Start widens the requested 100..150000 to 0..166065: the start drops to 0 and the end
        // grows by 16065, one cylinder.
        EXPECT_EQ(op.Range(), (SectorRange{0, 166065}));
        EXPECT_EQ(session->ScanMode, static_cast<std::uint32_t>(c.kind));
        // Pausing and resuming before Run each add one log row: Paused with icon 5 and Resumed
        // with icon 4.
        op.Pause();
        op.Resume();
        ScanOutcome outcome = op.Run();
        EXPECT_FALSE(outcome.aborted);
        EXPECT_EQ(Rows(sink, 150000), c.rows);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].text, c.message);
        EXPECT_EQ(session->volumes.ScanVolumeList.size(), c.volumes);
    }
}

TEST_F(ScanOperationTest, RefusedRangeStartsNothing) {
    auto session = OpenImage(image_);
    ScanSink sink;
    ScanOperation op(*session, sink, ScanKind::Quick);
    EXPECT_EQ(op.Start({100, 100}), RangeError::SameStartAndEnd);
    // Each refusal returns before anything is logged or started, so no notices appear and StopFlag
    // stays 0.
    EXPECT_EQ(op.Start({0, session->DriveSizeSectors + 1}), RangeError::EndPastDriveSize);
    EXPECT_TRUE(sink.notices.empty());
    EXPECT_EQ(session->run.StopFlag.load(), 0u);
}

TEST_F(ScanOperationTest, AbortKeepsTheVolumesFoundSoFar) {
    for (ScanKind kind : {ScanKind::Quick, ScanKind::Thorough}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto session = OpenImage(image_);
        ScanSink sink;
        ScanOperation op(*session, sink, kind);
        // "Yes" to the abort question as soon as the first volume is listed.
        sink.onRow = [&](const ScanRow&) {
            op.Pause();
            op.Abort();
        };
        ASSERT_EQ(op.Start({0, session->DriveSizeSectors}), RangeError::None);
        ScanOutcome outcome = op.Run();
        EXPECT_TRUE(outcome.aborted);
        ASSERT_EQ(session->volumes.ScanVolumeList.size(), 1u);
        EXPECT_EQ(session->volumes.ScanVolumeList[0]->volumeStart, 63u);
        EXPECT_EQ(sink.rows.size(), 1u);
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0].text, "Scanning Aborted");
        std::vector<int> codes;
        for (const Notice& n : sink.notices)
            codes.push_back(n.code);
        // The quick and thorough scans report the same steps under different notice codes.
        const std::vector<int> expected =
            kind == ScanKind::Quick ? std::vector<int>{3, 4, 5} : std::vector<int>{8, 9, 11};
        EXPECT_EQ(codes, expected);
        // A second Abort after Run has ended adds no further message.
        op.Abort(); // reported once
        EXPECT_EQ(sink.messages.size(), 1u);
    }
}

TEST_F(ScanOperationTest, QuickScanWithoutVolumesShowsTheSingleRow) {
    TempDir dir;
    std::string empty = dir.file("empty.img");
    CreateSparseFile(empty, 100000ull * 512);
    auto session = OpenImage(empty);
    // The entry from an earlier scan must be dropped when the new scan starts.
    session->volumes.ScanVolumeList.push_back(
        std::make_shared<LogicalDrive>()); // an earlier scan's
    ScanSink sink;
    ScanOperation op(*session, sink, ScanKind::Quick);
    ASSERT_EQ(op.Start({0, 100000}), RangeError::None);
    EXPECT_EQ(op.Run().result, 0);
    EXPECT_TRUE(session->volumes.ScanVolumeList.empty());
    ASSERT_EQ(sink.rows.size(), 1u);
    // When nothing is found, the list still gets one row, flagged noVolume.
    EXPECT_TRUE(sink.rows[0].noVolume);
    EXPECT_EQ(sink.rows[0].name, "No Partition drives found");
}

} // namespace
} // namespace qnfat::test
