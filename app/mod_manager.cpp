#include "mod_manager.h"

#include "nexus/nexus_client.h"
#include "nexus/nxm_link.h"

#include "mod_list_lines.h"
#include "mod_list_tools.h"
#include "mod_switch_actions.h"

#include "busy_window.h"
#include "mo2_import_action.h"
#include "dialog_order.h"
#include "fitting_label.h"
#include "game_tab.h"
#include "install_progress.h"
#include "mnemonic_button.h"
#include "plugins_tab.h"
#include "reread_when_shown.h"
#include "saves_tab.h"
#include "download_actions.h"
#include "downloads_tab.h"
#include "tools_panel.h"
#include "uninstall_actions.h"
#include "window_state.h"
#include "game/game_folder.h"
#include "game/steam_libraries.h"
#include "update_actions.h"
#include "install/installer.h"
#include "credentials/keyring_qtkeychain.h"
#include "install/remove.h"
#include "settings/settings_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>


namespace ozmarel {

namespace {

const QString &kError = error_status_prefix();

// Runs what once the window's first paint is done, so that it never delays
// the window's showing.
class AfterFirstPaint : public QObject {
public:
    AfterFirstPaint(QWidget *window, std::function<void()> what) : QObject(window), what_(std::move(what))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, parent(), what_);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> what_;
};

} // namespace

ModManager::ModManager() : ModManager(read_settings_ahead()) {}

Profile ModManager::read_settings_ahead()
{
    return Profile::reading_ahead(config_file_path());
}

ModManager::ModManager(Profile read_ahead)
    : profile(std::move(read_ahead)), CONFIG_FILE(profile.settings_path()), mod_list(profile.mods),
      fnv_path(profile.game_folder), prompts(qt_dialogs()), api_keys(std::make_unique<QtKeychainKeyring>())
{
    setWindowTitle(QStringLiteral("Ozmarel (Linux) v0.3"));
    setGeometry(300, 300, 800, 600);
    DialogOrder::watch_application();
    init_ui();
    load_config();
    new AfterFirstPaint(this, [this] { look_for_changes_in_data(); });
}

void ModManager::init_ui()
{
    auto *tabs = new QTabWidget;
    tab_install = new QWidget;
    setup_install_tab();
    tab_mods = new QWidget;
    setup_mods_tab();
    tabs->addTab(tab_install, QStringLiteral("Install Mods"));
    tabs->addTab(tab_mods, QStringLiteral("Installed Mods"));
    tab_plugins = new PluginsTab;
    tab_plugins->choose_folder = [this](QWidget *parent, const QString &caption) {
        return prompts.existing_folder(parent, caption, QString());
    };
    tabs->addTab(tab_plugins, QStringLiteral("Plugins"));
    tab_game = new GameTab;
    tabs->addTab(tab_game, QStringLiteral("Game"));
    downloads = new DownloadActions(*this);
    tab_downloads = downloads->tab();
    tabs->addTab(tab_downloads, QStringLiteral("Downloads"));
    attach_tools_panel();
    tab_saves = new SavesTab;
    tabs->addTab(tab_saves, QStringLiteral("Saves"));
    setCentralWidget(tabs);
}

// Each label sits by its field, each button keeps its own width, and the
// status and path labels wrap or elide long texts (the whole text in their
// tooltip), so no text widens the window. What is left over stays below.
void ModManager::setup_install_tab()
{
    auto *layout = new QVBoxLayout(tab_install);

    auto *path_row = new QHBoxLayout;
    path_label = new FittingLabel(QStringLiteral("FNV Path: Not set"), 2);
    auto *change_path = new MnemonicButton(QStringLiteral("Change Path"), QLatin1Char('C'));
    connect(change_path, &QPushButton::clicked, this, &ModManager::set_fnq_path);
    path_row->addWidget(path_label, 1);
    path_row->addWidget(change_path, 0, Qt::AlignTop);
    layout->addLayout(path_row);
    path_hint = new FittingLabel(QString(), 2);
    path_hint->setVisible(false);
    layout->addWidget(path_hint);
    layout->addSpacing(layout->spacing());

    auto *source_label = new QLabel(QStringLiteral("Mod Source:"));
    input = new QLineEdit;
    input->setPlaceholderText(QStringLiteral("Enter Nexus Mod ID or local file path"));
    source_label->setBuddy(input);
    connect(input, &QLineEdit::returnPressed, this, &ModManager::install_mod);
    auto *browse = new MnemonicButton(QStringLiteral("Browse Local File"), QLatin1Char('B'));
    connect(browse, &QPushButton::clicked, this, &ModManager::browse_file);
    auto *source_row = new QHBoxLayout;
    source_row->addWidget(source_label);
    source_row->addWidget(input, 1);
    source_row->addWidget(browse);
    layout->addLayout(source_row);

    auto *install = new MnemonicButton(QStringLiteral("Install Mod"), QLatin1Char('I'));
    connect(install, &QPushButton::clicked, this, &ModManager::install_mod);
    auto *install_row = new QHBoxLayout;
    install_row->addStretch(1);
    install_row->addWidget(install);
    new Mo2ImportAction(*this, install_row);
    layout->addLayout(install_row);

    status = new StatusLine(QStringLiteral("Status: Ready"), 3);
    status->setAlignment(Qt::AlignCenter);
    layout->addWidget(status);
    layout->addStretch(1);
}

