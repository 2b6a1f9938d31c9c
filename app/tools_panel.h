#pragma once

#include "core/result.h"
#include "install/game_lock.h"
#include "settings/mod_record.h"
#include "tools/proton.h"
#include "tools/tool_list.h"

#include <QHash>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace ozmarel {

class ChangesView;
class ToolRun;

// The Game tab's Windows tools: which Proton runs them and the prefix, the
// Tools list with Run and Cancel, the 4 GB patcher's Patch button, and what a
// tool (or anyone) changed in the game folder since Ozmarel placed its files.
// A tool runs off the window's thread (QProcess); while it runs, running()
// says so and the window holds everything that changes the game folder.
class ToolsPanel : public QWidget {
    Q_OBJECT

public:
    explicit ToolsPanel(QWidget *parent = nullptr);
    ~ToolsPanel() override;

    void set_game_folder(const QString &game_folder);
    // Looks again: Proton, the tools, and the changes (unless a tool runs).
    void reload();

    bool running() const;
    // Why installing and switching wait, while a tool runs.
    QString busy_reason() const;

    QLabel *proton_line = nullptr;
    QListWidget *tool_list = nullptr;
    QPushButton *run_button = nullptr;
    QPushButton *cancel_button = nullptr;
    QPushButton *log_button = nullptr;
    QPushButton *add_button = nullptr;
    QPushButton *rename_button = nullptr;
    QPushButton *remove_button = nullptr;
    QPushButton *patch_button = nullptr; // shown beside "not large address aware" when the patcher is there
    QLabel *status = nullptr;
    ChangesView *changes = nullptr;
    std::optional<ProtonSetup> proton;
    QString proton_problem;

    // The questions and the desktop, answered by the window's prompts or a test.
    std::function<QString(const QString &caption)> pick_program;
    std::function<std::optional<QString>(const QString &title, const QString &label, const QString &text)> ask_text;
    std::function<bool(const QString &title, const QString &text)> confirm;
    std::function<bool(const QUrl &url)> open_url;
    // The window's mod list and how it is saved, for a change put into a new mod.
    std::function<std::vector<ModRecord> &()> records;
    std::function<Status()> save;

Q_SIGNALS:
    void running_changed(bool running);
    // A tool ended or a choice was applied: what the game folder holds changed.
    void game_folder_changed();
    // A choice added a mod to the list.
    void mods_changed();

public Q_SLOTS:
    void run_selected();
    void cancel();
    void open_log();
    void add_tool();
    void rename_selected();
    void remove_selected();
    void patch();
    // The changes since the last placing, shown under a heading; nothing while a tool runs.
    void look_for_changes(const QString &tool = {});
    // A look the player did not ask for (the window's start, its coming back
    // to the front): how many changes are shown now when some of them were not
    // shown before, else 0. Nothing while a tool runs.
    int look_for_unseen_changes();

private:
    void start(const Tool &tool);
    void ended(const QString &text, const QString &line_note);
    void show_tools();
    void update_buttons();
    const Tool *selected() const;

    QString game_folder_;
    std::vector<Tool> tools_;
    ToolRun *run_ = nullptr;
    QString running_tool_;
    QString last_log_;
    bool patching_ = false;
    QString changes_tool_; // the tool whose changes are shown
    QHash<QString, QString> outcomes_; // by tool: "running", or how its last run ended
    std::optional<GameFolderLock> lock_; // held while a tool runs: no other program changes the game folder
};

} // namespace ozmarel
