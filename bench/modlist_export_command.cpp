/*
 * Writes the current setup to a modlist file, handing over the download queue's entries as
 * archives already known. The exit code is 2 for a wrong argument count, 1 for a failure and 0
 * when written.
 */
#include "modlist_export_command.h"

#include "command_output.h"
#include "downloads/download_queue.h"


using namespace ozmarel;

std::vector<KnownArchive> known_downloads()
{
    std::vector<KnownArchive> known;
    DownloadQueue queue;
    // A list that cannot be loaded gives an empty result, so the export goes on without known
    // archives. Entries are taken in whatever state they are.
    if (queue.load())
        for (const DownloadEntry &entry : queue.entries())
            known.push_back({entry.md5, entry.path, entry.size, entry.source, entry.name});
    return known;
}

int run_modlist_export(const QStringList &args, Profile &profile, QTextStream &out)
{
    if (args.size() != 1)
        return 2;
    auto list = current_setup_modlist(profile.game_folder.value_or(QString()), profile.mods, known_downloads());
    if (!list) {
        failed(out, list.error());
        return 1;
    }
    if (const Status saved = save_own_modlist(list.value(), args[0]); !saved) {
        failed(out, saved.error());
        return 1;
    }
    out << "Status: " << exported_text(list.value(), args[0]) << Qt::endl;
    return 0;
}
