#pragma once

#include "install/mod_switch.h"

#include <QObject>

#include <vector>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QListWidgetItem;
class QModelIndex;
class QPushButton;

namespace ozmarel {

class ModManager;

// Switching mods off and on, their order and the profiles, on the Installed
// Mods tab: a checkbox on each line, drag and drop and Move Up/Move Down, and
// the profile box above the list. The lines' texts and the double-click
// removal are not touched.
class ModSwitchActions : public QObject {
    Q_OBJECT

public:
    // buttons: the row under the list, where Move Up and Move Down go.
    ModSwitchActions(ModManager &window, QHBoxLayout *buttons);

    QComboBox *profile_box = nullptr;
    QCheckBox *own_ini_box = nullptr; // the current profile keeps its own Fallout.ini and FalloutPrefs.ini
    QCheckBox *own_saves_box = nullptr; // the current profile keeps its saves in a folder of its own

    // What the checkbox, the buttons and the profile box do.
    void set_enabled(int row, bool enabled);
    void move_row(int row, int position);
    void switch_to(const QString &profile);
    void new_profile();
    void rename_profile();
    void delete_profile();
    void set_own_ini(bool keep);
    // "Export Modlist…": the current profile written as our own list, where the player says.
    void export_modlist();
    void set_own_saves(bool own);
    // "Keep files…" on a line's menu: takes an older mod's files so it can be switched off.
    void keep_files(int row);
    // Fills the profile box from the game folder's profiles.
    void update_profiles();
    // Settles what a kill left under way in the game folder (installations, a
    // profile switch) and removes the temporary files killed writes left,
    // saying so on the status line.
    void finish_interrupted();

private:
    void item_changed(QListWidgetItem *item);
    void rows_moved(const QModelIndex &parent, int start, int end, const QModelIndex &destination, int row);
    void profile_chosen(int index);
    bool has_game_folder();
    void report(const QString &done, const Result<SwitchOutcome> &outcome);

    ModManager &window_;
};

} // namespace ozmarel
