#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace ozmarel {

// What turning archive invalidation on changed, kept before the first change
// so that turning it off can give back exactly what was there. One record per
// Fallout.ini, in archive-invalidation.json in the program's data folder
// ($XDG_DATA_HOME/ozmarel, ~/.local/share/ozmarel by default).

struct KeptKey {
    QByteArray name;                 // as the program writes it ("bInvalidateOlderFiles")
    std::optional<QByteArray> before; // nothing when the key was not there
    QByteArray set;                  // the value the program wrote
};

struct KeptTime {
    QString file; // a name in the Data folder
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
};

struct InvalidationRecord {
    std::optional<QByteArray> ini_before; // the whole file before the first change, while nothing else changed it
    QByteArray ini_written;               // SHA-256 of the file as last written
    bool section_added = false;           // the [Archive] section was not there
    QList<KeptKey> keys;
    QList<KeptTime> times;

    const KeptKey *key(const QByteArray &name) const;
    const KeptTime *time(const QString &file) const;
};

QString invalidation_records_file();

// The record for ini_file; nothing when there is none or the file cannot be read.
std::optional<InvalidationRecord> load_invalidation_record(const QString &ini_file);

// Keeps the record for ini_file, or removes it for nothing; through a temporary file.
Status save_invalidation_record(const QString &ini_file, const std::optional<InvalidationRecord> &record);

} // namespace ozmarel
