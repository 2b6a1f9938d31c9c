/*
 * Adds a button that imports a Mod Organizer 2 setup, and carries the import from the click to the
 * closing message. The work runs on a thread with its own Profile, while a local event loop lets
 * the window go on painting; progress texts come back as queued calls. The result travels in one
 * optional that the thread fills and import_setup() reads after the thread has ended. Only then
 * does the window reread its settings and tell how it went.
 */
#include "mo2_import_action.h"

#include "mnemonic_button.h"
#include "mod_manager.h"
#include "mod_switch_actions.h"

#include "install/mo2_import.h"

#include <QBoxLayout>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <memory>

namespace ozmarel {

namespace {

const QString kImportTitle = QStringLiteral("Import Mod Organizer 2 setup");

} // namespace

Mo2ImportAction::Mo2ImportAction(ModManager &window, QBoxLayout *row) : QObject(&window), window_(window)
{
    auto *button = new MnemonicButton(QStringLiteral("Import Mod Organizer 2 setup…"), QLatin1Char('O'));
    button->setObjectName(QStringLiteral("import_mo2_setup"));
    connect(button, &QPushButton::clicked, this, &Mo2ImportAction::import_setup);
    // The row's last item stays last: with a stretch and one button in it, count() is 2 and the
    // new button goes in at index 1, between them.
    row->insertWidget(row->count() - 1, button);
}

void Mo2ImportAction::import_setup()
{
    // Asked before the folder prompt, so the user does not choose a folder for an import that
    // could not start.
    if (!window_.can_install())
        return;
    if (!window_.profile.has_game_folder()) {
        window_.report_on_mods_tab(error_status_prefix() + QStringLiteral("No FNV path set!"));
        return;
    }
    const QString folder = window_.prompts.existing_folder(&window_, kImportTitle, QDir::homePath());
    if (folder.isEmpty())
        return;
    // The folder and the settings path are copied here, so the thread does not read the window's
    // profile.
    const QString game = *window_.profile.game_folder;
    const QString settings = window_.profile.settings_path();
    // The import works on a profile of its own, read from the settings file
    // and saved there; the window reads what it saved once it ends. It runs as
    // an installation does, so nothing else installs meanwhile, the game
    // folder is held and the window keeps painting but takes no input.
    std::optional<Result<Mo2ImportReport>> outcome;
    QPointer<StatusLine> line = window_.status;
    window_.run_installation(
        [&](const InstallHooks &) {
            line->setText(QStringLiteral("Status: Importing the Mod Organizer 2 setup..."));
            QEventLoop wait;
            std::unique_ptr<QThread> job(QThread::create([&outcome, game, settings, folder, line] {
                Profile profile(settings);
                // Settings that cannot be read end the job before import_mo2_setup() is called,
                // and the reason becomes the outcome.
                if (const Status loaded = profile.load(); !loaded) {
                    outcome = Result<Mo2ImportReport>(loaded.failure());
                    return;
                }
                Mo2ImportHooks hooks;
                hooks.progress = [line](const QString &text) {
                    QMetaObject::invokeMethod(line, [line, text] {
                        if (line)
                            line->setText(QStringLiteral("Status: ") + text);
                    }, Qt::QueuedConnection);
                };
                outcome =
                    import_mo2_setup(game, folder, profile.mods, [&profile] { return profile.save(); }, hooks);
            }));
            // Connected before start(), so that even a very short job is heard: its signal is
            // queued to this thread and ends the loop once exec() runs.
            connect(job.get(), &QThread::finished, &wait, &QEventLoop::quit);
            job->start();
            wait.exec();
            // The finished signal comes shortly before the thread has really ended. Waiting here
            // keeps the QThread from being destroyed while it still runs.
            job->wait();
            InstallReport report;
            // A failed import is passed on only as NotStarted; the real reason stays in outcome
            // and is shown by the code after run_installation().
            report.ended = outcome && *outcome ? success() : Status(Failure{QString(), FailureKind::NotStarted});
            return report;
        },
        false);
    if (!outcome)
        return; // another change held the game folder, or an installation ran
    // The import saved through its own Profile, so the window's records are behind the settings
    // file until this rereads it.
    window_.catch_up();
    window_.update_mod_list();
    if (window_.mod_switch)
        window_.mod_switch->update_profiles();
    const Result<Mo2ImportReport> &result = *outcome;
    if (result) {
        window_.report_on_mods_tab(QStringLiteral("Status: ") + mo2_import_done(result.value()));
        window_.prompts.information(&window_, QStringLiteral("Success"), mo2_import_box_text(result.value()));
        return;
    }
    window_.report_on_mods_tab(status_text(result.failure()));
    // A cancel is told on the status line only.
    if (result.kind() != FailureKind::Cancelled)
        window_.prompts.critical(&window_, QStringLiteral("Error"),
                                 QStringLiteral("Failed to import the Mod Organizer 2 setup: ") + result.error());
}

} // namespace ozmarel
