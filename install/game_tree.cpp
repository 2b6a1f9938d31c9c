/*
 * Reads, writes, moves and deletes files under a game folder, named by paths relative to it.
 * Look-ups go through parent_of() or open_folder(), which walk down from the root one folder at a
 * time and refuse links, so that a path cannot lead out of the tree except through a linked Data
 * folder. The folder opened last stays open as a cache, and the descriptor a look-up returns is
 * borrowed from it: it holds only until the next look-up, so an operation on two folders of one
 * tree duplicates the first. Renames that cross file systems fall back to a copy, synced before it
 * gets its final name.
 */
#include "install/game_tree.h"

#include "archive/member_crc.h"
#include "core/paths.h"
#include "core/temporary_file.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ozmarel {

namespace {

constexpr int kReadSize = 256 * 1024;
// Both are negative so that open_folder() can return them where a descriptor would stand. Callers
// test for a value below 0 before using it.
constexpr int kMissing = -1; // a folder of the path is not there
constexpr int kBlocked = -2; // a file or a link stands where a folder should

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Two owners of one descriptor would close its number twice, the second time perhaps after
    // another file had been given it.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    // Gives up ownership: the destructor then closes nothing, and the caller must.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

QString os_cause(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Expects a stat taken without following links, so a link comes out as Other, as do FIFOs, sockets
// and devices.
TreeEntry entry_of(const struct stat &info)
{
    TreeEntry entry;
    if (S_ISREG(info.st_mode))
        entry.kind = TreeEntry::File;
    else if (S_ISDIR(info.st_mode))
        entry.kind = TreeEntry::Folder;
    else
        entry.kind = TreeEntry::Other;
    entry.size = qint64(info.st_size);
    entry.device = quint64(info.st_dev);
    entry.inode = quint64(info.st_ino);
    // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
    entry.modified_ns = qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    entry.changed_ns = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
    return entry;
}

// Opens one step of a path. Unless follow is set, a link under that name makes the open fail
// instead of leading elsewhere.
int open_child_folder(int parent, const QByteArray &name, bool follow = false)
{
    return ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | (follow ? 0 : O_NOFOLLOW) | O_CLOEXEC);
}

// The game's Data folder may be a link to a folder elsewhere (another disk,
// for a player short of space): it is followed, on purpose and only there;
// below it, as everywhere else, no link is.
bool is_data_folder(int depth, const QByteArray &name)
{
    // depth is the component's index from the game folder: "Data" in "Data/meshes" is at 0 and is
    // followed, "Data" in "mods/Data" is at 1 and is not. The comparison is case-sensitive.
    return depth == 0 && name == "Data";
}

// A file in a folder's place gives ENOTDIR. A refused link may give either code, depending on how
// the system weighs O_DIRECTORY against O_NOFOLLOW.
bool means_blocked(int error)
{
    return error == ENOTDIR || error == ELOOP;
}

// Declared ahead because move() and move_in() use it, while its body stands further down beside
// copy_into().
int move_across_devices(int from_folder, const char *from_name, int to_folder, const char *to_name, bool replace);

} // namespace

