#pragma once

#include "install/uninstall.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

class QHBoxLayout;
class QMenu;
class QPoint;
class QPushButton;

namespace ozmarel {

class ModManager;

// "Uninstall…" and "Files…" on the Installed Mods tab: the context menu of a
// line, the buttons under the list and the Delete key. The lines themselves
// (their marks and tooltips) are the window's (mod_list_lines.h). The
// window's double-click removal is not touched.
class UninstallActions : public QObject {
    Q_OBJECT

public:
    explicit UninstallActions(ModManager &window);

    // Seam for the plugin list: the plugin files an uninstallation deleted, by
    // file name, to be taken out of plugins.txt. May hear a name twice.
    std::function<void(const QStringList &plugin_names)> plugins_removed;

    // The row of buttons under the list, for the caller's layout.
    QHBoxLayout *button_row();
    QPushButton *uninstall_button = nullptr;
    QPushButton *files_button = nullptr;
    // Seam for other actions on a line: adds them to the menu of row.
    std::function<void(QMenu *menu, int row)> extend_menu;

    // The menu right-clicking the line on row opens; the caller owns it.
    QMenu *menu_for_row(int row);
    // Asks, then uninstalls the mod on row (what "Uninstall…" does).
    void uninstall_row(int row);
    // Shows the mod's files and how each stands (what "Files…" does).
    void show_files(int row);

private:
    void show_menu(const QPoint &position);
    void uninstall_selected();
    void files_of_selected();
    int selected_row() const;
    // Why the mod on row cannot be uninstalled; empty when it can.
    QString refusal_for(int row) const;
    void update_buttons();
    void fail(const QString &name, const QString &description);

    ModManager &window_;
};

} // namespace ozmarel