void ModManager::setup_mods_tab()
{
    auto *layout = new QVBoxLayout(tab_mods);
    layout->addWidget(new QLabel(QStringLiteral("Double-click to remove mod:")));
    auto *list = new QListWidget;
    mod_list_widget.attach(list, [this] { fill_mod_list(); });
    connect(list, &QListWidget::itemDoubleClicked, this, &ModManager::remove_mod);
    layout->addWidget(list, 1);
    // The context menu, the Delete key, the lines' marks and the buttons below.
    auto *actions = new UninstallActions(*this);
    QHBoxLayout *buttons = actions->button_row();
    layout->addLayout(buttons);
    auto *updates = new UpdateActions(*this, buttons); // "Check for Updates" and the lines' update marks
    auto *tools = new ModListTools(*this, layout, list); // the filter, the count, Rename… and the moves
    actions->extend_menu = [updates, tools](QMenu *menu, int row) {
        updates->add_to_menu(menu, row);
        tools->add_to_menu(menu, row);
    };
    mod_switch = new ModSwitchActions(*this, buttons); // checkboxes, Move Up/Down, the profile box
    auto *result = new FittingLabel(QString(), 2);
    result->reserve_lines(true);
    mods_status = result;
    layout->addWidget(mods_status);
    // What the last action did, whichever it was and wherever it was told.
    status->follow = [result](const QString &text) { result->setText(text); };
    // What other tabs and programs change (archive invalidation, the active
    // plugins and so the archives the game loads) shows in the lines when the
    // tab comes back; not twice when the list was just filled for this showing,
    // and not while an action is changing what the lines are made of (its end
    // makes them anew).
    new RereadWhenShown(tab_mods, [this] {
        if (!lines_fresh_ && !installing_ && !BusyWindow::any_held())
            update_mod_lines();
    });
}

void ModManager::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !installing_) {
        catch_up();
        look_for_changes_in_data();
    }
}

bool ModManager::catch_up()
{
    const auto reloaded = profile.reload_if_changed();
    if (!reloaded) {
        report_on_mods_tab(kError + reloaded.error());
        return false;
    }
    if (!reloaded.value())
        return false;
    mod_list_widget.settle();
    update_path_label();
    update_mod_list();
    return true;
}

bool ModManager::caught_up_before_row_change()
{
    if (!catch_up())
        return false;
    report_on_mods_tab(QStringLiteral("Status: Another program changed the list of mods; it is shown as it stands "
                                      "now, and nothing was done"));
    return true;
}

bool ModManager::hold_game_folder(std::optional<GameFolderLock> &lock)
{
    if (!fnv_path_is_set() || !QFileInfo(*fnv_path).isDir())
        return true;
    auto taken = GameFolderLock::take(*fnv_path, 1000);
    if (!taken) {
        report_on_mods_tab(kError + taken.error());
        return false;
    }
    lock.emplace(std::move(taken.value()));
    return true;
}

void ModManager::look_for_changes_in_data()
{
    ToolsPanel *tools = tab_game->tools;
    if (!fnv_path_is_set() || installing_ || BusyWindow::any_held() || tools->running() || tab_game->isVisible())
        return;
    // Another program changing the folder now: its end is looked at next time.
    const auto lock = GameFolderLock::take(*fnv_path, 0);
    if (!lock)
        return;
    const int count = tools->look_for_unseen_changes();
    if (count == 1)
        report_on_mods_tab(QStringLiteral("Status: 1 file in Data changed since it was placed: see Changes on the Game tab"));
    else if (count > 1)
        report_on_mods_tab(
            QStringLiteral("Status: %1 files in Data changed since they were placed: see Changes on the Game tab").arg(count));
}

void ModManager::report_on_mods_tab(const QString &text)
{
    status->setText(text); // and so on mods_status
}

bool ModManager::fnv_path_is_set() const
{
    return profile.has_game_folder();
}

void ModManager::update_path_label()
{
    // Every change of the game folder passes here: the plugins follow it.
    tab_plugins->set_game_folder(fnv_path.value_or(QString()));
    if (mod_switch)
        mod_switch->update_profiles();
    tab_game->set_game_folder(fnv_path.value_or(QString()));
    tab_saves->set_game_folder(fnv_path.value_or(QString()));
    path_label->setText(fnv_path_is_set() ? QStringLiteral("FNV Path: ") + *fnv_path
                                          : QStringLiteral("FNV Path: Not set"));
    update_path_hint();
}

