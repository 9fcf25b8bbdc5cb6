/*
 * Lets the user pick an image file or a physical disk, reads its partition table into the session
 * and lists the volumes. On acceptance it selects one FAT volume and reads its boot sector.
 * ReadVolumes opens the source through the session and falls back to an open with raised rights
 * when rights are lacking. It fills volumes_ together with rowNumbers_ and rowIsFat_, one entry
 * per row. The OK button and accept read those vectors by row, so the three are cleared and filled
 * together.
 */
#include "shell/dialogs/OpenSourceDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <unistd.h>

#include "core/Session.h"
#include "core/Texts.h"
#include "disk/DiskRights.h"
#include "disk/SectorSource.h"
#include "flow/DiskItems.h"
#include "flow/SizeText.h"
#include "shell/app/QuestionService.h"

namespace qnfat::shell {

namespace {
// Only the kinds 12, 16 and 32 count as FAT here; every other kind is listed but cannot be chosen.
bool HoldsFat(const PartitionEntry& e) {
    return e.kind == 12 || e.kind == 16 || e.kind == 32;
}

} // namespace

COpenSourceDlg::COpenSourceDlg(Session& session, QuestionService& questions, QWidget* parent)
    : QDialog(parent), session_(session), questions_(questions) {
    setObjectName(QStringLiteral("COpenSourceDlg"));
    setWindowTitle(QStringLiteral("Open disk or image"));

    imageRadio_ = new QRadioButton(QStringLiteral("&Image file or device:"), this);
    diskRadio_ = new QRadioButton(QStringLiteral("&Disk:"), this);
    // The dialog starts on the image choice, and SourceKindChanged runs at the end, so disks are
    // not listed until the disk choice is made.
    imageRadio_->setChecked(true);
    imagePath_ = new QLineEdit(this);
    imagePath_->setPlaceholderText(QStringLiteral("/path/to/disk.img or /dev/sdX"));
    browse_ = new QPushButton(QStringLiteral("&Browse..."), this);
    disks_ = new QComboBox(this);
    disks_->setMinimumContentsLength(30);
    read_ = new QPushButton(QStringLiteral("&Read volumes"), this);

    volumes_ = new QTreeWidget(this);
    volumes_->setObjectName(QStringLiteral("volumeList"));
    volumes_->setRootIsDecorated(false);
    volumes_->setHeaderLabels({QStringLiteral("Logical Drive(s)"), QStringLiteral("Size"),
                               QStringLiteral("File System"),
                               QStringLiteral("Partition Start Sector")});
    volumes_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    volumes_->setMinimumHeight(160);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setText(QStringLiteral("&Build tree"));
    ok_->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &COpenSourceDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COpenSourceDlg::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(imageRadio_, 0, 0);
    grid->addWidget(imagePath_, 0, 1);
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(diskRadio_, 1, 0);
    grid->addWidget(disks_, 1, 1, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    auto* readRow = new QHBoxLayout;
    readRow->addStretch(1);
    readRow->addWidget(read_);
    layout->addLayout(readRow);
    layout->addWidget(new QLabel(QStringLiteral("Choose the FAT volume to recover:"), this));
    layout->addWidget(volumes_, 1);
    layout->addWidget(buttons);
    resize(620, 400);

    connect(browse_, &QPushButton::clicked, this, &COpenSourceDlg::Browse);
    connect(read_, &QPushButton::clicked, this, [this] { ReadVolumes(); });
    connect(imageRadio_, &QRadioButton::toggled, this, &COpenSourceDlg::SourceKindChanged);
    // rowIsFat_ has one entry per top-level item, so the row indexes it directly. No current item
    // gives -1 and keeps OK disabled.
    connect(volumes_, &QTreeWidget::currentItemChanged, this, [this] {
        const int row = volumes_->indexOfTopLevelItem(volumes_->currentItem());
        ok_->setEnabled(row >= 0 && rowIsFat_[static_cast<std::size_t>(row)]);
    });
    // A double-click accepts only a row that enabled OK, that is, a FAT volume.
    connect(volumes_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (ok_->isEnabled())
            accept();
    });
    SourceKindChanged();
}

void COpenSourceDlg::SetImagePath(const QString& path) {
    imageRadio_->setChecked(true);
    imagePath_->setText(path);
}

// The file chooser starts in the folder of the typed path. A cancelled choice returns an empty
// path and leaves the field as it was.
void COpenSourceDlg::Browse() {
    const QString path = questions_.ChooseOpenFile(
        this, QStringLiteral("Open disk image"), QFileInfo(imagePath_->text()).absolutePath(),
        QStringLiteral("Disk images (*.qn3 *.img *.dd *.raw *.bin *.iso);;All Files (*)"));
    if (!path.isEmpty())
        SetImagePath(path);
}

// Enables only the controls of the chosen source kind. The disk list is filled once, the first
// time the disk choice is made.
void COpenSourceDlg::SourceKindChanged() {
    const bool image = imageRadio_->isChecked();
    imagePath_->setEnabled(image);
    browse_->setEnabled(image);
    disks_->setEnabled(!image);
    if (!image && !enumerated_) {
        // Listing the disks reads udev's database: only when asked for.
        enumerated_ = true;
        DiskEnumeration found = EnumeratePhysicalDisks();
        diskList_ = std::move(found.disks);
        for (const PhysicalDisk& d : diskList_)
            disks_->addItem(QString::fromStdString(DiskItemText(d) + "  " + d.model + "  (" +
                                                   d.devicePath + ")"));
        // With no disk found, one placeholder line is added. Its index is not below diskList_'s
        // size, and ReadVolumes refuses such an index.
        if (diskList_.empty())
            disks_->addItem(
                found.error.empty()
                    ? QStringLiteral("No disks found")
                    : QStringLiteral("No disks: %1").arg(QString::fromStdString(found.error)));
    }
}

// The rights check tests read access. The open runs the helper through pkexec and returns a
// descriptor, which OpenWithRights treats as failed when negative.
DiskRightsHelper DiskRightsHelper::ThroughPkexec() {
    DiskRightsHelper h;
    h.lacksRights = [](const std::string& path) { return LacksDiskRights(path, R_OK); };
    h.open = [](const std::string& path, std::string* error) {
        // The installed helper is the one the polkit action names; a build
        // folder's own is used when the program runs from there.
        std::string helper = QNFAT_OPEN_DISK_INSTALLED;
        if (::access(helper.c_str(), X_OK) != 0)
            helper = QNFAT_OPEN_DISK_BUILT;
        return OpenDiskWithRights({"pkexec", helper}, path, error);
    };
    return h;
}

// Asks first, and a no leaves the session as it was. The open runs on a worker while a local loop
// waits, excluding user input, so the window repaints but takes no clicks. error is captured by
// reference and is written before the loop returns.
bool COpenSourceDlg::OpenWithRights(const QString& what, const std::string& path) {
    const QString text =
        QStringLiteral("Quarnel FAT may not read %1: reading a disk needs administrator "
                       "rights.\n\nOpen it read-only with administrator rights? pkexec asks for "
                       "the password; Quarnel FAT itself goes on running as you.")
            .arg(what);
    if (!questions_.Ask(this, text, QStringLiteral("Quarnel FAT"), QuestionService::Icon::Warning))
        return false;
    // pkexec may wait for the password for long: the window stays alive.
    std::string error;
    QFutureWatcher<int> watcher;
    QEventLoop wait;
    connect(&watcher, &QFutureWatcher<int>::finished, &wait, &QEventLoop::quit);
    watcher.setFuture(
        QtConcurrent::run([open = rights_.open, path, &error] { return open(path, &error); }));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // If the worker has already finished, the loop is not entered at all.
    if (!watcher.isFinished())
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
    const int fd = watcher.result();
    // A non-negative descriptor is adopted into a FileSource. A failed adoption or a negative
    // descriptor both end in the warning with the error text.
    auto source = fd >= 0 ? FileSource::Adopt(fd, path, &error) : nullptr;
    if (!source) {
        questions_.Tell(
            this,
            QStringLiteral("%1 could not be opened: %2").arg(what, QString::fromStdString(error)),
            QStringLiteral("Quarnel FAT"), QuestionService::Icon::Warning);
        return false;
    }
    session_.SelectOpened(std::move(source));
    return true;
}

// Resets the list and its vectors first, so a failed read never leaves old rows behind an enabled
// OK. A failed open retries with raised rights only when the rights check reports them lacking;
// other failures reach the message with the session's error text, or a default one.
bool COpenSourceDlg::ReadVolumes() {
    volumes_->clear();
    rowNumbers_.clear();
    rowIsFat_.clear();
    ok_->setEnabled(false);
    std::string error;
    bool opened = false;
    if (imageRadio_->isChecked()) {
        const std::string path = imagePath_->text().trimmed().toStdString();
        if (path.empty()) {
            questions_.Tell(this, QStringLiteral("Name an image file or a device first."),
                            QStringLiteral("Information"), QuestionService::Icon::Information);
            return false;
        }
        // -1 marks an image source rather than a listed disk.
        chosenDisk_ = -1;
        opened = session_.SelectImage(path, &error);
        if (!opened && rights_.lacksRights(path)) {
            if (!OpenWithRights(QString::fromStdString(path), path))
                return false;
            opened = true;
        }
    } else {
        const int index = disks_->currentIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= diskList_.size())
            return false;
        const PhysicalDisk& disk = diskList_[static_cast<std::size_t>(index)];
        chosenDisk_ = disk.number;
        opened = session_.SelectSource(static_cast<std::uint8_t>(128 + disk.number), &error);
        if (!opened && rights_.lacksRights(disk.devicePath)) {
            if (!OpenWithRights(
                    QString::fromStdString(DiskItemText(disk) + " (" + disk.devicePath + ")"),
                    disk.devicePath))
                return false;
            opened = true;
        }
        // The serial number is stored only once the disk has opened.
        if (opened)
            session_.SerialNumber = disk.serialNumber;
    }
    if (!opened) {
        questions_.Tell(
            this, QString::fromStdString(error.empty() ? "The source cannot be opened" : error),
            QStringLiteral("Information"), QuestionService::Icon::Information);
        return false;
    }
    // A source without a readable partition table is refused with the damaged-table text; no rows
    // are listed.
    if (!FindPartitionTable(session_)) {
        questions_.Tell(
            this,
            QStringLiteral("%1\n\nThis window opens the volumes of a partition table only. The "
                           "scan for lost volumes comes with the recovery wizard; until then "
                           "the command line runs it: qnfat scan SOURCE --quick")
                .arg(QLatin1String(Texts::PartitionTableDamaged)),
            QStringLiteral("Information"), QuestionService::Icon::Information);
        return false;
    }
    ListVolumes();
    return true;
}