// Accepts names joined by single slashes, without empty, "." or ".." components. "a//b" fails on
// its second component, where start and end are both 2; "/a", "a/" and the empty path fail the
// same way. Names that merely begin with a dot pass.
bool is_tree_path(const QString &path)
{
    int start = 0;
    for (;;) {
        int end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const int length = end - start;
        if (length == 0 || (length == 1 && path[start] == QLatin1Char('.'))
            || (length == 2 && path[start] == QLatin1Char('.') && path[start + 1] == QLatin1Char('.')))
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

std::optional<QStringList> tree_components(const QString &path)
{
    if (!is_tree_path(path))
        return std::nullopt;
    return path.split(QLatin1Char('/'));
}

GameTree::GameTree(QString game_folder) : root_(std::move(game_folder)) {}

GameTree::~GameTree()
{
    if (cached_fd_ >= 0 && cached_fd_ != root_fd_)
        ::close(cached_fd_);
    if (root_fd_ >= 0)
        ::close(root_fd_);
}

QString GameTree::absolute(const QString &path) const
{
    return path.isEmpty() ? root_ : join_path(root_, path);
}

Failure GameTree::os_failure(const QString &what, const QString &path, int error) const
{
    // The code is passed in rather than read from errno, so callers can report one of their own,
    // such as ELOOP for a path blocked by a link or a file.
    return Failure{QStringLiteral("Cannot %1 %2: %3").arg(what, absolute(path), os_cause(error))};
}

Status GameTree::open_root()
{
    // Opened on first use and then kept. After a failure root_fd_ stays negative, so the next call
    // tries again.
    if (root_fd_ >= 0)
        return success();
    root_fd_ = ::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_fd_ < 0)
        return Failure{QStringLiteral("Cannot open the game folder %1: %2").arg(root_, os_cause(errno))};
    return success();
}

// The descriptor of a folder, kept open for the next call: members of one
// folder follow each other, so most calls open nothing. Starts from the folder
// opened last when it lies on the way.
Result<int> GameTree::open_folder(const QStringList &components, bool create)
{
    const Status opened = open_root();
    if (!opened)
        return opened.failure();
    if (cached_fd_ >= 0 && cached_components_ == components)
        return cached_fd_;
    int start = 0;
    int current = root_fd_;
    // Only a cached folder that is a true ancestor helps. With Data/meshes cached,
    // Data/meshes/armor opens just "armor" (start is 2), while Data/textures is walked from the
    // root again.
    if (cached_fd_ >= 0 && cached_components_.size() < components.size()
        && components.mid(0, cached_components_.size()) == cached_components_) {
        start = int(cached_components_.size());
        current = cached_fd_;
    }
    Fd owned; // the folder being walked through, unless it is root or cached
    for (int i = start; i < components.size(); ++i) {
        const QByteArray name = QFile::encodeName(components[i]);
        // i counts from the game folder even when the walk starts at the cached one, so the Data
        // rule still sees the right depth.
        const bool follow = is_data_folder(i, name);
        int next = open_child_folder(current, name, follow);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is no failure: something may have appeared since the open failed. The second
            // open decides whether it is a usable folder.
            if (::mkdirat(current, name.constData(), 0777) != 0 && errno != EEXIST)
                return os_failure(QStringLiteral("create the folder"),
                                  QStringList(components.mid(0, i + 1)).join(QLatin1Char('/')), errno);
            next = open_child_folder(current, name, follow);
        }
        if (next < 0) {
            const int error = errno;
            // On this and the following failures the cache is left as it was; folders already
            // created on the way stay.
            if (error == ENOENT)
                return kMissing;
            if (means_blocked(error))
                return kBlocked;
            return os_failure(QStringLiteral("open the folder"),
                              QStringList(components.mid(0, i + 1)).join(QLatin1Char('/')), error);
        }
        // Closes the folder walked through before, no longer needed once its child is open. The
        // root and the cached folder never come into owned, so they stay open.
        owned.reset(next);
        current = next;
    }
    // An empty list of components names the root, which root_fd_ already keeps; it is not entered
    // in the cache.
    if (current == root_fd_ || current == cached_fd_)
        return current;
    // From here on, a descriptor that an earlier call returned from the cache is closed. Callers
    // that still need one must have duplicated it before this look-up.
    if (cached_fd_ >= 0 && cached_fd_ != root_fd_)
        ::close(cached_fd_);
    cached_fd_ = owned.release();
    cached_components_ = components;
    // The joined form lets parent_of() compare text without splitting the path.
    cached_folder_ = components.join(QLatin1Char('/'));
    return cached_fd_;
}