// Without a game folder, the line below the path says what to do: the status
// line keeps its own text ("Status: Ready" at start).
void ModManager::update_path_hint()
{
    path_hint->setVisible(!fnv_path_is_set());
    if (fnv_path_is_set())
        return path_hint->clear();
    path_hint->setText(steam_roots(QDir::homePath()).isEmpty()
                           ? QStringLiteral("No game folder was found, as Steam is not installed for this user: "
                                            "choose the folder that holds FalloutNV.exe with \"Change Path\".")
                           : QStringLiteral("No game folder was found: Steam's libraries hold no Fallout: New Vegas. "
                                            "Choose the folder that holds FalloutNV.exe with \"Change Path\"."));
}

void ModManager::update_mod_list()
{
    mod_list_widget.refill();
}

void ModManager::fill_mod_list()
{
    lines_ = mod_lines(fnv_path, mod_list);
    fill_list(mod_list_widget, lines_);
    lines_worked_out();
}

void ModManager::lines_worked_out()
{
    lines_fresh_ = true;
    QTimer::singleShot(0, this, [this] { lines_fresh_ = false; });
    Q_EMIT mod_lines_changed();
}

void ModManager::update_mod_lines()
{
    mod_list_widget.settle();
    if (mod_list_widget->count() != int(mod_list.size()))
        return update_mod_list();
    lines_ = mod_lines(fnv_path, mod_list);
    refresh_list(mod_list_widget, lines_);
    lines_worked_out();
}

const ModLine *ModManager::mod_line(int row) const
{
    return row >= 0 && row < int(lines_.size()) ? &lines_[std::size_t(row)] : nullptr;
}

void ModManager::browse_file()
{
    const QString file = prompts.open_file(this, QStringLiteral("Select Mod File"),
                                           QStringLiteral("Mod Files (*.zip *.rar *.7z)"), browse_start_folder());
    if (file.isEmpty())
        return;
    input->setText(file);
    remember_browse_folder(file);
}

void ModManager::load_config()
{
    mod_list_widget.settle();
    if (const Status loaded = profile.load(); !loaded)
        status->setText(kError + loaded.error());
    update_path_label();
    mod_switch->finish_interrupted(); // and the temporary files killed writes left
    update_mod_list();
    if (!fnv_path_is_set()) {
        mod_list_widget.settle(); // its marks were made without a game folder
        auto_detect_fnq_path();
    }
}

Status ModManager::save_config()
{
    return profile.save();
}

void ModManager::auto_detect_fnq_path()
{
    if (profile.detect_game_folder())
        update_path_label();
}

void ModManager::set_fnq_path()
{
    const QString folder = prompts.existing_folder(this, QStringLiteral("Select Fallout New Vegas Folder"),
                                                   fnv_path.value_or(QString()));
    if (folder.isEmpty())
        return;
    mod_list_widget.settle();
    catch_up(); // the list as it stands, saved with the new folder
    fnv_path = folder;
    update_path_label();
    update_mod_list(); // the lines' marks and the buttons follow the folder
    if (const auto saved = save_config(); !saved)
        status->setText(kError + saved.error());
    else if (!holds_game_executable(folder))
        // The user may know better (a game not yet installed, say), so the folder stays.
        status->setText(QStringLiteral("Status: No FalloutNV.exe in %1. Kept as the game folder; choose "
                                       "another with Change Path if this is not the game's folder")
                            .arg(folder));
}

void ModManager::install_mod()
{
    run_installation([this](const InstallHooks &hooks) {
        const QString source = input->text().trimmed();
        InstallReport report = install_mod_source(fnv_path, source, mod_list, [this] { return save_config(); }, hooks);
        // The archive the service gave stays where it was written; the Downloads tab lists it there.
        if (report.installed() && (is_mod_id(source) || is_nxm_link(source)))
            for (auto record = mod_list.rbegin(); record != mod_list.rend(); ++record)
                if (record->name() == report.mod_name) {
                    const auto json = record->json();
                    const auto file = json.find("file");
                    if (file != json.end() && file->is_string())
                        downloads->list_installed_archive(QString::fromStdString(file->get<std::string>()),
                                                          record->name(), source);
                    break;
                }
        return report;
    });
}

bool ModManager::can_install() const
{
    return !installing_ && !tab_game->tools->running();
}

void ModManager::queue_link(const QString &link)
{
    downloads->queue_link(link);
}

