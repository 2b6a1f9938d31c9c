#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// What stands in a folder: relative path -> file contents. A folder appears with
// a trailing "/" and an empty value, so an empty folder shows too.
using FolderTree = QMap<QString, QByteArray>;

FolderTree folder_tree(const QString &root);

// A game folder's tree without the program's own ".ozmarel/" folder, where
// installations keep their manifests and backups.
FolderTree game_files(const QString &game);

QByteArray read_file(const QString &path);
bool write_file(const QString &path, const QByteArray &bytes); // creates parent folders
