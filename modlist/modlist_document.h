#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace ozmarel {

// What a Wabbajack list (the JSON inside a .wabbajack file) says: the
// archives it is made from, with where each comes from, and one directive per
// file of the setup it builds. Only what an installer acts on is kept.

enum class ArchiveSourceKind {
    Nexus,       // a mod's file on Nexus Mods
    Http,        // a direct address
    GameFile,    // one of the game's own files
    Manual,      // fetched by the player from a page
    Unsupported, // a host we do not fetch from: by hand as well
};

struct ListArchive {
    quint64 hash = 0;
    qint64 size = 0;
    QString name; // its file name in the downloads folder
    ArchiveSourceKind source = ArchiveSourceKind::Unsupported;
    QString state_type; // the state's name as the list writes it, for a host we do not fetch from
    qint64 mod_id = 0;  // Nexus
    qint64 file_id = 0; // Nexus
    QString nexus_game; // Nexus: the list's game name ("FalloutNewVegas")
    QString url;        // Http, Manual, and hosts with an address
    QString game_file;  // GameFile: relative to the game folder, with '/'
    QString meta;       // the .meta text the list carries
};

enum class DirectiveKind {
    FromArchive,
    PatchedFromArchive,
    InlineFile,         // also a list property (banner, readme) stored the same way
    RemappedInlineFile, // text with placeholders for our folders
    CreateBSA,
    ArchiveMeta,        // an archive's .meta text: nothing to build in a native setup
    Unsupported,        // a kind we cannot build; kind_name says which
};

struct BsaFileState {
    QString path; // inside the archive, with '/'
    bool flip_compression = false;
};

struct BsaState {
    quint32 version = 0;
    quint32 archive_flags = 0;
    quint32 file_flags = 0; // only the low 16 bits mean anything
    QVector<BsaFileState> files;
};

struct Directive {
    DirectiveKind kind = DirectiveKind::Unsupported;
    QString kind_name; // "FromArchive", without the ", Wabbajack.Lib" some lists add
    quint64 hash = 0;
    qint64 size = 0;
    QString to;                   // checked relative path with '/'
    quint64 archive = 0;          // the archive's hash (FromArchive, PatchedFromArchive)
    QStringList archive_path;     // the parts inside it, each an archive inside the last
    quint64 from_hash = 0;        // PatchedFromArchive: the source file's hash
    QString data_id;              // the list entry holding the data (inline) or the patch
    QString temp_id;              // CreateBSA: its staged files are under TEMP_BSA_FILES/<temp_id>/
    BsaState bsa;                 // CreateBSA
};

struct ModlistDocument {
    QString name;
    QString author;
    QString version;
    QString game;
    QVector<ListArchive> archives;
    QVector<Directive> directives;
};

// The game name a list for Fallout: New Vegas carries.
const QString &new_vegas_list_game();

// The folder a list stages a BSA's files in before it is built.
const QString &bsa_staging_folder();

// Reads the list's JSON. Refuses, with the reason, JSON that is damaged or is
// not a list, a list for another game, a hash or size that cannot be read, a
// directive without the data it needs, and any path that would leave the
// setup. shown names the list in the description.
Result<ModlistDocument> parse_modlist_json(const QByteArray &json, const QString &shown);

} // namespace ozmarel
