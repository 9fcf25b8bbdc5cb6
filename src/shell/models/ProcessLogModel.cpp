/*
 * Shows the rows of a ProcessLog to a table view, inserting them in batches. Add puts rows into
 * the log at once and emits RowsLogged. The first new row starts a single-shot timer, and Flush
 * then inserts every row not yet shown in one go, moving the orange highlight to the newest row.
 * shown_ is the count the view has been told of, and data answers only below it.
 */
#include "shell/models/ProcessLogModel.h"
#include "shell/resources/Icons.h"

#include <QColor>

namespace qnfat::shell {

namespace {
// The most recent row stands out on orange; every other row is on white.
const QColor RecentRowColour(255, 159, 89);
const QColor RowColour(255, 255, 255);
const QColor TextColour(0, 0, 0);
} // namespace

ProcessLogModel::ProcessLogModel(QObject* parent) : QAbstractTableModel(parent) {
    batch_.setSingleShot(true);
    // The timer is started only when idle and never restarted, so rows added within 50 ms of the
    // first reach the view together: rows at 0, 20 and 40 ms are shown by one insertion at 50 ms.
    batch_.setInterval(50);
    connect(&batch_, &QTimer::timeout, this, &ProcessLogModel::Flush);
}

ProcessLogModel::ProcessLogModel(ProcessLog::Clock clock, QObject* parent)
    : ProcessLogModel(parent) {
    log_ = ProcessLog(std::move(clock));
}

void ProcessLogModel::Add(const Notice& notice, const LogContext& context) {
    const std::size_t before = log_.Rows().size();
    log_.Add(notice, context);
    Logged(before);
}

void ProcessLogModel::Add(const LogRow& row) {
    const std::size_t before = log_.Rows().size();
    log_.Add(row);
    Logged(before);
}

void ProcessLogModel::Logged(std::size_t before) {
    const std::size_t after = log_.Rows().size();
    // A notice that produced no row emits nothing and starts no timer.
    if (after == before)
        return;
    emit RowsLogged(static_cast<int>(before), static_cast<int>(after - before));
    if (!batch_.isActive())
        batch_.start();
}

void ProcessLogModel::Flush() {
    // Stopping covers a direct call, so a pending timeout does not fire afterwards.
    batch_.stop();
    const int total = static_cast<int>(log_.Rows().size());
    if (total <= shown_)
        return;
    // Example: with shown_ at 5 and 8 rows logged, rows 5 to 7 are inserted; row 4, the former
    // newest, is repainted white and row 7 turns orange.
    const int previousLast = shown_ - 1;
    beginInsertRows({}, shown_, total - 1);
    shown_ = total;
    endInsertRows();
    // The row that was the newest goes back to white.
    if (previousLast >= 0)
        emit dataChanged(index(previousLast, 0), index(previousLast, ColumnCount - 1),
                         {Qt::BackgroundRole});
    emit RowsShown();
}

void ProcessLogModel::Clear() {
    batch_.stop();
    beginResetModel();
    log_.Clear();
    shown_ = 0;
    endResetModel();
}

QIcon ProcessLogModel::Icon(int index) {
    static const char* const Names[] = {"info", "error", "done", "stop",
                                        "play", "pause", "file", "folder"};
    // Any index outside 0..7 shows the info icon.
    if (index < 0 || index > 7)
        index = 0;
    return ShellIcon(QStringLiteral("log-%1").arg(QLatin1String(Names[index])));
}

int ProcessLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int ProcessLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ProcessLogModel::data(const QModelIndex& index, int role) const {
    // Rows that are logged but not yet flushed are not part of the model.
    if (!index.isValid() || index.row() >= shown_)
        return {};
    const ProcessLogRow& row = log_.Rows()[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        switch (index.column()) {
        case NameColumn:
            return QString::fromStdString(row.name);
        case DescriptionColumn:
            return QString::fromStdString(row.description);
        case StatusColumn:
            // The status column shows the time the row was added.
            return QString::fromStdString(row.time);
        }
        return {};
    case Qt::DecorationRole:
        if (index.column() == NameColumn)
            return Icon(row.icon);
        return {};
    case Qt::BackgroundRole:
        return index.row() == shown_ - 1 ? RecentRowColour : RowColour;
    case Qt::ForegroundRole:
        // The rows are always light: keep the text dark in a dark theme too.
        return TextColour;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant ProcessLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case NameColumn:
        return QStringLiteral("Process Name");
    case DescriptionColumn:
        return QStringLiteral("Description");
    case StatusColumn:
        return QStringLiteral("Status");
    }
    return {};
}

} // namespace qnfat::shell
