#include "install/installer.h"

#include "install/archive_md5.h"
#include "install/backup.h"
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/install_steps.h"
#include "install/install_journal.h"
#include "install/mod_switch.h"
#include "install/replace.h"
#include "install/update_mod.h"
#include "install/uninstall.h"
#include "install/record_installation.h"
#include "nexus/nexus_client.h"
#include "nexus/nxm_link.h"
#include "core/paths.h"
#include "install/archive_layout.h"
#include "game/plugin_activation.h"

#include <QDir>
#include <QUrl>

namespace ozmarel {

namespace {

struct ResolvedSource {
    QString mod_name;
    QString archive_path;
    InstalledFrom from; // a download's hash and origin; nothing yet for a local archive
};

// A local source names its archive; the mod is named after its last path component.
ResolvedSource resolve_local(const QString &source)
{
    const QString path = pasted_path(source);
    return {path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), path, {}};
}

// The program's key store, when there is one, gives the key (it may ask the
// user, and notes what went wrong); without it only NEXUS_API_KEY is looked at.
KeySource key_source(const InstallHooks &hooks, QStringList &notes)
{
    if (!hooks.api_keys)
        return environment_api_key;
    return [&hooks, &notes] {
        return hooks.api_keys->key(hooks.ask_key, [&notes](const QString &note) { notes << note; });
    };
}

// An nxm link is never taken for a path, even a malformed one: it fails as a link.
Result<ResolvedSource> resolve_source(const QString &source, const QString &game_folder,
                                      const InstallHooks &hooks, QStringList &notes)
{
    if (hooks.downloaded_as && !hooks.downloaded_as->first.isEmpty())
        return ResolvedSource{hooks.downloaded_as->first, source, {QByteArray(), hooks.downloaded_as->second}};
    if (!is_nxm_link(source) && !is_mod_id(source))
        return resolve_local(source);
    const KeySource key = key_source(hooks, notes);
    auto download = is_nxm_link(source)
                        ? download_nxm_link(source, game_folder, hooks.status, key, hooks.extract.progress)
                        : download_nexus_mod(source, game_folder, hooks.status, key, hooks.extract.progress);
    if (!download)
        return forgetting_refused_key(download.failure(), hooks);
    return ResolvedSource{download->name, download->archive_path, {QByteArray(), download->origin}};
}

// The line of the mod of that name that can be replaced in place, the latest
// when there are several; none when it was never installed or cannot be
// uninstalled (installed before the program kept manifests).
std::optional<std::size_t> replaceable_row(const QString &game_folder, const std::vector<ModRecord> &mod_list,
                                           const QString &name)
{
    for (std::size_t row = mod_list.size(); row-- > 0;) {
        if (mod_list[row].name() != name)
            continue;
        const auto abilities = uninstall_abilities(game_folder, mod_list, false);
        if (row < abilities.size() && abilities[row].possible)
            return row;
        return std::nullopt;
    }
    return std::nullopt;
}

// A box's text with what went wrong on the way below it.
QString with_notes(const QString &text, const QStringList &notes)
{
    return notes.isEmpty() ? text : text + QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
}

} // namespace

namespace {

// At most a few names, then how many more.
QString some_of(const QStringList &paths)
{
    constexpr int kNamed = 5;
    QStringList names;
    for (int i = 0; i < paths.size() && i < kNamed; ++i)
        names << paths[i].section(QLatin1Char('/'), -1);
    QString text = names.join(QStringLiteral(", "));
    if (paths.size() > kNamed)
        text += QStringLiteral(" and %1 more").arg(paths.size() - kNamed);
    return text;
}

// What the Success box tells of the layout.
QStringList installation_details(const InstallLayout &layout, const ExtractionReport &report)
{
    QStringList details;
    if (!layout.notice.isEmpty())
        details << layout.notice + QLatin1Char('.');
    if (const int count = layout.documents_left_out.size(); count > 0)
        details << QStringLiteral("Left out %1 %2, which the game does not read: %3.")
                       .arg(count)
                       .arg(count == 1 ? QStringLiteral("readme file, document or picture")
                                       : QStringLiteral("readme files, documents and pictures"))
                       .arg(some_of(layout.documents_left_out));
    if (!report.entries_skipped.isEmpty())
        details << QStringLiteral("Skipped %1 hard link or device entries, which are never created: %2")
                       .arg(report.entries_skipped.size())
                       .arg(report.entries_skipped.join(QStringLiteral(", ")));
    return details;
}

// The plugins an installation wrote straight into Data.
QStringList plugins_written(const ExtractionReport &report)
{
    QStringList plugins;
    for (const QString &path : report.files_written) {
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() == 2 && parts[0] == QLatin1String("Data")
            && (parts[1].endsWith(QLatin1String(".esp"), Qt::CaseInsensitive)
                || parts[1].endsWith(QLatin1String(".esm"), Qt::CaseInsensitive)))
            plugins << parts[1];
    }
    return plugins;
}

