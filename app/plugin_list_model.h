#pragma once

#include "game/game_plugins.h"

#include <QAbstractTableModel>

#include <functional>
#include <vector>

namespace ozmarel {

// The Plugins tab's list: every plugin in Data in load order, with its
// checkbox, master flag and masters. Changes go through the load order's rules;
// a refused one leaves the list as it was and says why through refused().
// Each change that is made is announced by changed(), for the tab to save.
class PluginListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // IndexColumn is last here but shown first (PluginsTab moves it).
    enum Column { NameColumn, MasterColumn, MastersColumn, IndexColumn, ColumnCount };
    // What is wrong with a plugin's masters, or why it cannot be read; empty when nothing is.
    static constexpr int ProblemRole = Qt::UserRole + 1;

    explicit PluginListModel(QObject *parent = nullptr);

    // Asked before a plugin whose masters are missing from Data is activated,
    // with the plugin's name and what it lacks; false keeps it inactive. Not
    // set: no question.
    std::function<bool(const QString &plugin, const MasterProblems &problems)> confirm_missing_masters;

    // The index the game gives the plugin on row: active plugins only, counted
    // from 0 in load order, in two hexadecimal digits; empty when inactive.
    QString load_index(int row) const;

    void set_plugins(GamePlugins plugins);
    GamePlugins &plugins() { return plugins_; }
    // Changes are only offered when there is a plugins file to save them in.
    bool editable() const { return plugins_.location.has_value(); }
    int row_of(const QString &name) const { return plugins_.order.index_of(name); }
    // Why the plugin on row cannot move by step rows (-1 up, +1 down); empty when it can.
    QString move_refusal(int row, int step) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    // Moves one row; destination_child counts in the rows before the move, as Qt's models do.
    bool moveRows(const QModelIndex &source_parent, int source_row, int count,
                  const QModelIndex &destination_parent, int destination_child) override;

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;

Q_SIGNALS:
    void changed();
    void refused(const QString &description);

private:
    QString problem_text(int row) const;
    void refresh_problems();
    void number_active();

    GamePlugins plugins_;
    std::vector<MasterProblems> problems_;
    std::vector<int> load_index_; // -1 for an inactive plugin
};

} // namespace ozmarel