// Relists the volumes of the source the session already holds, without opening anything. No source
// leaves the list empty.
void COpenSourceDlg::ListCurrentVolumes() {
    volumes_->clear();
    rowNumbers_.clear();
    rowIsFat_.clear();
    if (session_.HasSource())
        ListVolumes();
}

// Only entries numbered for the volume-list page get rows, numbered 1, 2 and on in order; that
// number, not the row, names the volume to SelectPartition. The start is shown in logical sectors:
// with k = 8, a start of 2048 shows as 256, and k of 0 shows the raw value. The first FAT row
// becomes current, which enables OK.
void COpenSourceDlg::ListVolumes() {
    const std::uint64_t k = session_.Source().UnitsPerLogicalSector();
    int n = 0;
    QTreeWidgetItem* firstFat = nullptr;
    for (const PartitionEntry& e : session_.volumes.PartitionList) {
        if (!IsNumbered(e, Numbering::VolumeListPage))
            continue;
        ++n;
        char name[48];
        std::snprintf(name, sizeof name, Texts::LogicalDriveRow, n);
        const std::string fs = FileSystemText(e);
        auto* item =
            new QTreeWidgetItem(volumes_, {QString::fromLatin1(name),
                                           QString::fromStdString(VolumeRowSizeText(e.sectors)),
                                           QString::fromStdString(fs.empty() ? "Unknown" : fs),
                                           QString::number(k ? e.start / k : e.start)});
        const bool fat = HoldsFat(e);
        // Non-FAT rows are disabled but still take a row and a number, so rows and numbers stay
        // aligned.
        if (!fat) {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
            item->setToolTip(0, QStringLiteral("Not a FAT volume: this version cannot rebuild "
                                               "its folders"));
        } else if (!firstFat) {
            firstFat = item;
        }
        rowNumbers_.push_back(n);
        rowIsFat_.push_back(fat);
    }
    if (firstFat)
        volumes_->setCurrentItem(firstFat);
}