// Puts the new plugins into the load order, active; what the Success box says of it.
QString activate_plugins(const QString &game_folder, const ExtractionReport &report, const QStringList &order_before)
{
    const QStringList written = plugins_written(report);
    if (written.isEmpty())
        return QString();
    const auto activation = activate_new_plugins(game_folder, written, order_before);
    if (!activation)
        return QStringLiteral("Its plugins could not be activated: %1.").arg(activation.error());
    QStringList told;
    if (!activation->activated.isEmpty())
        told << QStringLiteral("Activated: %1").arg(activation->activated.join(QStringLiteral(", ")));
    if (!activation->refused.isEmpty())
        told << QStringLiteral("Not activated: %1").arg(activation->refused.join(QStringLiteral("; ")));
    return told.join(QLatin1Char('\n'));
}

// Keeps the installer's choices, to offer them when the mod is installed again.
void remember(const FomodLayout &fomod, QStringList &notes)
{
    if (const Status kept = fomod::remember_choices(fomod.module_name, fomod.choices); !kept)
        notes << QStringLiteral("The installer's choices could not be kept for next time: %1").arg(kept.error());
}

} // namespace

namespace {

// An archive that would put no file anywhere is refused before anything is
// written; one holding only documents is installed as it stands when the user
// asks for that.
Status check_something_to_install(ExtractedMod &mod, const ListedArchive &archive, const QString &game_folder,
                                  bool from_fomod, const InstallHooks &hooks)
{
    if (files_installed(mod.layout, archive.entries()) > 0)
        return success();
    const QString name = archive.path().section(QLatin1Char('/'), -1);
    const QStringList documents = mod.layout.documents_left_out;
    if (documents.isEmpty() || from_fomod)
        return Failure{from_fomod ? QStringLiteral("The choices made in %1's installer install no file: nothing to "
                                                   "install").arg(name)
                                  : QStringLiteral("%1 holds no file to install").arg(name)};
    if (!hooks.install_documents_only)
        return Failure{QStringLiteral("%1 holds only readme files, documents and pictures (%2), nothing the game "
                                      "reads: it was not installed")
                           .arg(name, some_of(documents))};
    if (!hooks.install_documents_only(name, documents))
        return cancelled_by_user();
    mod.layout = archive_layout(archive.entries(), game_folder, true);
    return success();
}

// What installations cut short (the program killed while it asked) left in
// their staging folders.
void clear_staging_leftovers(const QString &game_folder)
{
    GameTree tree(game_folder);
    const auto folders = tree.list(staging_folders());
    if (!folders)
        return;
    for (const auto &[name, kind] : folders.value()) {
        const QString folder = staging_folders() + QLatin1Char('/') + name;
        if (kind == TreeEntry::Kind::Folder)
            if (const auto files = tree.list(folder))
                for (const auto &file : files.value())
                    (void)tree.remove_file(folder + QLatin1Char('/') + file.first);
        (void)tree.remove_folder_if_empty(folder);
    }
    (void)tree.remove_folder_if_empty(staging_folders());
}

// Stages in "<game>/.ozmarel/staging/<id>", told as the extraction is.
StagingHooks staging_hooks(const QString &game_folder, const QString &id, const ExtractHooks &extract)
{
    const auto make_folder = [game_folder, id]() -> Result<QString> {
        clear_staging_leftovers(game_folder);
        GameTree tree(game_folder);
        if (const Status made = tree.make_folders(staging_folder(id)); !made)
            return made.failure();
        return join_path(game_folder, staging_folder(id));
    };
    return {make_folder, extract.member_started, extract.progress};
}

} // namespace

