/*
 * Turns checkbox clicks, drags and the profile row of the Installed Mods tab into calls that
 * change the game folder and the records, and shows what came of them. Switching, moving and
 * keeping files go the same way: settle the list widget, check for a game folder, catch up with
 * the settings file, hold the folder's lock, call the library, then let report() redraw the lines
 * and tell the outcome. The profile handlers end in update_profiles(), which reads the row back
 * from the game folder, so a refused change also leaves the widgets showing what holds. The
 * records, the path and the worked-out lines are the window's; a row number counts only as long as
 * the window's list is the one it was taken from.
 */
#include "mod_switch_actions.h"

#include "mnemonic_button.h"
#include "install/install_journal.h"
#include "install/temporary_sweep.h"
#include "install/profile_ini.h"
#include "install/profile_saves.h"
#include "install/own_modlist.h"
#include "downloads/download_queue.h"

#include "busy_window.h"
#include "download_actions.h"
#include "mod_manager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

namespace ozmarel {

namespace {

// Starts the texts for what worked; failures start with error_status_prefix() instead.
const QString kStatus = QStringLiteral("Status: ");

// The button is made without a parent: it gets one when the row's layout is put into the tab's own
// layout, so a row must end up there.
QPushButton *button(const QString &text, QChar key, QHBoxLayout *row)
{
    auto *made = new MnemonicButton(text, key);
    row->addWidget(made);
    return made;
}

// The progress of a switch, in files, with Cancel; it shows only once a
// switch has run for half a second, so small ones never flash it.
class SwitchDialog {
public:
    // The range 0 to 0 shows a busy bar until the first report brings the real total.
    explicit SwitchDialog(QWidget *window)
        : dialog_(QStringLiteral("Putting files in place\u2026"), QStringLiteral("Cancel"), 0, 0, window)
    {
        // For a modal dialog setValue() also processes events, which is how a click on Cancel gets
        // through while the library call keeps this thread busy.
        dialog_.setWindowModality(Qt::WindowModal);
        dialog_.setMinimumDuration(500);
        // Without these two a report of done equal to total would reset and hide the dialog,
        // though the call may still be at work. It goes away with this object instead.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
    }

