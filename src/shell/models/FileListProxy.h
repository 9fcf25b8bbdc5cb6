#pragma once
// Sorting of the file list by column type, and its row colours: stripes in
// the details view and the found entry in orange.
#include <QColor>
#include <QSortFilterProxyModel>

namespace qnfat::shell {

class FileListModel;

class FileListProxy final : public QSortFilterProxyModel {
    Q_OBJECT
  public:
    static inline const QColor EvenRow{232, 233, 244};
    static inline const QColor OddRow{255, 255, 255};
    static inline const QColor FoundRow{255, 159, 89};

    explicit FileListProxy(FileListModel& list, QObject* parent = nullptr);

    // The rows painted orange: the one whose node is `node`, and every row
    // whose name equals `name` (a miss sets a name no row carries).
    void SetFound(const void* node, const QString& name);
    const QString& FoundName() const { return foundName_; }
    // Stripes only in the details view.
    void SetStriped(bool striped);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    void Repaint();
    FileListModel& list_;
    const void* foundNode_ = nullptr;
    QString foundName_;
    bool striped_ = true;
};

} // namespace qnfat::shell
