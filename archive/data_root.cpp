#include "archive/data_root.h"

#include <QSet>

#include <vector>

namespace ozmarel {

namespace {

// The components an entry name stands for; see find_data_root.
QStringList components_of(const QString &entry_name)
{
    QStringList kept;
    for (const QString &part : entry_name.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            kept << part;
    return kept;
}

bool is_folder_entry(const QString &entry_name)
{
    return entry_name.endsWith(QLatin1Char('/'));
}

bool has_suffix(const QString &name, const char *const suffixes[], int count)
{
    for (int i = 0; i < count; ++i)
        if (name.endsWith(QLatin1String(suffixes[i]), Qt::CaseInsensitive))
            return true;
    return false;
}

bool is_plugin_or_archive(const QString &file_name)
{
    static const char *const suffixes[] = {".esm", ".esp", ".bsa"};
    return has_suffix(file_name, suffixes, 3);
}

bool is_program_file(const QString &file_name)
{
    static const char *const suffixes[] = {".exe", ".dll"};
    return has_suffix(file_name, suffixes, 2);
}

// The files of tools that live beside the game's executable, whatever stands
// beside them in their archive: the script extender (its loaders, runtime and
// editor parts), the 4 GB patchers, and the DirectX and input wrappers that
// the game loads from its own folder. Script extender plugins are named
// otherwise ("nvse_stewie_tweaks.dll"), and belong in Data/NVSE/Plugins.
bool is_game_folder_tool(const QString &file_name)
{
    static const QStringList names = {
        QStringLiteral("nvse_loader.exe"), QStringLiteral("nvse_steam_loader.dll"), QStringLiteral("fnvpatch.exe"),
        QStringLiteral("fnv4gb.exe"),      QStringLiteral("d3d9.dll"),              QStringLiteral("d3dx9_38.dll"),
        QStringLiteral("dinput8.dll"),
    };
    const QString folded = file_name.toCaseFolded();
    if (names.contains(folded))
        return true;
    return folded.endsWith(QLatin1String(".dll"))
           && (folded.startsWith(QLatin1String("nvse_1_")) || folded.startsWith(QLatin1String("nvse_editor_")));
}

bool has_document_suffix(const QString &file_name)
{
    static const char *const suffixes[] = {".txt",  ".md",  ".markdown", ".pdf", ".rtf", ".htm", ".html", ".doc",
                                           ".docx", ".odt", ".nfo",      ".url", ".jpg", ".jpeg", ".png", ".gif",
                                           ".bmp",  ".webp"};
    return has_suffix(file_name, suffixes, int(sizeof suffixes / sizeof *suffixes));
}

// A folder at the top of a mod's files that holds its documentation, by its
// name ("Docs", "Screenshots"); tools that read Data, such as Wrye Bash's
// "BashTags", keep texts in folders of other names.
bool is_documentation_folder(const QString &name)
{
    static const QStringList names = {
        QStringLiteral("docs"),        QStringLiteral("doc"),      QStringLiteral("documentation"),
        QStringLiteral("readme"),      QStringLiteral("readmes"),  QStringLiteral("images"),
        QStringLiteral("screenshots"), QStringLiteral("pictures"), QStringLiteral("manual"),
    };
    return names.contains(name.toCaseFolded());
}

// Source code that comes with tools and plugins is for their developers: it is
// never installed, and the walk never goes into its folders.
bool is_source_folder(const QString &name)
{
    return name.compare(QLatin1String("src"), Qt::CaseInsensitive) == 0;
}

bool is_source_file(const QString &file_name)
{
    static const char *const suffixes[] = {".h", ".hpp", ".c", ".cpp", ".cxx", ".inl"};
    return has_suffix(file_name, suffixes, 6);
}

// Whether an entry, by its components, is or lies in source code.
bool is_source_code(const QStringList &components, bool folder)
{
    const int folders = folder ? components.size() : components.size() - 1;
    for (int i = 0; i < folders; ++i)
        if (is_source_folder(components[i]))
            return true;
    return !folder && !components.isEmpty() && is_source_file(components.last());
}

const QSet<QString> &folded_data_folder_names()
{
    static const QSet<QString> names = [] {
        QSet<QString> folded;
        for (const QString &name : data_folder_names())
            folded.insert(name.toCaseFolded());
        return folded;
    }();
    return names;
}

const QString &folded_data()
{
    static const QString data = QStringLiteral("data");
    return data;
}

// One folder of the archive, as far as the walk needs to know it.
struct Level {
    QString name;                // spelt as the first entry naming it has it
    QHash<QString, int> folders; // case-folded name -> index of the level
    bool qualifies = false;      // holds a plugin, a .bsa or a data folder
    QStringList program_files;   // archive paths of its .exe and .dll files
    QStringList tool_files;      // of those, the game-folder tools' (is_game_folder_tool)
};

// The archive's folders as a tree of levels; level 0 is the archive's root.
class LevelTree {
public:
    LevelTree() { levels_.emplace_back(); }

    void add(const QString &entry_name)
    {
        const QStringList components = components_of(entry_name);
        if (components.isEmpty())
            return;
        const bool folder = is_folder_entry(entry_name);
        if (is_source_code(components, folder)) {
            has_source_code = true;
            return;
        }
        int at = 0;
        const int folder_count = folder ? components.size() : components.size() - 1;
        for (int i = 0; i < folder_count; ++i)
            at = child(at, components[i]);
        if (!folder)
            add_file(at, components);
    }

    const Level &level(int index) const { return levels_[std::size_t(index)]; }

    bool has_source_code = false;

private:
    int child(int parent, const QString &name)
    {
        const QString folded = name.toCaseFolded();
        const auto found = levels_[std::size_t(parent)].folders.constFind(folded);
        if (found != levels_[std::size_t(parent)].folders.constEnd())
            return found.value();
        const int index = int(levels_.size());
        levels_.emplace_back();
        levels_.back().name = name;
        Level &above = levels_[std::size_t(parent)];
        above.folders.insert(folded, index);
        if (folded_data_folder_names().contains(folded))
            above.qualifies = true;
        return index;
    }

    void add_file(int parent, const QStringList &components)
    {
        Level &level = levels_[std::size_t(parent)];
        const QString &file_name = components.last();
        if (is_plugin_or_archive(file_name)) {
            level.qualifies = true;
        } else if (is_program_file(file_name)) {
            level.program_files << components.join(QLatin1Char('/'));
            if (is_game_folder_tool(file_name))
                level.tool_files << level.program_files.last();
        }
    }

    std::vector<Level> levels_;
};

QString file_names_of(const QStringList &paths)
{
    QStringList names;
    for (const QString &path : paths)
        names << path.section(QLatin1Char('/'), -1);
    return names.join(QStringLiteral(", "));
}

QString notice_for(const DataRoot &found, bool left_out_source)
{
    QString notice;
    if (found.installs_data && !found.root.isEmpty())
        notice = QStringLiteral("Installed the folder '%1' of the archive").arg(found.root);
    if (!found.game_folder_files.isEmpty())
        notice += (notice.isEmpty() ? QStringLiteral("Put %1 in the game folder")
                                    : QStringLiteral(" and put %1 in the game folder"))
                      .arg(file_names_of(found.game_folder_files));
    if (left_out_source && !notice.isEmpty())
        notice += QStringLiteral(" and left out the source code");
    return notice;
}

} // namespace

bool is_document_file(const QString &file_name)
{
    return has_document_suffix(file_name);
}

bool is_readme_file(const QString &file_name)
{
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && !has_document_suffix(file_name))
        return false;
    QString stem = (dot > 0 ? file_name.left(dot) : file_name).toCaseFolded();
    stem.remove(QLatin1Char(' ')).remove(QLatin1Char('_')).remove(QLatin1Char('-'));
    static const char *const words[] = {"readme", "changelog", "license", "licence"};
    for (const char *word : words)
        if (stem.contains(QLatin1String(word)))
            return true;
    return false;
}

const QStringList &data_folder_names()
{
    // What Fallout 3 and New Vegas read from Data, plus the folders their mods
    // and script-extender plugins bring: lsdata (landscape LOD data), nvse and
    // fose (script-extender plugins and their settings), config and mcm (plugin
    // and Mod Configuration Menu settings), shadersfx (shader packs). Folders
    // the engine family reads in its other games (interface, scripts, strings,
    // facegen) are kept so a mod ported with them is still recognised.
    static const QStringList names = {
        QStringLiteral("textures"),   QStringLiteral("meshes"),     QStringLiteral("sound"),
        QStringLiteral("music"),      QStringLiteral("menus"),      QStringLiteral("fonts"),
        QStringLiteral("shaders"),    QStringLiteral("video"),      QStringLiteral("lodsettings"),
        QStringLiteral("lsdata"),     QStringLiteral("distantlod"), QStringLiteral("trees"),
        QStringLiteral("facegen"),    QStringLiteral("strings"),    QStringLiteral("interface"),
        QStringLiteral("scripts"),    QStringLiteral("shadersfx"),  QStringLiteral("nvse"),
        QStringLiteral("fose"),       QStringLiteral("config"),     QStringLiteral("mcm"),
    };
    return names;
}

DataRoot find_data_root(const QStringList &entry_names)
{
    LevelTree tree;
    for (const QString &name : entry_names)
        tree.add(name);

    QStringList path;        // the walk's folders, spelt as in the archive
    QStringList folded_path; // the same, case-folded
    int inside_data = -1;    // length of path when the walk last went into "Data"
    QStringList game_files;
    bool installs_data = true;
    int at = 0;
    bool found = false;
    for (;;) {
        const Level &level = tree.level(at);
        if (level.qualifies) {
            game_files += level.tool_files;
            found = true;
            break;
        }
        int next = level.folders.value(folded_data(), -1);
        if (next >= 0) {
            game_files += level.program_files;
        } else if (!level.tool_files.isEmpty()) {
            // Tools packed without a Data folder: only they are installed.
            game_files += level.tool_files;
            installs_data = inside_data >= 0;
            break;
        } else if (level.folders.size() == 1) {
            next = level.folders.constBegin().value();
        } else {
            break;
        }
        at = next;
        path << tree.level(at).name;
        folded_path << tree.level(at).name.toCaseFolded();
        if (folded_path.last() == folded_data())
            inside_data = path.size();
    }
    if (!found) {
        const int kept = qMax(inside_data, 0);
        path = path.mid(0, kept);
        folded_path = folded_path.mid(0, kept);
    }

    DataRoot result;
    result.root = path.join(QLatin1Char('/'));
    result.installs_data = installs_data;
    result.folded_root_ = folded_path;
    result.game_folder_files = game_files;
    for (const QString &file : game_files)
        result.game_file_names_.insert(file.toCaseFolded(), file.section(QLatin1Char('/'), -1));
    result.notice = notice_for(result, tree.has_source_code);
    for (const QString &name : entry_names) {
        const QStringList components = components_of(name);
        if (is_folder_entry(name) || components.isEmpty() || is_source_code(components, false))
            continue;
        const QString &file_name = components.last();
        if ((is_document_file(file_name) || is_readme_file(file_name))
            && result.place(name).destination == Destination::NotInstalled)
            result.documents_left_out << components.join(QLatin1Char('/'));
    }
    return result;
}

Placement DataRoot::place(const QString &entry_name) const
{
    const QStringList components = components_of(entry_name);
    const bool folder = is_folder_entry(entry_name);
    if (is_source_code(components, folder))
        return Placement{};
    if (!folder && !game_file_names_.isEmpty()) {
        const auto name = game_file_names_.constFind(components.join(QLatin1Char('/')).toCaseFolded());
        if (name != game_file_names_.constEnd())
            return Placement{Destination::GameFolder, name.value()};
    }
    const int depth = folded_root_.size();
    bool under_root = installs_data && components.size() > depth;
    for (int i = 0; under_root && i < depth; ++i)
        under_root = components[i].toCaseFolded() == folded_root_[i];
    if (under_root && !folder && !keep_documents
        && ((components.size() == depth + 1 && is_document_file(components.last()))
            || (components.size() > depth + 1 && is_documentation_folder(components[depth])
                && is_document_file(components.last()))
            || is_readme_file(components.last())))
        return Placement{};
    if (under_root) {
        QString relative = components.mid(depth).join(QLatin1Char('/'));
        if (folder)
            relative += QLatin1Char('/');
        return Placement{Destination::Data, relative};
    }
    return Placement{};
}

} // namespace ozmarel
