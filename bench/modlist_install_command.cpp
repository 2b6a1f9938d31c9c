/*
 * Installs one of the program's own modlists, from the file to a filled profile. The list is read,
 * the target profile chosen, the sources checked and all archives gathered before a profile is
 * made or switched; then the mods are installed one by one in list order, and plugins and INI keys
 * are applied last. Archives belong to mods by position, so both lists must keep the same order
 * and length. The first failure ends the run with a status line.
 */
#include "modlist_install_command.h"

#include "command_output.h"
#include "download_commands.h"
#include "downloads/download_queue.h"
#include "install/archive_md5.h"
#include "install/installer.h"
#include "install/mod_switch.h"
#include "install/own_modlist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

using namespace ozmarel;

namespace {

// The archives of the downloads folder, hashed only when a size matches.
class DownloadsFolder {
public:
    explicit DownloadsFolder(const QString &folder) : folder_(folder) {}

    // The archive of source, or empty.
    QString find(const ModlistSource &source)
    {
        const QFileInfoList files = QDir(folder_).entryInfoList(QDir::Files);
        for (const QFileInfo &file : files) {
            // Skips partial downloads and hidden files, which are no finished archives.
            if (file.fileName().endsWith(QLatin1String(".part")) || file.fileName().startsWith(QLatin1Char('.')))
                continue;
            // Comparing sizes first spares reading files that cannot match: for a source of 1000
            // bytes, a file of 2000 is never hashed. A negative size means unknown and lets every
            // file through to the next test.
            if (source.size >= 0 && file.size() != source.size)
                continue;
            // With an MD5 the name does not matter, so a renamed archive is still found. Without
            // one the name must be equal, and an empty name matches nothing.
            if (source.md5.isEmpty() ? file.fileName() == source.file_name && !source.file_name.isEmpty()
                                     : md5_of(file.absoluteFilePath()) == source.md5)
                return file.absoluteFilePath();
        }
        return QString();
    }

private:
    // Hashes each path once in the life of this object, since many mods are looked up among the
    // same files. The result is in lower case, so it only equals a source.md5 that is in lower
    // case too.
    QByteArray md5_of(const QString &path)
    {
        auto found = md5s_.find(path);
        if (found == md5s_.end())
            found = md5s_.insert(path, file_md5(path).toLower());
        return *found;
    }

    QString folder_;
    QHash<QString, QByteArray> md5s_;
};

// Where the queue may fetch a mod's archive from: its address, or its mod on Nexus Mods.
QString download_source(const ModlistSource &source)
{
    if (!source.url.isEmpty())
        return source.url;
    if (!source.nexus_mod_id.isEmpty())
        return source.nexus_mod_id;
    // Empty keeps the mod out of the fetch list; if the folder does not hold its archive, it is
    // reported as missing.
    return QString();
}

Result<OwnModlist> read_list_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    // Checked before readAll, so an oversized file is not loaded into memory.
    if (file.size() > kOwnModlistMaxBytes)
        return Failure{QStringLiteral("%1 is too large for a modlist").arg(path)};
    return read_own_modlist(file.readAll());
}

// Each mod's archive, in the list's order; downloads what is missing first.
Result<QStringList> archives_of(const OwnModlist &list, QTextStream &out)
{
    DownloadQueue queue;
    if (const Status loaded = queue.load(); !loaded)
        return loaded.failure();
    DownloadsFolder folder(queue.folder());
    QStringList fetch;
    for (const ModlistMod &mod : list.mods)
        if (folder.find(mod.source).isEmpty() && !download_source(mod.source).isEmpty())
            fetch << download_source(mod.source);
    // The exit code is dropped on purpose: the second search below decides, by looking at what is
    // now in the folder, and names the archives that are missing.
    if (!fetch.isEmpty())
        (void)run_download_command(fetch, out);
    QStringList archives;
    QStringList missing;
    // A new object, because the first one remembers hashes by path and a download may have
    // replaced a file since.
    DownloadsFolder again(queue.folder());
    for (const ModlistMod &mod : list.mods) {
        // Appended even when empty, so that archives[i] stays the archive of list.mods[i]; an
        // empty one leads to the failure below.
        archives << again.find(mod.source);
        if (archives.last().isEmpty())
            missing << (mod.source.file_name.isEmpty() ? mod.name : mod.source.file_name);
    }
    if (!missing.isEmpty())
        return Failure{QStringLiteral("The modlist's archives are missing from %1: %2")
                           .arg(queue.folder(), missing.join(QStringLiteral(", ")))};
    return archives;
}

