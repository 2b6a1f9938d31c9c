// ozmarel-bench: drives the program's own library from the command line, for
// measuring and for checking behaviour without a window.
#include "app/process_setup.h"
#include "command_output.h"
#include "download_commands.h"
#include "downloads/download_entry.h"
#include "nexus/nexus_origin.h"
#include "archive/extract.h"
#include "install/archive_conflicts.h"
#include "install/archive_md5.h"
#include "game_commands.h"
#include "mo2_commands.h"
#include "mods_commands.h"
#include "modlist_commands.h"
#include "modlist_export_command.h"
#include "modlist_install_command.h"
#include "tools_commands.h"
#include "install/installer.h"
#include "install/installer_files.h"
#include "install/game_lock.h"
#include "install/install_journal.h"
#include "install/temporary_sweep.h"
#include "game/plugins_command.h"
#include "game/save_activation.h"
#include "install/fomod/fomod_game_state.h"
#include "install/fomod/fomod_json.h"
#include "install/profile.h"
#include "install/uninstall.h"
#include "settings/settings_file.h"
#include "update_command.h"
#include "updates_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace ozmarel;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int usage()
{
    QTextStream(stderr) << "usage: ozmarel-bench [--ca-file PEM] extract ARCHIVE DATA_DIR\n"
                           "       ozmarel-bench [--ca-file PEM] install SOURCE [--choices FILE] [--replace | --beside] [--force]\n"
                           "       ozmarel-bench fomod-plan ARCHIVE [--choices FILE]\n"
                           "       ozmarel-bench plugins [--activate NAME | --deactivate NAME | --move NAME POSITION | --sort |\n"
                           "                              --rule NAME --after OTHER | --unrule NAME --after OTHER |\n"
                           "                              --import FILE | --export FILE]\n"
                           "       ozmarel-bench uninstall ROW\n"
                           "       ozmarel-bench files ROW\n"
                           "       ozmarel-bench archives\n"
                           "       ozmarel-bench game\n"
                           "       ozmarel-bench invalidation on|off\n"
                           "       ozmarel-bench saves [activate FILE]\n"
                           "       ozmarel-bench [--ca-file PEM] updates\n"
                           "       ozmarel-bench [--ca-file PEM] update ROW\n"
                           "       ozmarel-bench mods | enable ROW | disable ROW | move ROW POSITION\n"
                           "       ozmarel-bench profile list | new NAME [--empty] | switch NAME | delete NAME"
                           " | rename OLD NEW | ini on|off | saves on|off\n"
                           "       ozmarel-bench proton | tools | run TOOL [ARGS...] | changes\n"
                           "       ozmarel-bench changes take PATH... (--into-owner | --new-mod NAME | --leave | --undo)\n"
                           "       ozmarel-bench [--ca-file PEM] download SOURCE... [--parallel N] [--resume]\n"
                           "       ozmarel-bench downloads\n"
                           "       ozmarel-bench install-download NAME [--choices FILE] [--replace | --beside]\n"
                           "       ozmarel-bench modlist plan FILE\n"
                           "       ozmarel-bench modlist export FILE\n"
                           "       ozmarel-bench [--ca-file PEM] modlist install FILE [--profile NAME]\n"
                           "       ozmarel-bench modlist import FOLDER\n"
                           "       ozmarel-bench detect\n"
                           "       ozmarel-bench settings-roundtrip SETTINGS COPY\n";
    return 2;
}

// The same progress the window's dialog shows, on standard error, and only for a
// person watching a terminal: redirected output stays exactly the status texts.
class TerminalProgress {
public:
    TerminalProgress() : enabled_(isatty(STDERR_FILENO)) {}
    ~TerminalProgress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }

    ProgressHooks hooks()
    {
        ProgressHooks hooks;
        if (enabled_)
            hooks.report = [this](ProgressStage stage, const QString &item, qint64 done, qint64 total) {
                show(stage, item, done, total);
            };
        return hooks;
    }

private:
    void show(ProgressStage stage, const QString &item, qint64 done, qint64 total)
    {
        if (shown_ && since_.elapsed() < 200 && done != total)
            return;
        const double mib = 1024.0 * 1024.0;
        QString line = QStringLiteral("%1 %2: %3 MiB")
                           .arg(stage == ProgressStage::Download ? QStringLiteral("Downloading")
                                                                 : QStringLiteral("Extracting"),
                                item)
                           .arg(done / mib, 0, 'f', 1);
        if (total > 0)
            line += QStringLiteral(" of %1 MiB").arg(total / mib, 0, 'f', 1);
        std::fprintf(stderr, "\r\033[K%s", line.left(160).toLocal8Bit().constData());
        std::fflush(stderr);
        shown_ = true;
        since_.start();
    }

    bool enabled_;
    bool shown_ = false;
    QElapsedTimer since_;
};

