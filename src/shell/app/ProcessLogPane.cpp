/*
 * Builds the dockable log pane: a read-only, single-row-selection table over the shared log model,
 * with set starting column widths, a right-click menu whose only working entry clears the model,
 * and a link that scrolls to the bottom when the model reports new rows.
 */
#include "shell/app/ProcessLogPane.h"

#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include "shell/models/ProcessLogModel.h"

namespace qnfat::shell {

ProcessLogPane::ProcessLogPane(ProcessLogModel& model, QWidget* parent)
    : QDockWidget(QStringLiteral("Process Log"), parent), model_(model) {
    setObjectName(QStringLiteral("ProcessLogPane"));
    // Movable and floatable but without the closable flag, so the title bar gives no way to close
    // the pane.
    setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    setAllowedAreas(Qt::AllDockWidgetAreas);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("processLogView"));
    view_->setModel(&model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    view_->setIconSize(QSize(16, 16));
    view_->verticalHeader()->hide();
    // The row height follows the font: its line height plus 6 pixels of padding.
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    view_->horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < ProcessLogModel::ColumnCount; ++c)
        view_->setColumnWidth(c, ProcessLogModel::ColumnWidths[c]);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &ProcessLogPane::ShowMenu);
    // Each RowsShown from the model scrolls the table so the newest row stays in sight.
    connect(&model_, &ProcessLogModel::RowsShown, view_, &QTableView::scrollToBottom);
    setWidget(view_);
}

void ProcessLogPane::ShowMenu(const QPoint& pos) {
    QMenu menu(this);
    // "Save All" and "Highlight Recent Process" are in the product's menu and
    // do nothing there either; the main menu's Tools command saves the log.
    menu.addAction(QStringLiteral("Save All"));
    QAction* clear = menu.addAction(QStringLiteral("Clear All"));
    clear->setEnabled(!model_.Empty());
    menu.addSeparator();
    menu.addAction(QStringLiteral("Highlight Recent Process"));
    // The request position is in viewport coordinates, hence the mapping from the viewport; exec
    // returns the picked action, and only the Clear All pointer changes anything.
    if (menu.exec(view_->viewport()->mapToGlobal(pos)) == clear)
        model_.Clear();
}

} // namespace qnfat::shell
