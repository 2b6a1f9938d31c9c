/*
 * Brings a list's paths into one form or refuses them: safe_list_path() splits at both kinds of
 * slash, tests each part and joins them with /, the form first_part() relies on.
 */
#include "modlist/list_path.h"

#include <QStringList>

namespace ozmarel {

std::optional<QString> safe_list_path(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return std::nullopt;
    QString joined;
    joined.reserve(path.size());
    int start = 0;
    bool first = true;
    // Runs one step past the end so that the last part is handled like the others: mods\A//b.esp
    // gives mods/A/b.esp.
    for (int i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != QLatin1Char('/') && path[i] != QLatin1Char('\\'))
            continue;
        const QStringView part = QStringView(path).mid(start, i - start);
        start = i + 1;
        if (part.isEmpty())
            continue;
        // Compares the whole part, so a name like ..a passes, while mods/a/../b is refused
        // although it would stay inside.
        if (part == QLatin1String("..") || part == QLatin1String("."))
            return std::nullopt;
        // A drive letter ("C:") or a stream name ("a:b") never names a file of the setup.
        if (part.contains(QLatin1Char(':')) || part.contains(QChar(0)))
            return std::nullopt;
        if (!first)
            joined += QLatin1Char('/');
        joined += part;
        first = false;
    }
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

QString first_part(const QString &path)
{
    const int slash = path.indexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.left(slash);
}

} // namespace ozmarel