int extract(const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    TerminalProgress progress;
    ExtractHooks hooks;
    hooks.progress = progress.hooks();
    const auto done = extract_archive(args[0], args[1], hooks);
    if (done)
        return 0;
    out() << done.error() << Qt::endl;
    return 1;
}

// The profile of the user whose HOME this runs under, with the game folder
// found as the window finds it.
Profile user_profile(bool tell_load_failure)
{
    Profile profile(config_file_path());
    if (const Status loaded = profile.load(); !loaded && tell_load_failure)
        out() << error_status_prefix() << loaded.error() << Qt::endl;
    if (!profile.has_game_folder())
        profile.detect_game_folder();
    return profile;
}

// Before a command that changes the game folder: takes the game folder's lock
// for the rest of the command (another program's change is waited for a
// moment, then refused), settles the installations a kill left under way there, and says what it did, and removes the temporary
// files killed writes left. False when one could not
// be settled, which the command must not go on past.
bool settle_interrupted(Profile &profile)
{
    // Held until the command ends.
    static std::optional<GameFolderLock> lock;
    if (profile.has_game_folder() && !lock && QFileInfo(*profile.game_folder).isDir()) {
        auto taken = GameFolderLock::take(*profile.game_folder, kLockWaitMs);
        if (!taken) {
            failed(out(), taken.error());
            return false;
        }
        lock.emplace(std::move(taken.value()));
        // What the program that held it saved meanwhile.
        if (profile.changed_on_disk() && profile.load() && !profile.has_game_folder())
            profile.detect_game_folder();
    }
    if (profile.has_game_folder()) {
        const auto settled =
            settle_interrupted_installations(*profile.game_folder, profile.mods, [&] { return profile.save(); });
        if (!settled) {
            failed(out(), settled.error());
            return false;
        }
        for (const SettledInstallation &installation : settled.value())
            out() << "Status: " << settled_text(installation) << Qt::endl;
    }
    remove_left_temporary_files(profile.game_folder.value_or(QString()));
    return true;
}

// "--choices FILE" after the other arguments: the FOMOD choices FILE holds.
Result<std::optional<QByteArray>> choices_argument(QStringList &args)
{
    const int at = args.indexOf(QStringLiteral("--choices"));
    if (at < 0)
        return std::optional<QByteArray>();
    if (at + 1 >= args.size())
        return Failure{QStringLiteral("--choices needs a file")};
    QFile file(args[at + 1]);
    args.erase(args.begin() + at, args.begin() + at + 2);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(file.fileName(), file.errorString())};
    return std::optional<QByteArray>(file.readAll());
}

// "--replace" or "--beside": the answer when the mod is installed already.
std::optional<ReinstallAnswer> reinstall_argument(QStringList &args)
{
    if (args.removeOne(QStringLiteral("--replace")))
        return ReinstallAnswer::Replace;
    if (args.removeOne(QStringLiteral("--beside")))
        return ReinstallAnswer::Beside;
    return std::nullopt;
}

// A chooser that answers every installer with the choices of a file.
Result<ChooseFomod> fixed_choices(const std::optional<QByteArray> &json)
{
    if (!json)
        return ChooseFomod();
    const auto choices = fomod::read_choices_json(*json);
    if (!choices)
        return choices.failure();
    return ChooseFomod([choices = choices.value()](const fomod::FomodInstaller &, const fomod::ConditionContext &,
                                                   const fomod::EntryReader &, const fomod::Choices &) {
        return Result<fomod::Choices>(choices);
    });
}

// Does what "Install Mod" does, for the user whose HOME this runs under.
int install(QStringList args, const std::optional<std::pair<QString, NexusOrigin>> &downloaded_as = std::nullopt)
{
    const auto choices = choices_argument(args);
    const std::optional<ReinstallAnswer> again = reinstall_argument(args);
    const bool force = args.removeOne(QStringLiteral("--force"));
    if (args.size() != 1)
        return usage();
    const auto chooser = choices ? fixed_choices(choices.value()) : Result<ChooseFomod>(choices.failure());
    if (!chooser)
        return failed(out(), chooser.error());
    Profile profile = user_profile(true);
    if (!settle_interrupted(profile))
        return 1;

    TerminalProgress progress;
    InstallHooks hooks;
    hooks.status = [](const QString &text) { out() << text << Qt::endl; };
    hooks.extract.progress = progress.hooks();
    hooks.choose_fomod = chooser.value();
    hooks.downloaded_as = downloaded_as;
    if (again)
        hooks.ask_reinstall = [answer = *again](const QString &) { return answer; };
    // An archive of documents alone, which the window asks about, is refused without --force.
    if (force)
        hooks.install_documents_only = [](const QString &, const QStringList &) { return true; };
    const auto result = install_mod_source(profile.game_folder, args[0], profile.mods,
                                           [&] { return profile.save(); }, hooks);
    if (result.installed())
        out() << success_box_text(result) << Qt::endl;
    return result.installed() ? 0 : 1;
}