// Most calls ask for a file in the folder opened last: those cost no split and
// no system call.
Result<GameTree::Parent> GameTree::parent_of(const QString &path, bool create)
{
    // Checked before the cache is tried, so a name such as ".." is refused even in the folder
    // opened last.
    if (!is_tree_path(path))
        return Failure{QStringLiteral("%1 is not a path inside the game folder %2").arg(path, root_)};
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // parent.fd belongs to the tree, not to the caller, who must neither close it nor keep it past
    // the next look-up.
    Parent parent;
    parent.name = QFile::encodeName(path.mid(slash + 1));
    // For "Data/meshes/a.nif" the last slash is at 11, the length of "Data/meshes", so that cached
    // folder matches. "Data/meshes2/a.nif" has it at 12 and does not, though its text starts the
    // same.
    if (cached_fd_ >= 0 && slash == cached_folder_.size() && path.startsWith(cached_folder_)) {
        parent.fd = cached_fd_;
        return parent;
    }
    const auto fd = open_folder(slash < 0 ? QStringList() : path.left(slash).split(QLatin1Char('/')), create);
    if (!fd)
        return fd.failure();
    // Missing and blocked folders both become -1; the blocked flag keeps them apart, for callers
    // that treat them differently.
    parent.fd = fd.value() < 0 ? -1 : fd.value();
    parent.blocked = fd.value() == kBlocked;
    return parent;
}

// Describes what stands at the path itself: a link in the last place is reported, not followed. A
// missing folder on the way is an answer, not a failure.
Result<TreeEntry> GameTree::look(const QString &path)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    TreeEntry entry;
    if (parent->fd < 0) {
        entry.kind = parent->blocked ? TreeEntry::Unreachable : TreeEntry::Nothing;
        return entry;
    }
    struct stat info;
    if (::fstatat(parent->fd, parent->name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return entry;
        return os_failure(QStringLiteral("look at"), path, errno);
    }
    return entry_of(info);
}

Result<GameTree::FileCheck> GameTree::check_file(const QString &path, qint64 size)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    FileCheck check;
    if (parent->fd < 0) {
        check.entry.kind = parent->blocked ? TreeEntry::Unreachable : TreeEntry::Nothing;
        return check;
    }
    // Not blocking on a FIFO someone left there; a link fails to open.
    Fd file(::openat(parent->fd, parent->name.constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ENOENT)
            return check;
        // The open failed for a reason other than absence. If a regular file stands there, it
        // could not be read, which is a failure; anything else, such as a link, is reported as the
        // entry found.
        const auto entry = look(path);
        if (!entry)
            return entry.failure();
        if (entry->kind == TreeEntry::File)
            return os_failure(QStringLiteral("read"), path, error);
        check.entry = entry.value();
        return check;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return os_failure(QStringLiteral("read"), path, errno);
    // Taken from the open descriptor, so the entry and the bytes read below belong to the same
    // file even if its name is given to another meanwhile.
    check.entry = entry_of(info);
    // A different size already settles that the content differs, so nothing is read.
    if (check.entry.kind != TreeEntry::File || check.entry.size != size)
        return check;
    // Allocated at the first checksum and reused for later ones.
    if (buffer_.size() != kReadSize)
        buffer_ = QByteArray(kReadSize, Qt::Uninitialized);
    quint32 crc = 0;
    qint64 left = size;
    while (left > 0) {
        // Never asks for more than size bytes in all: 300000 are read as 262144 and then 37856
        // when the reads come back full. Bytes added to the file meanwhile are left out.
        const ssize_t got = ::read(file.get(), buffer_.data(), std::size_t(qMin<qint64>(left, buffer_.size())));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return os_failure(QStringLiteral("read"), path, errno);
        if (got == 0)
            break;
        crc = crc32_update(crc, buffer_.constData(), got);
        left -= got;
    }
    // A file that became shorter while being read ends the loop with left above 0, and its CRC
    // does not count. An empty file of expected size 0 counts, with a CRC of 0.
    check.crc_read = left == 0;
    check.crc32 = crc;
    return check;
}

