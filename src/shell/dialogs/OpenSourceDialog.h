#pragma once
// "Open disk or image...": the short way to a volume until the recovery wizard
// exists. The user names an image file (or a device by path) or picks one of
// the machine's disks, the partition table is read, and a FAT volume of the
// list is chosen; accepting the dialog leaves it as the session's current
// volume, ready for a tree build.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "disk/DriveEnumeration.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace qnfat {
class Session;
}

namespace qnfat::shell {

class QuestionService;

// How a disk the user may not read is opened: by default pkexec runs the
// disk-opening helper, which hands back a read-only descriptor (-1 with the
// reason on failure). Tests give their own.
struct DiskRightsHelper {
    std::function<bool(const std::string& path)> lacksRights;
    std::function<int(const std::string& path, std::string* error)> open;
    static DiskRightsHelper ThroughPkexec();
};

class COpenSourceDlg final : public QDialog {
    Q_OBJECT
  public:
    COpenSourceDlg(Session& session, QuestionService& questions, QWidget* parent = nullptr);

    // An image file or a device given by path.
    void SetImagePath(const QString& path);
    // Opens the named image or the chosen disk (read-only) and lists the
    // volumes of its partition table. False after telling the user why.
    bool ReadVolumes();
    // Lists the volumes of the source that is open now (found volumes of an
    // earlier opening), without opening it again.
    void ListCurrentVolumes();
    // The rows listed, and the FAT ones among them (1-based list numbers).
    int VolumeCount() const;
    std::vector<int> FatVolumes() const;
    // Chooses volume n as the list numbers it and reads its boot sector.
    // False after telling the user why.
    bool ChooseVolume(int number);
    // The chosen disk's number (for drive code 128 + n), or -1 for a path.
    int ChosenDisk() const { return chosenDisk_; }
    void SetDiskRightsHelper(DiskRightsHelper helper) { rights_ = std::move(helper); }

    void accept() override;

  private:
    void Browse();
    void SourceKindChanged();
    void ListVolumes();
    // Reading the disk needs rights the app does not have: offers to open it
    // through the helper. True when the session now reads it.
    bool OpenWithRights(const QString& what, const std::string& path);

    Session& session_;
    QuestionService& questions_;
    QRadioButton* imageRadio_ = nullptr;
    QRadioButton* diskRadio_ = nullptr;
    QLineEdit* imagePath_ = nullptr;
    QPushButton* browse_ = nullptr;
    QComboBox* disks_ = nullptr;
    QTreeWidget* volumes_ = nullptr;
    QPushButton* read_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::vector<PhysicalDisk> diskList_;
    std::vector<int> rowNumbers_; // list number of each shown row
    std::vector<bool> rowIsFat_;
    int chosenDisk_ = -1;
    DiskRightsHelper rights_ = DiskRightsHelper::ThroughPkexec();
    bool enumerated_ = false;
};

} // namespace qnfat::shell
