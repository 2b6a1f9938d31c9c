#pragma once

#include "credentials/api_key.h"
#include "install/fomod_layout.h"
#include "archive/extract.h"
#include "settings/mod_record.h"
#include "core/result.h"
#include "nexus/nexus_origin.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace ozmarel {

// What the user wants when the mod is installed already.
enum class ReinstallAnswer {
    Replace, // the new version takes the old one's place (replace_installed_mod)
    Beside,  // installed again, on a line of its own
    Cancel,
};

// The path of a local archive as players paste it into the source field: in
// quotes ('...' or "..."), as a file:// URL (percent-encoded), or under ~/;
// any other text as it stands, without blanks around it.
QString pasted_path(const QString &source);

// "NAME is already installed. Replace it, or install it again beside it?"
QString reinstall_question(const QString &name);

// How an installation reports to whoever runs it: the window or a tool.
struct InstallHooks {
    std::function<void(const QString &status_text)> status; // every "Status: ..." text, in order
    std::function<void()> list_changed;                     // the new record was saved
    ExtractHooks extract; // its progress also hears the download, and may stop either
    // The program's Nexus Mods API key; without it only NEXUS_API_KEY is looked at.
    ApiKeys *api_keys = nullptr;
    AskForKey ask_key; // asks the user when no key is known
    // Asks for the choices of an archive's FOMOD installer; without it the
    // installer's defaults apply.
    ChooseFomod choose_fomod;
    // Asked, with the mod's name, when a mod of that name that can be
    // uninstalled is on the list already; without it, the mod is installed beside.
    std::function<ReinstallAnswer(const QString &name)> ask_reinstall;
    // Asked, with the archive's file name and the paths of its files, when an
    // archive holds only readme files, documents and pictures: true installs
    // them into Data all the same. Without it such an archive is refused.
    std::function<bool(const QString &archive_name, const QStringList &documents)> install_documents_only;
    // Set for an archive the downloads list brought in: it is installed under
    // the mod's name on Nexus Mods and keeps where it came from, rather than
    // being named after its file as a local archive is.
    std::optional<std::pair<QString, NexusOrigin>> downloaded_as;
};

// "NAME holds only readme files, documents and pictures (...), nothing the game reads. Install them into Data all the same?"
QString documents_only_question(const QString &archive_name, const QStringList &documents);

// How an installation ended, and what the box that closes it tells besides.
// An installation that never began (FailureKind::NotStarted) is told on the
// status line only; any other failure also in the "Error" box.
struct InstallReport {
    Status ended = Failure{}; // success, or why it failed
    QString mod_name;
    QStringList notes; // what went wrong without stopping it, such as a keyring that could not be read
    QStringList details; // what the installation did beyond the usual, such as the archive folder it took
    bool replaced = false; // the mod's old version made way for it (replace_installed_mod)
    // The box's first line when it is not an installation's: "Updated NAME
    // from 1.0 to 2.0", or "Failed to update NAME: " before the description.
    QString headline;
    bool installed() const { return ended.ok(); }
};

// The text of the box that ends an installation: the "Success" box's, with
// what the installation did beyond the usual and what went wrong on the way,
// or the "Error" box's.
QString success_box_text(const InstallReport &report);
QString error_box_text(const InstallReport &report);

// Everything "Install Mod" does with the text of the source field: resolves the
// source (a local archive or a mod ID), extracts it into the game's Data folder
// (by its FOMOD installer's plan when it has one, otherwise from the folder
// that holds the mod's files), activates the plugins it added,
// appends a record to mod_list and saves through save. A failure (a damaged
// archive, a full disk, a cancel) takes back everything it did, so the game
// folder, the plugins files and mod_list are as they were; a kill leaves a
// journal that settle_interrupted_installations takes back or finishes.
// When a mod of the same name is on the list, hooks.ask_reinstall decides:
// Replace hands over to replace_installed_mod, whose contract then holds.
InstallReport install_mod_source(const std::optional<QString> &fnv_path, const QString &input_text,
                                 std::vector<ModRecord> &mod_list,
                                 const std::function<Status()> &save, const InstallHooks &hooks);

} // namespace ozmarel
