#pragma once

#include "core/result.h"
#include "settings/mod_record.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace ozmarel {

// The names the player gave mods in the Installed Mods list ("Rename…"). They
// live in a file of ours (~/.local/share/ozmarel/display-names.json), matched
// to a record by its name, file and date, so the record itself, and with it
// the settings file, stays exactly as it is.
class DisplayNames {
public:
    // What the file holds; a missing or damaged file holds no names.
    static DisplayNames read();

    // The player's name for record; empty when there is none.
    QString of(const ModRecord &record) const;
    bool empty() const { return names_.isEmpty(); }

    // Gives record the name, or takes its name away when name is empty or the
    // record's own, and saves the file.
    Status set(const ModRecord &record, const QString &name);

private:
    QHash<QString, QString> names_; // by record_key()
    QSet<QString> renamed_;         // the records' own names, so most records need no key made
};

QString display_names_file();

} // namespace ozmarel
