#pragma once
// What the desktop app's tests share: the bundled damaged sample disk made by
// the real tools, what mtools reads of it (the ground truth of its live
// files), and a main window on a fresh session answered by a scripted
// question service.
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Session.h"
#include "shell/ScriptedQuestions.h"
#include "shell/app/MainFrame.h"
#include "shell/dialogs/OpenSourceDialog.h"
#include "shell/models/ProcessLogModel.h"
#include "support/ImageBuilder.h"

namespace qnfat::shell::test {

// The sample: a 48 MiB disk with one FAT32 partition at sector 2048, two
// deleted files and a folder ("Projects") whose entry was destroyed.
class SampleDisk {
  public:
    SampleDisk() {
        path_ = dir_.file("sample.img");
        qnfat::test::RunCommandChecked(
            {"bash", std::string(QNFAT_SOURCE_DIR) + "/scripts/make-sample.sh", path_});
        volume_ = qnfat::test::FatVolume{path_, 2048};
    }
    const std::string& Path() const { return path_; }
    QString QPath() const { return QString::fromStdString(path_); }
    const qnfat::test::FatVolume& Volume() const { return volume_; }
    std::string Folder(const std::string& name) const { return dir_.file(name); }

    // The live files as mtools reads them: path -> bytes.
    std::vector<std::pair<std::string, std::string>> LiveFiles() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& e : qnfat::test::ListAll(volume_)) {
            if (e.folder)
                continue;
            out.emplace_back(e.path, qnfat::test::RunCommandChecked(
                                         {"mtype", "-i", volume_.spec(), "::/" + e.path})
                                         .out);
        }
        return out;
    }

  private:
    qnfat::test::TempDir dir_;
    std::string path_;
    qnfat::test::FatVolume volume_;
};

// A main window over its own session.
struct Window {
    Session session;
    ScriptedQuestions questions;
    std::unique_ptr<CMainFrame> frame = std::make_unique<CMainFrame>(session, questions);

    ~Window() {
        // The window's exit sequence is for the user; a test just drops it.
        frame.reset();
    }

    // The log's row names, in order.
    QStringList RowNames() const {
        QStringList names;
        for (const auto& row : frame->LogModel().Log().Rows())
            names << QString::fromStdString(row.name);
        return names;
    }
    QStringList RowDescriptions() const {
        QStringList out;
        for (const auto& row : frame->LogModel().Log().Rows())
            out << QString::fromStdString(row.description);
        return out;
    }
    // The texts of the boxes shown, in order.
    QStringList Shown() const {
        QStringList out;
        for (const auto& s : questions.shown)
            out << s.kind + QLatin1Char(':') + s.text;
        return out;
    }

    // Waits (running the event loop) until no operation runs.
    bool WaitIdle(int ms = 60000) {
        QElapsedTimer t;
        t.start();
        while (frame->OperationRunning() && t.elapsed() < ms)
            QTest::qWait(10);
        QCoreApplication::processEvents();
        return !frame->OperationRunning();
    }

    // "Open disk or image..." from the File menu on `image`, with volume 1.
    bool BuildThroughMenu(const QString& image) {
        bool driven = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<COpenSourceDlg*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            driven = true;
            dialog->SetImagePath(image);
            if (dialog->ReadVolumes())
                dialog->accept();
            else
                dialog->reject();
        });
        frame->Action(CMainFrame::Command::OpenDiskOrImage)->trigger();
        return driven;
    }
};

} // namespace qnfat::shell::test