QString documents_only_question(const QString &archive_name, const QStringList &documents)
{
    return QStringLiteral("%1 holds only readme files, documents and pictures (%2), nothing the game reads.\n\n"
                          "Install them into Data all the same?")
        .arg(archive_name, some_of(documents));
}

void roll_back(InstallJournal &journal, QStringList &notes)
{
    if (const Status undone = journal.roll_back(); !undone)
        notes << undone.error();
}

Result<ExtractedMod> extract_mod(const QString &game_folder, const QString &archive_path, InstallBackups &backups,
                                 const InstallHooks &hooks, QStringList &notes, InstallJournal &journal)
{
    // Listed once; the FOMOD installer's files and the extraction are a pass
    // each. Where the archive can only be read forward, the first lands every
    // member it passes in the installation's own staging folder, from where
    // the second moves them into place: a solid 7z or RAR is decoded once,
    // wherever the installer's files stand in it.
    auto archive = ListedArchive::list(archive_path);
    if (!archive)
        return archive.failure();
    archive->stage_in(staging_hooks(game_folder, backups.id(), hooks.extract));
    const auto fomod = fomod_layout(archive.value(), game_folder, hooks.choose_fomod);
    if (!fomod)
        return fomod.failure();
    ExtractedMod mod;
    mod.layout = fomod.value() ? fomod.value()->layout : archive_layout(archive->entries(), game_folder);
    if (const Status something = check_something_to_install(mod, archive.value(), game_folder,
                                                            fomod.value().has_value(), hooks);
        !something)
        return something.failure();
    mod.order_before = plugin_load_order(game_folder);
    ExtractHooks extract_hooks = hooks.extract;
    extract_hooks.before_replace = backups.hook();
    extract_hooks.planned = [&](const QStringList &files) { return journal.begin(files, mod.order_before); };
    auto extracted = extract_archive(archive.value(), mod.layout.targets, mod.layout.placement, extract_hooks);
    if (!extracted) {
        roll_back(journal, notes);
        return extracted.failure();
    }
    mod.report = std::move(extracted.value());
    if (fomod.value()) {
        remember(*fomod.value(), notes);
        mod.fomod_choices = fomod.value()->choices;
    }
    return mod;
}

QStringList keep_files_apart(const QString &game_folder, const QString &id, QStringList &notes)
{
    const auto kept = keep_installed_files(game_folder, id);
    if (!kept) {
        notes << QStringLiteral("Its files could not be kept apart, so it cannot be switched off: ") + kept.error();
        return {};
    }
    if (!kept.value())
        return {};
    return {QStringLiteral("Its files were copied to keep them apart, as the game folder's file "
                           "system cannot link them: they take their space twice.")};
}

Failure forgetting_refused_key(const Failure &failure, const InstallHooks &hooks)
{
    if (failure.kind != FailureKind::KeyRejected || !hooks.api_keys)
        return failure;
    return Failure{failure.description + QStringLiteral("; ") + hooks.api_keys->forget_rejected_key(),
                   FailureKind::KeyRejected};
}

QStringList finish_installation(const QString &game_folder, const ExtractedMod &mod)
{
    QStringList details = installation_details(mod.layout, mod.report);
    if (const QString plugins = activate_plugins(game_folder, mod.report, mod.order_before); !plugins.isEmpty())
        details << plugins;
    return details;
}

QString pasted_path(const QString &source)
{
    QString path = source.trimmed();
    // A file manager's "Copy" quotes a path with blanks, in either kind of quote.
    if (path.size() >= 2 && (path.front() == QLatin1Char('"') || path.front() == QLatin1Char('\''))
        && path.back() == path.front())
        path = path.mid(1, path.size() - 2).trimmed();
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QUrl url(path);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    if (path.startsWith(QLatin1String("~/")))
        return join_path(QDir::homePath(), path.mid(2));
    return path;
}

QString reinstall_question(const QString &name)
{
    return name + QStringLiteral(" is already installed. Replace it, or install it again beside it?");
}

QString success_box_text(const InstallReport &report)
{
    if (!report.headline.isEmpty())
        return with_notes(report.headline, report.details + report.notes);
    return with_notes(report.replaced ? QStringLiteral("Mod replaced successfully!")
                                      : QStringLiteral("Mod installed successfully!"),
                      report.details + report.notes);
}

QString error_box_text(const InstallReport &report)
{
    const QString headline = report.headline.isEmpty() ? QStringLiteral("Failed to install mod: ") : report.headline;
    return with_notes(headline + report.ended.error(), report.notes);
}

