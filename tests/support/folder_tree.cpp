/*
 * Turns a directory into a sorted map of relative paths and bytes, so that two states of it can be
 * compared with a plain equality check. Reading and writing of whole files is shared with that
 * snapshot. A file that cannot be opened reads as empty, so it looks the same as an empty file.
 */
#include "support/folder_tree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

FolderTree folder_tree(const QString &root)
{
    FolderTree tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = base.relativeFilePath(path);
        // A link to a folder is listed without the slash, and the iterator does not descend into
        // it.
        if (it.fileInfo().isDir() && !it.fileInfo().isSymLink())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, read_file(path));
    }
    return tree;
}

FolderTree without_program_folder(FolderTree tree)
{
    for (auto it = tree.begin(); it != tree.end();)
        it = it.key().startsWith(QLatin1String(".ozmarel/")) ? tree.erase(it) : std::next(it);
    return tree;
}

QByteArray read_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
