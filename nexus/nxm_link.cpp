/*
 * Reads the text of an nxm link into an NxmLink and judges whether it can be used. parse_nxm_link
 * checks length and scheme first, then lets QUrl split the address, takes game and IDs from host
 * and path and the key and expiry from the query, and fails at the first problem with a message
 * built by malformed. It accepts other games and expired links; check_nxm_link refuses those
 * separately, against a time the caller passes. nxm_link_argument only finds a candidate and
 * doesn't parse it.
 */
#include "nexus/nxm_link.h"

#include "nexus/nexus_info.h"

#include <QUrl>
#include <QUrlQuery>

namespace ozmarel {

namespace {

const QString kForm = QStringLiteral("nxm://newvegas/mods/MOD_ID/files/FILE_ID?key=KEY&expires=TIME");

Failure malformed(const QString &problem)
{
    // One arg call fills both places, so a "%2" in the pasted text that problem quotes stays as it
    // is.
    return Failure{QStringLiteral("The nxm link %1; a Mod Manager Download link looks like %2").arg(problem, kForm)};
}


// Enough of a wrong value to recognise it, never a whole pasted page.
QString shown(const QString &value)
{
    return value.size() <= 40 ? value : value.left(40) + QStringLiteral("...");
}

// The key travels in a query string and is compared by the service byte for
// byte: anything outside printable ASCII cannot be one.
bool is_key_text(const QString &key)
{
    for (const QChar c : key)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    return !key.isEmpty() && key.size() <= 1024;
}

Result<NxmLink> read_path(const QUrl &url)
{
    // The leading slash makes an empty first part: "/mods/12/files/34" gives "", "mods", "12",
    // "files", "34". The size tests come before the indexes they guard.
    const QStringList parts = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    if (parts.size() < 3 || !parts[0].isEmpty() || parts[1] != QLatin1String("mods"))
        return malformed(QStringLiteral("names no mod"));
    if (!all_ascii_digits(parts[2]))
        return malformed(QStringLiteral("has the mod ID \"%1\", which is not a number").arg(shown(parts[2])));
    if (parts.size() < 5 || parts[3] != QLatin1String("files") || parts[4].isEmpty())
        return malformed(QStringLiteral("has no file ID"));
    if (!all_ascii_digits(parts[4]))
        return malformed(QStringLiteral("has the file ID \"%1\", which is not a number").arg(shown(parts[4])));
    // A trailing slash counts as well, since it adds a sixth, empty part.
    if (parts.size() > 5)
        return malformed(QStringLiteral("goes on after its file ID"));
    NxmLink link;
    // QUrl lower-cases the host, so check_nxm_link can compare the game exactly.
    link.game = url.host();
    link.mod_id = canonical_mod_id(parts[2]);
    link.file_id = canonical_mod_id(parts[4]);
    return link;
}

Status read_query(const QUrl &url, NxmLink &link)
{
    const QUrlQuery query(url);
    const QString key = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
    if (key.isEmpty())
        return malformed(QStringLiteral("has no key"));
    if (!is_key_text(key))
        return malformed(QStringLiteral("has a key with characters no key has"));
    const QString expires = query.queryItemValue(QStringLiteral("expires"), QUrl::FullyDecoded);
    if (expires.isEmpty())
        return malformed(QStringLiteral("has no expiry time"));
    bool number = false;
    link.expires = expires.toLongLong(&number);
    // toLongLong alone would accept a sign, as in "-5", and the digit test alone would let
    // "9223372036854775808" through, one more than a qint64 holds.
    if (!all_ascii_digits(expires) || !number)
        return malformed(QStringLiteral("has the expiry time \"%1\", which is not a number of seconds").arg(shown(expires)));
    const QString user = query.queryItemValue(QStringLiteral("user_id"), QUrl::FullyDecoded);
    // user_id is optional and not kept, but "user_id=" with no value is refused: hasQueryItem
    // tells it from a missing one.
    if (query.hasQueryItem(QStringLiteral("user_id")) && !all_ascii_digits(user))
        return malformed(QStringLiteral("has the user ID \"%1\", which is not a number").arg(shown(user)));
    // Loses nothing, since is_key_text let only ASCII through.
    link.key = key.toLatin1();
    return success();
}

} // namespace

bool is_nxm_link(const QString &trimmed_source)
{
    return trimmed_source.startsWith(QLatin1String("nxm:"), Qt::CaseInsensitive);
}

Result<NxmLink> parse_nxm_link(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.toUtf8().size() > NXM_LINK_MAX_BYTES)
        return malformed(QStringLiteral("is longer than %1 bytes").arg(NXM_LINK_MAX_BYTES));
    if (!is_nxm_link(trimmed))
        return malformed(QStringLiteral("does not start with nxm://"));
    const QUrl url(trimmed, QUrl::StrictMode);
    // mid(4) skips "nxm:" in whatever case; what follows has to start with "//", so "nxm:mods/12"
    // fails here.
    if (!url.isValid() || !trimmed.mid(4).startsWith(QLatin1String("//")))
        return malformed(QStringLiteral("is not a valid address"));
    if (url.host().isEmpty())
        return malformed(QStringLiteral("names no game"));
    // QUrl gives port -1 when the address names none.
    if (!url.userInfo().isEmpty() || url.port() != -1 || url.hasFragment())
        return malformed(QStringLiteral("has parts no Mod Manager Download link has"));
    auto link = read_path(url);
    if (!link)
        return link;
    const auto query = read_query(url, link.value());
    if (!query)
        return query.failure();
    return link;
}

Status check_nxm_link(const NxmLink &link, const QDateTime &now)
{
    if (link.game != QLatin1String(NEXUS_GAME_DOMAIN))
        return Failure{QStringLiteral("The nxm link is for the game \"%1\" on Nexus Mods, not for Fallout: New Vegas "
                                      "(\"%2\"); Ozmarel installs mods for Fallout: New Vegas only")
                           .arg(shown(link.game), QLatin1String(NEXUS_GAME_DOMAIN))};
    // A link expiring at this very second still passes: with expires 1000, a now of 1000 is
    // accepted and 1001 is not.
    if (link.expires < now.toSecsSinceEpoch())
        return Failure{QStringLiteral("The nxm link expired at %1 UTC: press the \"Mod Manager Download\" button on "
                                      "the mod's Nexus Mods page again for a new link")
                           .arg(QDateTime::fromSecsSinceEpoch(link.expires, Qt::UTC)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))};
    return success();
}

QString nxm_link_argument(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i)
        if (is_nxm_link(arguments[i].trimmed()))
            return arguments[i].trimmed();
    return QString();
}

bool all_ascii_digits(const QString &text)
{
    if (text.isEmpty())
        return false;
    // QChar::isDigit would also accept the digits of other scripts.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

} // namespace ozmarel
