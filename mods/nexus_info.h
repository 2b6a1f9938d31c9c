#pragma once

#include "settings/result.h"

#include <QByteArray>
#include <QString>

// What the installation needs from a mod's information answer.
struct ModInformation {
    QString download_url;
    QString name;
};

// The charset parameter of a Content-Type header value, unquoted; empty when
// none is declared.
QByteArray declared_charset(const QByteArray &content_type);

// Reads the information answer's body, decoded in the declared charset (UTF-8
// when none is declared or the name is unknown). A missing or non-string member
// fails with just its quoted name, "download_url" checked first. Never throws.
Result<ModInformation> parse_mod_information(const QByteArray &body, const QByteArray &charset);

// The ID as the API spells it: leading zeros dropped as text, "0" for all zeros.
QString canonical_mod_id(const QString &digits);

// The archive's file name in the game folder: never a path, never empty, "." or "..".
QString archive_file_name(const QString &mod_name, const QString &mod_id);
