#pragma once

#include "core/result.h"
#include "downloads/download_entry.h"
#include "downloads/part_transfer.h"
#include "downloads/source_resolver.h"
#include "nexus/nexus_client.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ozmarel {

// The places of the archives in the folder, claimed by lines, so two lines
// never write one file; shared with the transfers' threads.
struct PlaceClaims {
    std::mutex mutex;
    QSet<QString> paths;
};

// The downloads list: archives from nxm links, mod IDs and https addresses,
// downloaded a few at a time on threads of their own into the downloads
// folder, continued from their .part files after a pause, a broken
// connection or a restart, checked, and kept in a file of ours
// (downloads.json in our data folder) after every change, so the list comes
// back as it was. Lives on one thread (the window's); only the transfers run
// elsewhere.
class DownloadQueue : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultParallel = 3;
    // How many file pages "Open pages for queued files" opens at a time.
    static constexpr int kPagesAtOnce = 3;

    static QString default_queue_file();
    static QString default_folder();

    explicit DownloadQueue(QString queue_file = default_queue_file(), QObject *parent = nullptr);
    // Stops the transfers and waits for their threads; the list file keeps
    // them as downloading, to be continued at the next start.
    ~DownloadQueue() override;

    // Reads the list file; a missing one is an empty list.
    Status load();

    const std::vector<DownloadEntry> &entries() const { return entries_; }
    int row_of(quint64 id) const;
    const DownloadEntry *entry(quint64 id) const;

    QString folder() const { return folder_; }
    // Refuses a folder that cannot be written, keeping the old one; with
    // move_archives, the archives and partial files in the old folder move along.
    Status set_folder(const QString &folder, bool move_archives);
    int parallel() const { return parallel_; }
    void set_parallel(int count);
    bool install_when_downloaded() const { return install_when_downloaded_; }
    void set_install_when_downloaded(bool on);

    // How the service is reached; asked when a Nexus Mods line starts.
    std::function<Result<NexusConfig>()> config;
    // Opens a file's page on the website, where a free account gets a new link.
    std::function<void(const QUrl &)> open_page;
    // Which lines may start; all when empty.
    std::function<bool(const DownloadEntry &)> runnable;
    // How the transfers write; write_whole when empty.
    PartWriter write;
    // A request that makes no progress this long fails (and can be continued).
    int inactivity_limit_ms = 30000;

    struct Added {
        quint64 id = 0;
        bool is_new = false;
        QString status; // "Status: ..." for the user
    };
    // A new line at the end, or the line that holds the archive already (an
    // nxm link for a line waiting for one gives that line its link).
    Result<Added> add(const QString &source, const QByteArray &md5 = {});
    // Lists an archive that stands elsewhere already, such as the one the
    // Install tab's mod-ID route wrote into the game folder.
    quint64 list_archive(const QString &path, const QString &mod_name, const QString &mod_id, DownloadState state);

    // Starts what may start; afterwards lines start as others end. Fails while
    // another program downloads the same list.
    Status start();
    void pause(quint64 id);
    void resume(quint64 id);
    void cancel(quint64 id); // stops it and forgets its partial file
    void retry(quint64 id);
    Status remove(quint64 id, bool delete_file);
    void mark_installed(quint64 id);
    // The file pages of the next lines waiting for a link, in order.
    QList<QUrl> next_pages_waiting();

    bool is_running(quint64 id) const { return jobs_.count(id) > 0; }
    bool busy() const { return !jobs_.empty(); }
    qint64 rate(quint64 id) const;   // bytes per second, 0 when not running
    qint64 total_rate() const;
    qint64 bytes_left() const;       // of the lines not downloaded yet, as far as their sizes are known
    // Seconds until the line is done at its rate; -1 when unknown.
    qint64 seconds_left(quint64 id) const;
    QDateTime paused_until() const { return paused_until_; }
    // Why Nexus Mods lines do not start (the service could not be reached); empty while they may.
    QString nexus_refusal() const { return config_refused_; }

Q_SIGNALS:
    void rows_changed();        // lines removed, or the whole list read again
    void row_about_to_be_added(int row); // a line goes at the end, at row
    void row_added(int row);
    void entry_changed(int row); // a line's state, name or size
    void progressed();          // at most a few times a second while transfers run
    void downloaded(quint64 id);
    void status(const QString &text);
    void idle();                // nothing runs and nothing more can start

private:
    struct Job;
    struct Ending;
    struct Placement;
    struct Mailbox;

    DownloadEntry *find(quint64 id);
    int row_of_path(const QString &path) const;
    void claim(const QString &path);
    void save();
    void schedule();
    bool may_start(const DownloadEntry &entry) const;
    void launch(DownloadEntry &entry);
    void finish(quint64 id, const Ending &ending);
    void take_place(quint64 id, const ResolvedSource &source, const QString &path, qint64 size);
    static void name_line(DownloadEntry &entry, const ResolvedSource &source, const QString &path, qint64 size);
    void stop_job(quint64 id, bool cancel);
    void sample_progress();
    void read_mail();
    void changed(quint64 id);
    void tell(const QString &text);
    void rate_limited(qint64 seconds, const QString &why);
    void open_waiting_pages();

    QString queue_file_;
    QString folder_;
    int parallel_ = kDefaultParallel;
    bool install_when_downloaded_ = true;
    quint64 next_id_ = 1;
    std::vector<DownloadEntry> entries_;
    std::map<quint64, std::unique_ptr<Job>> jobs_;
    bool started_ = false;
    QDateTime paused_until_;
    QTimer resume_timer_;
    QTimer progress_timer_;
    QTimer mail_timer_;
    std::shared_ptr<Mailbox> mailbox_;
    QSet<quint64> pages_opened_;
    std::shared_ptr<PlaceClaims> claims_ = std::make_shared<PlaceClaims>();
    int lock_ = -1;
    // The service could not be reached (no key given, say): Nexus Mods lines
    // wait until a line is added or retried, rather than ask again for each.
    QString config_refused_; // the list's lock file, held while this queue may download
};

} // namespace ozmarel
