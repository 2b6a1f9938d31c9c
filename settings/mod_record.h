#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace ozmarel {

// One installed mod. Records read from the settings file keep every member and
// their order exactly as read.
class ModRecord {
public:
    static ModRecord make(const QString &name, const QString &file, const QString &date);

    // Accepts an object whose "name" and "date" are strings; anything else is no record.
    static std::optional<ModRecord> from_json(nlohmann::ordered_json object);

    // An object's members, each a key and a text, in the order read.
    using PlainMembers = std::array<std::pair<std::string, std::string>, 3>;
    // The same record from_json makes of an object of exactly these members,
    // when they are "name", "file" and "date" in that order and the texts come
    // back unchanged from the QStrings that show them; otherwise no record, and
    // the object is for from_json. Takes the "file" text on success.
    static std::optional<ModRecord> from_plain(PlainMembers &members);

    const QString &name() const { return name_; }
    const QString &date() const { return date_; }
    // The record as the settings file holds it.
    nlohmann::ordered_json json() const;

private:
    ModRecord(QString name, QString date, std::string file, std::optional<nlohmann::ordered_json> whole);

    QString name_;
    QString date_;
    // Nearly every record is the three texts "name", "file" and "date" in that
    // order, as this program writes them: those keep only "file" beside name and
    // date, a list of thousands then loads in a fraction of the memory and time.
    // Any other record is kept whole, as read.
    std::string file_;
    std::optional<nlohmann::ordered_json> whole_;
};

// The line that shows a record in the installed-mods list.
QString list_line(const ModRecord &record);

// Local date and time as a record's "date": YYYY-MM-DD HH:MM.
QString installation_date(const QDateTime &when = QDateTime::currentDateTime());

} // namespace ozmarel