// A line of the installed-mods list, counting from 0.
std::optional<std::size_t> row_argument(const QStringList &args)
{
    bool number = false;
    const uint row = args.size() == 1 ? args[0].toUInt(&number) : 0;
    return number ? std::optional<std::size_t>(row) : std::nullopt;
}

// Runs act on the mod on the line args name, for the user whose HOME this runs
// under; the usage, or "No FNV path set!", when there is no line or no game folder.
int on_row(const QStringList &args, const std::function<int(Profile &profile, std::size_t row)> &act)
{
    const auto row = row_argument(args);
    if (!row)
        return usage();
    Profile profile = user_profile(true);
    if (!profile.has_game_folder())
        return failed(out(), QStringLiteral("No FNV path set!"));
    return act(profile, *row);
}

// Does what "Uninstall..." on that line does, answering Yes.
int uninstall(const QStringList &args)
{
    return on_row(args, [](Profile &profile, std::size_t row) {
        if (!settle_interrupted(profile))
            return 1;
        UninstallHooks hooks;
        hooks.status = [](const QString &text) { out() << text << Qt::endl; };
        const auto plan = plan_uninstall(*profile.game_folder, profile.mods, row, hooks);
        if (!plan)
            return failed(out(), plan.error());
        const auto done = perform_uninstall(*profile.game_folder, plan.value(), profile.mods,
                                            [&] { return profile.save(); }, hooks);
        return done ? 0 : 1;
    });
}

// The manifest of the mod on that line: "STATE PATH" for each of its files.
int files(const QStringList &args)
{
    return on_row(args, [](Profile &profile, std::size_t row) {
        const auto states = mod_file_states(*profile.game_folder, profile.mods, row);
        if (!states)
            return failed(out(), states.error());
        for (const ModFileState &file : states.value())
            out() << file_line(file) << '\n';
        out().flush();
        return 0;
    });
}

// The archives the game loads, in its order: "NAME: N files" each.
int archives()
{
    const Profile profile = user_profile(false);
    if (!profile.has_game_folder())
        return failed(out(), QStringLiteral("No FNV path set!"));
    const auto lines = loaded_archive_lines(*profile.game_folder);
    if (!lines)
        return failed(out(), lines.error());
    for (const QString &line : lines.value())
        out() << line << '\n';
    out().flush();
    return 0;
}

// Loads SETTINGS and saves what it holds as COPY, as a start-up followed by one
// change would, and prints the seconds both took together.
int settings_roundtrip(const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    QElapsedTimer timer;
    timer.start();
    const auto settings = load_settings(args[0]);
    if (!settings) {
        out() << settings.error() << Qt::endl;
        return 1;
    }
    const Status saved = save_settings(args[1], settings->mods, settings->fnv_path);
    const qint64 elapsed = timer.nsecsElapsed();
    if (!saved) {
        out() << saved.error() << Qt::endl;
        return 1;
    }
    out() << QString::number(double(elapsed) / 1e9, 'f', 6) << Qt::endl;
    return 0;
}

