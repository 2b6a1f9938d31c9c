#include "settings/mod_record.h"

namespace {

QString text_of(const nlohmann::ordered_json &value)
{
    const auto &utf8 = value.get_ref<const std::string &>();
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

std::string utf8_of(const QString &text)
{
    return text.toStdString();
}

} // namespace

ModRecord::ModRecord(nlohmann::ordered_json object)
    : json_(std::move(object)), name_(text_of(json_["name"])), date_(text_of(json_["date"]))
{
}

ModRecord ModRecord::make(const QString &name, const QString &file, const QString &date)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["name"] = utf8_of(name);
    object["file"] = utf8_of(file);
    object["date"] = utf8_of(date);
    return ModRecord(std::move(object));
}

std::optional<ModRecord> ModRecord::from_json(nlohmann::ordered_json object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto name = object.find("name");
    const auto date = object.find("date");
    if (name == object.end() || !name->is_string() || date == object.end() || !date->is_string())
        return std::nullopt;
    return ModRecord(std::move(object));
}

QString list_line(const ModRecord &record)
{
    return record.name() + QStringLiteral(" (installed: ") + record.date() + QLatin1Char(')');
}

QString installation_date(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
