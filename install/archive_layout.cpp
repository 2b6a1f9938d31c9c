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

InstallLayout archive_layout(const QList<ArchiveEntry> &entries, const QString &game_folder, bool keep_documents)
{
    DataRoot root = find_data_root(layout_names(entries));
    root.keep_documents = keep_documents;
    InstallLayout layout;
    if (!keep_documents)
        layout.documents_left_out = root.documents_left_out;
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

int files_installed(const InstallLayout &layout, const QList<ArchiveEntry> &entries)
{
    int count = 0;
    for (const ArchiveEntry &entry : entries)
        if (entry.kind == EntryKind::File && !layout.placement(entry).isEmpty())
            ++count;
    return count;
}

} // namespace ozmarel
