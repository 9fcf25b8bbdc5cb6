#pragma once
// The process log as a table: name (with the row's icon), description and the
// time the row was added, over the plain log of the flow layer. The log takes
// each row at once (a notice's rows exist before its worker goes on); the view
// learns of them in batches, because redrawing the table per row is what costs.
#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>
#include <array>

#include "flow/LogRows.h"
#include "flow/ProcessLog.h"

namespace qnfat::shell {

class ProcessLogModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { NameColumn, DescriptionColumn, StatusColumn, ColumnCount };
    static constexpr int ColumnWidths[ColumnCount] = {265, 299, 576};

    explicit ProcessLogModel(QObject* parent = nullptr);
    ProcessLogModel(ProcessLog::Clock clock, QObject* parent);

    // Adds the rows of a notice (none for a code without a row) or one row.
    void Add(const Notice& notice, const LogContext& context);
    void Add(const LogRow& row);
    void Clear();
    // Tells the view of every row added so far (the batch timer does it too).
    void Flush();

    bool Empty() const { return log_.Empty(); }
    const ProcessLog& Log() const { return log_; }

    // The eight icons in their table order (LogIconInfo .. LogIconFolder).
    static QIcon Icon(int index);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  signals:
    // Rows were added to the log (before the view is told); `first` is the
    // index of the first new row.
    void RowsLogged(int first, int count);
    // The batch reached the view: it scrolls to the newest row.
    void RowsShown();

  private:
    void Logged(std::size_t before);
    ProcessLog log_;
    int shown_ = 0; // rows the view knows of
    QTimer batch_;
};

} // namespace qnfat::shell