// Hands the caller a descriptor of its own, to be closed by the caller; later look-ups do not
// affect it.
Result<int> GameTree::open_to_read(const QString &path)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    if (parent->fd < 0)
        return os_failure(QStringLiteral("read"), path, parent->blocked ? ELOOP : ENOENT);
    const int fd = ::openat(parent->fd, parent->name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return os_failure(QStringLiteral("read"), path, errno);
    return fd;
}

// Unlike check_file(), expects no size: it reads to the end of the file, and a path that is absent
// or not a regular file is a failure.
Result<quint32> GameTree::crc32_of(const QString &path)
{
    const auto opened = open_to_read(path);
    if (!opened)
        return opened.failure();
    Fd file(opened.value());
    struct stat info;
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return os_failure(QStringLiteral("read"), path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (buffer_.size() != kReadSize)
        buffer_ = QByteArray(kReadSize, Qt::Uninitialized);
    quint32 crc = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer_.data(), std::size_t(buffer_.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return os_failure(QStringLiteral("read"), path, errno);
        if (got == 0)
            return crc;
        crc = crc32_update(crc, buffer_.constData(), got);
    }
}

// Returns the whole file in memory. A folder can be opened for reading, but the first read then
// fails with EISDIR.
Result<QByteArray> GameTree::read(const QString &path)
{
    const auto opened = open_to_read(path);
    if (!opened)
        return opened.failure();
    Fd file(opened.value());
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return os_failure(QStringLiteral("read"), path, errno);
        if (got == 0)
            return bytes;
        bytes.append(chunk, int(got));
    }
}

Status GameTree::write_atomically(const QString &path, const QByteArray &bytes)
{
    // Missing folders on the way are created. replace_file_at() does the replacement, and a code
    // other than 0 from it is reported as the errno.
    const auto parent = parent_of(path, true);
    if (!parent)
        return parent.failure();
    if (parent->fd < 0)
        return os_failure(QStringLiteral("write"), path, parent->blocked ? ELOOP : ENOENT);
    if (const int code = replace_file_at(parent->fd, parent->name, bytes))
        return os_failure(QStringLiteral("write"), path, code);
    return success();
}

// Deleting what is not there succeeds, also when its folder is missing or blocked, so it can be
// repeated. A link is deleted itself, not what it leads to.
Status GameTree::remove_file(const QString &path)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    if (parent->fd < 0)
        return success();
    if (::unlinkat(parent->fd, parent->name.constData(), 0) != 0 && errno != ENOENT)
        return os_failure(QStringLiteral("delete"), path, errno);
    return success();
}

// True means that no folder is left at the path, whether it was removed now or was missing before;
// false means that something still stands there or in the way.
Result<bool> GameTree::remove_folder_if_empty(const QString &path)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    if (parent->fd < 0)
        return !parent->blocked;
    if (::unlinkat(parent->fd, parent->name.constData(), AT_REMOVEDIR) == 0) {
        // The path has passed parent_of()'s check, so tree_components() surely has a value here.
        forget_folders_within(*tree_components(path));
        return true;
    }
    if (errno == ENOENT)
        return true;
    // Systems may report a folder that is not empty with either of the first two codes. ENOTDIR
    // means a file or a link has the name, a linked Data folder included.
    if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
        return false;
    return os_failure(QStringLiteral("remove the folder"), path, errno);
}

// A descriptor kept open for a folder that is gone would lead nowhere.
void GameTree::forget_folders_within(const QStringList &removed)
{
    // With Data/meshes removed, a cached Data/meshes or Data/meshes/armor is forgotten, and a
    // cached Data/textures or Data is kept.
    if (cached_fd_ < 0 || cached_components_.size() < removed.size()
        || cached_components_.mid(0, removed.size()) != removed)
        return;
    ::close(cached_fd_);
    // The three cache fields change together: parent_of() trusts cached_folder_ whenever the
    // descriptor is not negative.
    cached_fd_ = -1;
    cached_components_.clear();
    cached_folder_.clear();
}

