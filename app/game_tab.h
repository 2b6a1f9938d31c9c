#pragma once

#include "game/game_report.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QLayout;
class QPushButton;
class QScrollArea;

namespace ozmarel {

class ToolsPanel;

// The "Game" tab: what the game needs, read afresh from the game folder and
// its prefix each time the tab is shown or its window becomes active (the
// game's launcher may rewrite Fallout.ini meanwhile). One line per check with a
// good or bad mark and a sentence of advice where something is wrong; the
// button that turns archive invalidation on or off; and "Play".
class GameTab : public QWidget {
    Q_OBJECT

public:
    explicit GameTab(QWidget *parent = nullptr);

    // Reads everything again for this game folder; empty for none.
    void set_game_folder(const QString &game_folder);

    // The report's lines, in report_lines' order: each a mark and a text (with its advice below).
    QList<QLabel *> marks;
    QList<QLabel *> lines;
    QLabel *invalidation_about = nullptr; // what archive invalidation does, in one sentence
    QPushButton *invalidation_button = nullptr;
    QLabel *invalidation_reason = nullptr; // why the button is disabled, beside it
    QPushButton *play_button = nullptr;
    QLabel *play_reason = nullptr; // why Play is disabled
    QLabel *message = nullptr;     // what the last button did
    QScrollArea *checks_area = nullptr; // the checks' lines, scrolled when they do not fit
    ToolsPanel *tools = nullptr;        // Proton, the Windows tools and what they changed (tools_panel.h)
    GameReport report;

    // Whether the desktop has a program for steam: links, and opening one;
    // tests answer both themselves.
    std::function<bool()> steam_links_handled;
    std::function<bool(const QUrl &url)> open_url;

public Q_SLOTS:
    void reload();
    void toggle_invalidation();
    void play();

private:
    void show_report();
    QLayout *invalidation_rows(QWidget *checks);

    QString game_folder_;
};

// The link that asks Steam to start the game.
QUrl play_link();

} // namespace ozmarel
