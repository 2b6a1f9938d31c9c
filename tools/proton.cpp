/*
 * Works out which Proton build Steam would start the game with and where the game's prefix lies,
 * by reading Steam's folders and VDF files. find_proton ties it together: proton_steam_roots gives
 * the Steam installations, installed_protons lists Valve's and custom builds, and chosen_build
 * matches that list against the mapping in config.vdf or falls back to the newest build. The order
 * of the list carries meaning, since a later build of a name replaces an earlier one. Missing
 * optional files count as "not there", while a missing build, script or place for the prefix comes
 * back as a Failure with its reason.
 */
#include "tools/proton.h"

#include "core/paths.h"
#include "game/plugins_location.h"
#include "game/steam_libraries.h"
#include "game/vdf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace ozmarel {

namespace {

// Serves both as the key in CompatToolMapping and as the folder name under steamapps/compatdata,
// so it stays text.
const QString kGameAppId = QStringLiteral("22380");

// Each run of digits becomes one number and everything between them only separates: "proton-9.0-3"
// gives 9, 0, 3. Text without digits gives an empty list, and a run too long for an int gives 0.
QList<int> numbers_in(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("[0-9]+"));
    QList<int> numbers;
    for (auto match = number.globalMatch(text); match.hasNext();)
        numbers << match.next().captured().toInt();
    return numbers;
}

// The version file's "<unix time> <git tag>" line, tag only: "proton-9.0-3".
QString version_tag(const QString &folder)
{
    // A missing file has size 0 and then fails to open, so it gives an empty tag like an oversized
    // one. Callers take an empty tag as a sign to use the folder's name instead.
    QFile file(join_path(folder, QStringLiteral("version")));
    if (file.size() > 4096 || !file.open(QIODevice::ReadOnly))
        return {};
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    // Section 1 is the second field; a line with no space has none and gives an empty tag.
    return line.section(QLatin1Char(' '), 1, 1);
}

// Steam's internal name of one of Valve's builds: "proton-9.0-3" gives
// "proton_9", "proton-5.13-6" gives "proton_513"; the experimental and hotfix
// builds have fixed names.
QString valve_name(const QString &folder_name, const QString &tag)
{
    // These two are tested before any number is read, because their names hold no version and a
    // tag with digits would otherwise turn them into a numbered build.
    if (folder_name.contains(QLatin1String("Experimental"), Qt::CaseInsensitive))
        return QStringLiteral("proton_experimental");
    if (folder_name.contains(QLatin1String("Hotfix"), Qt::CaseInsensitive))
        return QStringLiteral("proton_hotfix");
    QList<int> version = numbers_in(tag);
    if (version.isEmpty())
        version = numbers_in(folder_name);
    if (version.isEmpty())
        return {};
    // Only the first two numbers enter the name and a zero second one is dropped: 9, 0, 3 gives
    // "proton_9", while 6, 3 gives "proton_63".
    QString name = QStringLiteral("proton_%1").arg(version[0]);
    if (version.size() > 1 && version[1] != 0)
        name += QString::number(version[1]);
    return name;
}

// Appends to builds, folder by folder in name order; an absent steamapps/common lists nothing and
// adds nothing.
void add_valve_builds(const QString &library, const QString &root, std::vector<ProtonBuild> &builds)
{
    const QDir common(join_path(library, QStringLiteral("steamapps/common")));
    for (const QFileInfo &entry : common.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = entry.filePath();
        // A toolmanifest.vdf marks a folder as a compatibility tool. One that also has
        // compatibilitytool.vdf describes itself as a custom build and is not taken for one of
        // Valve's.
        if (!QFileInfo::exists(join_path(folder, QStringLiteral("toolmanifest.vdf")))
            || QFileInfo::exists(join_path(folder, QStringLiteral("compatibilitytool.vdf"))))
            continue;
        const QString tag = version_tag(folder);
        const QString name = valve_name(entry.fileName(), tag);
        // The prefix test is needed because valve_name makes a "proton_" name out of any folder
        // name with digits in it, so another tool with a manifest would pass as Proton.
        if (name.isEmpty() || !entry.fileName().startsWith(QLatin1String("Proton"), Qt::CaseInsensitive))
            continue;
        // The whole list is kept for comparing, including the third number that the name leaves
        // out, so 9, 0, 4 ranks above 9, 0, 3.
        QList<int> version = numbers_in(tag.isEmpty() ? entry.fileName() : tag);
        if (name == QLatin1String("proton_experimental"))
            version.prepend(1000); // newer than any numbered build
        builds.push_back({name, entry.fileName(), folder, root, version});
    }
}

