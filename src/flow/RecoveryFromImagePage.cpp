/*
 * Runs the wizard's image page. SelectImageFile stores the chosen path in the page and in the
 * session and measures the file. Next makes the image the session's source under drive code 0, and
 * ProcessingNext then picks the volume list, the scan dialogs or the damaged-table question. The
 * answer and scan-dialog handlers finish that route. Whichever way the page reaches the volume
 * list, VolumeListReached copies the chosen mode into modeForWizard.
 */
#include "flow/RecoveryFromImagePage.h"

#include "core/Session.h"
#include "core/Texts.h"
#include "disk/DriveCode.h"
#include "disk/SectorSource.h"
#include "flow/SizeText.h"
#include "imaging/ImagingTexts.h"

namespace qnfat {

void RecoveryFromImagePage::Activate(bool fromFirstPage) {
    if (!fromFirstPage) {
        // Coming back keeps every choice; Next shows again only if an image was picked before.
        nextShown = buttonChecked;
        return;
    }
    buttonChecked = false;
    optionsEnabled = false;
    pathText.clear();
    sizeText.clear();
    mode = Mode::Auto;
    modeForWizard.reset();
    nextShown = false;
}

std::vector<std::string> RecoveryFromImagePage::InstructionLines() {
    return {ImagingTexts::RecoveryImageInstructions.begin(),
            ImagingTexts::RecoveryImageInstructions.end()};
}

std::vector<UserMessage> RecoveryFromImagePage::SelectImageFile(const std::string& path,
                                                                Session& session) {
    std::vector<UserMessage> messages;
    pathText = path;
    session.ImageFilePath = path;
    std::string error;
    auto file = FileSource::Open(path, &error);
    // A file that cannot be opened still enables the options and Next; the two messages are
    // returned for the caller to show in order.
    if (!file) {
        messages.push_back({ImagingTexts::ImageNotOpened, Texts::Information, true});
        messages.push_back({ImagingTexts::ImageSizeUnknown, Texts::Information, true});
        sizeText.clear();
    } else {
        sizeText = PageSizeText(file->SizeBytes());
    }
    optionsEnabled = true;
    mode = Mode::Auto;
    nextShown = true;
    buttonChecked = true;
    return messages;
}

RecoveryFromImagePage::Step RecoveryFromImagePage::Next(Session& session) {
    // SelectImage may change DriveSizeSectors, so the earlier value is put back before
    // QueryImageSize is given the field.
    std::uint64_t sectors = session.DriveSizeSectors;
    std::string error;
    if (!session.SelectImage(session.ImageFilePath, &error)) {
        // Reads of a missing image must fail, not fall back on an older source.
        session.UseSource(nullptr);
    }
    session.SourceDrive = 0;
    session.DriveSizeSectors = sectors;
    QueryImageSize(session.ImageFilePath, session.DriveSizeSectors);

    const NextDecision next = ProcessingNext(session, mode);
    switch (next.step) {
    case NextStep::ScanDialogs:
        return Step::ScanDialogs;
    case NextStep::VolumeList:
        return VolumeListReached();
    case NextStep::AskDamagedTable:
        // AskDamagedTable leaves the switch to build the question; the icon flag from
        // ProcessingNext is set only in PartitionTable mode.
        break;
    }
    question = {Texts::PartitionTableDamagedAsk, Texts::Confirmation, next.informationIcon};
    return Step::AskScan;
}

RecoveryFromImagePage::Step RecoveryFromImagePage::DamagedTableAnswered(bool yes) {
    mode = AnswerDamagedTable(mode, yes);
    // No keeps the page where it is, and AnswerDamagedTable returns the mode unchanged.
    return yes ? Step::ScanDialogs : Step::Stay;
}

RecoveryFromImagePage::Step RecoveryFromImagePage::ScanDialogsEnded(bool ok) {
    return ok ? VolumeListReached() : Step::Stay;
}

RecoveryFromImagePage::Step RecoveryFromImagePage::VolumeListReached() {
    modeForWizard = mode;
    return Step::VolumeList;
}

} // namespace qnfat
