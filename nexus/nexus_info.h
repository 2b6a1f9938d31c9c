#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace ozmarel {

// What the installation needs from a mod's information answer.
struct ModInformation {
    QString download_url; // empty when the answer is the service's own (from_service)
    QString name;
    bool from_service = false; // no "download_url", but the service's "mod_id": its files are listed next
};

// The charset parameter of a Content-Type header value, unquoted; empty when
// none is declared.
QByteArray declared_charset(const QByteArray &content_type);

// Reads the information answer's body, decoded in the declared charset (UTF-8
// when none is declared or the name is unknown). A missing or non-string member
// fails with just its quoted name, "download_url" checked first, except that an
// answer carrying "mod_id" instead of "download_url" is the service's own. Never
// throws.
Result<ModInformation> parse_mod_information(const QByteArray &body, const QByteArray &charset);

// Only the mod's "name" from the information answer, whatever else it holds.
Result<QString> parse_mod_name(const QByteArray &body, const QByteArray &charset);

// The body as JSON, decoded in the declared charset; what names the answer in
// a failure's description ("The mod information from Nexus Mods").
Result<nlohmann::ordered_json> parse_answer(const QByteArray &body, const QByteArray &charset, const QString &what);

// The member as text, or false when it is missing or not a string.
bool read_string(const nlohmann::ordered_json &object, const char *member, QString &out);

// The ID as the API spells it: leading zeros dropped as text, "0" for all zeros.
QString canonical_mod_id(const QString &digits);

// The archive's file name in the game folder: never a path, never empty, "." or "..".
QString archive_file_name(const QString &mod_name, const QString &mod_id);

// A file name the service gave, made as safe as archive_file_name makes a mod's
// name; fallback when nothing usable is left.
QString safe_file_name(const QString &file_name, const QString &fallback);

} // namespace ozmarel
