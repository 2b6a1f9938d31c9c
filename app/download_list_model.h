#pragma once

#include <QAbstractTableModel>

namespace ozmarel {

class DownloadQueue;

// The downloads list as the tab's table shows it, one row per line in the
// list's order. Progress reaches it a few times a second, and only the rows
// that run are told to repaint.
class DownloadListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Name, ModAndFile, Size, Progress, State, ColumnCount };
    // The value each column sorts by, where it is not the text.
    static constexpr int SortRole = Qt::UserRole + 1;
    static constexpr int IdRole = Qt::UserRole + 2;

    explicit DownloadListModel(DownloadQueue &queue, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void refresh_running();

    DownloadQueue &queue_;
};

// "12.3 MiB", "800 KiB", "512 bytes".
QString size_text(qint64 bytes);
// "1:05:09", "4:10"; empty when unknown.
QString time_text(qint64 seconds);

} // namespace ozmarel
