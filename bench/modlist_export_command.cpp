#include "modlist_export_command.h"

#include "command_output.h"
#include "downloads/download_queue.h"


#include <memory>

using namespace ozmarel;

ArchiveLookup download_queue_lookup()
{
    auto entries = std::make_shared<std::vector<DownloadEntry>>();
    DownloadQueue queue;
    if (queue.load())
        *entries = queue.entries();
    return [entries](const QByteArray &md5, const QString &archive_path) -> std::optional<KnownArchive> {
        for (const DownloadEntry &entry : *entries) {
            const bool same = !md5.isEmpty() && entry.md5.toLower() == md5;
            if (same || (!archive_path.isEmpty() && entry.path == archive_path))
                return KnownArchive{entry.size, entry.source, entry.name};
        }
        return std::nullopt;
    };
}

int run_modlist_export(const QStringList &args, Profile &profile, QTextStream &out)
{
    if (args.size() != 1)
        return 2;
    auto list = current_setup_modlist(profile.game_folder.value_or(QString()), profile.mods, download_queue_lookup());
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