// The builds one compatibilitytool.vdf describes; install_path is relative to
// the folder holding the file.
void add_custom_builds_in(const QString &vdf_path, const QString &root, std::vector<ProtonBuild> &builds)
{
    const auto file = read_vdf_file(vdf_path);
    if (!file)
        return;
    const VdfEntry *tools = file->find(QStringLiteral("compatibilitytools"));
    // Both levels must be blocks; a plain value in place of either means the file describes no
    // tools.
    tools = tools && tools->is_block ? tools->find(QStringLiteral("compat_tools")) : nullptr;
    if (!tools || !tools->is_block)
        return;
    const QString base = QFileInfo(vdf_path).path();
    for (const VdfEntry &tool : tools->block) {
        if (!tool.is_block || tool.key.isEmpty())
            continue;
        const VdfEntry *install = tool.find(QStringLiteral("install_path"));
        const VdfEntry *display = tool.find(QStringLiteral("display_name"));
        // Without an install_path the build is taken to lie in the folder of the VDF file itself.
        const QString path = install && !install->is_block ? install->text : QStringLiteral(".");
        const QString folder = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : join_path(base, path));
        const QString shown = display && !display->is_block && !display->text.isEmpty() ? display->text : tool.key;
        // The version comes from the tool's key, as no version file is read here: "GE-Proton9-20"
        // gives 9, 20, which ranks above 9, 0, 3 because the second number decides.
        builds.push_back({tool.key, shown, folder, root, numbers_in(tool.key)});
    }
}

// Looks one level deep for folders with a compatibilitytool.vdf, then at loose .vdf files, which
// may point elsewhere through install_path. The loose ones are added last, so named prefers them
// when a name occurs twice.
void add_custom_builds(const QString &tools_folder, const QString &root, std::vector<ProtonBuild> &builds)
{
    const QDir folder(tools_folder);
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString vdf = join_path(entry.filePath(), QStringLiteral("compatibilitytool.vdf"));
        if (QFileInfo(vdf).isFile())
            add_custom_builds_in(vdf, root, builds);
    }
    for (const QFileInfo &entry : folder.entryInfoList({QStringLiteral("*.vdf")}, QDir::Files, QDir::Name))
        add_custom_builds_in(entry.filePath(), root, builds);
}

