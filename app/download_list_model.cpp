/*
 * Presents the download queue as a Qt table model and formats its values as text. The model keeps
 * no copy: data reads the queue's entries on each call, so the queue must outlive the model. Queue
 * signals become model notifications: a reset for rows_changed, an insertion for an added line,
 * dataChanged for altered or running ones. SortRole hands out numbers for size, progress and
 * state, so those columns do not sort by their text.
 */
#include "download_list_model.h"

#include "downloads/download_queue.h"

namespace ozmarel {

QString size_text(qint64 bytes)
{
    if (bytes < 0)
        return QStringLiteral("?");
    // Units step by 1024 and larger ones get more decimals: 1023 gives "1023 bytes", 2048 "2 KiB",
    // 1572864 "1.5 MiB".
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KiB").arg(bytes / 1024.0, 0, 'f', 0);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MiB").arg(bytes / (1024.0 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GiB").arg(bytes / (1024.0 * 1024 * 1024), 0, 'f', 2);
}

QString time_text(qint64 seconds)
{
    if (seconds < 0)
        return QString();
    const qint64 hours = seconds / 3600;
    // Minutes are padded to two digits only after an hour: 3909 seconds give "1:05:09", 250 give
    // "4:10" and 5 give "0:05".
    const QString rest = QStringLiteral("%1:%2").arg(seconds / 60 % 60, hours ? 2 : 1, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QString::number(hours) + QLatin1Char(':') + rest : rest;
}

namespace {

QString mod_and_file(const DownloadEntry &entry)
{
    // Without a mod ID the cell stays blank, even if a name is known. Name A, mod 12 and file 34
    // give "A (mod 12), file 34".
    if (entry.mod_id.isEmpty())
        return QString();
    QString text = QStringLiteral("mod %1").arg(entry.mod_id);
    if (!entry.mod_name.isEmpty())
        text = entry.mod_name + QStringLiteral(" (") + text + QLatin1Char(')');
    if (!entry.file_id.isEmpty())
        text += QStringLiteral(", file %1").arg(entry.file_id);
    return text;
}

QString state_text(const DownloadEntry &entry)
{
    QString text = state_name(entry.state);
    if (entry.waiting_for_link)
        text += QStringLiteral(", waiting for a link");
    if (!entry.reason.isEmpty())
        text += QStringLiteral(": ") + entry.reason;
    return text;
}

} // namespace

DownloadListModel::DownloadListModel(DownloadQueue &queue, QObject *parent) : QAbstractTableModel(parent), queue_(queue)
{
    // Nothing has to happen between the two calls, as there is no cached data to refresh; the
    // reset makes views read all rows again.
    connect(&queue_, &DownloadQueue::rows_changed, this, [this] {
        beginResetModel();
        endResetModel();
    });
    // A line at the end keeps the selection and the view's place, where a reset would lose both.
    connect(&queue_, &DownloadQueue::row_about_to_be_added, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    // Completes the insertion begun above. Qt wants beginInsertRows before the list grows and
    // endInsertRows after it, so the queue must emit the two signals as a pair around the change.
    connect(&queue_, &DownloadQueue::row_added, this, [this] { endInsertRows(); });
    connect(&queue_, &DownloadQueue::entry_changed, this, [this](int row) {
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    });
    connect(&queue_, &DownloadQueue::progressed, this, &DownloadListModel::refresh_running);
}

void DownloadListModel::refresh_running()
{
    const auto &entries = queue_.entries();
    // Size and Progress are neighbours in Column, so one range per running row covers both.
    for (std::size_t row = 0; row < entries.size(); ++row)
        if (queue_.is_running(entries[row].id))
            Q_EMIT dataChanged(index(int(row), Size), index(int(row), Progress));
}

int DownloadListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a cell, and a flat table has none.
    return parent.isValid() ? 0 : int(queue_.entries().size());
}

int DownloadListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex &index, int role) const
{
    // An index that outlived a shrinking of the list gets an empty value and does not read past
    // the end.
    if (!index.isValid() || index.row() >= int(queue_.entries().size()))
        return {};
    const DownloadEntry &entry = queue_.entries()[std::size_t(index.row())];
    if (role == IdRole)
        return QVariant::fromValue(entry.id);
    if (role == SortRole) {
        switch (index.column()) {
        case Size:
            return entry.size;
        case Progress:
            // An unknown or zero size sorts as 0.0, which also avoids dividing by zero; 50 of 200
            // bytes gives 0.25.
            return entry.size > 0 ? double(entry.done) / double(entry.size) : 0.0;
        case State:
            return int(entry.state);
        default:
            // The remaining columns sort by what they show; the second call has another role and
            // so does not come back here.
            return data(index, Qt::DisplayRole);
        }
    }
    // Repeats the cell's text, which a long reason can make wider than the column.
    if (role == Qt::ToolTipRole && index.column() == State)
        return state_text(entry);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case Name:
        return entry.shown_name();
    case ModAndFile:
        return mod_and_file(entry);
    case Size:
        return size_text(entry.size);
    case Progress: {
        // Integer division rounds down, so 199 of 200 bytes shows 99% and not 100%. Without a
        // known size the bytes received are shown.
        QString text = entry.size > 0 ? QStringLiteral("%1%").arg(100 * entry.done / entry.size)
                                      : size_text(entry.done);
        if (queue_.is_running(entry.id)) {
            text += QStringLiteral(", %1/s").arg(size_text(queue_.rate(entry.id)));
            // A negative estimate gives an empty text, and then the "left" part is dropped.
            if (const QString left = time_text(queue_.seconds_left(entry.id)); !left.isEmpty())
                text += QStringLiteral(", %1 left").arg(left);
        }
        return text;
    }
    case State:
        return state_text(entry);
    default:
        return {};
    }
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Name:
        return QStringLiteral("Name");
    case ModAndFile:
        return QStringLiteral("Mod and File");
    case Size:
        return QStringLiteral("Size");
    case Progress:
        return QStringLiteral("Progress");
    case State:
        return QStringLiteral("State");
    default:
        return {};
    }
}

} // namespace ozmarel
