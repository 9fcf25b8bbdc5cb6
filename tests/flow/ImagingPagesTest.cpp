// The rules of the cloning and imaging pages, the check before a clone, and
// the image page of the recovery wizard, called as the desktop app will call
// them.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>

#include "core/Session.h"
#include "core/Texts.h"
#include "flow/ImagingPages.h"
#include "flow/RecoveryFromImagePage.h"
#include "imaging/CloneDisk.h"
#include "imaging/ImagingTestSupport.h"
#include "imaging/ImagingTexts.h"
#include "support/ImageBuilder.h"
#include "support/RecordedDevices.h"

namespace qnfat {
namespace {

using test::RecordedDevices;
using test::TempDir;

TEST(ClonePage, ChoosingDisksSetsTheSharedWordsAndRefusesTheSameDisk) {
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    // The page lists the four standard recorded disks in enumeration order.
    ClonePage page(EnumeratePhysicalDisks(devices.Tree()).disks);
    Session session;
    // After Activate, nothing can be chosen as a destination and Finish is off until a source is
    // picked.
    page.Activate();
    EXPECT_FALSE(page.destinationTreeEnabled);
    EXPECT_FALSE(page.finishEnabled);
    EXPECT_EQ(page.ItemTexts()[2], "Disk # 2 (74.53 GB)");
    // The page's instructions are a fixed set of nine lines.
    EXPECT_EQ(ClonePage::InstructionLines().size(), 9u);

    // The root item (-1) and a position past the list name no disk: nothing changes.
    for (int index : {-1, 4}) {
        // The session keeps drive code 0 and the page keeps -1 as "nothing checked".
        page.SelectSource(index, session);
        EXPECT_EQ(page.checkedSource, -1) << index;
        EXPECT_EQ(session.SourceDrive, 0) << index;
        EXPECT_FALSE(page.destinationTreeEnabled) << index;
    }

    page.SelectSource(2, session);
    EXPECT_EQ(page.checkedSource, 2);
    // Drive codes follow the list position: disk 2 becomes 130 here and disk 3 becomes 131 below.
    EXPECT_EQ(session.SourceDrive, 130);
    EXPECT_EQ(session.DriveSizeSectors, 156301488u);
    EXPECT_EQ(session.SerialNumber, "S3Z2NB0K123456A");
    EXPECT_EQ(page.sourceLabel, "2");
    // The clone page uses the ClonePage layout, with the media type on the first line.
    EXPECT_EQ(page.properties[0], "Media Type      :  Fixed hard disk media");
    EXPECT_TRUE(page.destinationTreeEnabled);
    EXPECT_FALSE(page.finishEnabled);

    // A position past the list leaves Finish off.
    page.SelectDestination(4, session);
    EXPECT_FALSE(page.finishEnabled);
    // Choosing the source disk as the destination still turns Finish on; the refusal comes only
    // when Finish is pressed.
    page.SelectDestination(2, session);
    EXPECT_TRUE(page.finishEnabled);
    auto refusal = page.Finish(session);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, ImagingTexts::SameDrive);
    EXPECT_EQ(refusal->caption, Texts::Information);

