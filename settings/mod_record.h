#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One installed mod. Records read from the settings file keep every member and
// their order exactly as read, so the JSON object itself is what is stored.
class ModRecord {
public:
    static ModRecord make(const QString &name, const QString &file, const QString &date);

    // Accepts an object whose "name" and "date" are strings; anything else is no record.
    static std::optional<ModRecord> from_json(nlohmann::ordered_json object);

    const QString &name() const { return name_; }
    const QString &date() const { return date_; }
    const nlohmann::ordered_json &json() const { return json_; }

private:
    explicit ModRecord(nlohmann::ordered_json object);

    nlohmann::ordered_json json_;
    QString name_;
    QString date_;
};

// The line that shows a record in the installed-mods list.
QString list_line(const ModRecord &record);

// Local date and time as a record's "date": YYYY-MM-DD HH:MM.
QString installation_date(const QDateTime &when = QDateTime::currentDateTime());
