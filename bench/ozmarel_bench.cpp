// ozmarel-bench: drives the program's own library from the command line, for
// measuring and for checking behaviour without a window.
#include "mods/extract.h"
#include "mods/installer.h"
#include "settings/game_folder.h"
#include "settings/settings_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

int usage()
{
    QTextStream(stderr) << "usage: ozmarel-bench extract ARCHIVE DATA_DIR\n"
                           "       ozmarel-bench install SOURCE\n"
                           "       ozmarel-bench detect\n";
    return 2;
}

int extract(const QStringList &args)
{
    if (args.size() != 2)
        return usage();
    const auto done = extract_archive(args[0], args[1]);
    if (done)
        return 0;
    out() << done.error() << Qt::endl;
    return 1;
}

// Does what "Install Mod" does, for the user whose HOME this runs under.
int install(const QStringList &args)
{
    if (args.size() != 1)
        return usage();
    const QString config = config_file_path();
    auto settings = load_settings(config);
    if (!settings) {
        out() << "Status: Error - " << settings.error() << Qt::endl;
        settings = Settings{};
    }
    std::optional<QString> fnv_path = settings->fnv_path;
    if (!fnv_path || fnv_path->isEmpty())
        if (const auto found = detect_game_folder(QDir::homePath()))
            fnv_path = found;

    InstallHooks hooks;
    hooks.status = [](const QString &text) { out() << text << Qt::endl; };
    std::vector<ModRecord> &mods = settings->mods;
    const auto result = install_mod_source(fnv_path, args[0], mods,
                                           [&] { return save_settings(config, mods, fnv_path); }, hooks);
    return result.outcome == InstallOutcome::Installed ? 0 : 1;
}

int detect()
{
    if (const auto folder = detect_game_folder(QDir::homePath()))
        out() << *folder << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("extract"))
        return extract(args);
    if (command == QLatin1String("install"))
        return install(args);
    if (command == QLatin1String("detect") && args.isEmpty())
        return detect();
    return usage();
}
