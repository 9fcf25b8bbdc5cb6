#pragma once
// Shows the file chosen in the list before anything is saved: a picture
// scaled to the pane, a text in its guessed encoding, or a hex view of the
// first 64 KiB. The bytes are read on a worker; a newer choice makes the
// answer of an older read be dropped.
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QWidget>
#include <memory>

#include "fat/EntryRead.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace qnfat {
class Session;
}

namespace qnfat::shell {

// What a preview shows, worked out on the worker.
struct PreviewContent {
    enum class Kind { Nothing, Message, Picture, Text, Hex };
    Kind kind = Kind::Nothing;
    QImage picture;
    QString text;     // the message, the decoded text or the hex lines
    QString encoding; // "UTF-8", "UTF-16LE", "UTF-16BE" or "Latin-1" for texts
};

// Pictures are decoded to at most this many pixels a side.
constexpr int PreviewPictureSide = 2048;
// Texts and the hex view show the first this many bytes.
constexpr std::uint32_t PreviewHeadBytes = 64 * 1024;

// The whole decision, from the bytes: a picture by its signature (JPEG, PNG,
// GIF, BMP, TIFF, WebP), a text (UTF-8 or UTF-16 with a byte-order mark,
// valid UTF-8, else Latin-1 when the bytes look like text), else hex.
PreviewContent ClassifyPreview(const QByteArray& bytes);
// "00000000  4A 46 ... |JF..|" lines, 16 bytes each.
QString HexLines(const QByteArray& bytes);

class PreviewPane final : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewPane(QWidget* parent = nullptr);
    ~PreviewPane() override;

    // Starts showing a file of the rebuilt tree; null (or a folder) shows nothing.
    void ShowEntry(Session& session, const DirNode* file);
    void ShowTraced(Session& session, const TracedNode* file);
    void ShowNothing();
    // Waits for reads still running; call before the source or the tree goes.
    void WaitForReads();

    const PreviewContent& Content() const { return content_; }

  signals:
    // The pane shows the answer to the latest choice.
    void Shown();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Start(Session& session, EntryReadPlan plan);
    void Display(const PreviewContent& content);
    void ScalePicture();

    QStackedWidget* stack_;
    QLabel* message_;
    QLabel* picture_;
    QPlainTextEdit* text_;
    PreviewContent content_;
    quint64 generation_ = 0;
    QList<QFutureWatcher<PreviewContent>*> running_;
};

} // namespace qnfat::shell