    // Both hooks hold a pointer to this object, so they must not be called after it is gone; the
    // callers hand them straight to a library call that ends before the dialog does.
    SwitchProgress hooks()
    {
        SwitchProgress progress;
        progress.report = [this](qint64 done, qint64 total) {
            // The maximum comes first, since a value outside the range is ignored: with the range
            // still at 0, a report of 3 out of 10 would show nothing.
            dialog_.setMaximum(int(total));
            dialog_.setValue(int(done));
        };
        progress.cancelled = [this] { return dialog_.wasCanceled(); };
        return progress;
    }

private:
    QProgressDialog dialog_;
};

} // namespace

// Expects the tab's list and its QVBoxLayout to be there already, and the buttons row to end in a
// stretch. The signals of the list are connected at the end, after its drag settings are made.
ModSwitchActions::ModSwitchActions(ModManager &window, QHBoxLayout *buttons) : QObject(&window), window_(window)
{
    QListWidget *list = window_.mod_list_widget;
    auto *layout = qobject_cast<QVBoxLayout *>(window_.tab_mods->layout());

    auto *profiles = new QHBoxLayout;
    profiles->addWidget(new QLabel(QStringLiteral("Profile:")));
    profile_box = new QComboBox;
    profile_box->setObjectName(QStringLiteral("profile_box"));
    profiles->addWidget(profile_box, 1);
    connect(button(QStringLiteral("New\u2026"), QLatin1Char('N'), profiles), &QPushButton::clicked, this, &ModSwitchActions::new_profile);
    connect(button(QStringLiteral("Rename\u2026"), QLatin1Char('R'), profiles), &QPushButton::clicked, this,
            &ModSwitchActions::rename_profile);
    connect(button(QStringLiteral("Delete\u2026"), QLatin1Char('D'), profiles), &QPushButton::clicked, this,
            &ModSwitchActions::delete_profile);
    QPushButton *export_button = button(QStringLiteral("Export Modlist\u2026"), QLatin1Char('x'), profiles);
    export_button->setObjectName(QStringLiteral("export_modlist_button"));
    export_button->setToolTip(QStringLiteral("Write this profile's mods, their sources, order and choices, its "
                                             "plugins and INI keys as a list to share or to take to another machine"));
    connect(export_button, &QPushButton::clicked, this, &ModSwitchActions::export_modlist);
    own_ini_box = new QCheckBox(QStringLiteral("Own INI files"));
    own_ini_box->setToolTip(QStringLiteral("Keep a copy of Fallout.ini and FalloutPrefs.ini with this profile: "
                                           "taken when you switch away from it, put back when you switch to it"));
    // What the profile keeps of its own, on a row under its name: beside it they would widen the window.
    auto *kept = new QHBoxLayout;
    kept->addWidget(own_ini_box);
    // clicked comes from the user alone. With toggled, the setChecked() calls in update_profiles()
    // would write the setting back each time the row is refreshed.
    connect(own_ini_box, &QCheckBox::clicked, this, &ModSwitchActions::set_own_ini);
    own_saves_box = new QCheckBox(QStringLiteral("Own saves"));
    own_saves_box->setToolTip(QStringLiteral("Keep this profile's saves apart, in a folder of its own under the "
                                             "game's Saves folder: the game sees only them while the profile is "
                                             "current. No save is moved or deleted."));
    kept->addWidget(own_saves_box);
    kept->addStretch(1);
    connect(own_saves_box, &QCheckBox::clicked, this, &ModSwitchActions::set_own_saves);
    // Both rows go in at index 0, so the one inserted last stands on top: profiles first, then
    // what the profile keeps, then what the tab had before.
    layout->insertLayout(0, kept);
    layout->insertLayout(0, profiles);
    // activated, unlike currentIndexChanged, stays silent while update_profiles() clears and
    // refills the box; otherwise a refresh would start a switch of profile.
    connect(profile_box, qOverload<int>(&QComboBox::activated), this, &ModSwitchActions::profile_chosen);

    // Beside Uninstall and Files…, before the row's stretch.
    auto *moves = new QHBoxLayout;
    connect(button(QStringLiteral("Move Up"), QLatin1Char('p'), moves), &QPushButton::clicked, this, [this] {
        // Without a current line this is -1, which the check below turns away along with the top
        // line.
        const int row = window_.mod_list_widget->currentRow();
        if (row > 0)
            move_row(row, row - 1);
    });
    connect(button(QStringLiteral("Move Down"), QLatin1Char('w'), moves), &QPushButton::clicked, this, [this] {
        const int row = window_.mod_list_widget->currentRow();
        if (row >= 0 && row + 1 < window_.mod_list_widget->count())
            move_row(row, row + 1);
    });
    buttons->insertLayout(buttons->count() - 1, moves);

    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    connect(list, &QListWidget::itemChanged, this, &ModSwitchActions::item_changed);
    // A drag has moved the line by the time this signal comes, while the Move buttons call
    // move_row() with the line still in its old place. Both end with the lines rebuilt from the
    // records.
    connect(list->model(), &QAbstractItemModel::rowsMoved, this, &ModSwitchActions::rows_moved);
}

// Tells the user when no folder is set, so a handler can simply return on false. update_profiles()
// and finish_interrupted() ask the profile directly, because they also run without the user having
// asked for anything.
bool ModSwitchActions::has_game_folder()
{
    if (!window_.profile.has_game_folder())
        window_.report_on_mods_tab(error_status_prefix() + QStringLiteral("No FNV path set!"));
    return window_.profile.has_game_folder();
}

// done is the beginning of a sentence that the outcome's name completes: "Moved " and a mod called
// Foo give "Status: Moved Foo".
void ModSwitchActions::report(const QString &done, const Result<SwitchOutcome> &outcome)
{
    // Comes before the check for failure: after a failed or cancelled change the checkbox or the
    // dragged line must go back to what the records say.
    window_.update_mod_list();
    if (!outcome) {
        window_.report_on_mods_tab(error_status_prefix() + outcome.error());
        // The user knows of a cancelled change, so that one gets the status line but no box.
        if (outcome.kind() != FailureKind::Cancelled)
            window_.prompts.critical(&window_, QStringLiteral("Error"), outcome.error());
        return;
    }
    window_.report_on_mods_tab(kStatus + done + outcome->name);
    // Collects what is worth a box of its own; when nothing was finished, kept or copied, the
    // status line is enough.
    QStringList told;
    if (!outcome->finished.isEmpty())
        told << outcome->finished + QLatin1Char('.');
    if (!outcome->kept.isEmpty())
        told << QStringLiteral("These files changed since they were put in place, and were left alone:\n")
                    + outcome->kept.join(QLatin1Char('\n'));
    if (outcome->copied)
        told << QStringLiteral("Some files could not be linked and were copied.");
    if (!told.isEmpty())
        window_.prompts.information(&window_, QStringLiteral("Files left alone"), told.join(QStringLiteral("\n\n")));
}

void ModSwitchActions::item_changed(QListWidgetItem *item)
{
    // Other changes of a line (its tooltip, its icon, the window setting it
    // anew) come here too: only a checkbox the user turned away from what the
    // line shows counts.
    if (!(item->flags() & Qt::ItemIsUserCheckable) || !item->data(Qt::CheckStateRole).isValid())
        return;
    const int row = window_.mod_list_widget->row(item);
    const bool enabled = item->checkState() == Qt::Checked;
    // The line as last worked out tells a click from a redraw. A box set to the state its line
    // already has ends here, so putting a checkbox back does not start another switch.
    const ModLine *line = window_.mod_line(row);
    if (!line || line->checked == enabled)
        return;
    set_enabled(row, enabled);
}

// The order of the checks matters: the row is tested against the list as it stands, and only then
// is the settings file looked at. If that had to be read again, the row may mean another mod and
// nothing is done.
void ModSwitchActions::set_enabled(int row, bool enabled)
{
    window_.mod_list_widget.settle();
    if (!has_game_folder() || row < 0 || row >= int(window_.mod_list.size()) || window_.caught_up_before_row_change())
        return;
    // Held until the method returns, so the folder is still ours while report() works out the
    // lines.
    std::optional<GameFolderLock> lock;
    if (!window_.hold_game_folder(lock))
        return window_.update_mod_list(); // the checkbox goes back
    // Stands in until the call below fills it; it is declared out here because the result must
    // outlive the block.
    Result<SwitchOutcome> done = Failure{};
    {
        // The block ends before report(), so that the progress dialog is gone and the window is
        // released before a message box opens.
        BusyWindow busy(&window_);
        SwitchDialog progress(&window_);
        done = set_mod_enabled(*window_.fnv_path, window_.mod_list, std::size_t(row), enabled, progress.hooks());
    }
    report(enabled ? QStringLiteral("Enabled ") : QStringLiteral("Disabled "), done);
}

void ModSwitchActions::rows_moved(const QModelIndex &, int start, int, const QModelIndex &, int row)
{
    // The list moved its line already; the records, the files and the lines follow.
    const int position = row > start ? row - 1 : row;
    // Queued, because the list is still in the middle of its own move here, and move_row()
    // rebuilds its lines.
    QMetaObject::invokeMethod(this, [this, start, position] { move_row(start, position); }, Qt::QueuedConnection);
}

// position is where the mod stands once it has moved, not the gap it is dropped into; rows_moved()
// converts before calling.
void ModSwitchActions::move_row(int row, int position)
{
    window_.mod_list_widget.settle();
    if (!has_game_folder() || row == position || row < 0 || row >= int(window_.mod_list.size())
        || window_.caught_up_before_row_change())
        return;
    std::optional<GameFolderLock> lock;
    if (!window_.hold_game_folder(lock))
        return window_.update_mod_list(); // the line goes back
    Result<SwitchOutcome> done = Failure{};
    {
        BusyWindow busy(&window_);
        SwitchDialog progress(&window_);
        // The library gets the saving as a callback, so it decides at which point of the move the
        // changed order is written to the settings file.
        done = move_mod(*window_.fnv_path, window_.mod_list, std::size_t(row), std::size_t(position),
                        [this] { return window_.save_config(); }, progress.hooks());
    }
    report(QStringLiteral("Moved "), done);
    // The selection follows the mod to its new place, so pressing Move Down again moves the same
    // mod further.
    if (done)
        window_.mod_list_widget->setCurrentRow(position);
}

// Fills the row from the game folder, never from what was last clicked. Without a folder, or when
// the profiles can't be listed, the box stays empty.
void ModSwitchActions::update_profiles()
{
    profile_box->clear();
    if (!window_.profile.has_game_folder())
        return;
    const auto names = list_profiles(*window_.fnv_path);
    if (!names)
        return;
    profile_box->addItems(names->names);
    profile_box->setCurrentText(names->current);
    const auto keeps = keeps_ini(*window_.fnv_path);
    // A setting that can't be read shows as off.
    own_ini_box->setChecked(keeps && keeps.value());
    const auto own_saves = keeps_own_saves(*window_.fnv_path);
    own_saves_box->setChecked(own_saves && own_saves.value());
}

// The click has already turned the checkbox when this runs, so without a game folder it is turned
// back by hand: update_profiles() would return before reaching it.
void ModSwitchActions::set_own_saves(bool own)
{
    if (!has_game_folder()) {
        own_saves_box->setChecked(false);
        return;
    }
    // Only for the status text; the library call below is given no profile name.
    const QString name = profile_box->currentText();
    // The namespace is needed: the bare name would find this method, which hides the library's
    // function.
    const Status set = ozmarel::set_own_saves(*window_.fnv_path, own);
    if (!set)
        window_.report_on_mods_tab(error_status_prefix() + set.error());
    else
        window_.report_on_mods_tab(kStatus + own_saves_done(name, own));
    update_profiles();
}

// Works as set_own_saves() does, for the INI files: the checkbox is turned back without a folder,
// and otherwise read again after the call, whether that worked or not.
void ModSwitchActions::set_own_ini(bool keep)
{
    if (!has_game_folder()) {
        own_ini_box->setChecked(false);
        return;
    }
    const QString name = profile_box->currentText();
    const Status set = set_keeps_ini(*window_.fnv_path, keep);
    if (!set)
        window_.report_on_mods_tab(error_status_prefix() + set.error());
    else
        window_.report_on_mods_tab(kStatus + own_ini_done(name, keep));
    update_profiles();
}

void ModSwitchActions::profile_chosen(int index)
{
    const QString name = profile_box->itemText(index);
    switch_to(name);
}

void ModSwitchActions::switch_to(const QString &name)
{
    window_.mod_list_widget.settle();
    if (!has_game_folder())
        return;
    // What it returns doesn't matter here: the profile is given by name, not by row, so a list
    // read again is as good as the old one.
    window_.catch_up();
    std::optional<GameFolderLock> lock;
    // The box already shows the name the user picked; reading it again brings back the current
    // profile.
    if (!window_.hold_game_folder(lock))
        return update_profiles();
    Result<SwitchOutcome> done = Failure{};
    {
        BusyWindow busy(&window_);
        SwitchDialog progress(&window_);
        done = switch_profile(*window_.fnv_path, window_.mod_list, name, [this] { return window_.save_config(); },
                              progress.hooks());
    }
    report(QStringLiteral("Switched to profile "), done);
    // Needed after a failure or a cancel too, since the box still shows the chosen name and the
    // two checkboxes belong to the profile before the switch.
    update_profiles();
}

void ModSwitchActions::new_profile()
{
    if (!has_game_folder())
        return;
    const auto name = window_.prompts.text(&window_, QStringLiteral("New Profile"), QStringLiteral("Name:"), {});
    if (!name)
        return;
    // Both questions come before anything is made, so cancelling either leaves the profiles as
    // they were.
    const auto start = window_.prompts.choose(&window_, QStringLiteral("New Profile"), QStringLiteral("Start with:"),
                                              {QStringLiteral("The current setup"), QStringLiteral("Every mod off")});
    if (!start)
        return;
    // Answer 1 is "Every mod off", the second of the two choices; the library takes it as a flag.
    const Status made = ozmarel::new_profile(*window_.fnv_path, window_.mod_list, *name, *start == 1);
    window_.report_on_mods_tab(made ? kStatus + QStringLiteral("Created profile ") + *name
                                 : error_status_prefix() + made.error());
    update_profiles();
}

void ModSwitchActions::rename_profile()
{
    if (!has_game_folder())
        return;
    // Offered as the text to edit. Leaving it unchanged ends the handler without a call or a
    // message.
    const QString old_name = profile_box->currentText();
    const auto name =
        window_.prompts.text(&window_, QStringLiteral("Rename Profile"), QStringLiteral("Name:"), old_name);
    if (!name || *name == old_name)
        return;
    const Status renamed = ozmarel::rename_profile(*window_.fnv_path, old_name, *name);
    // Both names go into one arg() call, which replaces them together; chained calls would also
    // replace a "%2" that is part of the old name.
    window_.report_on_mods_tab(renamed ? kStatus + QStringLiteral("Renamed profile %1 to %2").arg(old_name, *name)
                                    : error_status_prefix() + renamed.error());
    update_profiles();
}

void ModSwitchActions::delete_profile()
{
    if (!has_game_folder())
        return;
    // The box shows the current profile, as picking another one switches to it, so that is the one
    // named in the question and deleted.
    const QString name = profile_box->currentText();
    if (!window_.prompts.confirm(&window_, QStringLiteral("Delete Profile"),
                                 QStringLiteral("Delete the profile %1? Its mods stay installed.").arg(name)))
        return;
    const Status deleted = ozmarel::delete_profile(*window_.fnv_path, name);
    window_.report_on_mods_tab(deleted ? kStatus + QStringLiteral("Deleted profile ") + name
                                    : error_status_prefix() + deleted.error());
    update_profiles();
}

void ModSwitchActions::export_modlist()
{
    window_.mod_list_widget.settle();
    if (!has_game_folder())
        return;
    // Suggests a file in the home folder named after the profile, such as Default.json for a
    // profile called Default.
    const QString start = QDir::home().filePath(profile_box->currentText() + QStringLiteral(".json"));
    const QString path = window_.prompts.save_file(&window_, QStringLiteral("Export Modlist"),
                                                   QStringLiteral("Modlists (*.json)"), start);
    if (path.isEmpty())
        return;
    // Tells the export which archives the downloads list knows, with checksum, size and source.
    // Without a downloads list it stays empty and the export goes on.
    std::vector<KnownArchive> downloads;
    if (window_.downloads)
        for (const DownloadEntry &entry : window_.downloads->queue().entries())
            downloads.push_back({entry.md5, entry.path, entry.size, entry.source, entry.name});
    auto list = current_setup_modlist(*window_.fnv_path, window_.mod_list, downloads);
    // A list that couldn't be made hands its failure on as the status, so one message covers both
    // steps. The list's value is read again below only when saving worked, which means there is
    // one.
    const Status saved = list ? save_own_modlist(list.value(), path) : Status(list.failure());
    window_.report_on_mods_tab(saved ? kStatus + exported_text(list.value(), path) : error_status_prefix() + saved.error());
}

// Follows set_enabled() in its checks and lock, but runs without a progress dialog. When the lock
// is refused there is no checkbox or moved line to put back, so it just returns.
void ModSwitchActions::keep_files(int row)
{
    window_.mod_list_widget.settle();
    if (!has_game_folder() || row < 0 || row >= int(window_.mod_list.size()) || window_.caught_up_before_row_change())
        return;
    std::optional<GameFolderLock> lock;
    if (!window_.hold_game_folder(lock))
        return;
    report(QStringLiteral("Kept the files of "), keep_existing_files(*window_.fnv_path, window_.mod_list, std::size_t(row)));
}

void ModSwitchActions::finish_interrupted()
{
    // A game folder that is gone has nothing to finish; the path label tells the rest.
    if (!window_.profile.has_game_folder() || !QFileInfo(*window_.fnv_path).isDir()) {
        remove_left_temporary_files(QString());
        return;
    }
    // A change another program has under way is not ours to settle.
    std::optional<GameFolderLock> lock;
    // Return before the sweep as well: temporary files in the folder may belong to the change the
    // other program is making.
    if (!window_.hold_game_folder(lock))
        return;
    remove_left_temporary_files(*window_.fnv_path);
    // Installations are settled first and an interrupted switch after them, both on the same
    // records and under the same lock. A failure here is told but doesn't keep the switch from
    // being finished.
    const auto settled = settle_interrupted_installations(*window_.fnv_path, window_.mod_list,
                                                          [this] { return window_.save_config(); });
    if (!settled)
        window_.report_on_mods_tab(error_status_prefix() + settled.error());
    else
        for (const SettledInstallation &installation : settled.value())
            window_.report_on_mods_tab(kStatus + settled_text(installation));
    // Three ends are possible: a failure, an empty text when there was nothing to finish, and
    // otherwise the text that says what was finished.
    const auto finished =
        finish_interrupted_switch(*window_.fnv_path, window_.mod_list, [this] { return window_.save_config(); });
    if (!finished)
        window_.report_on_mods_tab(error_status_prefix() + finished.error());
    else if (!finished->isEmpty())
        window_.report_on_mods_tab(kStatus + finished.value());
    // A finished switch can change which mods are on, their order and the current profile, so the
    // lines and the profile row are both read again.
    if (finished && !finished->isEmpty()) {
        window_.update_mod_list();
        update_profiles();
    }
}

} // namespace ozmarel
