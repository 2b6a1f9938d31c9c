#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// What stands in a folder: relative path -> file contents. A folder appears with
// a trailing "/" and an empty value, so an empty folder shows too.
using FolderTree = QMap<QString, QByteArray>;

FolderTree folder_tree(const QString &root);

// The tree of a game folder without the program's own folder ".ozmarel/",
// where installations keep their manifests and backups.
FolderTree without_program_folder(FolderTree tree);

QByteArray read_file(const QString &path);
bool write_file(const QString &path, const QByteArray &bytes); // creates parent folders
