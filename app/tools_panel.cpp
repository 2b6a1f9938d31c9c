/*
 * Runs Windows tools on the game folder through Proton and shows what they changed there. reload()
 * finds Proton, reads the tool list and looks for changes; start() makes its checks, locks the
 * game folder and starts run_, whose finished or failed signal leads to ended(), which unlocks the
 * folder and reads everything again. While running() is true, reload() does nothing and the
 * buttons that start or edit tools are disabled. running_tool_, patching_ and lock_ carry a run's
 * state from its start to its end. Dialogs and the mod records come through function members, most
 * of which are tested before use.
 */
#include "tools_panel.h"

#include "changes_view.h"
#include "fitting_label.h"

#include "tools/tool_changes.h"
#include "tools/tool_launch.h"
#include "tools/tool_run.h"

#include <QDir>
#include <QSet>
#include <QFileInfo>
#include <QProcess>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ozmarel {

// Builds the panel with its signals connected but reads nothing: Proton and the tools are looked
// up by reload(), so Run starts out disabled.
ToolsPanel::ToolsPanel(QWidget *parent) : QWidget(parent), run_(new ToolRun(this))
{
    auto *title = new QLabel(QStringLiteral("Tools"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    proton_line = new FittingLabel(QString(), 4, this);
    tool_list = new QListWidget(this);
    tool_list->setMinimumHeight(90);
    run_button = new QPushButton(QStringLiteral("Run"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    log_button = new QPushButton(QStringLiteral("Log"), this);
    add_button = new QPushButton(QStringLiteral("Add Tool…"), this);
    rename_button = new QPushButton(QStringLiteral("Rename…"), this);
    remove_button = new QPushButton(QStringLiteral("Remove"), this);
    patch_button = new QPushButton(QStringLiteral("Patch"), this);
    patch_button->setToolTip(QStringLiteral("Runs the 4 GB patcher on FalloutNV.exe through Proton"));
    // Starts hidden and, unlike the other buttons, is not added to the row below.
    patch_button->setVisible(false);
    status = new FittingLabel(QString(), 3, this);
    changes = new ChangesView(this);

    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {run_button, cancel_button, log_button, add_button, rename_button, remove_button})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title);
    layout->addWidget(proton_line);
    layout->addWidget(tool_list);
    layout->addLayout(buttons);
    layout->addWidget(status);
    layout->addWidget(changes);

    connect(run_button, &QPushButton::clicked, this, &ToolsPanel::run_selected);
    connect(cancel_button, &QPushButton::clicked, this, &ToolsPanel::cancel);
    connect(log_button, &QPushButton::clicked, this, &ToolsPanel::open_log);
    connect(add_button, &QPushButton::clicked, this, &ToolsPanel::add_tool);
    connect(rename_button, &QPushButton::clicked, this, &ToolsPanel::rename_selected);
    connect(remove_button, &QPushButton::clicked, this, &ToolsPanel::remove_selected);
    connect(patch_button, &QPushButton::clicked, this, &ToolsPanel::patch);
    connect(tool_list, &QListWidget::currentRowChanged, this, &ToolsPanel::update_buttons);
    // A double click does not pass through the Run button, so run_selected() has to test for
    // itself whether a tool is running.
    connect(tool_list, &QListWidget::itemDoubleClicked, this, &ToolsPanel::run_selected);
    // A cancelled run goes through ended() like one that finished by itself, so the lock is let go
    // in both cases.
    connect(run_, &ToolRun::finished, this, [this](int exit_code, bool cancelled) {
        if (cancelled)
            ended(QStringLiteral("Status: %1 cancelled").arg(running_tool_), QStringLiteral("cancelled"));
        else
            ended(QStringLiteral("Status: %1 ended with exit code %2").arg(running_tool_).arg(exit_code),
                  QStringLiteral("exit code %1").arg(exit_code));
    });
    connect(run_, &ToolRun::failed, this,
            [this](const QString &why) { ended(error_status_prefix() + why, QStringLiteral("failed")); });
    // Applied choices can alter both the mods and the game folder, so both are announced before
    // the panel looks at what is left.
    connect(changes, &ChangesView::applied, this, [this](const QString &text) {
        status->setText(text);
        Q_EMIT mods_changed();
        Q_EMIT game_folder_changed();
        look_for_changes();
    });
    // These lambdas call the panel's own members at the time of use instead of copying them now,
    // so a function set after construction still counts. records returns a reference, which lets
    // the view change the owner's list itself.
    changes->records = [this]() -> std::vector<ModRecord> & { return records(); };
    changes->save = [this] { return save(); };
    // Without an ask_text function the suggested text is taken as the answer, and without a
    // confirm function the answer is yes.
    changes->ask_text = [this](const QString &title, const QString &label, const QString &text) {
        return ask_text ? ask_text(title, label, text) : std::optional<QString>(text);
    };
    changes->confirm = [this](const QString &title, const QString &text) { return !confirm || confirm(title, text); };
    update_buttons();
}

ToolsPanel::~ToolsPanel() = default;

// Passes the folder on to the changes view, completes an interrupted choice and then reloads if
// visible, so that the look for changes finds the folder settled. The completion needs both
// records and save, and is skipped when either is not set yet.
void ToolsPanel::set_game_folder(const QString &game_folder)
{
    game_folder_ = game_folder;
    changes->game_folder = game_folder;
    // A choice a kill cut short ends first, one way or the other.
    if (records && save && !game_folder.isEmpty()) {
        const auto finished = finish_interrupted_take(game_folder, records(), save);
        if (!finished)
            status->setText(error_status_prefix() + finished.error());
        else if (!finished->isEmpty())
            status->setText(QStringLiteral("Status: ") + finished.value());
        // An empty text means there was nothing to finish, so the mods are announced as changed
        // only when something was done.
        if (finished && !finished->isEmpty())
            Q_EMIT mods_changed();
    }
    // Looked at when the Game tab is shown (GameTab rereads then); the window
    // looks once it has shown itself, so its start never waits for a walk of Data.
    if (isVisible())
        reload();
}

bool ToolsPanel::running() const
{
    return run_->running();
}

// Makes sense only while running() is true, as running_tool_ keeps its name after the run.
QString ToolsPanel::busy_reason() const
{
    return QStringLiteral("%1 is running in the game's prefix: installing and switching mods wait until it ends")
        .arg(running_tool_);
}

// Does nothing during a run, so proton and the tool list stay as they were when it started.
// ended() relies on running() being false again by the time it calls this.
void ToolsPanel::reload()
{
    if (running())
        return;
    // Both are cleared first, so proton_problem holds a reason only when proton has no value.
    proton.reset();
    proton_problem.clear();
    if (game_folder_.isEmpty()) {
        proton_problem = QStringLiteral("no game folder is set");
    } else if (auto found = find_proton(QDir::homePath(), game_folder_)) {
        proton = found.value();
    } else {
        proton_problem = found.error();
    }
    if (proton)
        proton_line->setText(QStringLiteral("Proton: %1 (%2)\nPrefix: %3%4")
                                 .arg(proton->build.shown, proton->build.folder, proton->prefix,
                                      proton->prefix_exists ? QString()
                                                            : QStringLiteral(" (not made yet: the first run makes it)")));
    else
        proton_line->setText(QStringLiteral("Proton: none (%1); tools cannot run.").arg(proton_problem));
    // The namespace is spelled out because the member tool_list, the widget, hides the function of
    // that name.
    tools_ = ozmarel::tool_list(game_folder_);
    show_tools();
    look_for_changes();
}

// Rebuilds the lines from tools_ without reading anything. Each shows the tool's last outcome,
// kept by name in outcomes_, or its path if it has none.
void ToolsPanel::show_tools()
{
    const int row = tool_list->currentRow();
    tool_list->clear();
    for (const Tool &tool : tools_)
        tool_list->addItem(QStringLiteral("%1 — %2").arg(tool.name, outcomes_.value(tool.name, tool.path)));
    // Keeps the old row within the new list: row 5 with three tools becomes 2, no row (-1) becomes
    // 0, and an empty list gives -1, which selects nothing.
    tool_list->setCurrentRow(std::min(std::max(row, 0), tool_list->count() - 1));
    // Called outright because the buttons depend on more than the row, such as proton and
    // running().
    update_buttons();
}

// The pointer leads into tools_ and holds until reload() replaces that list. The upper bound
// matters while the widget still has the old rows and tools_ is already the shorter new list.
const Tool *ToolsPanel::selected() const
{
    const int row = tool_list->currentRow();
    return row >= 0 && row < int(tools_.size()) ? &tools_[std::size_t(row)] : nullptr;
}

void ToolsPanel::update_buttons()
{
    const bool busy = running();
    const bool can_run = proton.has_value() && !busy;
    run_button->setEnabled(can_run && selected());
    run_button->setToolTip(proton ? QString() : QStringLiteral("No Proton to run tools with: %1").arg(proton_problem));
    cancel_button->setEnabled(busy);
    // A log from this session is enough without a selection; otherwise the selected tool must have
    // a log file on disk, which can come from an earlier session.
    log_button->setEnabled(!last_log_.isEmpty() || (selected() && QFileInfo::exists(tool_log_path(selected()->name))));
    add_button->setEnabled(!game_folder_.isEmpty() && !busy);
    rename_button->setEnabled(selected() && !busy);
    remove_button->setEnabled(selected() && !busy);
    patch_button->setEnabled(can_run);
    changes->setEnabled(!busy);
}

void ToolsPanel::run_selected()
{
    // start() gets a reference into tools_, so it may redraw the lines with show_tools() but must
    // not call reload() while it still uses the tool.
    if (const Tool *tool = selected(); tool && !running())
        start(*tool);
}

// Takes the first patcher found in the game folder itself, so it need not be in the tool list.
// Without one, or during a run, nothing happens.
void ToolsPanel::patch()
{
    for (const Tool &tool : tools_in_game_folder(game_folder_))
        if (tool.kind() == ToolKind::Patcher && !running()) {
            // Set before start() so that ended() knows to mention FalloutNV.exe in the status.
            patching_ = true;
            start(tool);
            return;
        }
}

// Makes its checks first, then takes the lock, and starts the program last, so an early failure
// leaves neither a lock nor a process behind.
void ToolsPanel::start(const Tool &tool)
{
    if (!proton) {
        status->setText(error_status_prefix() + QStringLiteral("No Proton to run %1 with: %2").arg(tool.name, proton_problem));
        return;
    }
    const auto reachable = reachable_in_prefix(tool);
    // The game folder is prepared only if the tool can be reached from the prefix; if not, that
    // failure is carried into ready and one test covers both.
    const Status ready = reachable ? prepare_tool_run(game_folder_) : Status(reachable.failure());
    if (!ready) {
        status->setText(error_status_prefix() + ready.error());
        // Cleared so that the next ordinary run is not reported as a patch.
        patching_ = false;
        return;
    }
    auto lock = GameFolderLock::take(game_folder_, 1000);
    if (!lock) {
        status->setText(error_status_prefix() + lock.error());
        patching_ = false;
        return;
    }
    // Set before run_ starts, because the handlers of its signals read running_tool_ for the
    // status text.
    running_tool_ = tool.name;
    last_log_ = tool_log_path(tool.name);
    // If this fails, the lock is still a local variable and is let go on return.
    if (!run_->start(tool_launch(*proton, reachable.value(), game_folder_), last_log_)) {
        status->setText(error_status_prefix() + run_->error());
        patching_ = false;
        return;
    }
    // Moves the lock into the member, which keeps the game folder locked after this method
    // returns, until ended() resets it.
    lock_.emplace(std::move(lock.value()));
    QString text = QStringLiteral("Status: %1 is running").arg(tool.name);
    if (!proton->prefix_exists)
        text += QStringLiteral(". ") + first_run_note();
    status->setText(text);
    // Stands in the tool's line in place of its path or last outcome until ended() writes the
    // result over it.
    outcomes_.insert(tool.name, QStringLiteral("running"));
    show_tools();
    update_buttons();
    Q_EMIT running_changed(true);
}

// Every end of a started run comes here, whether by exit, cancelling or failure. The lock goes
// first, so code that answers the signals below can take it again.
void ToolsPanel::ended(const QString &text, const QString &line_note)
{
    lock_.reset();
    const QString tool = running_tool_;
    const bool patched = patching_;
    patching_ = false;
    // Stored before reload(), which redraws the lines from outcomes_.
    outcomes_.insert(tool, line_note);
    reload();
    status->setText(patched ? text + QStringLiteral("; FalloutNV.exe read again") : text);
    // The look inside reload() names no tool; this second one credits the changes to the tool that
    // just ended.
    look_for_changes(tool);
    update_buttons();
    Q_EMIT running_changed(false);
    Q_EMIT game_folder_changed();
}

// Only asks run_ to stop. The lock, the status and the buttons follow when run_ reports the end.
void ToolsPanel::cancel()
{
    run_->cancel();
}

// The log of the last run in this session goes before that of the selected tool, which is used
// when nothing has been run yet.
void ToolsPanel::open_log()
{
    const QString log = !last_log_.isEmpty() ? last_log_ : selected() ? tool_log_path(selected()->name) : QString();
    if (!log.isEmpty() && open_url)
        open_url(QUrl::fromLocalFile(log));
}

// Asks for the program, name, arguments and working folder in turn. Cancelling at any step leaves
// the list as it was, while an empty answer is valid for the last two.
void ToolsPanel::add_tool()
{
    const QString program = pick_program ? pick_program(QStringLiteral("Add a Windows tool")) : QString();
    if (program.isEmpty())
        return;
    // Only the last ending is cut from the suggested name, so "My.Edit.exe" gives "My.Edit".
    const auto name = ask_text ? ask_text(QStringLiteral("Add Tool"), QStringLiteral("Name:"), QFileInfo(program).completeBaseName())
                               : std::optional<QString>(QFileInfo(program).completeBaseName());
    if (!name)
        return;
    const auto ask = [this](const QString &label) {
        return ask_text ? ask_text(QStringLiteral("Add Tool"), label, QString()) : std::optional<QString>(QString());
    };
    const auto arguments = ask(QStringLiteral("Arguments (separated by spaces; quotes keep one together):"));
    if (!arguments)
        return;
    const auto working = ask(QStringLiteral("Working folder (empty: the tool's own folder):"));
    if (!working)
        return;
    Tool tool;
    tool.name = *name;
    tool.path = program;
    // Splits at spaces outside quotes: -a "b c" becomes the two arguments -a and b c.
    tool.arguments = QProcess::splitCommand(*arguments);
    tool.working_folder = working->trimmed();
    const Status added = ozmarel::add_tool(game_folder_, tool);
    status->setText(added ? QStringLiteral("Status: Added %1").arg(tool.name) : error_status_prefix() + added.error());
    reload();
}

void ToolsPanel::rename_selected()
{
    const Tool *tool = selected();
    if (!tool || !ask_text)
        return;
    // Copied before the dialog opens, since a reload while it waits would replace tools_ and leave
    // tool pointing nowhere.
    const QString old_name = tool->name;
    const auto name = ask_text(QStringLiteral("Rename Tool"), QStringLiteral("Name:"), old_name);
    if (!name)
        return;
    const Status renamed = rename_tool(game_folder_, old_name, *name);
    status->setText(renamed ? QStringLiteral("Status: Renamed %1 to %2").arg(old_name, name->trimmed())
                            : error_status_prefix() + renamed.error());
    reload();
}

void ToolsPanel::remove_selected()
{
    const Tool *tool = selected();
    if (!tool)
        return;
    const QString name = tool->name;
    // Without a confirm function the tool is removed unasked. Only its entry goes, as the question
    // says.
    if (confirm && !confirm(QStringLiteral("Remove Tool"), QStringLiteral("Remove %1 from the Tools list? (The program stays on disk.)").arg(name)))
        return;
    const Status removed = remove_tool(game_folder_, name);
    status->setText(removed ? QStringLiteral("Status: Removed %1").arg(name) : error_status_prefix() + removed.error());
    reload();
}

// Shows what find_changes() reports for the game folder. During a run or without a folder the view
// is emptied, because a running tool may still be writing.
void ToolsPanel::look_for_changes(const QString &tool)
{
    if (running() || game_folder_.isEmpty()) {
        changes->show_changes(QString(), QString(), {});
        return;
    }
    const auto found = find_changes(game_folder_);
    if (!found || found->empty()) {
        // With no changes left, or none that could be read, the tool is forgotten, so later
        // changes are not put down to it.
        changes_tool_.clear();
        changes->show_changes(QString(), QString(), {});
        return;
    }
    // A later look keeps naming the tool whose changes are still there.
    if (!tool.isEmpty())
        changes_tool_ = tool;
    changes->show_changes(changes_tool_.isEmpty() ? QStringLiteral("Changes in the game folder since Ozmarel placed its files")
                                                  : QStringLiteral("Changes made by %1").arg(changes_tool_),
                          changes_tool_, found.value());
}

// Returns how many changes there are if at least one is new since the last look, and 0 otherwise.
// With a and b shown before, finding a, b and c gives 3, not 1, while finding just a gives 0.
int ToolsPanel::look_for_unseen_changes()
{
    if (running())
        return 0;
    // The lines are copied into a set because look_for_changes() replaces the list that shown()
    // refers to. A change counts as seen when its whole line is the same.
    QSet<QString> seen;
    for (const FileChange &change : changes->shown())
        seen.insert(change_line(change));
    look_for_changes();
    const std::vector<FileChange> &now = changes->shown();
    const bool unseen = std::any_of(now.begin(), now.end(),
                                    [&](const FileChange &change) { return !seen.contains(change_line(change)); });
    return unseen ? int(now.size()) : 0;
}

} // namespace ozmarel
