/*
 * Carries a Mod Organizer 2 setup over into the game folder. The setup is read whole, then each
 * mod with files goes through install_folder_mod, and the ids that come back are collected by
 * folder name. Profiles are translated only after the last mod, because their order names folders
 * and must be rewritten to those ids; adopt_profiles then takes them all in one call. A report
 * fills along the way, and two functions at the end turn it into text.
 */
#include "install/mo2_import.h"

#include "core/paths.h"
#include "install/folder_install.h"
#include "install/game_tree.h"
#include "install/mo2_setup.h"
#include "install/mod_switch.h"

#include <QDir>
#include <QHash>

namespace ozmarel {

namespace {

// The file paths stay relative to the setup, since install_folder_mod gets a tree rooted there;
// only made.file is joined to the setup's folder.
FolderMod mo2_folder_mod(const Mo2Setup &setup, const Mo2Mod &mod)
{
    FolderMod made;
    made.name = mod.name;
    made.file = join_path(setup.folder, mod.folder);
    made.origin = mod.origin;
    for (const Mo2File &file : mod.files)
        made.files.push_back({file.from, file.to});
    return made;
}

// Rewrites folder names to installed ids, keeping the order lowest priority first. A separator is
// tied to the next mod that was imported, so a mod left out for having no files passes its
// separators on: separator X, A (no files), B gives X before B.
ModProfile mo2_profile(const Mo2Profile &profile, const QHash<QString, QString> &ids, const QString &overwrite_id)
{
    ModProfile made;
    made.name = profile.name;
    QStringList waiting; // separators that wait for the mod they stand before
    for (const Mo2Entry &entry : profile.order) {
        if (entry.separator) {
            waiting << entry.name;
        } else if (ids.contains(entry.name)) {
            made.mods.push_back({ids.value(entry.name), entry.enabled});
            for (const QString &name : std::as_const(waiting))
                made.separators.push_back({name, ids.value(entry.name)});
            waiting.clear();
        }
    }
    for (const QString &name : std::as_const(waiting))
        made.separators.push_back({name, overwrite_id});
    // Overwrite goes last because the last mod wins a file, and it is on whatever the profile
    // says.
    if (!overwrite_id.isEmpty())
        made.mods.push_back({overwrite_id, true});
    // The reader puts the active plugins in place of an empty load order, so this is false only
    // when neither list named a plugin.
    made.has_plugins = !profile.load_order.isEmpty();
    made.load_order = profile.load_order;
    made.active = profile.active;
    made.keeps_ini = profile.local_ini && !profile.ini_files.isEmpty();
    if (made.keeps_ini)
        made.ini_copies = profile.ini_files;
    return made;
}

// A folder counts as inside itself. The added slash keeps a mere name prefix from matching:
// "/games/mo2" does not lie inside "/games/mo".
bool mo2_inside(const QString &folder, const QString &path)
{
    const QString parent = QDir::cleanPath(QDir(folder).absolutePath());
    const QString child = QDir::cleanPath(QDir(path).absolutePath());
    return child == parent || child.startsWith(parent + QLatin1Char('/'));
}

} // namespace

Result<Mo2ImportReport> import_mo2_setup(const QString &game_folder, const QString &setup_folder,
                                         std::vector<ModRecord> &records, const std::function<Status()> &save,
                                         const Mo2ImportHooks &hooks)
{
    const auto tell = [&](const QString &line) {
        if (hooks.progress)
            hooks.progress(line);
    };
    const auto setup = read_mo2_setup(setup_folder);
    if (!setup)
        return Failure{setup.error(), FailureKind::NotStarted};
    if (mo2_inside(setup->folder, game_folder))
        return Failure{QStringLiteral("the game folder %1 lies inside the setup %2, which an import never changes")
                           .arg(game_folder, setup->folder),
                       FailureKind::NotStarted};
    Mo2ImportReport report;
    report.folder = setup->folder;
    report.current = setup->selected;
    GameTree source(setup->folder);
    QHash<QString, QString> ids;
    QStringList fresh;
    QString overwrite_id;
    std::vector<const Mo2Mod *> mods;
    for (const Mo2Mod &mod : setup->mods)
        mods.push_back(&mod);
    if (setup->overwrite)
        mods.push_back(&*setup->overwrite);
    for (const Mo2Mod *mod : mods) {
        // Leaving here also skips adopt_profiles, so the mods installed so far stay, but none of
        // the setup's profiles is taken over.
        if (hooks.cancelled && hooks.cancelled())
            return cancelled_by_user();
        for (const QString &skipped : mod->skipped)
            report.notes << QStringLiteral("%1: left out %2, which is no plain file").arg(mod->name, skipped);
        if (mod->files.empty()) {
            report.notes << QStringLiteral("%1: has no files, left out").arg(mod->name);
            continue;
        }
        const auto installed = install_folder_mod(game_folder, source, mo2_folder_mod(setup.value(), *mod), records, save);
        if (!installed)
            return Failure{QStringLiteral("%1 could not be imported: %2").arg(mod->name, installed.error())};
        fresh << installed->id;
        // Compared by address, not by name: a mod folder may itself be called "Overwrite" and must
        // still reach ids. The setup holds an overwrite only when it has files, so the check above
        // never skips it.
        if (mod == mods.back() && setup->overwrite)
            overwrite_id = installed->id;
        else
            ids.insert(mod->name, installed->id);
        (installed->copied ? report.copied : report.linked) << mod->name;
        tell(QStringLiteral("Imported mod %1 (%2)").arg(mod->name, installed->copied ? QStringLiteral("copied")
                                                                                     : QStringLiteral("linked")));
    }
    std::vector<ModProfile> profiles;
    for (const Mo2Profile &profile : setup->profiles)
        profiles.push_back(mo2_profile(profile, ids, overwrite_id));
    report.profiles = int(profiles.size());
    const auto applied = adopt_profiles(game_folder, records, std::move(profiles), fresh, setup->selected, save);
    if (!applied)
        return applied.failure();
    for (const QString &kept : applied->kept)
        report.notes << QStringLiteral("left alone: ") + kept;
    for (const Mo2Profile &profile : setup->profiles)
        tell(QStringLiteral("Imported profile %1").arg(profile.name));
    return report;
}

QString mo2_import_done(const Mo2ImportReport &report)
{
    // The folder is filled in last, so that a "%1" in its path is not taken for a placeholder.
    return QStringLiteral("Imported %1 mods and %2 profiles from %3").arg(report.mods()).arg(report.profiles).arg(report.folder);
}

QString mo2_import_box_text(const Mo2ImportReport &report)
{
    QStringList lines{mo2_import_done(report) + QLatin1Char('.'),
                      QStringLiteral("Profile %1 is the current one.").arg(report.current)};
    if (!report.linked.isEmpty())
        lines << QStringLiteral("Hard-linked from the setup (no extra space): %1").arg(report.linked.join(QStringLiteral(", ")));
    if (!report.copied.isEmpty())
        lines << QStringLiteral("Copied (the setup is on another file system): %1").arg(report.copied.join(QStringLiteral(", ")));
    for (const QString &note : report.notes)
        lines << note;
    return lines.join(QLatin1Char('\n'));
}

} // namespace ozmarel
