#include "install/archive_layout.h"

#include "archive/data_root.h"
#include "core/paths.h"

namespace ozmarel {

namespace {

constexpr int kDataTarget = 0;
constexpr int kGameFolderTarget = 1;

} // namespace

QStringList layout_names(const QList<ArchiveEntry> &entries)
{
    QStringList names;
    names.reserve(entries.size());
    for (const ArchiveEntry &entry : entries)
        names << (entry.kind == EntryKind::Folder && !entry.name.endsWith(QLatin1Char('/'))
                      ? entry.name + QLatin1Char('/')
                      : entry.name);
    return names;
}

InstallLayout archive_layout(const QList<ArchiveEntry> &entries, const QString &game_folder)
{
    const DataRoot root = find_data_root(layout_names(entries));
    InstallLayout layout;
    layout.targets = {ExtractionTarget{join_path(game_folder, QStringLiteral("Data")), QStringLiteral("Data")},
                      ExtractionTarget{game_folder, QString()}};
    layout.notice = root.notice;
    layout.placement = [root](const ArchiveEntry &entry) -> QList<EntryPlace> {
        const QString name = entry.kind == EntryKind::Folder && !entry.name.endsWith(QLatin1Char('/'))
                                 ? entry.name + QLatin1Char('/')
                                 : entry.name;
        const Placement place = root.place(name);
        switch (place.destination) {
        case Destination::Data:
            return {EntryPlace{kDataTarget, member_path_components(place.path)}};
        case Destination::GameFolder:
            return {EntryPlace{kGameFolderTarget, member_path_components(place.path)}};
        case Destination::NotInstalled:
            break;
        }
        return {};
    };
    return layout;
}

} // namespace ozmarel