// Flushes the folder's own entries, so that names created, renamed or deleted in it last through a
// power cut. An empty folder means the root.
Status GameTree::sync_folder(const QString &folder)
{
    const auto fd = open_folder(folder.isEmpty() ? QStringList() : folder.split(QLatin1Char('/')), false);
    if (!fd)
        return fd.failure();
    if (fd.value() < 0)
        return os_failure(QStringLiteral("flush the folder"), folder, fd.value() == kBlocked ? ELOOP : ENOENT);
    // EINVAL comes from file systems that cannot sync a folder; there is nothing more to do there.
    if (::fsync(fd.value()) != 0 && errno != EINVAL)
        return os_failure(QStringLiteral("flush the folder"), folder, errno);
    return success();
}

// Makes a second name for the same file, not a copy. It fails when to already exists or lies on
// another file system; place_file() is the one that falls back to copying.
Status GameTree::link(const QString &from, const QString &to)
{
    const auto source = parent_of(from, false);
    if (!source)
        return source.failure();
    if (source->fd < 0)
        return os_failure(QStringLiteral("link"), from, source->blocked ? ELOOP : ENOENT);
    Fd source_folder(::fcntl(source->fd, F_DUPFD_CLOEXEC, 0));
    if (source_folder.get() < 0)
        return os_failure(QStringLiteral("link"), from, errno);
    const auto target = parent_of(to, true);
    if (!target)
        return target.failure();
    if (target->fd < 0)
        return os_failure(QStringLiteral("link"), to, target->blocked ? ELOOP : ENOENT);
    if (::linkat(source_folder.get(), source->name.constData(), target->fd, target->name.constData(), 0) != 0)
        return os_failure(QStringLiteral("link"), to, errno);
    return success();
}

