/*
 * Connects the download queue and its tab to the window's installation code. queue_link turns an
 * nxm link into a queue line and, with the option on, notes its id in to_install_. When an archive
 * comes in or an installation ends, install_in_order looks for the first line whose turn it is,
 * installs it and schedules itself again. These calls go through single-shot timers, so an
 * installation starts from the event loop and not inside a signal of the queue.
 */
#include "download_actions.h"

#include "downloads_tab.h"
#include "mod_manager.h"
#include "downloads/download_queue.h"
#include "nexus/nexus_origin.h"
#include "nexus/nxm_link.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTimer>

namespace ozmarel {

namespace {

// Waiting for its bytes, so a line after it waits for its turn to be installed.
bool on_its_way(const DownloadEntry &entry)
{
    // A queued line that still needs a link does not count, or it would hold back the lines after
    // it until one arrives.
    return (entry.state == DownloadState::Queued && !entry.waiting_for_link) || entry.state == DownloadState::Downloading;
}

} // namespace

DownloadActions::DownloadActions(ModManager &window) : QObject(&window), window_(window)
{
    queue_ = new DownloadQueue(DownloadQueue::default_queue_file(), this);
    // The result is kept until tab_ exists, since a load error is shown there.
    const Status loaded = queue_->load();
    // The key is passed on as a function, so the configuration gets a way to ask for it and not
    // the key itself.
    queue_->config = [this] {
        return nexus_config_from_environment([this] {
            return window_.api_keys.key(
                [this](const KeyQuestion &question) { return window_.prompts.api_key(&window_, question); });
        });
    };
    tab_ = new DownloadsTab(*queue_, window_.prompts);
    // The tab goes before the list it shows: its model must never outlive the list.
    setParent(tab_);
    tab_->install = [this](const DownloadEntry &entry) { return install_entry(entry); };
    queue_->open_page = [this](const QUrl &url) {
        if (tab_->open_url ? !tab_->open_url(url) : !QDesktopServices::openUrl(url))
            tab_->show_message(error_status_prefix() + QStringLiteral("No program opens %1").arg(url.toString()));
    };
    connect(tab_, &DownloadsTab::status, window_.status, &QLabel::setText);
    // to_install_ lives in memory only, so it is rebuilt from the loaded lines. Finished ones are
    // left out: an archive that had already arrived is not installed unasked at startup.
    for (const DownloadEntry &entry : queue_->entries())
        if (!entry.finished() && entry.install_when_downloaded)
            to_install_.insert(entry.id);
    connect(queue_, &DownloadQueue::downloaded, this,
            [this] { QTimer::singleShot(0, this, &DownloadActions::install_in_order); });
    connect(&window_, &ModManager::installation_ended, this,
            [this] { QTimer::singleShot(0, this, &DownloadActions::install_in_order); });
    if (!loaded)
        tab_->show_message(error_status_prefix() + loaded.error());
    // Once the window is up: lines cut short by the last run go on.
    QTimer::singleShot(0, this, [this] {
        if (const Status started = queue_->start(); !started)
            tab_->show_message(error_status_prefix() + started.error());
    });
}

void DownloadActions::queue_link(const QString &link)
{
    window_.raise();
    window_.activateWindow();
    const auto added = queue_->add(link);
    if (!added) {
        tab_->show_message(error_status_prefix() + added.error());
        return;
    }
    if (queue_->install_when_downloaded())
        to_install_.insert(added->id);
    tab_->show_message(added->status);
    // The link may lead to a line whose archive is already there, so its turn is scheduled here
    // without waiting for a downloaded signal.
    if (const DownloadEntry *entry = queue_->entry(added->id); entry && entry->state == DownloadState::Downloaded)
        QTimer::singleShot(0, this, &DownloadActions::install_in_order);
}

void DownloadActions::list_installed_archive(const QString &path, const QString &mod_name, const QString &source)
{
    const QString trimmed = source.trimmed();
    // source is taken as a mod ID unless it is an nxm link. A link that cannot be parsed gives an
    // empty ID, and the archive is listed all the same.
    QString mod_id = trimmed;
    if (is_nxm_link(trimmed)) {
        const auto link = parse_nxm_link(trimmed);
        mod_id = link ? link->mod_id : QString();
    }
    queue_->list_archive(path, mod_name, mod_id, DownloadState::Installed);
}

bool DownloadActions::install_entry(const DownloadEntry &entry)
{
    // Carries the outcome out of the lambda; it stays false if run_installation does not call it.
    bool installed = false;
    const QString path = entry.path;
    window_.run_installation(
        [&](const InstallHooks &window_hooks) {
            InstallHooks hooks = window_hooks;
            // Name and origin are passed along when both the mod's name and ID are known;
            // otherwise the archive is installed with the window's own hooks unchanged.
            if (!entry.mod_name.isEmpty() && !entry.mod_id.isEmpty()) {
                NexusOrigin origin = origin_of_mod(entry.mod_id);
                origin.file_id = entry.file_id;
                origin.file_name = entry.name;
                hooks.downloaded_as = std::make_pair(entry.mod_name, origin);
            }
            InstallReport report = install_mod_source(window_.fnv_path, path, window_.mod_list,
                                                      [this] { return window_.save_config(); }, hooks);
            installed = report.installed();
            return report;
        },
        false);
    if (installed)
        tab_->show_message(QStringLiteral("Status: Installed %1").arg(entry.shown_name()));
    return installed;
}

void DownloadActions::install_in_order()
{
    // installing_ blocks re-entry: if the event loop runs during an installation, a pending timer
    // could otherwise start a second one.
    if (installing_ || !queue_->install_when_downloaded())
        return;
    if (!window_.can_install()) {
        // A tool of the Game tab runs, or an installation: look again in a moment.
        QTimer::singleShot(1000, this, &DownloadActions::install_in_order);
        return;
    }
    // With A downloading and B downloaded, the pass ends at A and B waits. If A has failed by a
    // later pass, A is skipped and B is installed.
    for (const DownloadEntry &entry : queue_->entries()) {
        if (!to_install_.contains(entry.id))
            continue;
        if (on_its_way(entry))
            return; // its link came first, so it goes first
        if (entry.state != DownloadState::Downloaded)
            continue; // failed, paused or waiting for a link: the others do not wait for it
        // Removed before the attempt, so a failed installation is not repeated by the next pass.
        to_install_.remove(entry.id);
        const DownloadEntry copy = entry;
        installing_ = true;
        const bool installed = install_entry(copy);
        installing_ = false;
        if (installed)
            queue_->mark_installed(copy.id);
        // One archive per pass: the queue's list may have changed meanwhile, so the loop is left
        // and a new pass starts from the top.
        QTimer::singleShot(0, this, &DownloadActions::install_in_order);
        return;
    }
}

} // namespace ozmarel