// Steam's folders of custom builds, later ones winning.
QStringList compat_tool_folders(const QStringList &roots)
{
    // The order here is the order of precedence from weakest to strongest: system folders, then
    // the colon-separated extra paths, then each Steam installation's own folder.
    QStringList folders{QStringLiteral("/usr/share/steam/compatibilitytools.d"),
                        QStringLiteral("/usr/local/share/steam/compatibilitytools.d")};
    const QString extra = qEnvironmentVariable("STEAM_EXTRA_COMPAT_TOOLS_PATHS");
    for (const QString &path : extra.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << path;
    for (const QString &root : roots)
        folders << join_path(root, QStringLiteral("compatibilitytools.d"));
    return folders;
}

// Points into builds, so the vector must outlive the result and stay unchanged meanwhile. An empty
// vector gives null.
const ProtonBuild *newest(const std::vector<ProtonBuild> &builds)
{
    // Versions compare number by number from the front, and equal ones fall back to the name so
    // that the pick does not hang on the order of the folders.
    const auto found = std::max_element(builds.begin(), builds.end(), [](const ProtonBuild &a, const ProtonBuild &b) {
        return a.version < b.version || (a.version == b.version && a.name < b.name);
    });
    return found == builds.end() ? nullptr : &*found;
}

// Like newest, returns a pointer into builds, or null when no build has the name. Case is ignored.
const ProtonBuild *named(const std::vector<ProtonBuild> &builds, const QString &name)
{
    // The last one wins: custom folders later in Steam's order replace earlier ones.
    for (auto build = builds.rbegin(); build != builds.rend(); ++build)
        if (build->name.compare(name, Qt::CaseInsensitive) == 0)
            return &*build;
    return nullptr;
}

// The runtime the build's toolmanifest.vdf asks for: its app id, or "".
QString required_runtime(const QString &folder)
{
    // The entries below point into file, so it has to live until the id is copied into the result.
    const auto file = read_vdf_file(join_path(folder, QStringLiteral("toolmanifest.vdf")));
    const VdfEntry *manifest = file ? file->find(QStringLiteral("manifest")) : nullptr;
    const VdfEntry *app = manifest && manifest->is_block ? manifest->find(QStringLiteral("require_tool_appid")) : nullptr;
    return app && !app->is_block ? app->text.trimmed() : QString();
}

// An installed folder that lacks the entry point does not end the search; a later library may hold
// a complete one.
std::optional<QString> runtime_entry_point(const QString &home, const QString &app_id)
{
    for (const QString &library : steam_libraries(home)) {
        const auto folder = installed_app_folder(library, app_id);
        if (!folder)
            continue;
        const QString entry = join_path(*folder, QStringLiteral("_v2-entry-point"));
        if (QFileInfo(entry).isFile())
            return entry;
    }
    return std::nullopt;
}

// The Steam installation whose config.vdf counts: the first that has one.
QString configured_root(const QStringList &roots)
{
    for (const QString &root : roots)
        if (QFileInfo(join_path(root, QStringLiteral("config/config.vdf"))).isFile())
            return root;
    // Without any config.vdf the first installation stands in; with no installation at all,
    // value(0) gives an empty string rather than failing.
    return roots.value(0);
}

// The result points into builds and shares its lifetime.
Result<const ProtonBuild *> chosen_build(const QString &root, const std::vector<ProtonBuild> &builds)
{
    const auto choice = steam_proton_choice(root);
    if (choice) {
        if (const ProtonBuild *build = named(builds, choice->name))
            return build;
        // A mapped build that is missing is an error, not a reason to take the newest: another
        // Proton could then run in the game's prefix without the player having chosen it.
        return Failure{QStringLiteral("%1, which Steam uses for %2, is not installed")
                           .arg(choice->name, choice->for_the_game ? QStringLiteral("the game")
                                                                   : QStringLiteral("all other titles"))};
    }
    if (const ProtonBuild *build = newest(builds))
        return build;
    return Failure{QStringLiteral("no Proton is installed in any Steam library or compatibilitytools.d folder")};
}

} // namespace

QStringList proton_steam_roots(const QString &home)
{
    QStringList roots;
    QSet<QString> seen;
    QStringList candidates;
    // An explicit STEAM_DIR goes first, which also makes it the fallback of configured_root.
    if (const QString steam_dir = qEnvironmentVariable("STEAM_DIR"); !steam_dir.isEmpty())
        candidates << steam_dir;
    candidates << QDir::cleanPath(home + QStringLiteral("/.steam/root")) << steam_roots(home)
               << QDir::cleanPath(home + QStringLiteral("/snap/steam/common/.local/share/Steam"));
    for (const QString &root : candidates) {
        // Links such as .steam/root often lead to an installation also listed under its real path.
        // Comparing canonical paths keeps it once, under the first spelling; a path that does not
        // exist has an empty canonical one and is dropped.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        if (canonical.isEmpty() || !QFileInfo(join_path(root, QStringLiteral("steamapps"))).isDir()
            || seen.contains(canonical))
            continue;
        seen.insert(canonical);
        roots << QDir::cleanPath(root);
    }
    return roots;
}

