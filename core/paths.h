#pragma once

#include <QString>

namespace ozmarel {

// Joins a folder and a name with one "/" between them, unless the folder already
// ends with one.
inline QString join_path(const QString &folder, const QString &name)
{
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace ozmarel
