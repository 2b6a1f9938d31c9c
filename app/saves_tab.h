#pragma once

#include "game/save_list.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

namespace ozmarel {

// The "Saves" tab: the saves in the game's Saves folder, newest first, read
// afresh each time the tab is shown or its window becomes active (the game
// writes saves while it runs). Each line: the character, level, location, play
// time, the file's date, and a mark when a plugin of the save is missing or
// inactive; an unreadable save says why. The selected save shows its
// screenshot (read only then), whether its NVSE co-save is there, and its
// plugins in its order with their state; "Activate this save's plugins" makes
// them the active set.
class SavesTab : public QWidget {
    Q_OBJECT

public:
    explicit SavesTab(QWidget *parent = nullptr);

    // Reads everything again for this game folder when the tab is visible; empty for none.
    void set_game_folder(const QString &game_folder);

    QLabel *folder_label = nullptr; // "Saves folder: PATH", or why none was found
    QTreeWidget *saves = nullptr;   // a line per save, in saves_read's order
    QLabel *screenshot = nullptr;
    QLabel *details = nullptr;  // the selected save's file, character and co-save
    QTreeWidget *plugins = nullptr; // the selected save's plugins, in its order
    QPushButton *activate_button = nullptr;
    QLabel *message = nullptr; // what the last activation did

    std::vector<SaveEntry> saves_read; // newest first
    LoadOrder order;                   // the load order the states were taken against

    // The box that names what the player should know after an activation, and
    // the one for a failure; tests answer them.
    std::function<void(QWidget *parent, const QString &title, const QString &text)> information;
    std::function<void(QWidget *parent, const QString &title, const QString &text)> critical;

public Q_SLOTS:
    void reload();
    void activate_selected();

private:
    void fill_list();
    void show_selected();
    const SaveEntry *selected_save() const;

    QString game_folder_;
};

// "1:45:28" for the game's "001.45.28"; the text itself when it is not such.
QString shown_play_time(const QString &play_time);

} // namespace ozmarel