InstallReport install_mod_source(const std::optional<QString> &fnv_path, const QString &input_text,
                                 std::vector<ModRecord> &mod_list,
                                 const std::function<Status()> &save, const InstallHooks &hooks)
{
    const auto report = [&](const QString &text) {
        if (hooks.status)
            hooks.status(text);
    };
    QStringList notes;
    const auto fail = [&](const Failure &failure) {
        report(status_text(failure));
        return InstallReport{failure, {}, notes};
    };
    if (!fnv_path || fnv_path->isEmpty())
        return fail({QStringLiteral("No FNV path set!"), FailureKind::NotStarted});
    const QString source = input_text.trimmed();
    if (source.isEmpty())
        return fail({QStringLiteral("No mod specified!"), FailureKind::NotStarted});

    const auto resolved = resolve_source(source, *fnv_path, hooks, notes);
    if (!resolved)
        return fail(resolved.failure());

    // A newer file of an installed mod, brought by the website's "Mod Manager
    // Download", is that mod's update.
    if (const auto &origin = resolved->from.origin; origin && is_nxm_link(source))
        if (const auto row = row_updated_by(*fnv_path, mod_list, *origin)) {
            InstallReport updated =
                update_installed_mod(*fnv_path, mod_list, *row, resolved->archive_path, resolved->from, save, hooks);
            updated.notes = notes + updated.notes;
            return updated;
        }

    if (const auto row = replaceable_row(*fnv_path, mod_list, resolved->mod_name); row && hooks.ask_reinstall) {
        switch (hooks.ask_reinstall(resolved->mod_name)) {
        case ReinstallAnswer::Cancel:
            return fail(cancelled_by_user());
        case ReinstallAnswer::Replace: {
            InstallReport replaced = replace_installed_mod(*fnv_path, mod_list, *row, resolved->mod_name,
                                                           resolved->archive_path, save, hooks, resolved->from);
            replaced.notes = notes + replaced.notes;
            return replaced;
        }
        case ReinstallAnswer::Beside:
            break;
        }
    }

    report(QStringLiteral("Status: Installing mod..."));
    InstallBackups backups(*fnv_path);
    InstallJournal journal(*fnv_path, backups.id(), resolved->mod_name);
    const auto extracted = extract_mod(*fnv_path, resolved->archive_path, backups, hooks, notes, journal);
    if (!extracted)
        return fail(extracted.failure());
    // Hashed once the extraction is done, from the pages it left in the disk
    // cache. Hashed beside the extraction, the texture pack of bench/run took
    // 0.414 s to its Installed status instead of 0.380 (medians of 11
    // alternating runs): the hash's reading slowed the extraction down.
    ArchiveHasher hasher(resolved->archive_path);

    const ModRecord record = ModRecord::make(resolved->mod_name, resolved->archive_path, installation_date());
    QStringList keep_note;
    InstalledFrom from = resolved->from;
    // A hash still running ends after the installation, and is kept apart.
    from.archive_md5 = hasher.md5_now_or_kept_for(backups.id());
    from.fomod_choices = extracted->fomod_choices;
    // Without a manifest the mod could never be taken out again: it is taken
    // back now. Without kept files it only cannot be switched off.
    if (const Status recorded =
            record_installation(*fnv_path, *fnv_path, record, mod_list, extracted->report, backups, from);
        !recorded) {
        roll_back(journal, notes);
        return fail(recorded.failure());
    }
    keep_note = keep_files_apart(*fnv_path, backups.id(), notes);
    mod_list.push_back(record);
    // The saved record is what makes the installation stand: until then the
    // journal takes it back, from then on it finishes it.
    const auto saved = save();
    if (!saved) {
        mod_list.pop_back();
        roll_back(journal, notes);
        return fail(saved.failure());
    }
    if (hooks.list_changed)
        hooks.list_changed();

    report(QStringLiteral("Status: Installed ") + resolved->mod_name + QLatin1Char('!'));
    InstallReport installed{success(), resolved->mod_name, notes};
    installed.details = finish_installation(*fnv_path, extracted.value());
    installed.details << keep_note;
    if (const Status ended = journal.end(); !ended)
        installed.notes << ended.error();
    return installed;
}

} // namespace ozmarel
