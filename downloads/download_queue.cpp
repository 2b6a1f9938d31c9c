/*
 * Runs a saved list of downloads, several at a time, each on a thread of its own. schedule() picks
 * the lines that may start and launch() gives a thread a copy of one; run_download() finds the
 * address, fills the .part file and lands the archive. The thread leaves its news in the Mailbox,
 * which a timer empties on the queue's own thread, where finish() joins the thread, updates the
 * line, saves and schedules again. The list and the jobs therefore need no lock. Nothing is
 * launched before start() has locked the list, and load() belongs before that.
 */
#include "downloads/download_queue.h"

#include "core/data_files.h"
#include "core/temporary_file.h"
#include "downloads/source_resolver.h"
#include "nexus/nexus_info.h"
#include "nexus/nexus_urls.h"
#include "nexus/nxm_link.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ozmarel {

namespace {

// Written by save() and demanded by load(). A file without the number reads as 0 and is refused
// like one with another format.
constexpr int kFormat = 1;
// Often enough for a smooth line, rarely enough for a list of a thousand.
constexpr int kProgressEveryMs = 250;
// How soon a line's end is taken in.
constexpr int kMailEveryMs = 20;

QString status_text(const QString &text)
{
    return QStringLiteral("Status: ") + text;
}

// Tells the lines that need a Nexus configuration from plain addresses, which are launched without
// one and go on when that configuration is refused.
bool is_nexus_source(const QString &source)
{
    const QString trimmed = source.trimmed();
    return is_nxm_link(trimmed) || all_ascii_digits(trimmed);
}

// Returns -1 for a missing file, so that it differs from an empty one.
qint64 file_size(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// The archive's place in folder: its name, unless another line has that
// place or another file of that name (of another size) stands there already;
// then "NAME (2).EXT" and on. A file of the same size is the archive itself.
QString claim_place(PlaceClaims &claims, const QString &folder, const QString &name, qint64 size, bool &already_there)
{
    // The search and the insertion share one lock; otherwise two threads with archives of the same
    // name could both find the place free. For "Mod-1.2.7z" the base is "Mod-1.2" and the suffix
    // ".7z", so the second place tried is "Mod-1.2 (2).7z".
    const std::lock_guard<std::mutex> lock(claims.mutex);
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    for (int n = 1;; ++n) {
        const QString place =
            QDir(folder).filePath(n == 1 ? name : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        if (claims.paths.contains(place))
            continue;
        const qint64 there = file_size(place);
        // With an unknown size, a file that stands there cannot be recognised as the archive, so
        // the search moves on to the next number.
        if (there >= 0 && (size < 0 || there != size))
            continue;
        already_there = there >= 0;
        claims.paths.insert(place);
        return place;
    }
}

Status writable_folder(const QString &folder)
{
    if (folder.trimmed().isEmpty() || !QDir().mkpath(folder))
        return Failure{QStringLiteral("The downloads folder %1 cannot be made").arg(folder)};
    // mkpath also succeeds for a folder that exists but is read-only, so a real file is created
    // and removed to find out.
    QByteArray probe;
    const int descriptor = create_temporary_file(folder, &probe);
    if (descriptor < 0)
        return Failure{QStringLiteral("The downloads folder %1 cannot be written: %2")
                           .arg(folder, qt_error_string(errno))};
    ::close(descriptor);
    ::unlink(probe.constData());
    return success();
}

} // namespace

// What a thread reports when it is done. finish() looks at stopped first, then landed, then
// resolve, so resolve also carries the failures of the transfer and of the landing: it is set to
// Failed for them although the address was found. resolved says that source holds something to
// copy into the line.
struct DownloadQueue::Ending {
    bool stopped = false;
    bool landed = false;
    bool already_there = false;
    ResolveEnd resolve = ResolveEnd::Ready;
    QString reason;
    QString note;
    bool resolved = false;
    ResolvedSource source;
    QString path;
    qint64 size = -1;
    qint64 retry_after_s = 0;
};

struct DownloadQueue::Placement {
    quint64 id;
    ResolvedSource source;
    QString path;
    qint64 size;
};

// Owned jointly by the queue and its threads, with one mutex for both lists. Placements are kept
// apart from endings so that read_mail() can take them in first.
struct DownloadQueue::Mailbox {
    std::mutex mutex;
    std::vector<Placement> placed;
    std::vector<std::pair<quint64, Ending>> ended;
};

// The thread sees share but not cancel: to it a pause and a cancel are the same stop, and finish()
// tells them apart by this flag. sampled is -1 until the first progress sample, and rate is in
// bytes per second, smoothed.
struct DownloadQueue::Job {
    std::shared_ptr<TransferShare> share = std::make_shared<TransferShare>();
    std::thread thread;
    bool cancel = false;
    qint64 sampled = -1;
    QElapsedTimer clock;
    double rate = 0;
};

namespace {

// The whole of one line's start, on its own thread: where its bytes are, then
// the transfer, then the check. Reads nothing of the queue's.
struct Download {
    // The thread's own copy. What run_download() changes in it reaches the list only through
    // placed and the Ending.
    DownloadEntry entry;
    // Empty for a plain address, in which case run_download() starts from a default configuration.
    std::optional<NexusConfig> config;
    QString folder;
    PartWriter write;
    std::shared_ptr<PlaceClaims> claims;
    int inactivity_limit_ms;
};

// Tells the queue where the line's bytes go before the first of them arrives,
// so that a list saved then names its .part file.
using Placed = std::function<void(const ResolvedSource &source, const QString &path, qint64 size)>;

template <typename Ending>
Ending run_download(Download download, TransferShare &share, const Placed &placed)
{
    Ending ending;
    DownloadEntry &entry = download.entry;
    NexusConfig config = download.config.value_or(NexusConfig{});
    config.inactivity_limit_ms = download.inactivity_limit_ms;
    const std::function<bool()> stopped = [&share] { return share.stop.load(); };
    bool expired_link = false;
    // At most two rounds, as only the first may continue. The second finds entry.path set, so it
    // keeps the claimed place and the same .part file.
    for (int attempt = 0;; ++attempt) {
        const Resolution resolution = resolve_source(entry, config, expired_link, stopped);
        // Tested before the resolution is looked at: one that was broken off may look like a
        // failure, and the line would end as failed instead of paused.
        if (share.stop) {
            ending.stopped = true;
            return ending;
        }
        ending.resolve = resolution.end;
        ending.reason = resolution.reason;
        ending.retry_after_s = resolution.retry_after_s;
        if (resolution.end != ResolveEnd::Ready)
            return ending;
        ending.resolved = true;
        ending.source = resolution.source;
        // The size just given wins over the one the line remembers; if neither is known it stays
        // -1.
        const qint64 size = resolution.source.size >= 0 ? resolution.source.size : entry.size;
        bool already_there = false;
        // A line that already has a path keeps it and so returns to its own .part file. Asking for
        // a place again would find its own claim in the way and give it "(2)".
        if (entry.path.isEmpty()) {
            if (!QDir().mkpath(download.folder)) {
                ending.resolve = ResolveEnd::Failed;
                ending.reason = QStringLiteral("The downloads folder %1 cannot be made").arg(download.folder);
                return ending;
            }
            entry.path = claim_place(*download.claims, download.folder, resolution.source.name, size, already_there);
        }
        ending.path = entry.path;
        ending.size = size;
        placed(resolution.source, entry.path, size);
        // For a line that kept its path, a file of the full size counts as the finished archive
        // only when no .part file lies beside it. An unknown size never matches here.
        if (already_there || (size >= 0 && file_size(entry.path) == size && !QFileInfo::exists(entry.part_path()))) {
            ending.landed = ending.already_there = true;
            return ending;
        }
        TransferJob job{resolution.source.url, KeyHolder{config.api_base, config.api_key},
                        config.inactivity_limit_ms, entry.part_path(), size, download.write};
        const TransferOutcome outcome = transfer_to_part(job, share);
        ending.note = outcome.note;
        ending.reason = outcome.reason;
        // Only an expired link of a Nexus source earns a second round. If the new address has
        // expired as well, the code falls through to the failure below.
        if (outcome.end == TransferEnd::LinkExpired && attempt == 0 && is_nexus_source(entry.source)) {
            expired_link = true; // the address ran out: ask for another once
            continue;
        }
        if (outcome.end == TransferEnd::Stopped) {
            ending.stopped = true;
            return ending;
        }
        if (outcome.end != TransferEnd::Complete) {
            ending.resolve = ResolveEnd::Failed;
            return ending;
        }
        // The size the transfer reports replaces the announced one, so a line whose size was
        // unknown gets one when it ends.
        ending.size = outcome.size;
        const Status landed =
            land_archive(entry.part_path(), entry.path, entry.rejected_path(), outcome.size, entry.md5);
        ending.landed = landed.ok();
        if (!landed) {
            ending.resolve = ResolveEnd::Failed;
            ending.reason = landed.error();
        }
        return ending;
    }
}

} // namespace

QString DownloadQueue::default_queue_file()
{
    return data_file(QStringLiteral("downloads.json"));
}

QString DownloadQueue::default_folder()
{
    return data_file(QStringLiteral("downloads/") + QLatin1String(NEXUS_GAME_DOMAIN));
}

DownloadQueue::DownloadQueue(QString queue_file, QObject *parent)
    : QObject(parent), queue_file_(std::move(queue_file)), folder_(default_folder())
{
    resume_timer_.setSingleShot(true);
    connect(&resume_timer_, &QTimer::timeout, this, [this] {
        // Cleared before schedule(), which returns at once while this time lies ahead; a timer may
        // fire slightly early by the wall clock.
        paused_until_ = QDateTime();
        tell(status_text(QStringLiteral("The downloads go on")));
        schedule();
    });
    mailbox_ = std::make_shared<Mailbox>();
    mail_timer_.setInterval(kMailEveryMs);
    connect(&mail_timer_, &QTimer::timeout, this, &DownloadQueue::read_mail);
    progress_timer_.setInterval(kProgressEveryMs);
    connect(&progress_timer_, &QTimer::timeout, this, &DownloadQueue::sample_progress);
}

DownloadQueue::~DownloadQueue()
{
    // Stopping them all before the first join lets the threads wind down side by side, so the wait
    // is about that of the slowest. The joins are required, as destroying a std::thread that is
    // still joinable ends the program. The lock is given up last, when no thread writes a .part
    // file any more.
    for (auto &job : jobs_)
        job.second->share->stop = true;
    for (auto &job : jobs_)
        job.second->thread.join();
    if (lock_ >= 0)
        ::close(lock_);
}

Status DownloadQueue::load()
{
    QFile file(queue_file_);
    // No file yet means an empty list and is no failure.
    if (!file.exists())
        return success();
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(queue_file_, file.errorString())};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject json = document.object();
    if (error.error != QJsonParseError::NoError || json.value(QStringLiteral("format")).toInt() != kFormat)
        return Failure{QStringLiteral("%1 is not a downloads list this version reads").arg(queue_file_)};
    if (const QString folder = json.value(QStringLiteral("folder")).toString(); !folder.isEmpty())
        folder_ = folder;
    // At least 1, since with 0 schedule() would never launch a line.
    parallel_ = qMax(1, json.value(QStringLiteral("parallel")).toInt(kDefaultParallel));
    install_when_downloaded_ = json.value(QStringLiteral("install_when_downloaded")).toBool(true);
    entries_.clear();
    for (const QJsonValue &value : json.value(QStringLiteral("entries")).toArray()) {
        auto entry = entry_from_json(value.toObject());
        // Unreadable lines are dropped, and of two lines with one ID the first stays, because
        // jobs, mail and signals find a line by its ID.
        if (!entry || row_of(entry->id) >= 0)
            continue;
        // What the disk holds is what was done, whatever the list last said.
        entry->done = qMax<qint64>(0, file_size(entry->finished() ? entry->path : entry->part_path()));
        next_id_ = qMax(next_id_, entry->id + 1);
        // Claimed even if nothing stands there yet, so a new archive of the same name cannot take
        // the place of a line that is still to be downloaded.
        claim(entry->path);
        entries_.push_back(std::move(entry.value()));
    }
    Q_EMIT rows_changed();
    return success();
}

// Writes the whole list anew. A failure is only told on the status line: the list in memory stays
// valid, and the next change tries again.
void DownloadQueue::save()
{
    QJsonArray list;
    for (const DownloadEntry &entry : entries_)
        list.append(entry_json(entry));
    const QJsonObject json{{QStringLiteral("format"), kFormat},
                           {QStringLiteral("folder"), folder_},
                           {QStringLiteral("parallel"), parallel_},
                           {QStringLiteral("install_when_downloaded"), install_when_downloaded_},
                           {QStringLiteral("entries"), list}};
    QDir().mkpath(QFileInfo(queue_file_).absolutePath());
    if (const int code = replace_whole_file(queue_file_, QJsonDocument(json).toJson()))
        tell(error_status_prefix() + QStringLiteral("Could not save the downloads list %1: %2")
                                         .arg(queue_file_, qt_error_string(code)));
}

int DownloadQueue::row_of_path(const QString &path) const
{
    for (std::size_t row = 0; row < entries_.size(); ++row)
        if (entries_[row].path == path)
            return int(row);
    return -1;
}

int DownloadQueue::row_of(quint64 id) const
{
    for (std::size_t row = 0; row < entries_.size(); ++row)
        if (entries_[row].id == id)
            return int(row);
    return -1;
}

// The pointer leads into entries_, so treat it as good only until a line is added or removed. The
// same holds for find().
const DownloadEntry *DownloadQueue::entry(quint64 id) const
{
    const int row = row_of(id);
    return row < 0 ? nullptr : &entries_[std::size_t(row)];
}

DownloadEntry *DownloadQueue::find(quint64 id)
{
    const int row = row_of(id);
    return row < 0 ? nullptr : &entries_[std::size_t(row)];
}

void DownloadQueue::changed(quint64 id)
{
    if (const int row = row_of(id); row >= 0)
        Q_EMIT entry_changed(row);
}

void DownloadQueue::tell(const QString &text)
{
    Q_EMIT status(text);
}

Status DownloadQueue::set_folder(const QString &folder, bool move_archives)
{
    const QString target = QDir::cleanPath(folder);
    // Tested before anything changes, so an unusable folder leaves the queue as it was.
    if (const Status usable = writable_folder(target); !usable)
        return Failure{usable.error() + QStringLiteral("; the downloads folder stays %1").arg(folder_)};
    // A running thread has its paths fixed at launch, so its files must not move under it. Without
    // a move, lines that have a path simply finish where they are.
    if (move_archives && busy())
        return Failure{QStringLiteral("Pause the running downloads before their folder moves")};
    const QString old = QDir::cleanPath(folder_);
    QStringList not_moved;
    for (DownloadEntry &entry : entries_) {
        // Only files directly in the old folder move; an archive listed from elsewhere stays in
        // its place.
        if (!move_archives || entry.path.isEmpty() || QFileInfo(entry.path).absolutePath() != old)
            continue;
        const QString moved = QDir(target).filePath(QFileInfo(entry.path).fileName());
        for (const QString &suffix : {QString(), QStringLiteral(".part"), QStringLiteral(".rejected")}) {
            // QFile::rename does not overwrite, so a file of that name in the new folder makes the
            // move fail and the name is reported.
            if (QFileInfo::exists(entry.path + suffix) && !QFile::rename(entry.path + suffix, moved + suffix))
                not_moved << QFileInfo(entry.path + suffix).fileName();
        }
        // The line follows only when neither its archive nor its partial data is left behind. A
        // line with no files at all also gets the new path.
        if (!QFileInfo::exists(entry.path) && !QFileInfo::exists(entry.part_path())) {
            entry.path = moved;
            claim(moved);
        }
    }
    folder_ = target;
    save();
    Q_EMIT rows_changed();
    // A failure here does not undo the change: the new folder is already in force and saved, and
    // only the named files stayed behind.
    if (!not_moved.isEmpty())
        return Failure{QStringLiteral("The downloads folder is now %1, but these files could not be moved: %2")
                           .arg(target, not_moved.join(QStringLiteral(", ")))};
    return success();
}

void DownloadQueue::set_parallel(int count)
{
    // Lowering the number stops nothing. With three running and a new limit of 1, no line starts
    // until all three have ended.
    parallel_ = qMax(1, count);
    save();
    schedule();
}

void DownloadQueue::set_install_when_downloaded(bool on)
{
    // Copied into each line by add(), so it applies to lines added from now on and not to those
    // already listed.
    install_when_downloaded_ = on;
    save();
}

Result<DownloadQueue::Added> DownloadQueue::add(const QString &source, const QByteArray &md5)
{
    const QString trimmed = source.trimmed();
    const auto kind = check_new_source(trimmed);
    if (!kind)
        return kind.failure();
    QString mod_id;
    QString file_id;
    if (kind.value() == SourceKind::NxmLink) {
        // The value is taken unchecked because check_new_source has just classed this same text as
        // an nxm link.
        const NxmLink link = parse_nxm_link(trimmed).value();
        mod_id = link.mod_id;
        file_id = link.file_id;
    } else if (kind.value() == SourceKind::ModId) {
        mod_id = canonical_mod_id(trimmed);
    }
    for (DownloadEntry &entry : entries_) {
        // Links are compared by mod and file, not by their text, because a fresh link to the same
        // file carries another key and expiry. Other sources are compared as text.
        const bool same = kind.value() == SourceKind::NxmLink
                              ? entry.mod_id == mod_id && entry.file_id == file_id
                              : entry.source.trimmed() == trimmed;
        if (!same)
            continue;
        if (entry.finished() || is_running(entry.id))
            return Added{entry.id, false,
                         status_text(QStringLiteral("%1 is on the downloads list already").arg(entry.shown_name()))};
        // A new link for a line that waits for one, or that failed or was paused: that line goes on.
        config_refused_.clear();
        entry.source = trimmed;
        entry.waiting_for_link = false;
        entry.state = DownloadState::Queued;
        entry.reason.clear();
        // Forgotten, so the file's page may be opened again should the new link expire too.
        pages_opened_.remove(entry.id);
        save();
        changed(entry.id);
        schedule();
        return Added{entry.id, false, status_text(QStringLiteral("Queued %1 again").arg(entry.shown_name()))};
    }
    DownloadEntry entry;
    entry.id = next_id_++;
    entry.source = trimmed;
    entry.mod_id = mod_id;
    entry.file_id = file_id;
    entry.md5 = md5.toLower();
    entry.install_when_downloaded = install_when_downloaded_;
    // An address names its file itself; links and mod IDs wait until the service is asked.
    if (kind.value() == SourceKind::Address)
        entry.name = name_from_address(QUrl(trimmed));
    // The two signals enclose the insertion, with the index the row is about to have, as a Qt list
    // model needs them.
    Q_EMIT row_about_to_be_added(int(entries_.size()));
    entries_.push_back(entry);
    Q_EMIT row_added(int(entries_.size()) - 1);
    save();
    // The user may have put the key right since the refusal, so adding a line lets the Nexus lines
    // try again.
    config_refused_.clear();
    schedule();
    return Added{entry.id, true, status_text(QStringLiteral("Queued %1").arg(entry.shown_name()))};
}

// Lists an archive that did not come through add(), or updates the line that already has this
// path, and returns the line's ID. The file's size on disk serves as both size and done, 0 if it
// is missing.
quint64 DownloadQueue::list_archive(const QString &path, const QString &mod_name, const QString &mod_id,
                                    DownloadState state)
{
    DownloadEntry *entry = nullptr;
    for (DownloadEntry &known : entries_)
        if (known.path == path)
            entry = &known;
    if (!entry) {
        Q_EMIT row_about_to_be_added(int(entries_.size()));
        entries_.push_back(DownloadEntry{});
        entry = &entries_.back();
        entry->id = next_id_++;
        entry->source = mod_id;
        Q_EMIT row_added(int(entries_.size()) - 1);
    }
    entry->path = path;
    claim(path);
    entry->name = QFileInfo(path).fileName();
    entry->mod_name = mod_name;
    entry->mod_id = mod_id;
    entry->size = entry->done = qMax<qint64>(0, file_size(path));
    entry->state = state;
    entry->reason.clear();
    save();
    changed(entry->id);
    return entry->id;
}

Status DownloadQueue::start()
{
    // The lock lasts as long as the descriptor stays open, so a second start() does not take it
    // again. The system releases it when the process ends, however that happens; a .lock file left
    // on disk therefore blocks nobody.
    if (lock_ < 0) {
        // Two programs downloading one list would write one .part file twice.
        QDir().mkpath(QFileInfo(queue_file_).absolutePath());
        const int descriptor = ::open(QFile::encodeName(queue_file_ + QStringLiteral(".lock")).constData(),
                                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor < 0 || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            if (descriptor >= 0)
                ::close(descriptor);
            return Failure{QStringLiteral("Another Ozmarel is downloading the archives of this list; they go on "
                                          "there")};
        }
        lock_ = descriptor;
    }
    started_ = true;
    schedule();
    return success();
}

// A line saved as Downloading but without a job was cut off when the program last ended, so it may
// start like a queued one. After a refused configuration the Nexus lines stay queued while plain
// addresses go on; thus one bad key fails one line instead of the whole list.
bool DownloadQueue::may_start(const DownloadEntry &entry) const
{
    return (entry.state == DownloadState::Queued || entry.state == DownloadState::Downloading)
        && !entry.waiting_for_link && !is_running(entry.id) && (!runnable || runnable(entry))
        && (config_refused_.isEmpty() || !is_nexus_source(entry.source));
}

void DownloadQueue::schedule()
{
    if (!started_)
        return;
    // During a rate limit no new line starts, whatever its source, but running ones are left
    // alone.
    if (paused_until_.isValid() && paused_until_ > QDateTime::currentDateTimeUtc())
        return;
    // launch() emits entry_changed while this loop walks entries_, so a directly connected slot
    // must not add or remove lines.
    for (DownloadEntry &entry : entries_) {
        if (int(jobs_.size()) >= parallel_)
            break;
        if (may_start(entry))
            launch(entry);
    }
    // Emitted each time the queue finds itself without jobs, not only when the last one ends, so
    // receivers must bear hearing it repeatedly.
    if (jobs_.empty())
        Q_EMIT idle();
}

void DownloadQueue::launch(DownloadEntry &entry)
{
    // Everything the thread will need is copied here, on the queue's thread, so a later change of
    // folder does not touch a running download.
    Download download{entry, std::nullopt, folder_, write, claims_, inactivity_limit_ms};
    if (is_nexus_source(entry.source)) {
        const auto nexus = config ? config() : nexus_config_from_environment([] { return Result<QByteArray>(QByteArray()); });
        if (!nexus) {
            // Remembered so that may_start() holds back the other Nexus lines until add() or
            // retry() clears it.
            config_refused_ = nexus.error();
            entry.state = DownloadState::Failed;
            entry.reason = nexus.error();
            save();
            changed(entry.id);
            return;
        }
        download.config = nexus.value();
    }
    entry.state = DownloadState::Downloading;
    entry.reason.clear();
    // Saved before the thread exists: if the program dies in mid-transfer, the list says
    // Downloading and the next run takes the line up again.
    save();
    changed(entry.id);
    auto job = std::make_unique<Job>();
    job->clock.start();
    const std::shared_ptr<TransferShare> share = job->share;
    const quint64 id = entry.id;
        const std::shared_ptr<Mailbox> mailbox = mailbox_;
    // Captures no this: the thread holds the share and the mailbox through shared pointers and has
    // its own copy of the download, so it needs no member of the queue.
    job->thread = std::thread([id, share, mailbox, download = std::move(download)]() mutable {
        const Placed placed = [id, &mailbox](const ResolvedSource &source, const QString &path, qint64 size) {
            const std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->placed.push_back({id, source, path, size});
        };
        const Ending ending = run_download<Ending>(std::move(download), *share, placed);
        // Posting the ending is the thread's last act, so the join in finish() hardly waits.
        const std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->ended.emplace_back(id, ending);
    });
    // The thread may have left mail already, but that is read by a timer on this same thread, so
    // the job is in jobs_ before anyone looks for it.
    jobs_.emplace(id, std::move(job));
    if (!progress_timer_.isActive())
        progress_timer_.start();
    if (!mail_timer_.isActive())
        mail_timer_.start();
}

// What the transfers' threads left: read here, under the mailbox's lock,
// rather than posted as events, whose hand-over the thread checker cannot see.
void DownloadQueue::read_mail()
{
    // Both lists are swapped out under the lock and worked through after it, so saving, joining
    // and signals do not hold up the threads still posting.
    std::vector<Placement> placed;
    std::vector<std::pair<quint64, Ending>> ended;
    {
        const std::lock_guard<std::mutex> lock(mailbox_->mutex);
        placed.swap(mailbox_->placed);
        ended.swap(mailbox_->ended);
    }
    // Places come first: a short download may leave both pieces of mail between two ticks, and
    // take_place() ignores a line whose job finish() has already erased.
    for (const Placement &place : placed)
        take_place(place.id, place.source, place.path, place.size);
    for (const auto &[id, ending] : ended)
        finish(id, ending);
    // Tested after the endings, since finish() may have launched further lines. launch() starts
    // the timer again when needed.
    if (jobs_.empty())
        mail_timer_.stop();
}

void DownloadQueue::take_place(quint64 id, const ResolvedSource &source, const QString &path, qint64 size)
{
    DownloadEntry *entry = find(id);
    // Mail can outlast its job, as when remove() joined the thread before this was read.
    if (!entry || !is_running(id))
        return;
    name_line(*entry, source, path, size);
    save();
    changed(id);
}

void DownloadQueue::claim(const QString &path)
{
    if (path.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(claims_->mutex);
    claims_->paths.insert(path);
}

void DownloadQueue::name_line(DownloadEntry &entry, const ResolvedSource &source, const QString &path, qint64 size)
{
    // The name follows the claimed place, so it may be "Mod (2).7z" where the service said
    // "Mod.7z". An empty mod name or an unknown size leaves what the line had.
    entry.name = QFileInfo(path).fileName();
    entry.path = path;
    entry.mod_id = source.mod_id;
    entry.file_id = source.file_id;
    if (!source.mod_name.isEmpty())
        entry.mod_name = source.mod_name;
    if (size >= 0)
        entry.size = size;
}

void DownloadQueue::finish(quint64 id, const Ending &ending)
{
    const auto found = jobs_.find(id);
    if (found == jobs_.end())
        return;
    // Read before the job is erased, as the thread's Ending knows nothing of a cancel.
    const bool cancelled = found->second->cancel;
    found->second->thread.join();
    jobs_.erase(found);
    if (jobs_.empty())
        progress_timer_.stop();
    DownloadEntry *entry = find(id);
    if (!entry) {
        schedule();
        return;
    }
    if (ending.resolved)
        name_line(*entry, ending.source, ending.path, ending.size);
    // Counted on disk rather than taken from the last sample, which may be a tick old.
    entry->done = qMax<qint64>(0, file_size(ending.landed ? entry->path : entry->part_path()));
    entry->reason = ending.reason;
    // Comes first because a cancelled job usually reports itself stopped as well, and the next
    // case would make it Paused.
    if (cancelled) {
        if (!entry->path.isEmpty())
            QFile::remove(entry->part_path());
        entry->done = 0;
        entry->state = DownloadState::Failed;
        entry->reason = QStringLiteral("Cancelled");
    } else if (ending.stopped) {
        entry->state = DownloadState::Paused;
    } else if (ending.landed) {
        entry->state = DownloadState::Downloaded;
        // The link's key has done its work: the list file keeps no more of it.
        if (is_nxm_link(entry->source.trimmed()) && !entry->mod_id.isEmpty())
            entry->source = QStringLiteral("nxm://%1/mods/%2/files/%3")
                                .arg(QLatin1String(NEXUS_GAME_DOMAIN), entry->mod_id, entry->file_id);
        entry->reason = ending.already_there ? QStringLiteral("it was in the downloads folder already") : ending.note;
    } else if (ending.resolve == ResolveEnd::WaitingForLink) {
        // Still queued, but the flag keeps may_start() from choosing it until add() brings a new
        // link or retry() clears it.
        entry->state = DownloadState::Queued;
        entry->waiting_for_link = true;
    } else if (ending.resolve == ResolveEnd::RateLimited) {
        entry->state = DownloadState::Queued;
    } else {
        entry->state = DownloadState::Failed;
        // The note goes in parentheses after the reason: "no answer" and "3 tries" become "no
        // answer (3 tries)".
        if (!ending.note.isEmpty())
            entry->reason += QStringLiteral(" (") + ending.note + QLatin1Char(')');
    }
    save();
    changed(id);
    if (entry->state == DownloadState::Downloaded) {
        tell(status_text(QStringLiteral("Downloaded %1").arg(entry->name)));
        Q_EMIT downloaded(id);
    } else if (entry->state == DownloadState::Failed) {
        tell(error_status_prefix() + entry->shown_name() + QStringLiteral(": ") + entry->reason);
    }
    // Must come before schedule(): the limited line is queued again, and without the pause it
    // would be launched at once.
    if (ending.resolve == ResolveEnd::RateLimited)
        rate_limited(ending.retry_after_s, ending.reason);
    if (entry->waiting_for_link)
        open_waiting_pages();
    schedule();
}

void DownloadQueue::rate_limited(qint64 seconds, const QString &why)
{
    paused_until_ = QDateTime::currentDateTimeUtc().addSecs(seconds);
    // The timer takes milliseconds as an int. One day is 86,400,000 and fits, while some 25 days
    // would not, so longer waits are cut to a day. The minutes shown are rounded up: 61 seconds
    // give (61 + 59) / 60 = 2.
    resume_timer_.start(int(qMin<qint64>(seconds, 24 * 3600) * 1000));
    tell(status_text(QStringLiteral("The downloads wait %1 minutes, until %2 UTC: %3")
                         .arg((seconds + 59) / 60)
                         .arg(paused_until_.toString(QStringLiteral("HH:mm")), why)));
}

// A free account's new link comes from the file's page: a few pages at a
// time, so a list whose links all expired overnight does not open a hundred.
void DownloadQueue::open_waiting_pages()
{
    if (!open_page)
        return;
    // Counts the lines whose page was opened and that still wait. A line that got its link no
    // longer counts, which makes room for another page.
    int open = 0;
    for (const DownloadEntry &entry : entries_)
        open += entry.waiting_for_link && pages_opened_.contains(entry.id);
    for (const DownloadEntry &entry : entries_) {
        if (open >= kPagesAtOnce)
            break;
        if (!entry.waiting_for_link || pages_opened_.contains(entry.id) || entry.mod_id.isEmpty()
            || entry.file_id.isEmpty())
            continue;
        pages_opened_.insert(entry.id);
        open_page(file_page_url(entry.mod_id, entry.file_id));
        ++open;
    }
}

// Hands out the next few pages and marks them as opened. An empty list ends the round and clears
// the marks. Were kPagesAtOnce 3 with five lines waiting, successive calls would give three pages,
// two, none, then the first three again.
QList<QUrl> DownloadQueue::next_pages_waiting()
{
    QList<QUrl> pages;
    for (const DownloadEntry &entry : entries_) {
        if (pages.size() >= kPagesAtOnce)
            break;
        if (!entry.waiting_for_link || entry.mod_id.isEmpty() || entry.file_id.isEmpty()
            || pages_opened_.contains(entry.id))
            continue;
        pages_opened_.insert(entry.id);
        pages << file_page_url(entry.mod_id, entry.file_id);
    }
    if (pages.isEmpty()) {
        // All were opened once: the next press starts again from the first.
        for (const DownloadEntry &entry : entries_)
            if (entry.waiting_for_link)
                pages_opened_.remove(entry.id);
    }
    return pages;
}

void DownloadQueue::stop_job(quint64 id, bool cancel)
{
    const auto found = jobs_.find(id);
    if (found == jobs_.end())
        return;
    // A cancel sticks: a pause that follows it does not turn it back into one. The line itself
    // changes only when finish() takes in the ending.
    found->second->cancel = found->second->cancel || cancel;
    found->second->share->stop = true;
}

void DownloadQueue::pause(quint64 id)
{
    DownloadEntry *entry = find(id);
    if (!entry)
        return;
    // A running line still shows as Downloading after this call and becomes Paused once its thread
    // has ended.
    if (is_running(id)) {
        stop_job(id, false);
        return;
    }
    if (entry->state == DownloadState::Queued || entry->state == DownloadState::Downloading) {
        entry->state = DownloadState::Paused;
        save();
        changed(id);
    }
}

void DownloadQueue::resume(quint64 id)
{
    DownloadEntry *entry = find(id);
    if (!entry || entry->state != DownloadState::Paused)
        return;
    entry->state = DownloadState::Queued;
    save();
    changed(id);
    schedule();
}

void DownloadQueue::cancel(quint64 id)
{
    DownloadEntry *entry = find(id);
    if (!entry || entry->finished())
        return;
    if (is_running(id)) {
        stop_job(id, true);
        return;
    }
    // The partial data goes, so a later retry() starts from nothing, while a paused line keeps its
    // .part file.
    if (!entry->path.isEmpty())
        QFile::remove(entry->part_path());
    entry->done = 0;
    entry->state = DownloadState::Failed;
    entry->reason = QStringLiteral("Cancelled");
    save();
    changed(id);
}

void DownloadQueue::retry(quint64 id)
{
    DownloadEntry *entry = find(id);
    if (!entry || is_running(id) || entry->state == DownloadState::Installed)
        return;
    // A downloaded line may be fetched again only if its archive has vanished from the disk.
    if (entry->state == DownloadState::Downloaded && QFileInfo::exists(entry->path))
        return;
    config_refused_.clear();
    entry->state = DownloadState::Queued;
    entry->reason.clear();
    // Asked again: the account may be premium by now, or the link good after all.
    entry->waiting_for_link = false;
    pages_opened_.remove(id);
    save();
    changed(id);
    schedule();
}

Status DownloadQueue::remove(quint64 id, bool delete_file)
{
    const int row = row_of(id);
    if (row < 0)
        return success();
    // Unlike cancel(), this waits for the thread, so the .part file is no longer being written
    // when it is deleted below. With the job gone, mail still lying in the box is ignored.
    if (const auto found = jobs_.find(id); found != jobs_.end()) {
        found->second->share->stop = true;
        found->second->thread.join();
        jobs_.erase(found);
    }
    // A copy, since the paths are needed after the line is erased.
    const DownloadEntry entry = entries_[std::size_t(row)];
    entries_.erase(entries_.begin() + row);
    // Checked after the erasure: the place is freed only if no other line uses the same path.
    if (row_of_path(entry.path) < 0) {
        const std::lock_guard<std::mutex> lock(claims_->mutex);
        claims_->paths.remove(entry.path);
    }
    save();
    Q_EMIT rows_changed();
    if (entry.path.isEmpty())
        return success();
    // Partial data is useless without its line and always goes; the archive and a rejected one are
    // deleted only on request.
    QFile::remove(entry.part_path());
    if (delete_file && QFileInfo::exists(entry.path) && !QFile::remove(entry.path))
        return Failure{QStringLiteral("Could not delete %1").arg(entry.path)};
    if (delete_file)
        QFile::remove(entry.rejected_path());
    schedule();
    return success();
}

void DownloadQueue::mark_installed(quint64 id)
{
    DownloadEntry *entry = find(id);
    if (!entry)
        return;
    entry->state = DownloadState::Installed;
    save();
    changed(id);
}

void DownloadQueue::sample_progress()
{
    for (auto &[id, job] : jobs_) {
        DownloadEntry *entry = find(id);
        const qint64 done = job->share->done;
        const qint64 total = job->share->total;
        const double seconds = job->clock.restart() / 1000.0;
        // The first sample only sets the starting point. Otherwise the bytes a resumed .part file
        // already had would look like a burst of speed.
        if (job->sampled >= 0 && seconds > 0) {
            // A counter that went back, as when a transfer begins anew, counts as no progress
            // rather than a negative speed. 100,000 bytes in 0.25 seconds give 400,000 a second.
            const double now = qMax<qint64>(0, done - job->sampled) / seconds;
            // Smoothed so the figure does not jump: a rate of 1000 followed by a sample of 2000
            // gives 700 + 600 = 1300. The first measured rate is taken as it is.
            job->rate = job->rate <= 0 ? now : 0.7 * job->rate + 0.3 * now;
        }
        job->sampled = done;
        if (entry) {
            entry->done = done;
            if (total >= 0 && entry->size < 0)
                entry->size = total;
        }
    }
    Q_EMIT progressed();
}

qint64 DownloadQueue::rate(quint64 id) const
{
    const auto found = jobs_.find(id);
    return found == jobs_.end() ? 0 : qint64(found->second->rate);
}

qint64 DownloadQueue::total_rate() const
{
    qint64 total = 0;
    for (const auto &job : jobs_)
        total += qint64(job.second->rate);
    return total;
}

// Failed lines and those of unknown size add nothing, so the true amount may be larger. Paused
// lines do count.
qint64 DownloadQueue::bytes_left() const
{
    qint64 left = 0;
    for (const DownloadEntry &entry : entries_)
        if (!entry.finished() && entry.state != DownloadState::Failed && entry.size >= 0)
            left += qMax<qint64>(0, entry.size - entry.done);
    return left;
}

qint64 DownloadQueue::seconds_left(quint64 id) const
{
    const DownloadEntry *known = entry(id);
    const qint64 speed = rate(id);
    // -1 means no estimate, for an unknown size or no speed yet; the test also keeps the division
    // below from dividing by zero.
    if (!known || speed <= 0 || known->size < 0)
        return -1;
    // Rounded up, so the last second is not shown as 0: 1000 bytes at 300 a second give 1299 / 300
    // = 4.
    return (known->size - known->done + speed - 1) / speed;
}

} // namespace ozmarel
