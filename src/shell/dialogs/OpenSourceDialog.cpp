#include "shell/dialogs/OpenSourceDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <unistd.h>

#include "core/Session.h"
#include "core/Texts.h"
#include "flow/DiskItems.h"
#include "flow/SizeText.h"
#include "shell/app/QuestionService.h"

namespace qnfat::shell {

namespace {
bool HoldsFat(const PartitionEntry& e) {
    return e.kind == 12 || e.kind == 16 || e.kind == 32;
}

bool NeedsRights(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) != 0 && errno == EACCES;
}
} // namespace

COpenSourceDlg::COpenSourceDlg(Session& session, QuestionService& questions, QWidget* parent)
    : QDialog(parent), session_(session), questions_(questions) {
    setObjectName(QStringLiteral("COpenSourceDlg"));
    setWindowTitle(QStringLiteral("Open disk or image"));

    imageRadio_ = new QRadioButton(QStringLiteral("&Image file or device:"), this);
    diskRadio_ = new QRadioButton(QStringLiteral("&Disk:"), this);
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
    connect(volumes_, &QTreeWidget::currentItemChanged, this, [this] {
        const int row = volumes_->indexOfTopLevelItem(volumes_->currentItem());
        ok_->setEnabled(row >= 0 && rowIsFat_[static_cast<std::size_t>(row)]);
    });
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

void COpenSourceDlg::Browse() {
    const QString path = questions_.ChooseOpenFile(
        this, QStringLiteral("Open disk image"), QFileInfo(imagePath_->text()).absolutePath(),
        QStringLiteral("Disk images (*.qn3 *.img *.dd *.raw *.bin *.iso);;All Files (*)"));
    if (!path.isEmpty())
        SetImagePath(path);
}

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
        if (diskList_.empty())
            disks_->addItem(
                found.error.empty()
                    ? QStringLiteral("No disks found")
                    : QStringLiteral("No disks: %1").arg(QString::fromStdString(found.error)));
    }
}

void COpenSourceDlg::OfferRestart(const QString& what, const QString& path) {
    const QString text =
        QStringLiteral("Quarnel FAT may not read %1: reading it needs administrator rights.\n\n"
                       "Restart Quarnel FAT with administrator rights (through pkexec) to "
                       "open %1?")
            .arg(what);
    if (!questions_.Ask(this, text, QStringLiteral("Quarnel FAT"), QuestionService::Icon::Warning))
        return;
    // pkexec clears the environment; the display must be passed on by hand.
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QStringList args{QStringLiteral("env")};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (env.contains(name))
            args << QStringLiteral("%1=%2").arg(QLatin1String(name), env.value(name));
    args << QCoreApplication::applicationFilePath() << path;
    if (!QProcess::startDetached(QStringLiteral("pkexec"), args)) {
        questions_.Tell(this,
                        QStringLiteral("pkexec could not be started. Run Quarnel FAT as "
                                       "administrator yourself to open %1.")
                            .arg(what),
                        QStringLiteral("Quarnel FAT"), QuestionService::Icon::Warning);
        return;
    }
    restartRequested_ = true;
    QDialog::reject();
    QCoreApplication::quit();
}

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
        chosenDisk_ = -1;
        opened = session_.SelectImage(path, &error);
        if (!opened && NeedsRights(path)) {
            OfferRestart(QString::fromStdString(path), QString::fromStdString(path));
            return false;
        }
    } else {
        const int index = disks_->currentIndex();
        if (index < 0 || static_cast<std::size_t>(index) >= diskList_.size())
            return false;
        const PhysicalDisk& disk = diskList_[static_cast<std::size_t>(index)];
        chosenDisk_ = disk.number;
        opened = session_.SelectSource(static_cast<std::uint8_t>(128 + disk.number), &error);
        if (!opened && NeedsRights(disk.devicePath)) {
            OfferRestart(QString::fromStdString(DiskItemText(disk) + " (" + disk.devicePath + ")"),
                         QString::fromStdString(disk.devicePath));
            return false;
        }
        if (opened)
            session_.SerialNumber = disk.serialNumber;
    }
    if (!opened) {
        questions_.Tell(
            this, QString::fromStdString(error.empty() ? "The source cannot be opened" : error),
            QStringLiteral("Information"), QuestionService::Icon::Information);
        return false;
    }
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

void COpenSourceDlg::ListCurrentVolumes() {
    volumes_->clear();
    rowNumbers_.clear();
    rowIsFat_.clear();
    if (session_.HasSource())
        ListVolumes();
}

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

int COpenSourceDlg::VolumeCount() const {
    return static_cast<int>(rowNumbers_.size());
}

std::vector<int> COpenSourceDlg::FatVolumes() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < rowNumbers_.size(); ++i)
        if (rowIsFat_[i])
            out.push_back(rowNumbers_[i]);
    return out;
}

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

void COpenSourceDlg::accept() {
    const int row = volumes_->indexOfTopLevelItem(volumes_->currentItem());
    if (row < 0 || !rowIsFat_[static_cast<std::size_t>(row)])
        return;
    if (ChooseVolume(rowNumbers_[static_cast<std::size_t>(row)]))
        QDialog::accept();
}

} // namespace qnfat::shell