    // Picking another disk replaces the destination, after which Finish gives no message.
    page.SelectDestination(3, session);
    EXPECT_EQ(session.DestinationDrive, 131);
    EXPECT_EQ(session.DestinationSizeSectors, 1048576u);
    EXPECT_EQ(session.DestinationSerialNumber, "4C530001230815119153");
    EXPECT_EQ(page.checkedDestination, 3);
    EXPECT_FALSE(page.Finish(session));
}

TEST(CloneStart, SmallerDestinationAsksTwiceAndCopiesWhatFits) {
    RecordedDevices devices;
    // A 2000-sector disk; nodeBytes below gives the same size in bytes, 2000 × 512.
    test::RecordedDisk big{"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0,
                           "2000"};
    big.nodeBytes = 2000 * 512;
    test::RecordedDisk small{"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 8, 16,
                             "1000"};
    small.nodeBytes = 1000 * 512;
    devices.Add(big);
    devices.Add(small);
    const std::string noMounts = devices.Path("mountinfo");
    // The mount list given to the check is an empty file.
    test::WriteBytes(noMounts, {});
    Session session;
    struct Case {
        std::uint8_t source, destination;
        std::uint64_t sourceSectors, destinationSectors;
        std::size_t questions;
        std::uint64_t count;
        const char* refusal;
    } cases[] = {
        {128, 129, 2000, 1000, 2, 1000, ""},
        {129, 128, 1000, 2000, 0, 1000, ""},
        {128, 128, 2000, 2000, 0, 0, ImagingTexts::SameDrive},
        {128, 130, 2000, 0, 0, 0, "The destination cannot be found: there is no physical disk 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source) << " to " << int(c.destination));
        session.SourceDrive = c.source;
        session.DestinationDrive = c.destination;
        session.DriveSizeSectors = c.sourceSectors;
        session.DestinationSizeSectors = c.destinationSectors;
        // The count is the number of sectors to copy: the smaller of the two sizes when the start
        // is allowed, 0 when it is refused.
        CloneStart start = CheckCloneStart(session, devices.Tree(), noMounts);
        EXPECT_EQ(start.refusal, c.refusal);
        EXPECT_EQ(start.count, c.count);
        ASSERT_EQ(start.questions.size(), c.questions);
        if (c.questions) {
            EXPECT_EQ(start.questions[0].text, ImagingTexts::DestinationSmaller);
            EXPECT_EQ(start.questions[1].text, ImagingTexts::ContinuePartialClone);
            EXPECT_EQ(start.questions[1].caption, Texts::Information);
        }
    }
}

TEST(ImagePage, DiskFileAndFreeSpaceDecideWhetherFinishIsOffered) {
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    ImagePage page(EnumeratePhysicalDisks(devices.Tree()).disks);
    Session session;
    page.Activate();
    // Browse is offered only after a disk is chosen.
    EXPECT_FALSE(page.browseEnabled);
    EXPECT_FALSE(page.finishEnabled);
    // The root item (-1) picks no disk, so browse stays off.
    page.SelectDisk(-1, session);
    EXPECT_FALSE(page.browseEnabled);
    page.SelectDisk(3, session); // 536,870,912 bytes
    EXPECT_TRUE(page.browseEnabled);
    EXPECT_EQ(session.SourceDrive, 131);
    EXPECT_EQ(page.properties[0], "Drive       :  Disk # 3");

    struct Case {
        std::uint64_t freeBytes;
        bool asks;
        bool yes;
        const char* freeText;
    } cases[] = {
        {500ull << 20, true, false, "500  MB"},
        {500ull << 20, true, true, "500  MB"},
        {536870912, false, false, "512  MB"},
        {2ull << 30, false, false, "2.00  GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freeText);
        // The path and Finish are reset so that each case shows only its own effect.
        session.ImagingFilePath.clear();
        page.finishEnabled = false;
        auto question = page.FileChosen("/home/me/VI VEV Image.qn3", c.freeBytes, session);
        // The folder part of the chosen path is shortened to "/..." in the shown text.
        EXPECT_EQ(page.destinationText, "/.../VI VEV Image.qn3");
        EXPECT_EQ(page.freeSpaceText, c.freeText);
        ASSERT_EQ(question.has_value(), c.asks);
        if (c.asks) {
            EXPECT_EQ(question->text, ImagingTexts::PartialImagingQuestion);
            EXPECT_EQ(question->caption, Texts::Confirmation);
            // Only "Yes" stores the path and turns Finish on; "No" leaves both unset.
            page.PartialImagingAnswered(c.yes, session);
        }
        bool taken = !c.asks || c.yes;
        EXPECT_EQ(page.finishEnabled, taken);
        EXPECT_EQ(session.ImagingFilePath, taken ? "/home/me/VI VEV Image.qn3" : "");
    }

    // The C locale for LC_TIME gives the English weekday name in the default file name.
    std::setlocale(LC_TIME, "C");
    std::tm saturday{};
    saturday.tm_mday = 5;
    saturday.tm_mon = 11;
    saturday.tm_year = 2026 - 1900;
    saturday.tm_wday = 6;
    // The name uses tm_wday as it is set, not a day computed from the date, and the month is shown
    // as tm_mon + 1 (11 becomes 12).
    EXPECT_EQ(ImagePage::DefaultFileName(saturday), "VI VEV Image, Saturday,5-12-2026");
}

// The image stands for a disk under drive code 0; the mode decides whether the
// table is read or the scans are handed the image.
TEST(RecoveryFromImagePage, ModesLeadToTheVolumeListOrTheScans) {
    TempDir dir;
    const std::string partitioned = dir.file("partitioned.qn3");
    // 8 MiB gives 8 × 1024 × 1024 / 512 = 16,384 sectors, with one type-6 DOS partition at sector
    // 2048.
    test::CreateSparseFile(partitioned, 8 << 20);
    test::Partition(partitioned, "label: dos\nstart=2048, size=14336, type=6\n");
    const std::string blank = dir.file("blank.qn3");
    // 1000 whole sectors plus 100 bytes and no partition table, so the expected count is 1000.
    test::WriteBytes(blank, std::vector<std::uint8_t>(1000 * 512 + 100, 0));

    struct Case {
        const char* what;
        std::string path;
        RecoveryFromImagePage::Mode mode;
        RecoveryFromImagePage::Step step;
        std::uint64_t sectors;
        std::size_t messages;
    } cases[] = {
        {"intact table, auto", partitioned, RecoveryFromImagePage::Mode::Auto,
         RecoveryFromImagePage::Step::VolumeList, 16384, 0},
        {"intact table, scan mode", partitioned, RecoveryFromImagePage::Mode::Scan,
         RecoveryFromImagePage::Step::ScanDialogs, 16384, 0},
        {"no table, auto", blank, RecoveryFromImagePage::Mode::Auto,
         RecoveryFromImagePage::Step::AskScan, 1000, 0},
        {"no table, table mode", blank, RecoveryFromImagePage::Mode::PartitionTable,
         RecoveryFromImagePage::Step::AskScan, 1000, 0},
        {"missing file", dir.file("missing.qn3"), RecoveryFromImagePage::Mode::Auto,
         RecoveryFromImagePage::Step::AskScan, 77, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        // State left over from an earlier disk. Next must set the drive code to 0 and replace the
        // partition list; with the missing file, the size of 77 is left as it was.
        session.SourceDrive = 130;
        session.DriveSizeSectors = 77;
        session.volumes.PartitionList.resize(3); // from an earlier disk
        RecoveryFromImagePage page;
        // Activate(true) is the first entry to the page; the options stay off until a file is
        // chosen.
        page.Activate(true);
        EXPECT_FALSE(page.optionsEnabled);
        auto messages = page.SelectImageFile(c.path, session);
        // Only the missing file gives messages: first that it was not opened, then that its size
        // is unknown.
        ASSERT_EQ(messages.size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(messages[0].text, ImagingTexts::ImageNotOpened);
            EXPECT_EQ(messages[1].text, ImagingTexts::ImageSizeUnknown);
        }
        EXPECT_TRUE(page.optionsEnabled); // offered even after a failure
        EXPECT_EQ(page.mode, RecoveryFromImagePage::Mode::Auto);
        page.ChooseMode(c.mode);

        // Auto reads the table when one is found; Scan skips it. With no table, Auto and table
        // mode both ask whether to scan.
        auto step = page.Next(session);
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(session.SourceDrive, 0);
        EXPECT_EQ(session.ImageFilePath, c.path);
        EXPECT_EQ(session.DriveSizeSectors, c.sectors); // a partial last sector is dropped
        if (step == RecoveryFromImagePage::Step::VolumeList) {
            EXPECT_EQ(session.volumes.PartitionList.size(), 1u);
            EXPECT_EQ(page.modeForWizard, c.mode);
        }
        if (step == RecoveryFromImagePage::Step::AskScan) {
            EXPECT_TRUE(session.volumes.PartitionList.empty());
            EXPECT_EQ(page.question.text, Texts::PartitionTableDamagedAsk);
            // Only table mode shows the question with the information icon.
            EXPECT_EQ(page.question.informationIcon,
                      c.mode == RecoveryFromImagePage::Mode::PartitionTable);
            // "No" stays on the page; "Yes" goes to the scan dialogs and switches the mode to
            // Scan, so the next block also runs for these cases.
            EXPECT_EQ(page.DamagedTableAnswered(false), RecoveryFromImagePage::Step::Stay);
            EXPECT_EQ(page.DamagedTableAnswered(true), RecoveryFromImagePage::Step::ScanDialogs);
            EXPECT_EQ(page.mode, RecoveryFromImagePage::Mode::Scan);
        }
        if (page.mode == RecoveryFromImagePage::Mode::Scan) {
            // Scan dialogs that end without success keep the page and leave modeForWizard unset; a
            // success goes to the volume list in Scan mode.
            EXPECT_EQ(page.ScanDialogsEnded(false), RecoveryFromImagePage::Step::Stay);
            EXPECT_FALSE(page.modeForWizard);
            EXPECT_EQ(page.ScanDialogsEnded(true), RecoveryFromImagePage::Step::VolumeList);
            EXPECT_EQ(page.modeForWizard, RecoveryFromImagePage::Mode::Scan);
        }
    }
}

// An image written by ImageDisk is read back as the disk it came from.
TEST(RecoveryFromImagePage, AnImageWrittenByImagingIsReadAsItsDisk) {
    TempDir dir;
    const std::string disk = dir.file("disk.img");
    test::CreateSparseFile(disk, 8 << 20);
    test::Partition(disk, "label: dos\nstart=2048, size=14336, type=6\n");
    std::string error;
    auto source = FileSource::Open(disk, &error);
    ASSERT_TRUE(source) << error;
    test::CopyEvents events;
    PauseGate gate;
    RunContext run{events, gate};
    ImageRequest request{*source, disk, dir.file("copy.qn3"), source->SizeSectors(), ""};
    // The image is written through a FileSource over the partitioned file, the same path the app
    // uses for imaging.
    ASSERT_TRUE(ImageDisk(request, run).completed);

    Session session;
    RecoveryFromImagePage page;
    page.Activate(true);
    EXPECT_TRUE(page.SelectImageFile(dir.file("copy.qn3"), session).empty());
    // An 8 MiB image shows its size as "8  MB", with two spaces.
    EXPECT_EQ(page.sizeText, "8  MB");
    EXPECT_EQ(page.Next(session), RecoveryFromImagePage::Step::VolumeList);
    ASSERT_EQ(session.volumes.PartitionList.size(), 1u);
    // The partition read from the image matches the script above: start 2048, 14,336 sectors.
    EXPECT_EQ(session.volumes.PartitionList[0].start, 2048u);
    EXPECT_EQ(session.volumes.PartitionList[0].sectors, 14336u);

    // Coming back from a later page keeps the choices.
    page.Activate(false);
    // Activate(false) keeps the chosen path and leaves Next shown.
    EXPECT_EQ(page.pathText, dir.file("copy.qn3"));
    EXPECT_TRUE(page.nextShown);
}

} // namespace
} // namespace qnfat