// The Game tab's tools ask through the window's prompts, and while one runs
// nothing else changes the game folder: the tabs that would wait, and say why.
void ModManager::attach_tools_panel()
{
    ToolsPanel *tools = tab_game->tools;
    tools->pick_program = [this](const QString &caption) {
        return prompts.open_file(this, caption, QStringLiteral("Windows programs (*.exe *.EXE)"), QDir::homePath());
    };
    tools->ask_text = [this](const QString &title, const QString &label, const QString &text) {
        return prompts.text(this, title, label, text);
    };
    tools->confirm = [this](const QString &title, const QString &text) { return prompts.confirm(this, title, text); };
    tools->open_url = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    tools->records = [this]() -> std::vector<ModRecord> & { return mod_list; };
    tools->save = [this] { return save_config(); };
    connect(tools, &ToolsPanel::mods_changed, this, &ModManager::update_mod_list);
    connect(tools, &ToolsPanel::running_changed, this, [this, tools](bool running) {
        for (QWidget *tab : {tab_install, tab_mods, static_cast<QWidget *>(tab_plugins)})
            tab->setEnabled(!running);
        status->setText(running ? QStringLiteral("Status: ") + tools->busy_reason() : QStringLiteral("Status: Ready"));
        if (running)
            report_on_mods_tab(QStringLiteral("Status: ") + tools->busy_reason());
        else
            install_next_link();
    });
}

void ModManager::run_installation(const std::function<InstallReport(const InstallHooks &hooks)> &install,
                                  bool show_boxes)
{
    if (installing_ || tab_game->tools->running())
        return;
    installing_ = true;
    mod_list_widget.settle();
    catch_up();
    std::optional<GameFolderLock> lock;
    if (!hold_game_folder(lock)) {
        installing_ = false;
        Q_EMIT installation_ended();
        return;
    }
    InstallReport result;
    {
        BusyWindow busy(this);
        InstallProgress progress(this);
        InstallHooks hooks;
        hooks.status = [&](const QString &text) {
            progress.finish_step();
            status->setText(text);
            busy.paint_now();
        };
        hooks.list_changed = [this] { update_mod_list(); };
        hooks.api_keys = &api_keys;
        hooks.ask_key = [this](const KeyQuestion &question) { return prompts.api_key(this, question); };
        hooks.choose_fomod = [this](const fomod::FomodInstaller &installer, const fomod::ConditionContext &context,
                                    const fomod::EntryReader &read, const fomod::Choices &previous) {
            return prompts.fomod_choices(this, installer, context, read, previous);
        };
        if (prompts.reinstall)
            hooks.ask_reinstall = [this](const QString &name) { return prompts.reinstall(this, name); };
        hooks.install_documents_only = [this](const QString &name, const QStringList &documents) {
            return prompts.confirm(this, QStringLiteral("Install Mod"), documents_only_question(name, documents));
        };
        hooks.extract.member_started = [&](const QString &) { busy.keep_painted(); };
        hooks.extract.progress = progress.hooks();
        const auto report = hooks.extract.progress.report;
        hooks.extract.progress.report = [&busy, report](ProgressStage stage, const QString &item, qint64 done,
                                                        qint64 total) {
            report(stage, item, done, total);
            busy.keep_painted();
        };
        result = install(hooks);
    }
    if (result.installed() && show_boxes)
        prompts.information(this, QStringLiteral("Success"), success_box_text(result));
    else if (result.ended.kind() != FailureKind::NotStarted && result.ended.kind() != FailureKind::Cancelled
             && show_boxes)
        prompts.critical(this, QStringLiteral("Error"), error_box_text(result)); // a cancel is told on the status line only
    installing_ = false;
    if (!waiting_links_.isEmpty())
        QTimer::singleShot(0, this, &ModManager::install_next_link);
    Q_EMIT installation_ended();
}

void ModManager::install_link(const QString &link)
{
    waiting_links_ << link;
    raise();
    activateWindow();
    if (!installing_)
        install_next_link();
}

void ModManager::install_next_link()
{
    if (installing_ || waiting_links_.isEmpty() || tab_game->tools->running())
        return;
    input->setText(waiting_links_.takeFirst());
    install_mod();
}

void ModManager::remove_mod(QListWidgetItem *item)
{
    const int row = mod_list_widget->row(item);
    if (row < 0 || row >= int(mod_list.size()))
        return;
    const QString name = mod_list[std::size_t(row)].name();
    if (!prompts.confirm(this, QStringLiteral("Remove Mod"),
                         QStringLiteral("Remove ") + name + QStringLiteral(" from list? (This won't delete files)")))
        return;
    catch_up(); // the records of that name as they stand now
    remove_records_named(mod_list, name);
    const auto saved = save_config();
    update_mod_list();
    report_on_mods_tab(saved ? QStringLiteral("Status: Removed ") + name + QStringLiteral(" from list")
                             : kError + saved.error());
}

} // namespace ozmarel
