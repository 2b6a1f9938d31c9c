#include "game/steam_libraries.h"

#include "game/vdf.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace ozmarel {

QStringList steam_roots(const QString &home)
{
    static const char *const relative_roots[] = {
        "/.steam/steam",
        "/.local/share/Steam",
        "/.steam/debian-installation",
        "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
    };
    QStringList roots;
    for (const char *relative : relative_roots) {
        const QString root = QDir::cleanPath(home + QLatin1String(relative));
        if (QFileInfo(root).isDir())
            roots << root;
    }
    return roots;
}

namespace {

bool is_number(const QString &key)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(key).hasMatch();
}

// Current files give each library a block with a "path"; older ones gave the
// path itself as the value of the numbered key.
QString library_path(const VdfEntry &entry)
{
    if (!entry.is_block)
        return entry.text;
    const VdfEntry *path = entry.find(QStringLiteral("path"));
    return path && !path->is_block ? path->text : QString();
}

// A manifest is only trusted to name a folder inside steamapps/common: nothing
// absolute, no ".." (either slash counts, in case the file came from Windows).
bool stays_inside_common(const QString &install_dir)
{
    if (install_dir.startsWith(QLatin1Char('/')))
        return false;
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    bool names_something = false;
    for (const QString &part : install_dir.split(separators)) {
        if (part == QLatin1String(".."))
            return false;
        if (!part.isEmpty() && part != QLatin1String("."))
            names_something = true;
    }
    return names_something;
}

} // namespace

QStringList listed_libraries(const QString &root)
{
    const auto file = read_vdf_file(root + QStringLiteral("/steamapps/libraryfolders.vdf"));
    if (!file)
        return {};
    const VdfEntry *folders = file->find(QStringLiteral("libraryfolders"));
    if (!folders || !folders->is_block)
        return {};
    QStringList paths;
    for (const VdfEntry &entry : folders->block) {
        if (!is_number(entry.key))
            continue;
        const QString path = library_path(entry);
        // A relative path would depend on where this program was started from.
        if (QDir::isAbsolutePath(path))
            paths << path;
    }
    return paths;
}

QStringList steam_libraries(const QString &home)
{
    QStringList libraries;
    QSet<QString> seen_libraries;
    QSet<QString> seen_roots;
    const auto add = [&](const QString &folder) {
        const QFileInfo info(folder);
        const QString canonical = info.canonicalFilePath();
        if (!info.isDir() || canonical.isEmpty() || seen_libraries.contains(canonical))
            return;
        seen_libraries.insert(canonical);
        libraries << QDir::cleanPath(folder);
    };
    for (const QString &root : steam_roots(home)) {
        const QString canonical_root = QFileInfo(root).canonicalFilePath();
        if (seen_roots.contains(canonical_root))
            continue;
        seen_roots.insert(canonical_root);
        add(root);
        for (const QString &listed : listed_libraries(root))
            add(listed);
    }
    return libraries;
}

std::optional<QString> installed_app_folder(const QString &library, const QString &app_id)
{
    const auto manifest =
        read_vdf_file(library + QStringLiteral("/steamapps/appmanifest_%1.acf").arg(app_id));
    if (!manifest)
        return std::nullopt;
    const VdfEntry *state = manifest->find(QStringLiteral("AppState"));
    if (!state || !state->is_block)
        return std::nullopt;
    const VdfEntry *install_dir = state->find(QStringLiteral("installdir"));
    if (!install_dir || install_dir->is_block || !stays_inside_common(install_dir->text))
        return std::nullopt;
    const QString folder = QDir::cleanPath(library + QStringLiteral("/steamapps/common/") + install_dir->text);
    if (!QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

} // namespace ozmarel
