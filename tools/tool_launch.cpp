/*
 * Works out how a Windows tool is started through Proton: the program, its arguments, working
 * folder, input and environment, all handed back as data without starting anything. Linux paths
 * are rewritten as paths on Wine's Z: drive, which Windows programs can read. Some Linux folder
 * names cannot be written that way, so reachable_in_prefix gives a copy of the tool that goes
 * through a link instead. tool_launch makes no such check itself and uses the tool's path as
 * given, so that copy has to be made before it.
 */
#include "tools/tool_launch.h"

#include "core/data_files.h"
#include "core/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ozmarel {

// Symbolic links are not resolved, so a path through one of link_to's links keeps the link's name:
// /games/a/../b becomes Z:\games\b.
QString prefix_path(const QString &linux_path)
{
    QString path = QDir::cleanPath(QFileInfo(linux_path).absoluteFilePath());
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return QStringLiteral("Z:") + path;
}

namespace {

bool windows_can_name(const QString &path)
{
    // The backslash is here because prefix_path makes it the separator, so one inside a Linux name
    // would split that name in two.
    static const QString not_in_windows_names = QStringLiteral("\"*:<>?|\\");
    for (const QChar character : path)
        if (not_in_windows_names.contains(character))
            return false;
    return true;
}

// A link of ours, with a name Windows can take, to folder.
Result<QString> link_to(const QString &folder)
{
    // The name depends only on the folder's path, so the same folder finds its link again, and hex
    // digits are names Windows can take.
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1).toHex().left(16);
    const QString links = data_file(QStringLiteral("tool-links"));
    const QString link = join_path(links, QString::fromLatin1(hash));
    if (QFileInfo(link).symLinkTarget() == folder)
        return link;
    if (!QDir().mkpath(links))
        return Failure{QStringLiteral("Cannot make the folder %1").arg(links)};
    // QFile::link does not replace an existing entry, so a link that points elsewhere has to go
    // first.
    QFile::remove(link);
    if (!QFile::link(folder, link))
        return Failure{QStringLiteral("Cannot make a link to %1 in %2").arg(folder, links)};
    return link;
}

} // namespace

Result<Tool> reachable_in_prefix(const Tool &tool)
{
    Tool reachable = tool;
    const QFileInfo program(tool.path);
    const QString folder = QDir::cleanPath(program.absolutePath());
    if (!windows_can_name(folder)) {
        const auto link = link_to(folder);
        if (!link)
            return link.failure();
        reachable.path = join_path(link.value(), program.fileName());
        // A working folder set to some other place is kept as it is.
        if (tool.working_folder.isEmpty() || QDir::cleanPath(tool.working_folder) == folder)
            reachable.working_folder = link.value();
    }
    // The link stands in for the folder only, so a bad character in the file name itself cannot be
    // hidden.
    if (!windows_can_name(program.fileName()))
        return Failure{QStringLiteral("Wine cannot start %1: a Windows program's name cannot hold \" * : < > ? | or \\")
                           .arg(tool.path)};
    return reachable;
}

QStringList own_arguments(const Tool &tool, const QString &game_folder)
{
    if (tool.kind() != ToolKind::XEdit)
        return {};
    // The switch and the path form one argument: for /g it is -D:Z:\g\Data.
    return {QStringLiteral("-fnv"), QStringLiteral("-D:") + prefix_path(join_path(game_folder, QStringLiteral("Data")))};
}

ToolLaunch tool_launch(const ProtonSetup &proton, const Tool &tool, const QString &game_folder,
                       const QStringList &extra_arguments, const QProcessEnvironment &base)
{
    ToolLaunch launch;
    QStringList proton_call{proton.script, QStringLiteral("run"), prefix_path(tool.path)};
    // Arguments for this one run come last, after the tool's own.
    proton_call << own_arguments(tool, game_folder) << tool.arguments << extra_arguments;
    if (proton.runtime_entry) {
        launch.program = *proton.runtime_entry;
        launch.arguments << QStringLiteral("--verb=waitforexitandrun") << QStringLiteral("--") << proton_call;
    } else {
        launch.program = proton_call.takeFirst();
        launch.arguments = proton_call;
    }
    if (!tool.working_folder.isEmpty())
        launch.working_folder = tool.working_folder;
    else if (tool.kind() == ToolKind::Patcher)
        launch.working_folder = game_folder;
    else
        launch.working_folder = QFileInfo(tool.path).absolutePath();
    if (tool.kind() == ToolKind::Patcher)
        launch.input = "\r\n";
    launch.environment = base;
    launch.environment.insert(QStringLiteral("STEAM_COMPAT_DATA_PATH"), proton.compat_data);
    launch.environment.insert(QStringLiteral("STEAM_COMPAT_CLIENT_INSTALL_PATH"), proton.steam_root);
    launch.environment.insert(QStringLiteral("WINEPREFIX"), proton.prefix);
    launch.environment.insert(QStringLiteral("SteamAppId"), QStringLiteral("22380"));
    launch.environment.insert(QStringLiteral("STEAM_COMPAT_APP_ID"), QStringLiteral("22380"));
    // SteamGameId would make Proton's steam.exe treat the tool as the game.
    launch.environment.remove(QStringLiteral("SteamGameId"));
    return launch;
}

} // namespace ozmarel
