/*
 * Shows a load order as a Qt table and lets a view tick, drag and move its plugins. Edits go
 * through set_active or move_plugin; a refusal is passed on through refused(), while an accepted
 * edit rebuilds the derived data and then emits changed(). The vectors problems_ and load_index_
 * run parallel to plugins_.order.plugins, so a change of order or activation must be followed by
 * rebuilding both. A drop is decoded into row numbers and handed to moveRows, the same path the
 * tab's move buttons take.
 */
#include "plugin_list_model.h"

#include "game/load_order_rules.h"

#include <QApplication>
#include <QBrush>
#include <QMimeData>
#include <QStyle>

namespace ozmarel {

namespace {

// The payload is a row number as decimal text, so it has meaning only against the order at the
// time the drag began.
const QString kRowMimeType = QStringLiteral("application/x-ozmarel-plugin-row");

} // namespace

PluginListModel::PluginListModel(QObject *parent) : QAbstractTableModel(parent) {}

void PluginListModel::set_plugins(GamePlugins plugins)
{
    // Both derived vectors are filled before endResetModel(), because views may call data() as
    // soon as the reset is announced.
    beginResetModel();
    plugins_ = std::move(plugins);
    problems_ = plugins_.order.all_master_problems();
    number_active();
    endResetModel();
}

void PluginListModel::number_active()
{
    // Rows start at -1 and active ones take the next number: active, inactive, active gives 0, -1,
    // 1.
    load_index_.assign(plugins_.order.plugins.size(), -1);
    int next = 0;
    for (size_t row = 0; row < load_index_.size(); ++row)
        if (plugins_.order.plugins[row].active)
            load_index_[row] = next++;
}

QString PluginListModel::load_index(int row) const
{
    if (row < 0 || row >= int(load_index_.size()) || load_index_[size_t(row)] < 0)
        return {};
    // Base 16, padded with zeros to two digits, then in capitals: 10 becomes 0A and 16 becomes 10.
    return QStringLiteral("%1").arg(load_index_[size_t(row)], 2, 16, QLatin1Char('0')).toUpper();
}

int PluginListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children; without this a tree view would nest
    // the list under each plugin.
    return parent.isValid() ? 0 : int(plugins_.order.plugins.size());
}

int PluginListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString PluginListModel::problem_text(int row) const
{
    const Plugin &plugin = plugins_.order.plugins[size_t(row)];
    // A plugin that could not be read is reported as such, ahead of any problem with its masters.
    if (!plugin.readable())
        return QStringLiteral("Unreadable: %1.").arg(plugin.unreadable);
    return problems_[size_t(row)].description();
}

QVariant PluginListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Plugin &plugin = plugins_.order.plugins[size_t(index.row())];
    const QString problem = problem_text(index.row());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return plugin.name;
        if (index.column() == MasterColumn)
            return plugin.master ? QStringLiteral("Master") : QString();
        if (index.column() == IndexColumn)
            return load_index(index.row());
        return plugin.masters.join(QStringLiteral(", "));
    case Qt::TextAlignmentRole:
        if (index.column() == IndexColumn)
            return int(Qt::AlignCenter);
        return {};
    // An invalid value outside the name column means no checkbox is drawn there.
    case Qt::CheckStateRole:
        if (index.column() == NameColumn)
            return plugin.active ? Qt::Checked : Qt::Unchecked;
        return {};
    case Qt::ToolTipRole:
        // The Masters cell may be cut short: its tooltip holds the whole list.
        if (index.column() == MastersColumn && !plugin.masters.isEmpty())
            return QStringList{plugin.masters.join(QStringLiteral(", ")), problem}.join(QLatin1Char('\n')).trimmed();
        return problem.isEmpty() ? QVariant() : QVariant(problem);
    case ProblemRole:
        return problem;
    case Qt::ForegroundRole:
        return problem.isEmpty() ? QVariant() : QVariant(QBrush(Qt::darkRed));
    case Qt::DecorationRole:
        if (index.column() != NameColumn || problem.isEmpty())
            return {};
        return QApplication::style()->standardIcon(plugin.readable() ? QStyle::SP_MessageBoxWarning
                                                                     : QStyle::SP_MessageBoxCritical);
    default:
        return {};
    }
}

QVariant PluginListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole && section == IndexColumn)
        return QStringLiteral("The index the game gives each active plugin, in hexadecimal, from 00 for FalloutNV.esm; "
                              "inactive plugins have none");
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles follow the order of the Column enum, not the order on screen, so a new column
    // needs its title at the same position.
    static const char *const titles[] = {"Plugin", "Flag", "Masters", "Index"};
    return QString::fromLatin1(titles[section]);
}

