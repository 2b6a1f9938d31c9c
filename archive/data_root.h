#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace ozmarel {

// Where the game looks for one entry of an archive.
enum class Destination {
    NotInstalled, // left behind: readme files, images, anything beside the Data root
    Data,         // under the game's Data folder
    GameFolder,   // in the game folder itself, beside the game's executable
};

struct Placement {
    Destination destination = Destination::NotInstalled;
    // "/"-separated, relative to the destination folder, in the archive's own
    // spelling; a folder entry keeps its trailing "/". Empty when not installed.
    QString path;

    bool operator==(const Placement &other) const
    {
        return destination == other.destination && path == other.path;
    }
};

struct DataRoot;
DataRoot find_data_root(const QStringList &entry_names); // described below

// Where a mod's files sit inside its archive, and so where each entry goes.
struct DataRoot {
    // The archive path of the folder whose contents go into Data, in the
    // archive's own spelling, without a trailing "/"; empty for the archive's root.
    QString root;
    // False when the archive holds only tools for the game folder: then nothing
    // goes into Data.
    bool installs_data = true;
    // The archive paths of the .exe and .dll files that go into the game folder,
    // in archive order.
    QStringList game_folder_files;
    // Tells the user how the layout differs from the archive's own, e.g.
    // "Installed the folder 'My Mod 1.2/Data' of the archive"; empty when every
    // entry goes into Data as named. No full stop at the end.
    QString notice;
    // The archive paths of the readme files, documents and pictures left out
    // (see place), in archive order; those beside the root included.
    QStringList documents_left_out;
    // Set to install the documents and pictures under the root after all, for
    // an archive that holds nothing else when the user asks for them.
    bool keep_documents = false;

    // Where the entry of this name goes. The name is matched against the root
    // without regard to case, as the root was found. The root folder's own
    // entry, and those of the folders above it, are not installed: they hold
    // nothing of their own. Under the root, the documents and pictures
    // (is_document_file) that stand directly in it or in a documentation
    // folder at its top ("Docs/", "Screenshots/"), and readme, changelog and
    // licence files (is_readme_file) anywhere in it, are not installed either,
    // unless keep_documents is set: the game never reads them, and in its own
    // folders (textures/, menus/...) a picture or a text is a file it reads.
    Placement place(const QString &entry_name) const;

private:
    friend DataRoot find_data_root(const QStringList &entry_names);
    QStringList folded_root_;                 // the root's components, case-folded
    QHash<QString, QString> game_file_names_; // case-folded archive path -> file name
};

// Finds where a mod's files sit, given the names of every entry of its archive
// in archive order. Names use "/" between components (an archive's "\" already
// turned into "/" where that format means a separator); a folder entry ends with
// "/". Empty, "." and ".." components are ignored. Folders that only appear
// inside longer names count as much as folder entries do.
//
// Source code ("src" folders, .h and .cpp files) is never installed, and
// counts for nothing below. Starting at the archive's root, each level is
// looked at in turn:
//  1. A level qualifies, and becomes the Data root, when it directly holds an
//     .esm, .esp or .bsa file, or a folder named like one of the game's data
//     folders (data_folder_names()). Names compare without regard to case.
//     Known game-folder tools it holds (the script extender's loaders and
//     runtime, the 4 GB patchers, d3d9.dll...) go into the game folder.
//  2. Otherwise, when the level holds a folder named "Data" (in any case), the
//     walk goes on inside it, whatever else stands beside it. The .exe and .dll
//     files of that level go into the game folder: script extenders ship as
//     "nvse_loader.exe" and "nvse_1_4.dll" beside "Data/NVSE/Plugins/".
//  2a. Otherwise, when the level holds known game-folder tools, they go into
//     the game folder and the walk ends: nothing else is installed, unless
//     the walk went into a "Data" folder before (see 4).
//  3. Otherwise, when the level holds exactly one folder, the walk goes on
//     inside it; files beside it (readme.txt, screenshots) do not stop the walk.
//  4. Otherwise the walk ends without a qualifying level. The Data root is then
//     the innermost "Data" folder the walk went into, since its name says what
//     it holds; without one, the archive's root, and every entry goes as named.
// Folders differing only in case are one folder, spelt as its first entry has it.
// Entries outside the root, other than the game-folder files, are not installed.
// Runs in time linear in the total length of the names.
DataRoot find_data_root(const QStringList &entry_names);

// A document or a picture by its name's extension: text, PDF, HTML, office
// documents, JPEG, PNG, GIF, BMP, WebP.
bool is_document_file(const QString &file_name);

// A readme, changelog or licence file, by its name ("NMC readme.txt",
// "Changelog.md", "LICENSE"): a document's extension or none at all.
bool is_readme_file(const QString &file_name);

// The names of the folders under Data that mark a level as the Data root, in
// lower case.
const QStringList &data_folder_names();

} // namespace ozmarel
