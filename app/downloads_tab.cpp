/*
 * Shows the download queue as a sortable table and turns button clicks into queue calls. Rows pass
 * through three layers, the queue's entries, DownloadListModel and a sorting proxy, so a row of
 * the view need not be the same row of the queue. Actions on lines therefore take the selection as
 * entry ids from selected_ids, and the queue's signals bring labels and buttons up to date.
 * Installing goes through the install callback, which is set from outside, and questions go
 * through prompts_.
 */
#include "downloads_tab.h"

#include "download_list_model.h"
#include "fitting_label.h"
#include "user_prompts.h"
#include "downloads/download_queue.h"
#include "nexus/nexus_urls.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace ozmarel {

DownloadsTab::DownloadsTab(DownloadQueue &queue, UserPrompts &prompts, QWidget *parent)
    : QWidget(parent), queue_(queue), prompts_(prompts)
{
    auto *layout = new QVBoxLayout(this);
    auto *folder_row = new QHBoxLayout;
    folder_label = new FittingLabel(QString(), 2);
    // Placed in the options row further down, which leaves the width of this row to the folder
    // path.
    change_folder_button = new QPushButton(QStringLiteral("Change Folder…"));
    connect(change_folder_button, &QPushButton::clicked, this, &DownloadsTab::change_folder);
    folder_row->addWidget(folder_label, 1);
    layout->addLayout(folder_row);

    auto *options = new QHBoxLayout;
    install_when_downloaded = new QCheckBox(QStringLiteral("Install when downloaded"));
    // Set before the signal is connected, so showing the stored value does not write it back to
    // the queue.
    install_when_downloaded->setChecked(queue_.install_when_downloaded());
    connect(install_when_downloaded, &QCheckBox::toggled, this,
            [this](bool on) { queue_.set_install_when_downloaded(on); });
    // Made here but placed in the second button row by build_buttons, which must therefore run
    // later.
    open_pages_button = new QPushButton(QStringLiteral("Open pages for queued files"));
    connect(open_pages_button, &QPushButton::clicked, this, &DownloadsTab::open_pages);
    options->addWidget(install_when_downloaded);
    options->addStretch(1);
    options->addWidget(change_folder_button);
    layout->addLayout(options);

    model_ = new DownloadListModel(queue_, this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    // Makes the proxy compare numbers where the text would mislead: as text, "10 MiB" sorts before
    // "9 KiB".
    sorted_->setSortRole(DownloadListModel::SortRole);
    view = new QTableView;
    view->setModel(sorted_);
    view->setSortingEnabled(true);
    // Unsorted until a heading is clicked: the list's own order.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Column -1 returns the proxy to the queue's order. This has to follow setSortingEnabled,
    // which sorts at once by the header's current indicator.
    sorted_->sort(-1);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setSectionResizeMode(DownloadListModel::Name, QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(DownloadListModel::State, QHeaderView::Stretch);
    connect(view, &QWidget::customContextMenuRequested, this, &DownloadsTab::show_menu);
    // The view gets its selection model from setModel, so this connection must come after it and
    // would be lost if another model were set.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &DownloadsTab::update_buttons);
    layout->addWidget(view, 1);

    auto *buttons = new QHBoxLayout;
    auto *more_buttons = new QHBoxLayout;
    build_buttons(buttons, more_buttons);
    layout->addLayout(buttons);
    layout->addLayout(more_buttons);
    totals = new FittingLabel(QString(), 1);
    message = new FittingLabel(QString(), 2);
    layout->addWidget(totals);
    layout->addWidget(message);

    // Progress refreshes the totals alone; the buttons wait for a signal that a line itself has
    // changed.
    connect(&queue_, &DownloadQueue::progressed, this, &DownloadsTab::update_totals);
    connect(&queue_, &DownloadQueue::entry_changed, this, [this] {
        update_totals();
        update_buttons();
    });
    connect(&queue_, &DownloadQueue::row_added, this, [this] {
        update_totals();
        update_buttons();
    });
    connect(&queue_, &DownloadQueue::rows_changed, this, [this] {
        folder_label->setText(QStringLiteral("Downloads folder: ") + queue_.folder());
        update_totals();
        update_buttons();
    });
    connect(&queue_, &DownloadQueue::status, this, &DownloadsTab::show_message);
    folder_label->setText(QStringLiteral("Downloads folder: ") + queue_.folder());
    // No signal has come yet, so the first state is filled in by hand. The buttons must have been
    // built by now.
    update_totals();
    update_buttons();
}

void DownloadsTab::build_buttons(QHBoxLayout *row, QHBoxLayout *second_row)
{
    // row is captured by reference, so assigning second_row to it below sends the later buttons to
    // the second row.
    const auto button = [this, &row](const QString &text, void (DownloadsTab::*act)()) {
        auto *made = new QPushButton(text);
        connect(made, &QPushButton::clicked, this, act);
        row->addWidget(made);
        return made;
    };
    install_button = button(QStringLiteral("Install"), &DownloadsTab::install_selected);
    pause_button = button(QStringLiteral("Pause"), &DownloadsTab::pause_or_resume_selected);
    cancel_button = button(QStringLiteral("Cancel"), &DownloadsTab::cancel_selected);
    retry_button = button(QStringLiteral("Retry"), &DownloadsTab::retry_selected);
    remove_button = button(QStringLiteral("Remove…"), &DownloadsTab::remove_selected);
    row->addStretch(1);
    row = second_row; // two rows, so the tab fits a small window
    open_folder_button = button(QStringLiteral("Open Folder"), &DownloadsTab::open_folder);
    show_on_nexus_button = button(QStringLiteral("Show on Nexus Mods"), &DownloadsTab::show_on_nexus);
    row->addWidget(open_pages_button);
    row->addStretch(1);
}

// Maps the selected view rows back to queue rows and sorts them, so the ids come in the queue's
// order however the table is sorted. View rows 0 and 1 showing queue rows 5 and 2 give the ids of
// rows 2 and 5. Ids are returned because a row number can mean another line once the list changes.
QList<quint64> DownloadsTab::selected_ids() const
{
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedRows())
        rows << sorted_->mapToSource(index).row();
    std::sort(rows.begin(), rows.end());
    QList<quint64> ids;
    for (const int row : rows)
        if (row >= 0 && row < int(queue_.entries().size()))
            ids << queue_.entries()[std::size_t(row)].id;
    return ids;
}

void DownloadsTab::select_rows(const QList<int> &rows)
{
    // rows are queue rows, mapped to the proxy below. Clearing first makes them the whole
    // selection, and the Rows flag widens the one selected cell to its full row, which
    // selectedRows needs to report it.
    view->clearSelection();
    for (const int row : rows)
        view->selectionModel()->select(sorted_->mapFromSource(model_->index(row, 0)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

void DownloadsTab::update_buttons()
{
    const QList<quint64> ids = selected_ids();
    bool any_finished = false;
    bool any_unfinished = false;
    bool any_failed = false;
    bool any_on_nexus = false;
    // A button is enabled when at least one selected line suits it, so a mixed selection can offer
    // Install and Pause together; install_selected then skips the unfinished lines.
    for (const quint64 id : ids) {
        const DownloadEntry *entry = queue_.entry(id);
        any_finished = any_finished || entry->finished();
        any_unfinished = any_unfinished || !entry->finished();
        any_failed = any_failed || entry->state == DownloadState::Failed;
        any_on_nexus = any_on_nexus || !entry->mod_id.isEmpty();
    }
    // The first selected line in queue order decides between Pause and Resume.
    // pause_or_resume_selected uses the same rule, so the two must change together or the button
    // would do other than it says.
    const DownloadEntry *first = ids.isEmpty() ? nullptr : queue_.entry(ids.first());
    pause_button->setText(first && first->state == DownloadState::Paused ? QStringLiteral("Resume")
                                                                         : QStringLiteral("Pause"));
    // install is assigned after the tab is built; while it is empty the button stays off whatever
    // is selected.
    install_button->setEnabled(any_finished && bool(install));
    pause_button->setEnabled(any_unfinished);
    cancel_button->setEnabled(any_unfinished);
    retry_button->setEnabled(any_failed);
    remove_button->setEnabled(!ids.isEmpty());
    show_on_nexus_button->setEnabled(any_on_nexus);
}

void DownloadsTab::update_totals()
{
    // With all parts present it reads like "3 lines; 1.5 MiB left, at 200 KiB/s; waiting for the
    // rate limit until 14:05 UTC". The rate needs a busy queue, the last part a valid
    // paused_until.
    QString text = QStringLiteral("%1 lines; %2 left").arg(queue_.entries().size()).arg(size_text(queue_.bytes_left()));
    if (queue_.busy())
        text += QStringLiteral(", at %1/s").arg(size_text(queue_.total_rate()));
    if (queue_.paused_until().isValid())
        text += QStringLiteral("; waiting for the rate limit until %1 UTC")
                    .arg(queue_.paused_until().toString(QStringLiteral("HH:mm")));
    totals->setText(text);
}

void DownloadsTab::show_message(const QString &text)
{
    message->setText(text);
    // DownloadActions connects this signal to the window's status label, so one call shows the
    // text in both places.
    Q_EMIT status(text);
}

void DownloadsTab::show_menu(const QPoint &at)
{
    if (selected_ids().isEmpty())
        return;
    QMenu menu(this);
    // Menu entries copy text and enabled state from the buttons and click them, so the rules in
    // update_buttons hold for the menu as well, the Pause or Resume caption included.
    for (QPushButton *button : {install_button, pause_button, cancel_button, retry_button, remove_button,
                                open_folder_button, show_on_nexus_button}) {
        QAction *action = menu.addAction(button->text(), button, &QPushButton::click);
        action->setEnabled(button->isEnabled());
    }
    menu.exec(view->viewport()->mapToGlobal(at));
}

void DownloadsTab::install_selected()
{
    if (!install)
        return;
    // The ids are collected once and looked up again one by one, since an installation can change
    // the list; a line that is gone or unfinished is skipped.
    for (const quint64 id : selected_ids()) {
        const DownloadEntry *entry = queue_.entry(id);
        if (!entry || !entry->finished())
            continue;
        // The pointer may not outlast a change of the queue's list during the installation, so the
        // callback gets a copy and the line is marked by its id.
        const DownloadEntry copy = *entry;
        if (install(copy))
            queue_.mark_installed(id);
    }
}

void DownloadsTab::pause_or_resume_selected()
{
    const QList<quint64> ids = selected_ids();
    const DownloadEntry *first = ids.isEmpty() ? nullptr : queue_.entry(ids.first());
    // Decided once before the loop, so a mixed selection goes one way: if the first line is
    // paused, the others get resume too.
    const bool resume = first && first->state == DownloadState::Paused;
    for (const quint64 id : ids)
        resume ? queue_.resume(id) : queue_.pause(id);
    update_buttons();
}

void DownloadsTab::cancel_selected()
{
    // selected_ids returns a list of its own, so changes that cancel makes to the rows do not
    // disturb the loop.
    for (const quint64 id : selected_ids())
        queue_.cancel(id);
}

void DownloadsTab::retry_selected()
{
    // Passes on all selected ids, although one failed line is enough to enable the button; telling
    // them apart is left to the queue.
    for (const quint64 id : selected_ids())
        queue_.retry(id);
}

void DownloadsTab::remove_selected()
{
    const QList<quint64> ids = selected_ids();
    if (ids.isEmpty())
        return;
    // Worked out before the removal, as the line's name cannot be looked up afterwards; the
    // closing message uses it again.
    const QString what = ids.size() == 1 ? queue_.entry(ids.first())->shown_name()
                                         : QStringLiteral("%1 lines").arg(ids.size());
    const std::optional<int> answer =
        prompts_.choose(this, QStringLiteral("Remove"), QStringLiteral("Remove %1 from the downloads list?").arg(what),
                        {QStringLiteral("Keep the file"), QStringLiteral("Also delete the file")});
    // No answer leaves the list as it is. Otherwise the value is the position of the chosen
    // option: 0 keeps the file, 1 deletes it too.
    if (!answer)
        return;
    QStringList failures;
    // A failure does not end the loop; the remaining lines are still tried and the errors are
    // joined into one message.
    for (const quint64 id : ids)
        if (const Status removed = queue_.remove(id, *answer == 1); !removed)
            failures << removed.error();
    show_message(failures.isEmpty() ? QStringLiteral("Status: Removed %1 from the downloads list").arg(what)
                                    : error_status_prefix() + failures.join(QStringLiteral("; ")));
}

bool DownloadsTab::open(const QUrl &url)
{
    // open_url, when set, takes the place of the desktop's own opener; either way the result says
    // whether the address was opened.
    return open_url ? open_url(url) : QDesktopServices::openUrl(url);
}

void DownloadsTab::open_folder()
{
    const QList<quint64> ids = selected_ids();
    // Goes to the folder of the first selected line's archive, or to the downloads folder when
    // nothing is selected or that line has no path.
    const QString folder = ids.isEmpty() || queue_.entry(ids.first())->path.isEmpty()
                               ? queue_.folder()
                               : QFileInfo(queue_.entry(ids.first())->path).absolutePath();
    // Creates the folder if it is missing, so there is something to open; an existing one is left
    // as it is.
    QDir().mkpath(folder);
    if (!open(QUrl::fromLocalFile(folder)))
        show_message(error_status_prefix() + QStringLiteral("No program opens the folder %1").arg(folder));
}

void DownloadsTab::show_on_nexus()
{
    for (const quint64 id : selected_ids()) {
        const DownloadEntry *entry = queue_.entry(id);
        if (entry->mod_id.isEmpty())
            continue;
        // A known file ID leads to that file's page, otherwise the mod's own page is opened.
        open(entry->file_id.isEmpty()
                 ? QUrl(QStringLiteral("https://www.nexusmods.com/newvegas/mods/") + entry->mod_id)
                 : file_page_url(entry->mod_id, entry->file_id));
    }
}

void DownloadsTab::open_pages()
{
    const QList<QUrl> pages = queue_.next_pages_waiting();
    for (const QUrl &page : pages)
        open(page);
    // Opening a page downloads nothing by itself: a link has to come back from it, so the message
    // names the button to press.
    show_message(pages.isEmpty() ? QStringLiteral("Status: No line waits for a link")
                                 : QStringLiteral("Status: Opened %1 file pages; their \"Mod Manager Download\" "
                                                  "buttons bring the links")
                                       .arg(pages.size()));
}

void DownloadsTab::change_folder()
{
    const QString chosen =
        prompts_.existing_folder(this, QStringLiteral("Select the Downloads Folder"), queue_.folder());
    // An empty answer means no folder was chosen. cleanPath makes "/a/b/" and "/a/b" count as the
    // same folder, so picking the current one again changes nothing.
    if (chosen.isEmpty() || QDir::cleanPath(chosen) == QDir::cleanPath(queue_.folder()))
        return;
    bool move = false;
    // Looks for at least one archive directly in the current folder: with folder /d, /d/x.7z
    // counts and /d/sub/x.7z does not. Without one there is nothing to ask about.
    for (const DownloadEntry &entry : queue_.entries())
        move = move || (!entry.path.isEmpty() && QFileInfo(entry.path).absolutePath() == QDir::cleanPath(queue_.folder()));
    // From here move holds the user's answer. A no keeps the archives where they are, but the
    // folder is still changed.
    if (move)
        move = prompts_.confirm(this, QStringLiteral("Move Archives"),
                                QStringLiteral("Move the archives in %1 to %2?").arg(queue_.folder(), chosen));
    const Status changed = queue_.set_folder(chosen, move);
    // Read back from the queue and not taken from chosen, so the label shows the folder in force
    // even if the change failed.
    folder_label->setText(QStringLiteral("Downloads folder: ") + queue_.folder());
    show_message(changed ? QStringLiteral("Status: The downloads folder is now %1").arg(queue_.folder())
                         : error_status_prefix() + changed.error());
}

} // namespace ozmarel
