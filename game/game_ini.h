#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ozmarel {

// The game's INI files, edited the way a person with a text editor would: only
// the lines that must change are touched, and everything else stays byte for
// byte (comments, blank lines, the order of sections and keys, line ends, a
// byte-order mark, the spelling of what is there). Sections and keys match
// without regard to case; a key's name may hold spaces ("bFull Screen"). Where
// a key stands twice, the first one counts, as it does for the game.

// Why text cannot be edited line by line, byte for byte: an INI in UTF-16 or
// UTF-32 (a byte-order mark, or NUL bytes) would be broken by the 8-bit lines
// written into it. Nothing when it can.
std::optional<QString> why_ini_not_editable(const QByteArray &text);

// The value of key in section, from after the "=" to the end of its line, with
// the spaces around it trimmed; nothing when the key is not there.
std::optional<QByteArray> ini_value(const QByteArray &text, const QByteArray &section, const QByteArray &key);

// Whether text has the section.
bool ini_has_section(const QByteArray &text, const QByteArray &section);

// text with key in section set to value: a key that is there keeps its name
// and the spaces after its "="; a missing key is added after the section's last
// line that is not blank; a missing section is added at the end. New lines end
// the way the file's lines end (CRLF when there are none).
QByteArray ini_with_value(const QByteArray &text, const QByteArray &section, const QByteArray &key,
                          const QByteArray &value);

// text without key's line in section (unchanged when it is not there).
QByteArray ini_without_key(const QByteArray &text, const QByteArray &section, const QByteArray &key);

// text without the section's header, when no line but blank ones follows it.
QByteArray ini_without_empty_section(const QByteArray &text, const QByteArray &section);

} // namespace ozmarel
