#pragma once
// The "Process Log" pane docked at the bottom of the main window: a report
// list over the log model that scrolls to the newest row, with its context
// menu ("Save All", "Clear All", "Highlight Recent Process"). It cannot be closed.
#include <QDockWidget>

class QTableView;

namespace qnfat::shell {

class ProcessLogModel;

class ProcessLogPane final : public QDockWidget {
    Q_OBJECT
  public:
    ProcessLogPane(ProcessLogModel& model, QWidget* parent = nullptr);
    QTableView* View() const { return view_; }
    QSize sizeHint() const override { return {200, 120}; }

  private:
    void ShowMenu(const QPoint& pos);
    ProcessLogModel& model_;
    QTableView* view_ = nullptr;
};

} // namespace qnfat::shell
