#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace ozmarel {

// What stands at a path inside the game folder, seen without following links.
struct TreeEntry {
    enum Kind {
        Nothing,     // no entry of that name
        File,        // a regular file
        Folder,      // a real folder, not a link to one
        Other,       // a symbolic link, a device, a socket...
        Unreachable, // a folder above it is missing, a file or a link
    };
    Kind kind = Nothing;
    qint64 size = 0;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 modified_ns = 0;
    qint64 changed_ns = 0; // the inode's change time, which no one can set back

    // Whether other holds the very same file, untouched since it was looked at.
    bool same_file_as(const TreeEntry &other) const
    {
        return kind == File && other.kind == File && size == other.size && device == other.device
            && inode == other.inode && modified_ns == other.modified_ns && changed_ns == other.changed_ns;
    }
};

// The game folder, reached one folder at a time through file descriptors. No
// symbolic link below the game folder is ever followed: a link standing where a
// folder of a path should be makes the path unreachable, and a link at the end
// of a path is seen as a link. So nothing is ever read, moved or deleted outside
// the game folder, whatever links someone planted in it. The one exception is
// the game's "Data" folder itself, which may be a link to a folder elsewhere
// (on another disk): it is followed on purpose, and below it no link is.
//
// Paths are relative to the game folder, "/" between components; "", "." and
// ".." components are refused. Descriptions name the full path.
class GameTree {
public:
    explicit GameTree(QString game_folder);
    ~GameTree();
    GameTree(const GameTree &) = delete;
    GameTree &operator=(const GameTree &) = delete;

    const QString &root() const { return root_; }
    QString absolute(const QString &path) const;

    Result<TreeEntry> look(const QString &path);
    // What stands at path and, when it is a regular file of size bytes, the
    // CRC-32 of its bytes: one opening of the file for both.
    struct FileCheck {
        TreeEntry entry;
        bool crc_read = false;
        quint32 crc32 = 0;
    };
    Result<FileCheck> check_file(const QString &path, qint64 size);
    // The CRC-32 of a regular file's bytes; fails for anything else.
    Result<quint32> crc32_of(const QString &path);
    Result<QByteArray> read(const QString &path);
    // Writes a temporary file beside path and renames it over path.
    Status write_atomically(const QString &path, const QByteArray &bytes);

    // Deletes the file or link at path itself (never what a link points to);
    // nothing there is fine.
    Status remove_file(const QString &path);
    // Removes the folder at path when it is empty; true when it is gone.
    Result<bool> remove_folder_if_empty(const QString &path);
    // The names in a folder, with what each is.
    Result<std::vector<std::pair<QString, TreeEntry::Kind>>> list(const QString &folder);

    // Renames from over to (replacing a file there when replace is set), making
    // the folders above to first. With replace unset, something already at to
    // fails with EEXIST-like wording and leaves both as they were.
    Status move(const QString &from, const QString &to, bool replace);
    // Renames a file given by its absolute path (a path the caller has already
    // checked) to a place inside the tree, making the folders above it. Never
    // replaces anything.
    Status move_in(const QString &absolute_from, const QString &to);

    // Whether the last failed move found something in its way.
    bool last_move_found_target() const { return target_in_the_way_; }

    // Makes folder and the folders above it.
    Status make_folders(const QString &folder);
    // Flushes a folder's entries to the disk, so that a file renamed into it
    // stays there through a power cut.
    Status sync_folder(const QString &folder);
    // A second name for the file at from, made at to (never replacing anything).
    Status link(const QString &from, const QString &to);
    // Sets the modification time of what stands at path itself, a link included.
    Status set_modified(const QString &path, qint64 modified_ns);
    // Deletes folder and everything below it, no link followed; nothing there is fine.
    Status remove_all(const QString &folder);

    // Puts the file at from in source's tree at to in this one, as a hard link
    // made beside to and renamed over it, so to holds either the old file or
    // the new one. Where no link can be made (another file system, or one
    // without links) the bytes are copied instead; the result says whether.
    // Without may_link the bytes are always copied (and the result is true).
    Result<bool> place_file(GameTree &source, const QString &from, const QString &to, bool may_link = true);

private:
    // A descriptor for reading the file at path, reached without following links.
    Result<int> open_to_read(const QString &path);
    struct Parent {
        int fd = -1; // -1 with status ok: a folder above is missing or no folder
        QByteArray name;
        bool blocked = false;
    };
    Result<Parent> parent_of(const QString &path, bool create);
    Result<int> open_folder(const QStringList &components, bool create);
    Status open_root();
    void forget_folders_within(const QStringList &removed);
    Failure os_failure(const QString &what, const QString &path, int error) const;

    QString root_;
    int root_fd_ = -1;
    QStringList cached_components_;
    QString cached_folder_; // cached_components_ joined
    int cached_fd_ = -1;
    QByteArray buffer_;
    bool target_in_the_way_ = false;
};

// Whether path is relative to the game folder without an empty, "." or ".."
// component, and not empty itself.
bool is_tree_path(const QString &path);
// Splits such a path into its components; nothing for any other.
std::optional<QStringList> tree_components(const QString &path);

} // namespace ozmarel
