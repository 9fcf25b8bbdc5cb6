/*
 * Previews a recovered file: ShowEntry and ShowTraced turn a file node into a read plan, Start
 * reads it on a worker thread through QtConcurrent, ClassifyPreview chooses between picture, text
 * and hex dump, and Display switches the stacked widget among message, picture and text. Each
 * request bumps generation_, and a finished read is shown only if no newer request came since;
 * running_ holds the reads in flight so the destructor can wait for them.
 */
#include "shell/browser/PreviewPane.h"

#include <cstring>

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "core/Session.h"
#include "shell/browser/BrowserTexts.h"

namespace qnfat::shell {

namespace {

// Checks the length first, so a buffer shorter than the signature plus its offset is never read
// past its end; `at` lets a signature sit after other bytes.
bool StartsWith(const QByteArray& b, const char* sig, qsizetype n, qsizetype at = 0) {
    return b.size() >= at + n && std::memcmp(b.constData() + at, sig, static_cast<size_t>(n)) == 0;
}

// Matches only the leading signatures of common picture formats, WebP with its second tag at byte
// 8; a match that then fails to decode falls through to text or hex in ClassifyPreview.
bool IsPicture(const QByteArray& b) {
    return StartsWith(b, "\xFF\xD8\xFF", 3) || StartsWith(b, "\x89PNG\r\n\x1A\n", 8) ||
           StartsWith(b, "GIF87a", 6) || StartsWith(b, "GIF89a", 6) || StartsWith(b, "BM", 2) ||
           StartsWith(b, "II*\0", 4) || StartsWith(b, "MM\0*", 4) ||
           (StartsWith(b, "RIFF", 4) && StartsWith(b, "WEBP", 4, 8));
}

QImage DecodePicture(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // Decoded at a bounded size: a picture's header may claim any size.
    const QSize size = reader.size();
    // With a bound of 1000, a header claiming 4000 by 1000 is decoded at 1000 by 250; an
    // unreadable size leaves the decode unscaled.
    if (size.isValid() && (size.width() > PreviewPictureSide || size.height() > PreviewPictureSide))
        reader.setScaledSize(
            size.scaled(PreviewPictureSide, PreviewPictureSide, Qt::KeepAspectRatio));
    return reader.read();
}

// Control characters other than white space, as a share of all characters.
bool LooksLikeText(const QString& text) {
    if (text.isEmpty())
        return false;
    qsizetype odd = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool space = u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
        // Counts C0 controls other than white space, DEL, the C1 range and U+FFFD, which decoders
        // put in place of bad bytes.
        if ((u < 0x20 && !space) || u == 0x7F || (u >= 0x80 && u < 0xA0) || u == 0xFFFD)
            ++odd;
    }
    // With 100 characters, 2 odd ones pass (100 <= 100) and 3 fail (150 > 100).
    return odd * 50 <= text.size(); // at most 2 %
}

PreviewContent TextContent(const QString& text, const char* encoding) {
    PreviewContent c;
    c.kind = PreviewContent::Kind::Text;
    c.text = text;
    c.encoding = encoding;
    return c;
}

// UTF-8 without errors; the cut at the end of the head may split one
// character, which does not count against it.
bool DecodeUtf8(const QByteArray& bytes, bool cut, QString& out) {
    // A UTF-8 character is at most four bytes, so a cut leaves at most three stray bytes; each try
    // drops one more. A head ending in two bytes of a three-byte character fails with 0 and 1
    // dropped and decodes with 2.
    for (qsizetype drop = 0; drop <= (cut ? 3 : 0) && drop < bytes.size(); ++drop) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        out = decoder.decode(bytes.first(bytes.size() - drop));
        if (!decoder.hasError())
            return true;
    }
    return false;
}

} // namespace

