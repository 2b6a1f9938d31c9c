/*
 * Decodes answer bodies to JSON and reads a mod's information and name from them, and also turns
 * IDs and names into the forms used for requests and files. parse_answer() is the common entry: it
 * converts the body to UTF-8 by the declared charset and then parses it, turning exceptions of the
 * parser into a Failure. information_object() adds the demand for an object, on which both
 * information parsers build. The name functions share the same two helpers, so a mod's name and a
 * service's file name obey one rule.
 */
#include "nexus/nexus_info.h"

#include <QList>
#include <QTextCodec>

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace ozmarel {

namespace {

// An empty or unknown name falls back to UTF-8, so the reference returned is valid for whatever
// charset a header declares.
QTextCodec &codec_for(const QByteArray &charset)
{
    QTextCodec *codec = charset.isEmpty() ? nullptr : QTextCodec::codecForName(charset);
    return codec ? *codec : *QTextCodec::codecForName("UTF-8");
}

QString text_of(const nlohmann::ordered_json &value)
{
    // get_ref() throws when the value isn't a string, so callers check the type first, as
    // read_string() does.
    const auto &utf8 = value.get_ref<const std::string &>();
    return QString::fromUtf8(utf8.data(), int(utf8.size()));
}

Result<nlohmann::ordered_json> parse_json(const QByteArray &utf8, const QString &what)
{
    try {
        return nlohmann::ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const nlohmann::ordered_json::parse_error &error) {
        // The byte position counts in the UTF-8 text after conversion, so for a body in another
        // charset it can differ from the position in what was received.
        return Failure{QStringLiteral("%1 is not valid JSON (at byte %2)").arg(what).arg(qulonglong(error.byte))};
    } catch (const std::exception &) {
        // Not each parser failure is a parse_error: a number too large for a double, such as
        // 1e999, raises out_of_range and ends here.
        return Failure{QStringLiteral("%1 could not be read as JSON").arg(what)};
    }
}

const QString kInformation = QStringLiteral("The mod information from Nexus Mods");

Result<nlohmann::ordered_json> information_object(const QByteArray &body, const QByteArray &charset)
{
    auto json = parse_answer(body, charset, kInformation);
    if (json && !json->is_object())
        return Failure{kInformation + QStringLiteral(" is not a JSON object")};
    return json;
}

QString without_separators(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QChar(0), QLatin1Char('_'));
    return name;
}

bool unusable(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

// out is left untouched on failure, so a caller can set a default first and ignore the result.
bool read_string(const nlohmann::ordered_json &object, const char *member, QString &out)
{
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string())
        return false;
    out = text_of(*found);
    return true;
}

Result<nlohmann::ordered_json> parse_answer(const QByteArray &body, const QByteArray &charset, const QString &what)
{
    // The parser wants UTF-8 whatever the service sent.
    return parse_json(codec_for(charset).toUnicode(body).toUtf8(), what);
}

QByteArray declared_charset(const QByteArray &content_type)
{
    const QList<QByteArray> parts = content_type.split(';');
    // Starts at 1 to skip the media type. From text/html; Charset="ISO-8859-1" the second part
    // gives ISO-8859-1: the parameter name is matched in any case and the quotes are removed.
    for (int i = 1; i < parts.size(); ++i) {
        const int equals = parts[i].indexOf('=');
        if (equals < 0 || parts[i].left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parts[i].mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QByteArray();
}

Result<ModInformation> parse_mod_information(const QByteArray &body, const QByteArray &charset)
{
    const auto json = information_object(body, charset);
    if (!json)
        return json.failure();
    ModInformation information;
    if (!read_string(json.value(), "download_url", information.download_url)) {
        // The service's own answer names no archive: its files are listed apart.
        if (!json->contains("mod_id"))
            return Failure{QStringLiteral("'download_url'")};
        information.download_url.clear();
        information.from_service = true;
    }
    // The name is required in both forms of the answer, even when the service's own one gave no
    // download address.
    if (!read_string(json.value(), "name", information.name))
        return Failure{QStringLiteral("'name'")};
    return information;
}

Result<QString> parse_mod_name(const QByteArray &body, const QByteArray &charset)
{
    const auto json = information_object(body, charset);
    if (!json)
        return json.failure();
    QString name;
    if (!read_string(json.value(), "name", name))
        return Failure{QStringLiteral("'name'")};
    return name;
}

QString canonical_mod_id(const QString &digits)
{
    int zeros = 0;
    // Stopping one short of the end keeps the last digit: "007" becomes "7" and "000" becomes "0".
    // An empty text stays empty.
    while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0'))
        ++zeros;
    return digits.mid(zeros);
}

QString archive_file_name(const QString &mod_name, const QString &mod_id)
{
    QString name = without_separators(mod_name);
    // Tested before the suffix is added, since "..zip" would no longer look unusable. A mod named
    // ".." with ID 12 becomes "Nexus mod 12.zip".
    if (unusable(name))
        name = QStringLiteral("Nexus mod ") + mod_id;
    return name + QStringLiteral(".zip");
}

QString safe_file_name(const QString &file_name, const QString &fallback)
{
    const QString name = without_separators(file_name);
    // The fallback is returned as it is, without the replacement of separators, so the caller must
    // pass one that is already a usable name.
    return unusable(name) ? fallback : name;
}

} // namespace ozmarel
