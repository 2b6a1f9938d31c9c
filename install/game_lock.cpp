/*
 * Takes and gives back an exclusive flock on a game folder, held once per process however often
 * the process asks. take() looks the cleaned path up in a table shared by the whole process: a
 * folder already there gets its count raised, another is opened, locked and entered with a count
 * of one. A GameFolderLock carries the key of one such count, and release() gives that count back.
 * The last one closes the descriptor, which ends the lock. One mutex guards the table.
 */
#include "install/game_lock.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QThread>

#include <mutex>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ozmarel {

namespace {

// The locks this process holds: descriptor and how many times each is held.
struct Held {
    int fd = -1;
    int count = 0;
};

// Never destroyed: a lock kept in a static lets go after every other static is gone.
std::mutex &held_mutex()
{
    static auto *mutex = new std::mutex;
    return *mutex;
}

QHash<QString, Held> &held()
{
    static auto *locks = new QHash<QString, Held>;
    return *locks;
}

// Who holds the flock on the folder, from the kernel's list of locks:
// "NAME (process PID)", or "another program" when it cannot be told.
QString holder_of(const QString &folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return QStringLiteral("another program");
    // The kernel writes a locked file as major:minor:inode, the device numbers in hex of at least
    // two digits: device 8,1 with inode 5678 becomes "08:01:5678".
    const QByteArray wanted = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':'
                              + QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':'
                              + QByteArray::number(quint64(info.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return QStringLiteral("another program");
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A line splits into number, kind, mode, access, process and file. A waiter's line has
        // "->" in fields[1] and is passed over, so only a holder matches.
        if (fields.size() < 6 || fields[1] != "FLOCK" || fields[5] != wanted)
            continue;
        const QByteArray pid = fields[4];
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
        const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                                             : QStringLiteral("a program");
        return QStringLiteral("%1 (process %2)").arg(name, QString::fromLatin1(pid));
    }
    return QStringLiteral("another program");
}

} // namespace

Result<GameFolderLock> GameFolderLock::take(const QString &game_folder, int wait_ms)
{
    const QString key = QDir::cleanPath(game_folder);
    std::lock_guard<std::mutex> guard(held_mutex());
    if (auto it = held().find(key); it != held().end()) {
        ++it->count;
        return GameFolderLock(key);
    }
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and the
    // lock with it.
    const int fd = ::open(QFile::encodeName(key).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Failure{QStringLiteral("Cannot open the game folder %1: %2").arg(key, QString::fromLocal8Bit(std::strerror(errno)))};
    for (int waited = 0;; waited += 50) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            break;
        // Waiting is counted in steps of 50 ms: a wait_ms of 3000 gives 61 tries with 60 sleeps
        // between them, and 0 gives a single try. Any errno but these two fails at once.
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_ms) {
            const QString holder = holder_of(key);
            ::close(fd);
            return Failure{QStringLiteral("Another program is changing the game folder %1: %2. Try again once it "
                                          "is done")
                               .arg(key, holder)};
        }
        QThread::msleep(50);
    }
    held().insert(key, {fd, 1});
    return GameFolderLock(key);
}

GameFolderLock::GameFolderLock(GameFolderLock &&other) noexcept : key_(std::move(other.key_))
{
    // With its key cleared, other's release() does nothing; otherwise one count would be given
    // back twice.
    other.key_.clear();
}

GameFolderLock &GameFolderLock::operator=(GameFolderLock &&other) noexcept
{
    if (this != &other) {
        release();
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

GameFolderLock::~GameFolderLock()
{
    release();
}

void GameFolderLock::release()
{
    if (key_.isEmpty())
        return;
    std::lock_guard<std::mutex> guard(held_mutex());
    auto it = held().find(key_);
    if (it != held().end() && --it->count == 0) {
        ::close(it->fd); // lets go of the flock
        held().erase(it);
    }
    key_.clear();
}

} // namespace ozmarel
