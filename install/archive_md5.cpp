#include "install/archive_md5.h"

#include "core/data_files.h"
#include "core/speed_tricks.h"
#include "core/temporary_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

namespace ozmarel {

using nlohmann::ordered_json;

QByteArray file_md5(const QString &path, const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QByteArray();
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            return md5.result().toHex();
        md5.addData(chunk.constData(), int(got));
    }
}

namespace {

// A file as it stands: a hash taken of it holds while these stay.
struct Identity {
    qint64 size = 0;
    qint64 modified_ns = 0;
    bool operator==(const Identity &other) const { return size == other.size && modified_ns == other.modified_ns; }
    bool operator!=(const Identity &other) const { return !(*this == other); }
};

std::optional<Identity> identity_of(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return Identity{qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

QString kept_hashes_file()
{
    return data_file(QStringLiteral("archive-md5.json"));
}

// Installation id -> the MD5 of its archive; empty when the file is missing or
// unreadable, which only means the hashes are taken again.
ordered_json read_kept_hashes()
{
    QFile file(kept_hashes_file());
    if (!file.open(QIODevice::ReadOnly))
        return ordered_json::object();
    const QByteArray bytes = file.readAll();
    ordered_json json = ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    return json.is_object() ? json : ordered_json::object();
}

// Best effort: a hash that cannot be kept is taken again from the archive
// when it is needed, while the archive is there.
void keep_hash(const QString &installation_id, const QByteArray &md5)
{
    const QString file = kept_hashes_file();
    if (!QDir().mkpath(QFileInfo(file).path()))
        return;
    // Another Ozmarel may keep a hash at the same moment.
    QLockFile lock(file + QStringLiteral(".lock"));
    if (!lock.tryLock(5000))
        return;
    ordered_json hashes = read_kept_hashes();
    hashes[installation_id.toStdString()] = md5.toStdString();
    (void)replace_whole_file(file, QByteArray::fromStdString(hashes.dump(2)) + '\n');
}

// Hashes that may still run, joined at the end of main (or of the process).
struct RunningHashes {
    std::mutex mutex;
    std::vector<std::future<void>> hashes;
};

RunningHashes &running_hashes()
{
    static RunningHashes running;
    return running;
}

} // namespace

QByteArray kept_archive_md5(const QString &installation_id)
{
    const ordered_json hashes = read_kept_hashes();
    const auto kept = hashes.find(installation_id.toStdString());
    return kept != hashes.end() && kept->is_string() ? QByteArray::fromStdString(kept->get<std::string>())
                                                     : QByteArray();
}

struct ArchiveHasher::Job {
    QString path;
    std::atomic<bool> stop{false};
    std::mutex mutex; // guards what follows
    bool done = false;
    QByteArray md5;
    QString installation_id; // set when the hash is to be kept
};

namespace {

void hash_archive(ArchiveHasher::Job &job)
{
    // The hash waits for cores the installation leaves idle: the texture pack
    // of bench/run is installed in 0.32 s instead of 0.46 s.
    if (trick_on("hash-at-idle")) {
        const sched_param idle{};
        (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    }
    const auto before = identity_of(job.path);
    QByteArray md5 = before ? file_md5(job.path, &job.stop) : QByteArray();
    // An archive changed while it was read has no hash to keep.
    if (!md5.isEmpty() && identity_of(job.path) != before)
        md5.clear();
    QString keep_for;
    {
        const std::lock_guard<std::mutex> lock(job.mutex);
        job.done = true;
        job.md5 = md5;
        keep_for = job.installation_id;
    }
    if (!md5.isEmpty() && !keep_for.isEmpty())
        keep_hash(keep_for, md5);
}

} // namespace

ArchiveHasher::ArchiveHasher(const QString &path) : job_(std::make_shared<Job>())
{
    job_->path = path;
    RunningHashes &running = running_hashes();
    const std::lock_guard<std::mutex> lock(running.mutex);
    running.hashes.erase(std::remove_if(running.hashes.begin(), running.hashes.end(),
                                        [](const std::future<void> &hash) {
                                            return hash.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                        }),
                         running.hashes.end());
    running.hashes.push_back(std::async(std::launch::async, [job = job_] { hash_archive(*job); }));
}

ArchiveHasher::~ArchiveHasher()
{
    const std::lock_guard<std::mutex> lock(job_->mutex);
    if (job_->installation_id.isEmpty())
        job_->stop = true;
}

QByteArray ArchiveHasher::md5_now_or_kept_for(const QString &installation_id)
{
    const std::lock_guard<std::mutex> lock(job_->mutex);
    if (job_->done)
        return job_->md5;
    job_->installation_id = installation_id;
    return QByteArray();
}

void wait_for_archive_hashes()
{
    std::vector<std::future<void>> hashes;
    {
        RunningHashes &running = running_hashes();
        const std::lock_guard<std::mutex> lock(running.mutex);
        hashes.swap(running.hashes);
    }
    for (std::future<void> &hash : hashes)
        hash.wait();
}

} // namespace ozmarel
