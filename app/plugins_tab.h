#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QAction;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTreeView;

namespace ozmarel {

class LoadAfterRulesDialog;
class PluginListModel;

// The "Plugins" tab: where plugins.txt is, and every plugin in Data in load
// order, to activate and reorder. Each change is saved at once; the list is
// read again whenever the tab is shown or its window becomes active, so changes
// made by other programs show up. Sort, the player's "Load after…" rules and
// the import and export of load-order files live in plugins_tab_load_order.cpp.
class PluginsTab : public QWidget {
    Q_OBJECT

public:
    explicit PluginsTab(QWidget *parent = nullptr);

    // Reads the list again for this game folder; empty for none.
    void set_game_folder(const QString &game_folder);

    QLabel *file_label = nullptr;      // "Plugins file: PATH", or why none was found
    QPushButton *choose_button = nullptr;
    QTreeView *list = nullptr;
    PluginListModel *model = nullptr;
    QPushButton *move_up_button = nullptr;
    QPushButton *move_down_button = nullptr;
    QPushButton *sort_button = nullptr;
    QPushButton *rules_button = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *export_button = nullptr;
    QAction *load_after_action = nullptr; // "Load after…" on a plugin's context menu
    LoadAfterRulesDialog *rules_dialog = nullptr; // while "Rules…" has it open
    QLabel *message = nullptr;         // what the last change did, or why it was refused or not saved
    QLabel *active_count = nullptr;    // "Active plugins: N of at most 255"

    // The questions the tab asks; tests answer them themselves.
    // The folder behind "Choose…": a Wine prefix or the FalloutNV folder; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption)> choose_folder;
    // A file to import, or the file to export to; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &caption, const QString &filter)> open_file;
    std::function<QString(QWidget *parent, const QString &caption, const QString &suggested, const QString &filter)>
        save_file;
    // One of items, for "Load after…"; empty when cancelled.
    std::function<QString(QWidget *parent, const QString &title, const QString &label, const QStringList &items)>
        choose_item;
    // A Yes/No question, such as activating a plugin whose masters are missing; true only for Yes.
    std::function<bool(QWidget *parent, const QString &title, const QString &text)> confirm;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> information;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> critical;

public Q_SLOTS:
    void reload();
    void move_up();
    void move_down();
    void choose_location();
    void sort();
    void load_after();
    void show_rules();
    void import_order();
    void export_order();

private:
    void save();
    void ask_with_qt_dialogs();
    void add_load_order_buttons(QHBoxLayout *row);
    void update_load_order_buttons();
    void failed(const QString &description);
    void show_location();
    void update_buttons();
    void show_active_count();
    bool confirm_missing_masters(const QString &plugin, const QStringList &missing);
    void move_current_by(int step);
    int current_row() const;
    void select_row(int row);

    QString game_folder_;
};

} // namespace ozmarel
