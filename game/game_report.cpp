#include "game/game_report.h"

#include "core/case_match.h"
#include "game/game_ini_location.h"
#include "game/game_plugins.h"
#include "game/pe_file.h"
#include "game/plugins_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVersionNumber>

namespace ozmarel {

namespace {

// Where the game finds name (a path under folder): in any case, as under Proton.
QString game_path(const QString &folder, const QString &name)
{
    return case_matched_path(folder, name);
}

bool is_file(const QString &folder, const QString &name)
{
    return QFileInfo(game_path(folder, name)).isFile();
}

bool same_bytes(const QString &a, const QString &b)
{
    QFile first(a), second(b);
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    return first.readAll() == second.readAll();
}

void read_extender(const QString &folder, GameReport &report)
{
    report.extender_loader = is_file(folder, QStringLiteral("nvse_loader.exe"));
    report.extender_library = is_file(folder, QStringLiteral("nvse_1_4.dll"));
    report.extender_steam_loader = is_file(folder, QStringLiteral("nvse_steam_loader.dll"));
    if (report.extender_library) {
        const auto facts = read_pe_file(game_path(folder, QStringLiteral("nvse_1_4.dll")));
        if (!facts)
            report.extender_problem = facts.error();
        else if (!facts->version_problem.isEmpty())
            report.extender_problem = QStringLiteral("nvse_1_4.dll's ") + facts->version_problem.mid(4);
        else
            report.extender_version = facts->file_version;
    }
    const QDir plugins(game_path(folder, QStringLiteral("Data/NVSE/Plugins")));
    if (plugins.exists())
        report.extender_plugins = plugins.entryList({QStringLiteral("*.dll")}, QDir::Files).size();
    report.launcher_replaced = report.extender_loader
                               && same_bytes(game_path(folder, QStringLiteral("FalloutNVLauncher.exe")),
                                             game_path(folder, QStringLiteral("nvse_loader.exe")));
}

void read_executable(const QString &folder, GameReport &report)
{
    report.has_executable = is_file(folder, QStringLiteral("FalloutNV.exe"));
    report.backup_executable = is_file(folder, QStringLiteral("FalloutNV_backup.exe"));
    if (!report.has_executable)
        return;
    const auto facts = read_pe_file(game_path(folder, QStringLiteral("FalloutNV.exe")));
    if (facts)
        report.large_address_aware = facts->large_address_aware;
    else
        report.executable_problem = facts.error();
}

void read_plugins(const QString &folder, GameReport &report)
{
    report.language_plugin = is_file(data_folder_of(folder), QStringLiteral("FalloutNV_lang.esp"));
    if (const auto plugins = open_game_plugins(folder))
        for (const Plugin &plugin : plugins->order.plugins)
            report.active_plugins += plugin.active ? 1 : 0;
}

ReportLine good(const QString &text) { return {Mark::Good, text, {}}; }
ReportLine bad(const QString &text, const QString &advice) { return {Mark::Bad, text, advice}; }

ReportLine folder_line(const GameReport &report)
{
    if (report.game_folder.isEmpty())
        return bad(QStringLiteral("Game folder: not set."),
                   QStringLiteral("Choose the game folder with \"Change Path\" on the Install Mods tab."));
    if (!report.has_executable)
        return bad(QStringLiteral("Game folder: %1, without FalloutNV.exe.").arg(report.game_folder),
                   QStringLiteral("Choose the folder Steam installed Fallout: New Vegas into, the one holding "
                                  "FalloutNV.exe."));
    return good(QStringLiteral("Game folder: %1, with FalloutNV.exe.").arg(report.game_folder));
}

ReportLine ini_line(const GameReport &report)
{
    if (report.ini_file)
        return good(QStringLiteral("Game INI: ") + *report.ini_file + QLatin1Char('.'));
    return bad(QStringLiteral("Game INI: not found, because ") + report.ini_problem + QLatin1Char('.'),
               QStringLiteral("Start the game once from Steam, so that it writes its INI files, then come back."));
}

ReportLine invalidation_line(const GameReport &report)
{
    switch (report.invalidation.state) {
    case Invalidation::On:
        return good(QStringLiteral("Archive invalidation: on."));
    case Invalidation::OnByOther:
        return good(QStringLiteral("Archive invalidation: on, through %1 of another mod manager.")
                        .arg(report.invalidation.archive));
    case Invalidation::Off:
        break;
    }
    return bad(QStringLiteral("Archive invalidation: off."),
               report.ini_file ? QStringLiteral("Textures and meshes installed as loose files may not show in the "
                                                "game until you turn it on.")
                               : QStringLiteral("It can be turned on once the game has written Fallout.ini."));
}

QString present(bool there, const QString &name)
{
    return name + (there ? QStringLiteral(" present") : QStringLiteral(" missing"));
}

ReportLine extender_line(const GameReport &report)
{
    const QString files = QStringList{present(report.extender_loader, QStringLiteral("nvse_loader.exe")),
                                      present(report.extender_library, QStringLiteral("nvse_1_4.dll")),
                                      present(report.extender_steam_loader, QStringLiteral("nvse_steam_loader.dll"))}
                              .join(QStringLiteral(", "));
    if (!report.extender_loader && !report.extender_library && !report.extender_steam_loader)
        return bad(QStringLiteral("Script extender: not installed."),
                   QStringLiteral("Many mods need the script extender (xNVSE): install it into the game folder."));
    if (!report.extender_library || !report.extender_steam_loader || !report.extender_loader)
        return bad(QStringLiteral("Script extender: incomplete (%1).").arg(files),
                   QStringLiteral("Install the script extender again, with all of its files, into the game folder."));
    if (!report.extender_version)
        return bad(QStringLiteral("Script extender: version unknown (%1).").arg(files),
                   report.extender_problem.isEmpty() ? QStringLiteral("nvse_1_4.dll has no version resource.")
                                                     : report.extender_problem + QLatin1Char('.'));
    if (is_old_extender(*report.extender_version))
        return bad(QStringLiteral("Script extender: %1 (%2).").arg(*report.extender_version, files),
                   QStringLiteral("This is the old script extender, which most current mods do not work with: "
                                  "install xNVSE instead."));
    return good(QStringLiteral("Script extender: %1 (%2).").arg(*report.extender_version, files));
}

ReportLine extender_plugins_line(const GameReport &report)
{
    if (report.extender_plugins < 0)
        return {Mark::Note, QStringLiteral("Data/NVSE/Plugins: not there."), {}};
    return {Mark::Note, QStringLiteral("Data/NVSE/Plugins: %1 DLL%2.")
                                .arg(report.extender_plugins)
                                .arg(report.extender_plugins == 1 ? "" : "s"), {}};
}

ReportLine start_line(const GameReport &report)
{
    const QString memory =
        !report.has_executable ? QStringLiteral("FalloutNV.exe: missing")
        : !report.executable_problem.isEmpty()
            ? QStringLiteral("FalloutNV.exe: unreadable (%1)").arg(report.executable_problem)
            : QStringLiteral("FalloutNV.exe: %1, %2")
                  .arg(report.large_address_aware ? QStringLiteral("large address aware")
                                                  : QStringLiteral("not large address aware"),
                       report.backup_executable ? QStringLiteral("FalloutNV_backup.exe beside it")
                                                : QStringLiteral("no FalloutNV_backup.exe beside it"));
    const bool patched = report.large_address_aware && report.backup_executable;
    if (patched)
        return good(memory + QStringLiteral("; Steam's start reaches the script extender through the patched "
                                            "executable."));
    if (report.launcher_replaced)
        return good(memory + QStringLiteral("; Steam's start reaches the script extender through the launcher, "
                                            "replaced by nvse_loader.exe."));
    return bad(memory + QStringLiteral("; Steam's start does not reach the script extender."),
               QStringLiteral("Under Proton the script extender only loads when Steam's start reaches it: run the "
                              "4 GB patcher on FalloutNV.exe, or replace FalloutNVLauncher.exe with a copy of "
                              "nvse_loader.exe."));
}

ReportLine language_line(const GameReport &report)
{
    if (!report.language_plugin)
        return good(QStringLiteral("FalloutNV_lang.esp: not in Data."));
    return bad(QStringLiteral("FalloutNV_lang.esp: in Data."),
               QStringLiteral("This translation plugin breaks many mods: remove it from Data, or at least keep it "
                              "inactive."));
}

ReportLine plugins_line(const GameReport &report)
{
    const QString text = QStringLiteral("Active plugins: %1 of at most %2.").arg(report.active_plugins).arg(kMostActivePlugins);
    if (report.active_plugins <= kMostActivePlugins)
        return good(text);
    return bad(text, QStringLiteral("The game loads no more than %1 plugins: deactivate some on the Plugins tab.")
                         .arg(kMostActivePlugins));
}

} // namespace

GameReport read_game_report(const QString &game_folder)
{
    GameReport report;
    report.game_folder = game_folder;
    if (game_folder.isEmpty()) {
        report.ini_problem = QStringLiteral("no game folder is set");
        return report;
    }
    read_executable(game_folder, report);
    if (const auto ini = find_game_ini(game_folder)) {
        report.ini_file = ini.value();
        if (const auto state = read_invalidation(game_folder))
            report.invalidation = state.value();
    } else {
        report.ini_problem = ini.error();
    }
    read_extender(game_folder, report);
    read_plugins(game_folder, report);
    return report;
}

bool is_old_extender(const QString &version)
{
    return QVersionNumber::fromString(version) < QVersionNumber(0, 6);
}

QStringList game_summary(const GameReport &report)
{
    QString extender = QStringLiteral("not installed");
    if (report.extender_library)
        extender = report.extender_version.value_or(QStringLiteral("unknown version"));
    const QString folder = report.game_folder.isEmpty() ? QStringLiteral("not set") : report.game_folder;
    return {QStringLiteral("game folder: ") + folder,
            QStringLiteral("game ini: ") + report.ini_file.value_or(QStringLiteral("not found")),
            QStringLiteral("archive invalidation: ")
                + (report.invalidation.state == Invalidation::Off ? QStringLiteral("off") : QStringLiteral("on")),
            QStringLiteral("script extender: ") + extender,
            QStringLiteral("large address aware: ") + (report.large_address_aware ? QStringLiteral("yes") : QStringLiteral("no"))};
}

QList<ReportLine> report_lines(const GameReport &report)
{
    return {folder_line(report),    ini_line(report),       invalidation_line(report), extender_line(report),
            extender_plugins_line(report), start_line(report), language_line(report),   plugins_line(report)};
}

} // namespace ozmarel