// Lets a local test service with a certificate of its own stand in for Nexus
// Mods; Qt reads only the system's store, whatever SSL_CERT_FILE says.
bool trust_authority(const QString &pem_file)
{
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(pem_file, QSsl::Pem);
    if (extra.isEmpty()) {
        QTextStream(stderr) << "no certificate in " << pem_file << "\n";
        return false;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

// Prints the plan of an archive's FOMOD installer as JSON.
int fomod_plan(QStringList args)
{
    const auto choices = choices_argument(args);
    if (args.size() != 1)
        return usage();
    const auto entries = choices ? list_archive_entries(args[0]) : Result<QList<ArchiveEntry>>(choices.failure());
    const Profile profile = user_profile(false);
    const fomod::ConditionContext context =
        profile.has_game_folder()
            ? fomod::game_condition_context(*profile.game_folder, fomod::proton_plugins_file(*profile.game_folder))
            : fomod::ConditionContext{};
    const auto plan = entries ? fomod::fomod_plan_json(layout_names(entries.value()), archive_entry_reader(args[0]),
                                                       context, choices.value())
                              : Result<QByteArray>(entries.failure());
    if (!plan)
        return failed(out(), plan.error());
    out() << QString::fromUtf8(plan.value()) << Qt::endl;
    return 0;
}

// Prints or changes the game's load order.
int plugins(const QStringList &args)
{
    Profile profile = user_profile(false);
    if (!settle_interrupted(profile))
        return 1;
    QTextStream notes(stderr);
    return run_plugins_command(profile.game_folder.value_or(QString()), args, out(), &notes);
}

int detect()
{
    Profile profile(config_file_path());
    if (profile.detect_game_folder())
        out() << *profile.game_folder << Qt::endl;
    return 0;
}

// "modlist export FILE": reads the game folder only, so it settles nothing.
int modlist_export(const QStringList &args)
{
    Profile profile = user_profile(true);
    const int done = run_modlist_export(args, profile, out());
    return done == 2 ? usage() : done;
}

// "modlist install FILE" for a list of our own.
int own_modlist_install(const QStringList &args)
{
    Profile profile = user_profile(true);
    if (!settle_interrupted(profile))
        return 1;
    const int done = run_own_modlist_install(args, profile, out());
    return done == 2 ? usage() : done;
}

} // namespace

int main(int argc, char *argv[])
{
    apply_process_setup();
    QCoreApplication app(argc, argv);
    // An archive's hash that goes on after its installation ends before the process.
    struct WaitForHashes {
        ~WaitForHashes() { wait_for_archive_hashes(); }
    } const hashes_end;
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == QLatin1String("--ca-file")) {
        if (!trust_authority(args[1]))
            return 2;
        args = args.mid(2);
    }
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("extract"))
        return extract(args);
    if (command == QLatin1String("install"))
        return install(args);
    if (command == QLatin1String("fomod-plan"))
        return fomod_plan(args);
    if (command == QLatin1String("plugins"))
        return plugins(args);
    if (command == QLatin1String("uninstall"))
        return uninstall(args);
    if (command == QLatin1String("files"))
        return files(args);
    if (command == QLatin1String("archives") && args.isEmpty())
        return archives();
    if (command == QLatin1String("game"))
        return run_game_command(user_profile(false).game_folder.value_or(QString()), args, out());
    if (command == QLatin1String("invalidation")) {
        Profile profile = user_profile(false);
        if (!settle_interrupted(profile))
            return 1;
        return run_invalidation_command(profile.game_folder.value_or(QString()), args, out());
    }
    if (command == QLatin1String("saves")) {
        QTextStream notes(stderr);
        const int done = run_saves_command(user_profile(false).game_folder.value_or(QString()), args, out(), notes);
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("updates") || command == QLatin1String("update")) {
        Profile profile = user_profile(true);
        if (command == QLatin1String("update") && !settle_interrupted(profile))
            return 1;
        const int done = command == QLatin1String("updates") ? run_updates_command(profile, args, out())
                                                             : run_update_command(profile, args, out());
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("download") || command == QLatin1String("downloads")) {
        const int done = command == QLatin1String("download") ? run_download_command(args, out())
                                                              : run_downloads_command(args, out());
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("install-download")) {
        QStringList rest = args;
        const QString name = rest.isEmpty() ? QString() : rest.takeFirst();
        const int done = run_install_download_command(
            QStringList{name}, out(), [&rest](const QString &path, const DownloadEntry *line) {
                std::optional<std::pair<QString, NexusOrigin>> downloaded_as;
                if (line && !line->mod_name.isEmpty() && !line->mod_id.isEmpty()) {
                    NexusOrigin origin = origin_of_mod(line->mod_id);
                    origin.file_id = line->file_id;
                    origin.file_name = line->name;
                    downloaded_as = std::make_pair(line->mod_name, origin);
                }
                return install(QStringList{path} + rest, downloaded_as);
            });
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("modlist") && !args.isEmpty() && args[0] == QLatin1String("export"))
        return modlist_export(args.mid(1));
    if (command == QLatin1String("modlist") && args.size() >= 2 && args[0] == QLatin1String("install")
        && is_own_modlist_file(args[1]))
        return own_modlist_install(args.mid(1));
    if (is_mo2_import_command(command, args)) {
        Profile profile = user_profile(true);
        if (!settle_interrupted(profile))
            return 1;
        const int done = run_mo2_import_command(args, profile, out());
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("modlist")) {
        const int done = run_modlist_command(args, user_profile(false).game_folder.value_or(QString()), out());
        return done == 2 ? usage() : done;
    }
    if (command == QLatin1String("detect") && args.isEmpty())
        return detect();
    if (command == QLatin1String("settings-roundtrip"))
        return settings_roundtrip(args);
    if (is_tools_command(command)) {
        Profile profile = user_profile(true);
        // A tool's run and the choices on its changes change the game folder.
        const bool changes = command == QLatin1String("run") || command == QLatin1String("changes");
        if (changes && !settle_interrupted(profile))
            return 1;
        const int done = run_tools_command(command, args, profile, out());
        return done == 2 ? usage() : done;
    }
    if (is_mods_command(command)) {
        Profile profile = user_profile(true);
        if (!settle_interrupted(profile))
            return 1;
        return run_mods_command(command, args, profile, out());
    }
    return usage();
}