Status GameTree::set_modified(const QString &path, qint64 modified_ns)
{
    const auto parent = parent_of(path, false);
    if (!parent)
        return parent.failure();
    if (parent->fd < 0)
        return os_failure(QStringLiteral("set the time of"), path, parent->blocked ? ELOOP : ENOENT);
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; only the second element, the modification time, is set.
    // 1500000000 ns becomes 1 s and 500000000 ns.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(modified_ns / 1'000'000'000);
    times[1].tv_nsec = long(modified_ns % 1'000'000'000);
    if (::utimensat(parent->fd, parent->name.constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return os_failure(QStringLiteral("set the time of"), path, errno);
    return success();
}

// Empties the folder depth first, then removes it. The folder must be named: with an empty one,
// the child paths would begin with a slash and be refused. It stops at the first failure, and what
// was deleted by then stays deleted. A missing folder lists as empty and succeeds.
Status GameTree::remove_all(const QString &folder)
{
    const auto names = list(folder);
    if (!names)
        return names.failure();
    for (const auto &[name, kind] : names.value()) {
        const QString path = folder + QLatin1Char('/') + name;
        // Links are listed as Other, so they are deleted by remove_file() and not entered; the
        // files they lead to are left alone.
        const Status removed = kind == TreeEntry::Folder ? remove_all(path) : remove_file(path);
        if (!removed)
            return removed;
    }
    // Only a failure is passed on. A folder that stays because something was added meanwhile still
    // counts as success.
    const auto gone = remove_folder_if_empty(folder);
    if (!gone)
        return gone.failure();
    return success();
}

Result<std::vector<std::pair<QString, TreeEntry::Kind>>> GameTree::list(const QString &folder)
{
    QStringList components;
    if (!folder.isEmpty()) {
        const auto split = tree_components(folder);
        if (!split)
            return Failure{QStringLiteral("%1 is not a path inside the game folder %2").arg(folder, root_)};
        components = *split;
    }
    const auto fd = open_folder(components, false);
    if (!fd)
        return fd.failure();
    std::vector<std::pair<QString, TreeEntry::Kind>> names;
    // A missing or blocked folder gives an empty list, the same as a folder with nothing in it.
    if (fd.value() < 0)
        return names;
    // fdopendir() takes its descriptor over and closedir() closes it, so the cached one is not
    // given away. The copy shares its reading position, hence the rewind: without it, a second
    // listing would begin where the first ended.
    Fd copy(::fcntl(fd.value(), F_DUPFD_CLOEXEC, 0));
    if (copy.get() < 0)
        return os_failure(QStringLiteral("list"), folder, errno);
    ::lseek(copy.get(), 0, SEEK_SET);
    DIR *listing = ::fdopendir(copy.get());
    if (!listing)
        return os_failure(QStringLiteral("list"), folder, errno);
    // The listing owns the descriptor from here; closedir() closes it.
    copy.release();
    while (const dirent *item = ::readdir(listing)) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info;
        // Stays Other when the entry cannot be examined, for example because it vanished since it
        // was read.
        TreeEntry::Kind kind = TreeEntry::Other;
        if (::fstatat(::dirfd(listing), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            kind = entry_of(info).kind;
        names.emplace_back(QFile::decodeName(name), kind);
    }
    ::closedir(listing);
    return names;
}

Status GameTree::move(const QString &from, const QString &to, bool replace)
{
    // Reset first, so that the flag speaks of this move alone and not of an earlier one.
    target_in_the_way_ = false;
    const auto source = parent_of(from, false);
    if (!source)
        return source.failure();
    if (source->fd < 0)
        return os_failure(QStringLiteral("move"), from, source->blocked ? ELOOP : ENOENT);
    // The next look-up may close the descriptor the source's folder came in.
    Fd source_folder(::fcntl(source->fd, F_DUPFD_CLOEXEC, 0));
    if (source_folder.get() < 0)
        return os_failure(QStringLiteral("move"), from, errno);
    const auto target = parent_of(to, true);
    if (!target)
        return target.failure();
    if (target->fd < 0)
        return os_failure(QStringLiteral("move a file to"), to, target->blocked ? ELOOP : ENOENT);
    // With RENAME_NOREPLACE the kernel checks the target and renames in one step, so a file that
    // appears at the last moment is not overwritten.
    int moved = ::renameat2(source_folder.get(), source->name.constData(), target->fd, target->name.constData(),
                            replace ? 0 : RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL && !replace) {
        // A file system without RENAME_NOREPLACE: look first.
        struct stat info;
        if (::fstatat(target->fd, target->name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            // Set by hand so that the code below treats this like the kernel's own refusal.
            errno = EEXIST;
        } else {
            moved = ::renameat(source_folder.get(), source->name.constData(), target->fd,
                               target->name.constData());
        }
    }
    if (moved != 0 && errno == EXDEV) {
        const int error = move_across_devices(source_folder.get(), source->name.constData(), target->fd,
                                              target->name.constData(), replace);
        moved = error == 0 ? 0 : -1;
        // Put back into errno so that all three ways of moving share the report below.
        errno = error;
    }
    if (moved == 0)
        return success();
    const int error = errno;
    // Tells a caller that the target's name is taken, as opposed to other failures. The last two
    // codes can come up with replace, when a folder stands at the target.
    target_in_the_way_ = error == EEXIST || error == ENOTEMPTY || error == EISDIR;
    return Failure{QStringLiteral("Cannot move %1 to %2: %3").arg(absolute(from), absolute(to), os_cause(error))};
}

// Like move() without replace, for a file given by a path outside the tree's own naming. With only
// one look-up, the target's descriptor needs no copy.
Status GameTree::move_in(const QString &absolute_from, const QString &to)
{
    target_in_the_way_ = false;
    const auto target = parent_of(to, true);
    if (!target)
        return target.failure();
    if (target->fd < 0)
        return os_failure(QStringLiteral("move a file to"), to, target->blocked ? ELOOP : ENOENT);
    const QByteArray from = QFile::encodeName(absolute_from);
    int moved = ::renameat2(AT_FDCWD, from.constData(), target->fd, target->name.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
        struct stat info;
        if (::fstatat(target->fd, target->name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            moved = ::renameat(AT_FDCWD, from.constData(), target->fd, target->name.constData());
    }
    if (moved != 0 && errno == EXDEV) {
        const int error = move_across_devices(AT_FDCWD, from.constData(), target->fd, target->name.constData(), false);
        moved = error == 0 ? 0 : -1;
        errno = error;
    }
    if (moved == 0)
        return success();
    const int error = errno;
    target_in_the_way_ = error == EEXIST;
    return Failure{QStringLiteral("Cannot move %1 to %2: %3").arg(absolute_from, absolute(to), os_cause(error))};
}

namespace {

// Codes that say a hard link cannot be made here, while a copy may still work: another file
// system, no support or permission for links, or too many links already. Others count as real
// failures.
bool link_impossible(int error)
{
    return error == EXDEV || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK;
}

// Copies the file open as from_fd into a new file name in folder.
int copy_into(int from_fd, int folder, const char *name)
{
    // O_EXCL refuses a name already in use. After a later failure the partial file remains, and
    // the caller deletes it.
    Fd file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0)
        return errno;
    struct stat info;
    if (::fstat(from_fd, &info) != 0)
        return errno;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(from_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        // write() may take less than asked: after 40000 of 65536 bytes, the next turn starts at
        // offset 40000 with 25536 left.
        for (ssize_t put = 0; put < got;) {
            const ssize_t wrote = ::write(file.get(), chunk + put, std::size_t(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return errno;
            put += wrote;
        }
    }
    // Set after the last write, which would itself have changed the modification time.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(file.get(), times);
    ::fchmod(file.get(), info.st_mode & 07777);
    // Synced before the caller renames it, so the final name does not come to stand for bytes that
    // have not reached the disk.
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0)
        return errno;
    return 0;
}

// A rename between two file systems (the game folder and a Data folder linked
// to another disk): the file is copied whole beside its new name, renamed
// there, and only then deleted where it was, so a kill leaves it in one place
// or both, never in none. Only a regular file; returns 0 or the errno.
int move_across_devices(int from_folder, const char *from_name, int to_folder, const char *to_name, bool replace)
{
    Fd source(::openat(from_folder, from_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (source.get() < 0 || ::fstat(source.get(), &info) != 0)
        return source.get() < 0 ? errno : EXDEV;
    // Handing back EXDEV makes the caller report the original failure for a folder.
    if (!S_ISREG(info.st_mode))
        return EXDEV;
    // Looked at before copying, so a taken name costs no copy.
    if (!replace && ::fstatat(to_folder, to_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    // The temporary file lies in the target's own folder, and so on its file system, where a
    // rename is a single step.
    const QByteArray temporary = ".ozmarel-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
    if (const int error = copy_into(source.get(), to_folder, temporary.constData()); error != 0) {
        ::unlinkat(to_folder, temporary.constData(), 0);
        return error;
    }
    if (::renameat(to_folder, temporary.constData(), to_folder, to_name) != 0) {
        const int error = errno;
        ::unlinkat(to_folder, temporary.constData(), 0);
        return error;
    }
    // The new file is complete by now; a source already gone is as good as deleted.
    if (::unlinkat(from_folder, from_name, 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

} // namespace

// Puts a file of source at to, replacing a file there. It tries a direct link, then a temporary
// name in the waiting room, then one beside the target. A linked file shares its bytes with the
// source, so a change made in place shows in both. The result is true once land has copied bytes,
// false when links alone sufficed.
Result<bool> GameTree::place_file(GameTree &source, const QString &from, const QString &to, bool may_link)
{
    const auto from_parent = source.parent_of(from, false);
    if (!from_parent)
        return from_parent.failure();
    if (from_parent->fd < 0)
        return source.os_failure(QStringLiteral("read"), from, from_parent->blocked ? ELOOP : ENOENT);
    // A look-up in this tree may close the descriptor of the last folder it
    // looked up: from's, when from was looked up here too, needs a copy of its
    // own. In two trees (as when a mod's files are kept) it needs none.
    const bool one_tree = &source == this;
    const Fd from_copy(one_tree ? ::fcntl(from_parent->fd, F_DUPFD_CLOEXEC, 0) : -1);
    const int from_folder = one_tree ? from_copy.get() : from_parent->fd;
    if (from_folder < 0)
        return source.os_failure(QStringLiteral("read"), from, errno);
    const auto target = parent_of(to, true);
    if (!target)
        return target.failure();
    if (target->fd < 0)
        return os_failure(QStringLiteral("write"), to, target->blocked ? ELOOP : ENOENT);
    const QByteArray target_name = target->name;
    // Where nothing stands yet, a link made under the target's own name is
    // whole from its first moment: no temporary name is needed.
    if (may_link) {
        if (::linkat(from_folder, from_parent->name.constData(), target->fd, target_name.constData(), 0) == 0)
            return false;
        // A taken name or an impossible link is no end: the steps below replace the target by a
        // rename, and copy where linking fails.
        if (errno != EEXIST && !link_impossible(errno))
            return os_failure(QStringLiteral("link"), to, errno);
    }
    // The look-up of the waiting room below may close the target's folder.
    Fd target_folder(::fcntl(target->fd, F_DUPFD_CLOEXEC, 0));
    if (target_folder.get() < 0)
        return os_failure(QStringLiteral("write"), to, errno);
    // Otherwise the link is made in the program's own folder and renamed into
    // place, so that a kill between the two leaves it where tidying up finds it
    // rather than among the game's files; where that folder is on another file
    // system than the target (a Data folder linked elsewhere), beside the target.
    const QByteArray temporary = ".ozmarel-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
    const auto waiting_room = parent_of(QStringLiteral(".ozmarel/") + QString::fromLatin1(temporary), true);
    if (!waiting_room)
        return waiting_room.failure();
    // A blocked waiting room leaves -1 here, and the file is then prepared beside the target.
    Fd waiting_folder(waiting_room->fd < 0 ? -1 : ::fcntl(waiting_room->fd, F_DUPFD_CLOEXEC, 0));
    bool copied = false;
    // Prepares the file under the temporary name in folder, by link or copy, and renames it over
    // the target; returns 0 or the errno.
    const auto land = [&](int folder) -> int {
        if (!may_link || ::linkat(from_folder, from_parent->name.constData(), folder, temporary.constData(), 0) != 0) {
            // may_link is asked again because without it no link was tried, and errno would be
            // left over from something else.
            if (may_link && !link_impossible(errno))
                return errno;
            Fd file(::openat(from_folder, from_parent->name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (file.get() < 0)
                return errno;
            if (const int error = copy_into(file.get(), folder, temporary.constData()); error != 0) {
                ::unlinkat(folder, temporary.constData(), 0);
                return error;
            }
            copied = true;
        }
        // Saved before the unlink below, which can change errno.
        const int error =
            ::renameat(folder, temporary.constData(), target_folder.get(), target_name.constData()) != 0 ? errno : 0;
        // A rename onto a link of the same file does nothing: the temporary name stays.
        ::unlinkat(folder, temporary.constData(), 0);
        return error;
    };
    int error = waiting_folder.get() < 0 ? EXDEV : land(waiting_folder.get());
    // With Data on another disk and the source on this one, the link in the waiting room works but
    // its rename gives EXDEV. The second land then finds linking impossible too and copies the
    // file beside the target.
    if (error == EXDEV)
        error = land(target_folder.get());
    if (error != 0)
        return os_failure(QStringLiteral("write"), to, error);
    return copied;
}

// Creates whichever folders of the path are missing; one that exists already is a success. The
// empty path is refused.
Status GameTree::make_folders(const QString &folder)
{
    const auto components = tree_components(folder);
    if (!components)
        return Failure{QStringLiteral("%1 is not a path inside the game folder %2").arg(folder, root_)};
    const auto fd = open_folder(*components, true);
    if (!fd)
        return fd.failure();
    if (fd.value() < 0)
        return os_failure(QStringLiteral("create the folder"), folder, ELOOP);
    return success();
}

} // namespace ozmarel
