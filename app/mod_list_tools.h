#pragma once

#include <QObject>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QVBoxLayout;

namespace ozmarel {

class ModManager;

// What makes a long Installed Mods list usable: a filter field above it (Ctrl+F),
// the count of mods and of those switched on, and on a line's menu "Rename…"
// (a name of the player's own, kept apart from the record) and the moves to
// the top, the bottom or a position, which go through the same move as Move Up
// and Move Down.
class ModListTools : public QObject {
    Q_OBJECT

public:
    // layout: the tab's, where the filter row goes right above list.
    ModListTools(ModManager &window, QVBoxLayout *layout, QListWidget *list);

    QLineEdit *filter = nullptr;
    QLabel *count = nullptr; // "N mods, M switched on"

    void add_to_menu(QMenu *menu, int row);
    void rename(int row);
    void move_to_position(int row);

private:
    void show_filtered();
    void move(int row, int position);

    ModManager &window_;
};

} // namespace ozmarel