// Each 16-byte line is an 8-digit uppercase hex offset, two spaces, the bytes as hex pairs each
// with a trailing space, then the printable ASCII between bars with dots for the rest: 78
// characters, hence the reservation.
QString HexLines(const QByteArray& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    out.reserve((bytes.size() / 16 + 1) * 78);
    for (qsizetype line = 0; line < bytes.size(); line += 16) {
        out += QStringLiteral("%1  ").arg(line, 8, 16, QLatin1Char('0')).toUpper();
        QString ascii;
        for (qsizetype i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                const auto b = static_cast<unsigned char>(bytes[i]);
                out += QLatin1Char(digits[b >> 4]);
                out += QLatin1Char(digits[b & 15]);
                out += QLatin1Char(' ');
                ascii +=
                    (b >= 0x20 && b < 0x7F) ? QLatin1Char(static_cast<char>(b)) : QLatin1Char('.');
            } else {
                // Missing bytes on the last line are padded with three spaces each so its bars
                // line up; 20 bytes give a second line at offset 00000010 with 4 bytes and 12
                // pads.
                out += QStringLiteral("   ");
            }
        }
        out += QStringLiteral(" |") + ascii + QStringLiteral("|\n");
    }
    return out;
}

// Tries in order: empty, a picture that decodes, a UTF-8 or UTF-16 byte-order mark, then UTF-8 and
// Latin-1 without a mark, else a hex dump. Text and hex use only the first PreviewHeadBytes; a
// picture is decoded from all bytes passed in.
PreviewContent ClassifyPreview(const QByteArray& bytes) {
    PreviewContent c;
    if (bytes.isEmpty()) {
        c.kind = PreviewContent::Kind::Message;
        c.text = BrowserTexts::PreviewEmpty;
        return c;
    }
    if (IsPicture(bytes)) {
        c.picture = DecodePicture(bytes);
        if (!c.picture.isNull()) {
            c.kind = PreviewContent::Kind::Picture;
            return c;
        }
    }
    const QByteArray head = bytes.first(std::min<qsizetype>(bytes.size(), PreviewHeadBytes));
    const bool cut = bytes.size() > head.size();
    if (StartsWith(head, "\xEF\xBB\xBF", 3)) {
        QString text;
        DecodeUtf8(head.mid(3), cut, text);
        return TextContent(text, "UTF-8");
    }
    if (StartsWith(head, "\xFF\xFE", 2) || StartsWith(head, "\xFE\xFF", 2)) {
        const bool little = head[0] == '\xFF';
        QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return TextContent(decoder.decode(head.mid(2)), little ? "UTF-16LE" : "UTF-16BE");
    }
    // A NUL byte rules out 8-bit text, so UTF-16 without a mark ends up as hex.
    if (!head.contains('\0')) {
        QString text;
        if (DecodeUtf8(head, cut, text) && LooksLikeText(text))
            return TextContent(text, "UTF-8");
        // Latin-1 maps every byte, so LooksLikeText alone decides; bytes 0x80 to 0x9F count
        // against it.
        text = QString::fromLatin1(head);
        if (LooksLikeText(text))
            return TextContent(text, "Latin-1");
    }
    c.kind = PreviewContent::Kind::Hex;
    c.text = HexLines(head);
    return c;
}

