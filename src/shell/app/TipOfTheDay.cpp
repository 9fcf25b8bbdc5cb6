/*
 * Loads the tip lines and shows them one at a time in a dialog; LoadTips supplies the list, and
 * the dialog reads its starting index and the show-on-startup choice from the tips settings group
 * and writes both back whenever it closes, so each opening carries on from where the last one
 * stopped.
 */
#include "shell/app/TipOfTheDay.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTextStream>
#include <QVBoxLayout>

#include "shell/app/AppSetup.h"
#include "shell/resources/Icons.h"

namespace qnfat::shell {

QStringList LoadTips(const QString& helpFolder) {
    // An empty help folder means the current directory.
    const QString path = QDir(helpFolder.isEmpty() ? QDir::currentPath() : helpFolder)
                             .filePath(QStringLiteral("stips.txt"));
    QStringList tips;
    const QFileInfo info(path);
    if (!info.exists()) {
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Text)) {
            // A missing file is created with the default tip but not read back; the empty list is
            // filled further down.
            QTextStream(&out) << DefaultTip << '\n';
        }
    } else if (info.isFile()) {
        QFile in(path);
        if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
            // A tips file is a few lines; a huge one is not read whole.
            while (!in.atEnd() && tips.size() < 1000) {
                const QString line = QString::fromUtf8(in.readLine(4096)).trimmed();
                if (!line.isEmpty())
                    tips << line;
            }
        }
    }
    if (tips.isEmpty())
        tips << QString::fromLatin1(DefaultTip);
    return tips;
}

bool TipsAtStartUp() {
    auto settings = OpenSettings();
    settings->beginGroup(QLatin1String(SettingsNames::TipsGroup));
    // The setting defaults to true, so tips show at startup until the user unticks the box.
    return settings->value(QLatin1String(SettingsNames::TipsAtStartUpKey), true).toBool();
}

CTipDlg::CTipDlg(const QStringList& tips, QWidget* parent) : QDialog(parent), tips_(tips) {
    setObjectName(QStringLiteral("CTipDlg"));
    setWindowTitle(QStringLiteral("Tip of the Day"));
    // With the default tip the list is never empty, so the modulo in NextTip and done never
    // divides by zero.
    if (tips_.isEmpty())
        tips_ << QString::fromLatin1(DefaultTip);
    auto settings = OpenSettings();
    settings->beginGroup(QLatin1String(SettingsNames::TipsGroup));
    current_ = settings->value(QLatin1String(SettingsNames::TipsNextKey), 0).toInt();
    // An index saved when the file had more tips than it has now falls back to the first tip.
    if (current_ < 0 || current_ >= tips_.size())
        current_ = 0;

    auto* heading = new QLabel(QStringLiteral("Did you know..."), this);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.25);
    heading->setFont(f);
    auto* icon = new QLabel(this);
    icon->setPixmap(ShellIcon(QStringLiteral("log-info")).pixmap(32, 32));
    tip_ = new QLabel(this);
    tip_->setObjectName(QStringLiteral("tipText"));
    tip_->setWordWrap(true);
    tip_->setTextFormat(Qt::PlainText);
    tip_->setMinimumSize(360, 90);
    tip_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    atStartUp_ = new QCheckBox(QStringLiteral("&Show tips on startup"), this);
    atStartUp_->setChecked(
        settings->value(QLatin1String(SettingsNames::TipsAtStartUpKey), true).toBool());

    auto* buttons = new QDialogButtonBox(this);
    auto* next = buttons->addButton(QStringLiteral("&Next Tip"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(next, &QPushButton::clicked, this, &CTipDlg::NextTip);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTipDlg::reject);

    auto* body = new QHBoxLayout;
    body->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->addWidget(heading);
    text->addWidget(tip_, 1);
    body->addLayout(text, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(atStartUp_);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    tip_->setText(tips_[current_]);
}

void CTipDlg::NextTip() {
    // Wraps around: with three tips, index 2 goes to 0.
    current_ = (current_ + 1) % static_cast<int>(tips_.size());
    tip_->setText(tips_[current_]);
}

QString CTipDlg::CurrentTip() const {
    return tip_->text();
}

// Every way of closing, whether Close, Escape or accept, ends here, so both settings are saved
// each time.
void CTipDlg::done(int result) {
    auto settings = OpenSettings();
    settings->beginGroup(QLatin1String(SettingsNames::TipsGroup));
    settings->setValue(QLatin1String(SettingsNames::TipsAtStartUpKey), atStartUp_->isChecked());
    // The next dialog starts at the tip after this one.
    settings->setValue(QLatin1String(SettingsNames::TipsNextKey),
                       (current_ + 1) % static_cast<int>(tips_.size()));
    QDialog::done(result);
}

} // namespace qnfat::shell
