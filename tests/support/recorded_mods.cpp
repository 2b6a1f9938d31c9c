/*
 * Records a mod as installed by saving a manifest that points to its record, and makes origins to
 * go with it.
 */
#include "support/recorded_mods.h"

#include "install/game_tree.h"

using namespace ozmarel;

bool add_recorded_mod(const QString &game, std::vector<ModRecord> &records, const QString &name,
                      const std::optional<NexusOrigin> &origin, const QByteArray &md5, const QString &archive)
{
    const ModRecord record = ModRecord::make(name, archive.isEmpty() ? name + QStringLiteral(".zip") : archive,
                                             QStringLiteral("2024-01-01 10:00"));
    Manifest manifest;
    // Id and sequence come from the list's length (m0 with 1, then m1 with 2), so pass the same
    // growing list for one game.
    manifest.id = QStringLiteral("m%1").arg(records.size());
    manifest.sequence = qint64(records.size()) + 1;
    manifest.record = RecordKey::of(record);
    manifest.archive_md5 = md5;
    manifest.origin = origin;
    GameTree tree(game);
    // Saved before the record is appended, so a failure leaves records unchanged.
    if (!save_manifest(tree, manifest))
        return false;
    records.push_back(record);
    return true;
}

NexusOrigin nexus_origin(int mod_id, int file_id, qint64 uploaded)
{
    NexusOrigin origin = origin_of_mod(QString::number(mod_id));
    origin.file_id = QString::number(file_id);
    origin.uploaded = uploaded;
    return origin;
}
