#include "install/installer.h"

#include "install/backup.h"
#include "install/record_installation.h"
#include "nexus/nexus_client.h"
#include "nexus/nxm_link.h"
#include "core/paths.h"

namespace ozmarel {

namespace {

const QString kStatus = QStringLiteral("Status: ");
const QString &kError = error_status_prefix();

struct ResolvedSource {
    QString mod_name;
    QString archive_path;
};

// A local source names its archive; the mod is named after its last path component.
ResolvedSource resolve_local(const QString &source)
{
    return {source.mid(source.lastIndexOf(QLatin1Char('/')) + 1), source};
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
    if (!is_nxm_link(source) && !is_mod_id(source))
        return resolve_local(source);
    const KeySource key = key_source(hooks, notes);
    auto download = is_nxm_link(source)
                        ? download_nxm_link(source, game_folder, hooks.status, key, hooks.extract.progress)
                        : download_nexus_mod(source, game_folder, hooks.status, key, hooks.extract.progress);
    // The refused key is forgotten, so the next installation asks for another.
    if (!download && download.kind() == FailureKind::KeyRejected && hooks.api_keys)
        return Failure{download.error() + QStringLiteral("; ") + hooks.api_keys->forget_rejected_key(),
                       FailureKind::KeyRejected};
    if (!download)
        return download.failure();
    return ResolvedSource{download->name, download->archive_path};
}

} // namespace

InstallResult install_mod_source(const std::optional<QString> &fnv_path, const QString &input_text,
                                 std::vector<ModRecord> &mod_list,
                                 const std::function<Status()> &save, const InstallHooks &hooks)
{
    const auto report = [&](const QString &text) {
        if (hooks.status)
            hooks.status(text);
    };
    if (!fnv_path || fnv_path->isEmpty()) {
        report(kError + QStringLiteral("No FNV path set!"));
        return {InstallOutcome::NotStarted, QStringLiteral("No FNV path set!"), {}};
    }
    const QString source = input_text.trimmed();
    if (source.isEmpty()) {
        report(kError + QStringLiteral("No mod specified!"));
        return {InstallOutcome::NotStarted, QStringLiteral("No mod specified!"), {}};
    }
    QStringList notes;
    const auto fail = [&](const QString &description) {
        report(kError + description);
        return InstallResult{InstallOutcome::Failed, description, {}, notes};
    };

    const auto resolved = resolve_source(source, *fnv_path, hooks, notes);
    if (!resolved)
        return fail(resolved.error());

    report(kStatus + QStringLiteral("Installing mod..."));
    const QString data_folder = join_path(*fnv_path, QStringLiteral("Data"));
    InstallBackups backups(*fnv_path);
    ExtractHooks extract_hooks = hooks.extract;
    extract_hooks.before_replace = backups.hook();
    const auto extracted = extract_archive(resolved->archive_path, data_folder, extract_hooks);
    if (!extracted)
        return fail(extracted.error());

    const ModRecord record = ModRecord::make(resolved->mod_name, resolved->archive_path, installation_date());
    // The files are in place either way; without a manifest the mod only cannot be uninstalled.
    const Status recorded = record_installation(*fnv_path, data_folder, record, mod_list, extracted.value(), backups);
    if (!recorded)
        notes << recorded.error();
    mod_list.push_back(record);
    const auto saved = save();
    if (!saved)
        return fail(saved.error());
    if (hooks.list_changed)
        hooks.list_changed();

    report(kStatus + QStringLiteral("Installed ") + resolved->mod_name + QLatin1Char('!'));
    return {InstallOutcome::Installed, {}, resolved->mod_name, notes};
}

} // namespace ozmarel
