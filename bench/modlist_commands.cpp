/*
 * Prints what installing a modlist file would take, without installing it: the list is opened,
 * planned against the hashed downloads folder and written out line by line. Arguments other than
 * "plan FILE" give 2.
 */
#include "modlist_commands.h"

#include "command_output.h"
#include "core/data_files.h"
#include "downloads/download_queue.h"
#include "modlist/modlist_file.h"
#include "modlist/modlist_plan.h"

#include <QTextStream>

namespace ozmarel {

namespace {

int plan(const QString &path, const QString &install_folder, QTextStream &out)
{
    const auto list = ModlistFile::open(path);
    if (!list)
        return failed(out, list.error());
    const QString downloads_folder = DownloadQueue::default_folder();
    DownloadHashes downloads(downloads_folder, DownloadHashes::default_cache_file());
    // Without an install folder the second place falls back to the program's data folder, while
    // the third stays empty.
    const PlanPlaces places{downloads_folder, install_folder.isEmpty() ? data_file(QString()) : install_folder,
                            install_folder};
    const auto planned = plan_modlist(list.value()->document(), downloads, places);
    // The hashes learned are kept even when the list cannot be installed.
    const Status kept = downloads.save();
    if (!planned)
        return failed(out, planned.error());
    for (const QString &line : plan_lines(list.value()->document(), planned.value()))
        out << line << '\n';
    // A refused plan is still a plan: its lines are printed first, then the reason. A failed save
    // of the hashes is reported only if nothing worse came up.
    if (planned->refusal)
        return failed(out, planned->refusal->description);
    if (!kept)
        return failed(out, kept.error());
    out.flush();
    return 0;
}

} // namespace

int run_modlist_command(const QStringList &args, const QString &install_folder, QTextStream &out)
{
    if (args.size() == 2 && args[0] == QLatin1String("plan"))
        return plan(args[1], install_folder, out);
    return 2;
}

} // namespace ozmarel
