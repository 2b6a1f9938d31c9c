#pragma once

#include "fitting_label.h"
#include "install/installer.h"
#include "install/mod_lines.h"
#include "install/game_lock.h"
#include "install/profile.h"
#include "mod_list_handle.h"
#include "settings/mod_record.h"
#include "core/result.h"
#include "user_prompts.h"

#include <QMainWindow>
#include <QStringList>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace ozmarel {

class ModSwitchActions;
class GameTab;
class PluginsTab;
class SavesTab;
class DownloadActions;
class DownloadsTab;

// The program's one window. It owns the state; each handler reads the widgets,
// calls into the library (install/ and the folders below it), and shows what
// came back.
class ModManager : public QMainWindow {
    Q_OBJECT

public:
    ModManager();
    // Takes the settings from a reading started earlier (read_settings_ahead).
    explicit ModManager(Profile read_ahead);

    // Starts reading the settings file on a thread of its own. main calls it
    // before it makes the QApplication, so that a long list of mods is read
    // while Qt starts up: reading 10,000 records takes about as long as
    // everything else before the window shows.
    static Profile read_settings_ahead();

    // What the settings file holds; mod_list and fnv_path are its two fields
    // under the names the window's handlers use.
    Profile profile;
    const QString &CONFIG_FILE;
    std::vector<ModRecord> &mod_list;
    std::optional<QString> &fnv_path;

    QWidget *tab_install = nullptr;
    QWidget *tab_mods = nullptr;
    QLabel *path_label = nullptr;
    QLabel *path_hint = nullptr; // what to do when no game folder is set, below the path
    QLineEdit *input = nullptr;
    StatusLine *status = nullptr; // each text it shows is mods_status's too
    QLabel *mods_status = nullptr; // the Installed Mods tab's own line: what its last action did
    ModListHandle mod_list_widget;
    PluginsTab *tab_plugins = nullptr;
    ModSwitchActions *mod_switch = nullptr; // checkboxes, order and profiles of the Installed Mods tab
    GameTab *tab_game = nullptr;
    DownloadsTab *tab_downloads = nullptr; // right after the Game tab
    DownloadActions *downloads = nullptr;  // the downloads list and what comes of it
    SavesTab *tab_saves = nullptr; // the last tab

    // The dialogs the handlers open; tests put their own answers here.
    UserPrompts prompts;
    // The Nexus Mods API key for this run, and the keyring it may be kept in;
    // tests put a keyring of their own here.
    ApiKeys api_keys;

    void update_path_label();
    // Rebuilds the list's lines from mod_list and the game folder.
    void update_mod_list();
    // Works out every line again and sets it where it stands (the selection
    // stays): for a look at the game folder that changed nothing of ours.
    void update_mod_lines();
    // What the line on row shows, as last worked out; nothing past the end.
    const ModLine *mod_line(int row) const;
    void browse_file();
    void set_fnq_path();
    void install_mod();
    // Puts link into the source field and installs it; while an installation
    // runs, once that one and any links before it are done.
    void install_link(const QString &link);
    // Puts an nxm link a browser handed over on the downloads list, without a
    // dialog; the window comes to the front.
    void queue_link(const QString &link);
    void remove_mod(QListWidgetItem *item);
    // Runs install as "Install Mod" runs an installation: the window held with
    // its progress shown, status texts on the status line, the FOMOD wizard and
    // questions through prompts, the Success or Error box at the end. Does
    // nothing while another installation runs. Without show_boxes the end is
    // told on the status line only, as for the downloads installed one after another.
    void run_installation(const std::function<InstallReport(const InstallHooks &hooks)> &install,
                          bool show_boxes = true);
    // Whether run_installation would run now: no installation and no tool of the Game tab runs.
    bool can_install() const;
    // Shows text on the status line and on the Installed Mods tab.
    void report_on_mods_tab(const QString &text);
    // Reads the settings file again when another program (ozmarel-bench, a
    // second window) changed it since this window read or wrote it, and shows
    // the list as it stands; true when it did.
    bool catch_up();
    // catch_up() before a change of one line: when the list had to be read
    // again the line may be another mod's, so nothing is done and the status
    // line says so; true then.
    bool caught_up_before_row_change();
    // Takes the game folder's lock into lock for one change of the window's;
    // false, with the reason on the status line, while another program
    // changes the folder. Without a game folder there is nothing to hold.
    bool hold_game_folder(std::optional<GameFolderLock> &lock);
    // Looks for files changed in the game folder since they were placed (by
    // hand, or by a tool started elsewhere) and, when some were not shown yet,
    // says so on the status line with the Game tab's changes view filled.
    // Nothing while an action or a tool holds the game folder, nor while the
    // Game tab shows (it looks itself).
    void look_for_changes_in_data();

Q_SIGNALS:
    // The lines were worked out again: whatever follows them (the buttons) looks again.
    void mod_lines_changed();
    // An installation run by run_installation ended, whichever way.
    void installation_ended();

public:

    void load_config();
    Status save_config();
    void auto_detect_fnq_path();

protected:
    // Coming back to the front, the window catches up with what another
    // program changed meanwhile.
    void changeEvent(QEvent *event) override;

private:
    void init_ui();
    void setup_install_tab();
    void setup_mods_tab();
    bool fnv_path_is_set() const;
    void update_path_hint();
    void install_next_link();
    void attach_tools_panel();
    void fill_mod_list();
    // After the lines were worked out: they count as fresh until the event loop runs again.
    void lines_worked_out();

    std::vector<ModLine> lines_; // what the list's lines show, worked out by mod_lines()
    bool lines_fresh_ = false;
    bool installing_ = false;
    QStringList waiting_links_;
};

} // namespace ozmarel
