#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ozmarel {

// The game writes and reads plugin names in Windows-1252, the code page of
// Western-European Windows.

QString from_windows_1252(const QByteArray &bytes);

// The name's bytes in Windows-1252, or nothing when a character has no place there.
std::optional<QByteArray> to_windows_1252(const QString &text);

} // namespace ozmarel
