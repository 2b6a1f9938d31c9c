#include "uninstall_actions.h"

#include "busy_window.h"
#include "mnemonic_button.h"
#include "mod_manager.h"
#include "mod_switch_actions.h"

#include "install/mod_switch.h"

#include <QApplication>
#include <QCollator>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QShortcut>
#include <QStyle>

namespace ozmarel {

namespace {

QString uninstall_text()
{
    return QStringLiteral("Uninstall\u2026");
}

QString files_text()
{
    return QStringLiteral("Files\u2026");
}

QString nothing_selected()
{
    return QStringLiteral("Select a mod in the list first");
}

// Folder by folder, as a file manager sorts: case aside, numbers by value.
bool path_before(const QString &a, const QString &b)
{
    static const QCollator collator = [] {
        QCollator made;
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    const QStringList left = a.split(QLatin1Char('/'));
    const QStringList right = b.split(QLatin1Char('/'));
    for (int i = 0; i < left.size() && i < right.size(); ++i) {
        if (const int order = collator.compare(left[i], right[i]); order != 0)
            return order < 0;
    }
    return left.size() < right.size();
}

// How a file of the mod stands, in a player's words (the tool's are shorter).
QString file_state_words(const ModFileState &file)
{
    static const char *const words[] = {"As this mod installed it", "Replaced by a later mod: ",
                                         "Changed since the installation", "Missing: deleted since the installation",
                                         "Off: the mod is switched off", "Replaced by a loose file of ",
                                         "Not loaded: the game loads an archive when its plugin is active or "
                                         "Fallout.ini's SArchiveList names it"};
    if (file.mod_off)
        return file.state == ModFileState::Overwritten
                   ? QStringLiteral("Off: the mod is switched off; %1 has the file").arg(file.winner)
                   : QString::fromLatin1(words[ModFileState::Off]);
    if (!file.archive.isEmpty() && file.state == ModFileState::Overwritten)
        return QStringLiteral("Replaced by a later archive: ") + file.winner;
    if (!file.shown_from.isEmpty())
        return QStringLiteral("Not shown: archive invalidation is off, so the game shows the copy in %1 "
                              "(turn it on on the Game tab)")
            .arg(file.shown_from);
    const QString text = QString::fromLatin1(words[file.state]);
    return file.state == ModFileState::Overwritten || file.state == ModFileState::Replaced ? text + file.winner
                                                                                           : text;
}

// The file's place: its path in the game folder, and for a file inside one of
// the mod's archives, which.
QString file_place(const ModFileState &file)
{
    return file.archive.isEmpty() ? file.path : QStringLiteral("%1 (in %2)").arg(file.path, file.archive);
}

} // namespace

UninstallActions::UninstallActions(ModManager &window) : QObject(&window), window_(window)
{
    QListWidget *list = window_.mod_list_widget;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, &UninstallActions::show_menu);
    auto *delete_key = new QShortcut(QKeySequence(Qt::Key_Delete), list);
    delete_key->setContext(Qt::WidgetShortcut);
    connect(delete_key, &QShortcut::activated, this, &UninstallActions::uninstall_selected);
    connect(&window_, &ModManager::mod_lines_changed, this, &UninstallActions::update_buttons);
    connect(list, &QListWidget::itemSelectionChanged, this, &UninstallActions::update_buttons);
}

QHBoxLayout *UninstallActions::button_row()
{
    uninstall_button = new MnemonicButton(uninstall_text(), QLatin1Char('U'));
    files_button = new MnemonicButton(files_text(), QLatin1Char('F'));
    connect(uninstall_button, &QPushButton::clicked, this, &UninstallActions::uninstall_selected);
    connect(files_button, &QPushButton::clicked, this, &UninstallActions::files_of_selected);
    auto *row = new QHBoxLayout;
    row->addWidget(uninstall_button);
    row->addWidget(files_button);
    row->addStretch(1);
    update_buttons();
    return row;
}

int UninstallActions::selected_row() const
{
    QListWidget *list = window_.mod_list_widget;
    const int row = list->currentRow();
    return row >= 0 && list->currentItem()->isSelected() ? row : -1;
}

QString UninstallActions::refusal_for(int row) const
{
    const ModLine *line = window_.mod_line(row);
    if (!line || row >= int(window_.mod_list.size()))
        return QString();
    return refusal(line->uninstall, window_.mod_list[std::size_t(row)]);
}

// Enabled for a selected line whose mod can be uninstalled; a disabled button's
// tooltip says why it is disabled.
void UninstallActions::update_buttons()
{
    if (!uninstall_button)
        return;
    const int row = selected_row();
    const QString why = row < 0 ? nothing_selected() : refusal_for(row);
    for (QPushButton *button : {uninstall_button, files_button}) {
        button->setEnabled(why.isEmpty());
        button->setToolTip(why);
    }
}

QMenu *UninstallActions::menu_for_row(int row)
{
    window_.update_mod_lines(); // the game folder or its manifests may have changed since the list was filled
    auto *menu = new QMenu(window_.mod_list_widget);
    menu->setToolTipsVisible(true);
    QAction *uninstall = menu->addAction(uninstall_text(), this, [this, row] { uninstall_row(row); });
    QAction *files = menu->addAction(files_text(), this, [this, row] { show_files(row); });
    QAction *keep = menu->addAction(QStringLiteral("Keep files\u2026"), this,
                                    [this, row] { window_.mod_switch->keep_files(row); });
    const ModLine *line = window_.mod_line(row);
    keep->setEnabled(line && !line->switching.switchable && line->uninstall.possible);
    if (const QString reason = refusal_for(row); !reason.isEmpty()) {
        for (QAction *action : {uninstall, files}) {
            action->setEnabled(false);
            action->setToolTip(reason);
        }
    }
    if (extend_menu)
        extend_menu(menu, row);
    return menu;
}

void UninstallActions::show_menu(const QPoint &position)
{
    QListWidget *list = window_.mod_list_widget;
    const int row = list->indexAt(position).row();
    if (row < 0)
        return;
    list->setCurrentRow(row);
    QMenu *menu = menu_for_row(row);
    menu->exec(list->viewport()->mapToGlobal(position));
    menu->deleteLater();
}

void UninstallActions::uninstall_selected()
{
    if (const int row = selected_row(); row >= 0)
        uninstall_row(row);
}

void UninstallActions::files_of_selected()
{
    if (const int row = selected_row(); row >= 0)
        show_files(row);
}

void UninstallActions::fail(const QString &name, const QString &description)
{
    window_.report_on_mods_tab(error_status_prefix() + description);
    window_.prompts.critical(&window_, QStringLiteral("Error"),
                             QStringLiteral("Failed to uninstall ") + name + QStringLiteral(": ") + description);
}

void UninstallActions::uninstall_row(int row)
{
    window_.mod_list_widget.settle();
    if (row < 0 || row >= int(window_.mod_list.size()) || window_.caught_up_before_row_change())
        return;
    const QString name = window_.mod_list[std::size_t(row)].name();
    if (!window_.profile.has_game_folder())
        return fail(name, QStringLiteral("No FNV path set!"));
    const QString game = *window_.fnv_path;
    UninstallHooks hooks;
    hooks.plugins_removed = plugins_removed;
    const auto plan = plan_uninstall(game, window_.mod_list, std::size_t(row), hooks);
    if (!plan)
        return fail(name, plan.error());
    if (!window_.prompts.confirm(&window_, QStringLiteral("Uninstall Mod"), uninstall_question(plan.value())))
        return;
    // Held from the answer on: the question may stay open for long.
    std::optional<GameFolderLock> lock;
    if (!window_.hold_game_folder(lock))
        return;
    Result<UninstallOutcome> done = Failure{};
    {
        BusyWindow busy(&window_);
        hooks.status = [&](const QString &text) {
            window_.status->setText(text);
            busy.paint_now();
        };
        done = perform_uninstall(game, plan.value(), window_.mod_list, [this] { return window_.save_config(); }, hooks);
    }
    window_.update_mod_list();
    window_.report_on_mods_tab(window_.status->text());
    if (!done) {
        window_.prompts.critical(&window_, QStringLiteral("Error"),
                                 QStringLiteral("Failed to uninstall ") + name + QStringLiteral(": ") + done.error());
        return;
    }
    if (!done->kept.isEmpty())
        window_.prompts.information(&window_, QStringLiteral("Uninstalled"),
                                    name
                                        + (done->kept.size() == 1 ? QStringLiteral(" is uninstalled. This file was kept:\n")
                                                                  : QStringLiteral(" is uninstalled. These files were kept:\n"))
                                        + done->kept.join(QLatin1Char('\n')));
}

void UninstallActions::show_files(int row)
{
    if (row < 0 || row >= int(window_.mod_list.size()))
        return;
    const QString name = window_.mod_list[std::size_t(row)].name();
    if (!window_.profile.has_game_folder())
        return fail(name, QStringLiteral("No FNV path set!"));
    auto files = mod_file_states(*window_.fnv_path, window_.mod_list, std::size_t(row));
    if (!files) {
        window_.report_on_mods_tab(error_status_prefix() + files.error());
        return;
    }
    std::stable_sort(files->begin(), files->end(),
                     [](const ModFileState &a, const ModFileState &b) { return path_before(a.path, b.path); });
    QList<QStringList> rows;
    for (const ModFileState &file : files.value())
        rows << QStringList{file_place(file), file_state_words(file), file.losers.join(QStringLiteral(", "))};
    const QStringList columns{QStringLiteral("File in the game folder"), QStringLiteral("Now"),
                              QStringLiteral("Losing mods")};
    window_.prompts.table(&window_, QStringLiteral("Files of ") + name, columns, rows);
}

} // namespace ozmarel
