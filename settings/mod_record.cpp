/*
 * Holds one installed mod and converts it to and from its JSON object. from_json and from_plain
 * both test whether name and date survive the trip through QString; a record that passes and has
 * the usual shape keeps only its three texts, and json() builds the object anew. Otherwise
 * from_json stores the object in whole_, which json() then returns as it is, while name_ and date_
 * serve for display.
 */
#include "settings/mod_record.h"

#include <string_view>

namespace ozmarel {

using nlohmann::ordered_json;

namespace {

QString text_of(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

// QString::fromUtf8 replaces invalid bytes and drops a leading byte order mark;
// ASCII it always keeps as it is.
bool kept_exactly(const QString &text, const std::string &utf8)
{
    // The first byte outside ASCII decides, by comparing the whole text once; pure ASCII skips the
    // conversion. A lone byte 0xFF, for instance, becomes U+FFFD, which goes back as three bytes,
    // so the texts differ.
    for (const char c : utf8)
        if (uchar(c) >= 0x80) {
            const QByteArray back = text.toUtf8();
            return std::string_view(back.constData(), std::size_t(back.size())) == utf8;
        }
    return true;
}

// The usual three texts in their usual order, each of which a QString holds
// without loss, so that json() gives back exactly what was read.
bool is_plain_record(const ordered_json::object_t &members, const QString &name, const QString &date)
{
    static const char *const kOrder[] = {"name", "file", "date"};
    if (members.size() != 3)
        return false;
    for (std::size_t i = 0; i < 3; ++i)
        if (members.begin()[i].first != kOrder[i] || !members.begin()[i].second.is_string())
            return false;
    // The "file" text needs no such test, as it stays a std::string on this path.
    return kept_exactly(name, members.begin()[0].second.get_ref<const std::string &>())
        && kept_exactly(date, members.begin()[2].second.get_ref<const std::string &>());
}

} // namespace

ModRecord::ModRecord(QString name, QString date, std::string file, std::optional<ordered_json> whole)
    : name_(std::move(name)), date_(std::move(date)), file_(std::move(file)), whole_(std::move(whole))
{
}

// Name and date pass through UTF-8 as they do on their way to the file, so the
// window shows what a restart would.
ModRecord ModRecord::make(const QString &name, const QString &file, const QString &date)
{
    return ModRecord(text_of(name.toStdString()), text_of(date.toStdString()), file.toStdString(),
                     std::nullopt);
}

std::optional<ModRecord> ModRecord::from_json(ordered_json object)
{
    if (!object.is_object())
        return std::nullopt;
    const auto name = object.find("name");
    const auto date = object.find("date");
    if (name == object.end() || !name->is_string() || date == object.end() || !date->is_string())
        return std::nullopt;
    QString name_text = text_of(name->get_ref<const std::string &>());
    QString date_text = text_of(date->get_ref<const std::string &>());
    auto &members = object.get_ref<ordered_json::object_t &>();
    if (is_plain_record(members, name_text, date_text))
        return ModRecord(std::move(name_text), std::move(date_text),
                         std::move(members.begin()[1].second.get_ref<std::string &>()), std::nullopt);
    // file_ stays empty here, since json() answers from whole_.
    return ModRecord(std::move(name_text), std::move(date_text), {}, std::move(object));
}

std::optional<ModRecord> ModRecord::from_plain(PlainMembers &members)
{
    if (members[0].first != "name" || members[1].first != "file" || members[2].first != "date")
        return std::nullopt;
    QString name_text = text_of(members[0].second);
    QString date_text = text_of(members[2].second);
    if (!kept_exactly(name_text, members[0].second) || !kept_exactly(date_text, members[2].second))
        return std::nullopt;
    // The "file" text is moved only once the tests have passed, so after a refusal members is
    // intact and can still be turned into the object for from_json.
    return ModRecord(std::move(name_text), std::move(date_text), std::move(members[1].second), std::nullopt);
}

ordered_json ModRecord::json() const
{
    if (whole_)
        return *whole_;
    ordered_json object = ordered_json::object();
    // ordered_json keeps insertion order, so these lines have to follow the order is_plain_record
    // expects, or the record would change on writing.
    object["name"] = name_.toStdString();
    object["file"] = file_;
    object["date"] = date_.toStdString();
    return object;
}

QString list_line(const ModRecord &record)
{
    static const QString kInstalled = QStringLiteral(" (installed: ");
    QString line;
    // The last 1 is for the closing bracket: a 3-letter name and a 16-character date need 3 + 13 +
    // 16 + 1 = 33.
    line.reserve(record.name().size() + kInstalled.size() + record.date().size() + 1);
    line += record.name();
    line += kInstalled;
    line += record.date();
    line += QLatin1Char(')');
    return line;
}

QString installation_date(const QDateTime &when)
{
    // Case matters in the format: MM is the month, mm the minutes.
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace ozmarel