// Builds the answers the installer would otherwise have to ask for, so that a mod installs without
// questions about reinstalling or, where the list holds them, FOMOD choices.
InstallHooks hooks_for(const ModlistMod &mod, QTextStream &out)
{
    InstallHooks hooks;
    hooks.status = [&out](const QString &text) { out << text << Qt::endl; };
    // Another profile's mod of the same name stays as it is.
    hooks.ask_reinstall = [](const QString &) { return ReinstallAnswer::Beside; };
    // The choices are copied into the hook, which therefore does not depend on mod, and returned
    // whatever the installer passes in. Without stored choices the hook stays unset.
    if (mod.fomod_choices)
        hooks.choose_fomod = [choices = *mod.fomod_choices](const fomod::FomodInstaller &,
                                                            const fomod::ConditionContext &,
                                                            const fomod::EntryReader &, const fomod::Choices &) {
            return Result<fomod::Choices>(choices);
        };
    if (!mod.source.nexus_mod_id.isEmpty()) {
        NexusOrigin origin = origin_of_mod(mod.source.nexus_mod_id);
        origin.file_id = mod.source.nexus_file_id;
        origin.file_name = mod.source.file_name;
        hooks.downloaded_as = std::make_pair(mod.name, origin);
    }
    return hooks;
}

Status install_mods(const OwnModlist &list, const QStringList &archives, Profile &profile, QTextStream &out)
{
    const auto save = [&profile] { return profile.save(); };
    for (std::size_t index = 0; index < list.mods.size(); ++index) {
        const ModlistMod &mod = list.mods[index];
        const InstallReport report = install_mod_source(profile.game_folder, archives[int(index)], profile.mods, save,
                                                        hooks_for(mod, out));
        if (!report.installed())
            return Failure{QStringLiteral("%1 of the modlist was not installed").arg(mod.name)};
        if (!mod.enabled) {
            // Takes the mod just installed to be the last of profile.mods. If installing ever put
            // it elsewhere, this would switch off another mod.
            const auto off = set_mod_enabled(*profile.game_folder, profile.mods, profile.mods.size() - 1, false);
            if (!off)
                return off.failure();
        }
    }
    return success();
}

} // namespace

// Looks at the first 256 bytes only, so a large list of another format is not read whole. A file
// that cannot be opened gives false.
bool is_own_modlist_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && looks_like_own_modlist(file.read(256));
}

// The profile the list goes into: --profile NAME, or the list's name. A game
// with no mods yet takes the list into its current profile of that name (a
// new machine's "Default"); any other profile of that name is refused.
Result<std::pair<QString, bool>> target_profile(QStringList &args, const OwnModlist &list, const Profile &profile)
{
    // The flag returned with the name is true when the profile still has to be made. --profile and
    // its name are removed from args, so the caller can tell whether anything is left over.
    QString name = list.name;
    if (const int at = args.indexOf(QStringLiteral("--profile")); at >= 0) {
        if (at + 1 >= args.size() || args[at + 1].trimmed().isEmpty())
            return Failure{QStringLiteral("--profile needs a name")};
        name = args[at + 1];
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    const auto profiles = list_profiles(*profile.game_folder);
    if (!profiles)
        return profiles.failure();
    // Names are compared without regard to case, so "default" and "Default" are the same profile.
    if (!profiles->names.contains(name, Qt::CaseInsensitive))
        return std::make_pair(name, true);
    // Returns the existing spelling: a list named "default" going into an empty current "Default"
    // gives "Default" and false.
    if (profile.mods.empty() && profiles->current.compare(name, Qt::CaseInsensitive) == 0)
        return std::make_pair(profiles->current, false);
    return Failure{QStringLiteral("A profile named %1 exists already; name another with --profile NAME").arg(name)};
}

int run_own_modlist_install(const QStringList &arguments, Profile &profile, QTextStream &out)
{
    QStringList args = arguments;
    if (args.isEmpty())
        return 2;
    if (!profile.has_game_folder())
        return failed(out, QStringLiteral("No FNV path set!"));
    const auto list = read_list_file(args.takeFirst());
    if (!list)
        return failed(out, list.error());
    const auto target = target_profile(args, list.value(), profile);
    // Checked after target_profile, which takes --profile NAME out of args; whatever remains is
    // bad usage.
    if (!args.isEmpty())
        return 2;
    if (!target)
        return failed(out, target.error());
    // Refused before archives_of, so nothing is downloaded for a list that could not be completed.
    if (const QStringList unsourced = list->mods_without_source(); !unsourced.isEmpty())
        return failed(out, QStringLiteral("The modlist does not say where these mods come from: ")
                               + unsourced.join(QStringLiteral(", ")));
    const auto archives = archives_of(list.value(), out);
    if (!archives)
        return failed(out, archives.error());

    const QString &game = *profile.game_folder;
    const auto [name, is_new] = target.value();
    // A new profile must be switched to before the mods are installed, because they go into the
    // current one. When the flag is false the target is current already.
    if (is_new) {
        if (const Status made = new_profile(game, profile.mods, name, true); !made)
            return failed(out, made.error());
        if (const auto switched = switch_profile(game, profile.mods, name, [&] { return profile.save(); }); !switched)
            return failed(out, switched.error());
    }
    if (const Status installed = install_mods(list.value(), archives.value(), profile, out); !installed)
        return failed(out, installed.error());
    if (const Status applied = apply_modlist_plugins_and_ini(game, list.value()); !applied)
        return failed(out, applied.error());
    out << "Status: Installed modlist " << list->name << Qt::endl;
    return 0;
}