Qt::ItemFlags PluginListModel::flags(const QModelIndex &index) const
{
    // The invalid index stands for the list itself. Qt asks it whether a drop between rows or
    // below the last is allowed; rows do not accept drops, so a plugin lands between others.
    if (!index.isValid())
        return editable() ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const Plugin &plugin = plugins_.order.plugins[size_t(index.row())];
    // The game's own master can be selected, but neither dragged nor ticked.
    if (editable() && !is_game_master(plugin)) {
        flags |= Qt::ItemIsDragEnabled;
        if (index.column() == NameColumn)
            flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

void PluginListModel::refresh_problems()
{
    problems_ = plugins_.order.all_master_problems();
    number_active();
    // The whole table is announced because one edit can affect other rows: switching off an active
    // plugin lowers the index of the active ones after it. An empty table has no cells to name.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

bool PluginListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole || !editable())
        return false;
    const bool active = value.toInt() == Qt::Checked;
    const Plugin &plugin = plugins_.order.plugins[size_t(index.row())];
    const MasterProblems &problems = problems_[size_t(index.row())];
    // The question is asked only when an inactive plugin is being switched on; switching off, or
    // leaving the callback unset, skips it.
    if (active && !plugin.active && !problems.missing.isEmpty() && confirm_missing_masters
        && !confirm_missing_masters(plugin.name, problems))
        return false;
    const Status set = set_active(plugins_.order, index.row(), active);
    if (!set) {
        Q_EMIT refused(set.error());
        return false;
    }
    // The derived data is brought up to date before changed(), whose listeners may save and reload
    // the list.
    refresh_problems();
    Q_EMIT changed();
    return true;
}

QString PluginListModel::move_refusal(int row, int step) const
{
    if (!editable())
        return QStringLiteral("There is no plugins file to save the order in");
    const int to = row + step;
    if (row < 0 || row >= rowCount())
        return QStringLiteral("Select a plugin first");
    if (to < 0 || to >= rowCount())
        return step < 0 ? QStringLiteral("It loads first already") : QStringLiteral("It loads last already");
    // The move is tried on a copy, so asking for the reason leaves the real order alone.
    LoadOrder tried = plugins_.order;
    const Status moved = move_plugin(tried, row, to);
    return moved ? QString() : moved.error();
}

bool PluginListModel::moveRows(const QModelIndex &source_parent, int source_row, int count,
                               const QModelIndex &destination_parent, int destination_child)
{
    if (source_parent.isValid() || destination_parent.isValid() || count != 1 || !editable())
        return false;
    // The destination is a gap between the rows before the move, and taking the row out shifts
    // later gaps down by one. Row 2 sent to gap 5 ends at row 4; sent to gap 0 it ends at row 0.
    const int to = destination_child > source_row ? destination_child - 1 : destination_child;
    if (to == source_row)
        return false;
    // The rules run on a copy because views must hear beginMoveRows() before the order changes,
    // and must hear nothing of a refused move.
    LoadOrder moved = plugins_.order;
    const Status done = move_plugin(moved, source_row, to);
    if (!done) {
        Q_EMIT refused(done.error());
        return false;
    }
    // Qt wants the gap here, not the final row in to.
    if (!beginMoveRows({}, source_row, source_row, {}, destination_child))
        return false;
    plugins_.order = std::move(moved);
    endMoveRows();
    refresh_problems();
    Q_EMIT changed();
    return true;
}

QStringList PluginListModel::mimeTypes() const
{
    return {kRowMimeType};
}

QMimeData *PluginListModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    // Selecting a row gives one index per column, all with the same row, so the first is enough.
    data->setData(kRowMimeType, QByteArray::number(indexes.first().row()));
    return data;
}

// A drop only moves rows within this list, so the view's removal of the rows
// it dragged afterwards finds nothing to remove (removeRows is not offered).
bool PluginListModel::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                                   const QModelIndex &parent)
{
    if (action != Qt::MoveAction || !data->hasFormat(kRowMimeType))
        return false;
    bool number = false;
    const int source = data->data(kRowMimeType).toInt(&number);
    if (!number || source < 0 || source >= rowCount())
        return false;
    // A row of 0 or more is a gap between plugins. Otherwise a valid parent is the plugin dropped
    // on, and the dragged one goes above it; with neither, it goes to the end.
    const int destination = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
    return moveRows({}, source, 1, {}, destination);
}

} // namespace ozmarel
