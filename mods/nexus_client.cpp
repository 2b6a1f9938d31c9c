#include "mods/nexus_client.h"

bool is_mod_id(const QString &trimmed_source)
{
    if (trimmed_source.isEmpty())
        return false;
    for (const QChar c : trimmed_source)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Placeholder until the client lands.
Result<NexusDownload> download_nexus_mod(const QString &, const QString &,
                                         const std::function<void(const QString &)> &)
{
    return Failure{QStringLiteral("installing by mod ID is not built yet")};
}
