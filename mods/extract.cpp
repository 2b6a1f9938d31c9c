#include "mods/extract.h"

// Placeholder until the extractor lands.
Status extract_archive(const QString &, const QString &, const ExtractHooks &)
{
    return Failure{QStringLiteral("extraction is not built yet")};
}

QStringList member_path_components(const QString &member_name)
{
    QStringList kept;
    for (const QString &part : member_name.split(QLatin1Char('/')))
        if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String(".."))
            kept << part;
    return kept;
}
