// What a clone or imaging run shows: its progress texts, its log rows and the
// request to stop it first.
#include <gtest/gtest.h>

#include "core/Session.h"
#include "core/Texts.h"
#include "flow/CopyOperation.h"
#include "flow/LogRows.h"
#include "imaging/ImagingTestSupport.h"

namespace qnfat {
namespace {

// The clone and image progress texts differ in spacing, so both kinds are checked separately.
TEST(CopyTexts, ProgressLogRowsAndTheStopRequest) {
    Progress p;
    p.percent = 10;
    p.current = 104;
    p.total = 1000;
    // For example, 104 of 1000 sectors reads "104  of  1000" for a clone, with two spaces on each
    // side of "of", but "104 of 1000" for an image.
    EXPECT_EQ(CopyOperation::TextsFor(CopyKind::Clone, p).sectors, "104  of  1000");
    EXPECT_EQ(CopyOperation::TextsFor(CopyKind::Image, p).sectors, "104 of 1000");
    EXPECT_EQ(CopyOperation::TextsFor(CopyKind::Image, p).percent, "10 %");

    // The disk numbers and serials fill the "From Disk" descriptions.
    LogContext disks;
    disks.disk = 0;
    disks.serial = "S1";
    disks.destinationDisk = 1;
    disks.destinationSerial = "S2";
    disks.imagePath = "/img/a.qn3";
    // A copy of `disks` with source and destination paths added; when paths are set, the
    // descriptions show the paths instead of the disk numbers.
    LogContext paths = disks;
    paths.sourcePath = "/img/src.img";
    paths.destinationPath = "/dev/sdc";
    struct Row {
        LogChannel channel;
        int code;
        // Held by reference, which works because `disks` and `paths` outlive the row array.
        const LogContext& context;
        const char* name;
        const char* description;
        int icon;
    } rows[] = {
        {LogChannel::Cloning, 1, disks, "Disk Cloning started", "From Disk #0[S1] to Disk #1 [S2]",
         0},
        {LogChannel::Cloning, 2, disks, "Disk Cloning", "Process Paused", 1},
        {LogChannel::Cloning, 3, disks, "Disk Cloning Completed",
         "From Disk #0 [S1] to Disk #1 [S2]", 2},
        {LogChannel::Cloning, 4, disks, "Disk Cloning", "Process Resumed", 0},
        {LogChannel::Cloning, 5, disks, "Disk Cloning Aborted", "From Disk #0 [S1] to Disk #1 [S2]",
         0},
        {LogChannel::Cloning, 3, paths, "Disk Cloning Completed", "From /img/src.img to /dev/sdc",
         2},
        {LogChannel::Imaging, 1, disks, "Disk Imaging started",
         "From Disk#0 [S1] to Path:/img/a.qn3", 0},
        {LogChannel::Imaging, 2, disks, "Disk Imaging", "Process Paused", 1},
        {LogChannel::Imaging, 3, disks, "Disk Imaging", "Process Resumed", 2},
        {LogChannel::Imaging, 4, disks, "Disk Imaging Aborted",
         "From Disk#0 [S1] to Path:/img/a.qn3", 0},
        {LogChannel::Imaging, 5, disks, "Disk Imaging Completed",
         "From Disk#0 [S1] to Path:/img/a.qn3", 0},
        {LogChannel::Imaging, 5, paths, "Disk Imaging Completed",
         "From /img/src.img to Path:/img/a.qn3", 0},
        {LogChannel::Imaging, CopyFailed, disks, "Disk Imaging Failed", "what failed", 1},
    };
    // Each code maps to its own row per channel. For example, code 3 is the completed row for
    // cloning but the resumed row for imaging. The expected texts keep each row's exact spacing,
    // such as "Disk #0[S1]" in the cloning start row.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto made =
            LogRowsFor({r.channel, r.code, r.code == CopyFailed ? "what failed" : ""}, r.context);
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].name, r.name);
        EXPECT_EQ(made[0].description, r.description);
        EXPECT_EQ(made[0].icon, r.icon);
    }
    // A code with no row, such as 9 on the cloning channel, yields an empty list instead of a
    // blank row.
    EXPECT_TRUE(LogRowsFor({LogChannel::Cloning, 9, ""}, disks).empty());

    Session session;
    test::CopyEvents events;
    // The image request's text differs from the clone's only by a trailing space.
    EXPECT_EQ(CopyOperation(CopyKind::Clone, session, events).CancelPressed().text,
              "Please stop current process");
    EXPECT_EQ(CopyOperation(CopyKind::Image, session, events).CancelPressed().text,
              "Please stop current process ");
}

} // namespace
} // namespace qnfat