std::vector<ProtonBuild> installed_protons(const QString &home)
{
    std::vector<ProtonBuild> builds;
    const QStringList roots = proton_steam_roots(home);
    // Every build gets this same root, whichever library or folder it was found in, because
    // find_proton passes it on as the Steam installation to use.
    const QString root = configured_root(roots);
    // Valve's builds go in before the custom ones, so a custom build of the same name wins in
    // named.
    for (const QString &library : steam_libraries(home))
        add_valve_builds(library, root, builds);
    for (const QString &folder : compat_tool_folders(roots))
        add_custom_builds(folder, root, builds);
    return builds;
}

std::optional<ProtonChoice> steam_proton_choice(const QString &root)
{
    const auto file = read_vdf_file(join_path(root, QStringLiteral("config/config.vdf")));
    if (!file)
        return std::nullopt;
    const VdfEntry *entry = &file.value();
    // Descends one block per key; a missing level means that no mapping has been made.
    for (const char *key : {"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping"}) {
        entry = entry->find(QLatin1String(key));
        if (!entry || !entry->is_block)
            return std::nullopt;
    }
    // The game's entry is tried before the default "0". One with a blank name is passed over, so
    // the default still applies.
    for (const QString &app : {kGameAppId, QStringLiteral("0")}) {
        const VdfEntry *mapping = entry->find(app);
        const VdfEntry *name = mapping && mapping->is_block ? mapping->find(QStringLiteral("name")) : nullptr;
        if (name && !name->is_block && !name->text.trimmed().isEmpty())
            return ProtonChoice{name->text.trimmed(), app == kGameAppId};
    }
    return std::nullopt;
}

QString game_compat_data(const QString &home, const QString &game_folder)
{
    const QString relative = QStringLiteral("steamapps/compatdata/") + kGameAppId;
    const auto own_library = steam_library_of(game_folder);
    // An existing prefix counts most: first one in the game's own library, then one in any other,
    // and only then a place where none exists yet.
    if (own_library && QFileInfo(join_path(*own_library, relative)).isDir())
        return join_path(*own_library, relative);
    for (const QString &library : steam_libraries(home))
        if (QFileInfo(join_path(library, relative)).isDir())
            return join_path(library, relative);
    // No library has the folder, so this is where it would be; the caller learns from
    // prefix_exists that nothing is there.
    if (own_library)
        return join_path(*own_library, relative);
    const QStringList roots = proton_steam_roots(home);
    return roots.isEmpty() ? QString() : join_path(roots.first(), relative);
}

Result<ProtonSetup> find_proton(const QString &home, const QString &game_folder)
{
    const QStringList roots = proton_steam_roots(home);
    if (roots.isEmpty())
        return Failure{QStringLiteral("no Steam installation was found")};
    const std::vector<ProtonBuild> builds = installed_protons(home);
    // configured_root supplies the mapping, and installed_protons stamps the same root on the
    // builds, so the choice and steam_root agree.
    const auto build = chosen_build(configured_root(roots), builds);
    if (!build)
        return build.failure();
    ProtonSetup setup;
    // Copied, because the chosen pointer leads into the local builds vector.
    setup.build = *build.value();
    setup.script = join_path(setup.build.folder, QStringLiteral("proton"));
    if (!QFileInfo(setup.script).isFile())
        return Failure{QStringLiteral("the Proton folder %1 has no proton script").arg(setup.build.folder)};
    setup.steam_root = setup.build.steam_root;
    setup.compat_data = game_compat_data(home, game_folder);
    if (setup.compat_data.isEmpty())
        return Failure{QStringLiteral("the game's prefix has no place: the game folder is in no Steam library")};
    setup.prefix = join_path(setup.compat_data, QStringLiteral("pfx"));
    setup.prefix_exists = QFileInfo(setup.prefix).isDir();
    if (const QString runtime = required_runtime(setup.build.folder); !runtime.isEmpty()) {
        setup.runtime_entry = runtime_entry_point(home, runtime);
        // A missing runtime does not fail the search; its app id is handed back so that the caller
        // can name it.
        if (!setup.runtime_entry)
            setup.missing_runtime = runtime;
    }
    return setup;
}

} // namespace ozmarel
