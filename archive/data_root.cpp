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
        int at = 0;
        const int folder_count = folder ? components.size() : components.size() - 1;
        for (int i = 0; i < folder_count; ++i)
            at = child(at, components[i]);
        if (!folder)
            add_file(at, components);
    }

    const Level &level(int index) const { return levels_[std::size_t(index)]; }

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
        if (is_plugin_or_archive(file_name))
            level.qualifies = true;
        else if (is_program_file(file_name))
            level.program_files << components.join(QLatin1Char('/'));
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

QString notice_for(const QString &root, const QStringList &game_folder_files)
{
    if (root.isEmpty())
        return QString();
    QString notice = QStringLiteral("Installed the folder '%1' of the archive").arg(root);
    if (!game_folder_files.isEmpty())
        notice += QStringLiteral(" and put %1 in the game folder").arg(file_names_of(game_folder_files));
    return notice;
}

} // namespace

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
    int at = 0;
    bool found = false;
    for (;;) {
        const Level &level = tree.level(at);
        if (level.qualifies) {
            found = true;
            break;
        }
        int next = level.folders.value(folded_data(), -1);
        if (next >= 0)
            game_files += level.program_files;
        else if (level.folders.size() == 1)
            next = level.folders.constBegin().value();
        else
            break;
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
    result.folded_root_ = folded_path;
    result.game_folder_files = game_files;
    for (const QString &file : game_files)
        result.game_file_names_.insert(file.toCaseFolded(), file.section(QLatin1Char('/'), -1));
    result.notice = notice_for(result.root, game_files);
    return result;
}

Placement DataRoot::place(const QString &entry_name) const
{
    const QStringList components = components_of(entry_name);
    const bool folder = is_folder_entry(entry_name);
    const int depth = folded_root_.size();
    bool under_root = components.size() > depth;
    for (int i = 0; under_root && i < depth; ++i)
        under_root = components[i].toCaseFolded() == folded_root_[i];
    if (under_root) {
        QString relative = components.mid(depth).join(QLatin1Char('/'));
        if (folder)
            relative += QLatin1Char('/');
        return Placement{Destination::Data, relative};
    }
    if (!folder && !game_file_names_.isEmpty()) {
        const auto name = game_file_names_.constFind(components.join(QLatin1Char('/')).toCaseFolded());
        if (name != game_file_names_.constEnd())
            return Placement{Destination::GameFolder, name.value()};
    }
    return Placement{};
}

} // namespace ozmarel