// Counts every listed row, disabled non-FAT rows included.
int COpenSourceDlg::VolumeCount() const {
    return static_cast<int>(rowNumbers_.size());
}

// The volume-list numbers of the FAT rows, in list order.
std::vector<int> COpenSourceDlg::FatVolumes() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < rowNumbers_.size(); ++i)
        if (rowIsFat_[i])
            out.push_back(rowNumbers_[i]);
    return out;
}

// SelectPartition fills entry from the volume-list number. A missing or non-FAT entry, or a boot
// sector that cannot be read, keeps the dialog open with a message.
bool COpenSourceDlg::ChooseVolume(int number) {
    PartitionEntry* entry = nullptr;
    SelectPartition(session_, entry, number, Numbering::VolumeListPage);
    if (!entry || !HoldsFat(*entry)) {
        questions_.Tell(this, QString::fromLatin1(Texts::UseZizaRuvizePartition),
                        QStringLiteral("Information"), QuestionService::Icon::Information);
        return false;
    }
    if (!ReadBootSector(session_, *entry)) {
        questions_.Tell(this, QString::fromLatin1(Texts::BootSectorDamaged),
                        QStringLiteral("Information"), QuestionService::Icon::Information);
        return false;
    }
    return true;
}

// Both the OK button and a double-click come here, so each passes the row check and ChooseVolume.
// The dialog closes only when the boot sector was read.
void COpenSourceDlg::accept() {
    const int row = volumes_->indexOfTopLevelItem(volumes_->currentItem());
    if (row < 0 || !rowIsFat_[static_cast<std::size_t>(row)])
        return;
    if (ChooseVolume(rowNumbers_[static_cast<std::size_t>(row)]))
        QDialog::accept();
}

} // namespace qnfat::shell