PreviewPane::PreviewPane(QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), message_(new QLabel(stack_)),
      picture_(new QLabel(stack_)), text_(new QPlainTextEdit(stack_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    picture_->setAlignment(Qt::AlignCenter);
    // Lets the label shrink below its pixmap, so resizeEvent can scale the picture down.
    picture_->setMinimumSize(1, 1);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    stack_->addWidget(message_);
    stack_->addWidget(picture_);
    stack_->addWidget(text_);
    setObjectName(QStringLiteral("preview"));
}

PreviewPane::~PreviewPane() {
    // The reads use the session's source through a plain pointer, so the pane waits for any still
    // running before it goes.
    WaitForReads();
}

void PreviewPane::WaitForReads() {
    for (QFutureWatcher<PreviewContent>* w : running_)
        w->waitForFinished();
}

void PreviewPane::ShowNothing() {
    ++generation_;
    Display({});
}

void PreviewPane::ShowEntry(Session& session, const DirNode* file) {
    // A scan-information file opened without its disk has nothing to read.
    if (!file || file->IsFolder() || !session.HasSource()) {
        ShowNothing();
        return;
    }
    EntryReadPlan plan = PlanEntryRead(session, *file, 0, MaxEntryReadBytes);
    // An overwritten file shows its message without a read; bumping the generation drops older
    // reads that would replace it.
    if (plan.condition == EntryCondition::Overwritten) {
        ++generation_;
        PreviewContent c;
        c.kind = PreviewContent::Kind::Message;
        c.text = BrowserTexts::PreviewOverwritten;
        Display(c);
        return;
    }
    Start(session, std::move(plan));
}

void PreviewPane::ShowTraced(Session& session, const TracedNode* file) {
    if (!file || !file->IsFile() || !session.HasSource()) {
        ShowNothing();
        return;
    }
    Start(session, PlanTracedRead(*file, 0, MaxEntryReadBytes));
}

void PreviewPane::Start(Session& session, EntryReadPlan plan) {
    const quint64 generation = ++generation_;
    if (plan.length == 0) {
        Display(ClassifyPreview({}));
        return;
    }
    PreviewContent reading;
    reading.kind = PreviewContent::Kind::Message;
    reading.text = BrowserTexts::PreviewReading;
    Display(reading);
    SectorSource* source = &session.Source();
    auto* watcher = new QFutureWatcher<PreviewContent>(this);
    running_.append(watcher);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        running_.removeOne(watcher);
        watcher->deleteLater();
        // If A started as generation 5 and B as 6, A's result is dropped when it finishes; its
        // watcher is still removed and deleted.
        if (generation == generation_)
            Display(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([source, plan = std::move(plan)] {
        // Only the head unless it is a picture, which needs all of its bytes.
        std::vector<std::uint8_t> bytes;
        const EntryReadPlan head = CutPlan(plan, PreviewHeadBytes);
        std::uint32_t read = ReadPlannedBytes(*source, head, bytes);
        QByteArray got(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qsizetype>(bytes.size()));
        // A picture is read again whole, as decoding needs all its bytes; `read` then counts the
        // second read.
        if (IsPicture(got) && plan.length > head.length) {
            read = ReadPlannedBytes(*source, plan, bytes);
            got = QByteArray(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
        }
        if (read == 0) {
            PreviewContent c;
            c.kind = PreviewContent::Kind::Message;
            c.text = BrowserTexts::PreviewUnreadable;
            return c;
        }
        return ClassifyPreview(got);
    }));
}

void PreviewPane::Display(const PreviewContent& content) {
    content_ = content;
    switch (content.kind) {
    case PreviewContent::Kind::Nothing:
    case PreviewContent::Kind::Message:
        message_->setText(content.kind == PreviewContent::Kind::Nothing
                              ? QString::fromUtf8(BrowserTexts::PreviewHint)
                              : content.text);
        stack_->setCurrentWidget(message_);
        break;
    case PreviewContent::Kind::Picture:
        stack_->setCurrentWidget(picture_);
        ScalePicture();
        break;
    case PreviewContent::Kind::Text:
    case PreviewContent::Kind::Hex:
        // The hex dump gets the fixed-width system font so its columns line up.
        text_->setFont(content.kind == PreviewContent::Kind::Hex
                           ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                           : QFont());
        text_->setPlainText(content.text);
        stack_->setCurrentWidget(text_);
        break;
    }
    // Shown is emitted for every state except the interim reading message.
    if (content.kind != PreviewContent::Kind::Message ||
        content.text != BrowserTexts::PreviewReading)
        emit Shown();
}

void PreviewPane::ScalePicture() {
    if (content_.kind != PreviewContent::Kind::Picture)
        return;
    const QSize room = picture_->size();
    QImage shown = content_.picture;
    // Only shrinks, keeping the aspect ratio: 800 by 600 into 400 by 400 becomes 400 by 300; an
    // empty label size, before layout, shows it at full size.
    if (!room.isEmpty() && (shown.width() > room.width() || shown.height() > room.height()))
        shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture_->setPixmap(QPixmap::fromImage(shown));
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Scaling starts again from the decoded image in content_, so repeated resizes lose no detail.
    ScalePicture();
}

} // namespace qnfat::shell
