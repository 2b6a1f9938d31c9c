/*
 * Turns an HTTP answer that refused a request into the sentence the user reads. The messages embed
 * status_line, so they show the status and the server's reason phrase. For a 429, reset_times
 * collects what the headers tell about waiting, and both the rate-limit message and the test for a
 * known reset rest on that list. The message functions don't check that the status fits them: the
 * caller picks one, or lets service_refusal choose for 401 and 429.
 */
#include "nexus/nexus_refusals.h"

#include <QStringList>

namespace ozmarel {

namespace {

const QString kButtonAgain = QStringLiteral("press the \"Mod Manager Download\" button on the mod's Nexus Mods page "
                                            "again for a new link");

// A header is the server's text: only printable ASCII of it, and not much.
QString shown_header(const QByteArray &value)
{
    // The cut comes after the trim, so surrounding blanks don't use up the 64 bytes. Each rejected
    // byte becomes one "?", so a line break inside a value cannot split the message.
    QString text;
    for (const char c : value.trimmed().left(64))
        text += (c >= 0x20 && c < 0x7f) ? QLatin1Char(c) : QLatin1Char('?');
    return text;
}

bool all_digits(const QByteArray &value)
{
    if (value.isEmpty())
        return false;
    for (const char c : value)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// One phrase per header that has text, in the order hourly, daily, Retry-After; an empty list
// means the answer told nothing.
QStringList reset_times(const HttpAnswer &answer)
{
    QStringList told;
    if (const QByteArray hourly = header_value(answer, "X-RL-Hourly-Reset"); !hourly.trimmed().isEmpty())
        told << QStringLiteral("the hourly limit resets at %1 (X-RL-Hourly-Reset)").arg(shown_header(hourly));
    if (const QByteArray daily = header_value(answer, "X-RL-Daily-Reset"); !daily.trimmed().isEmpty())
        told << QStringLiteral("the daily limit resets at %1 (X-RL-Daily-Reset)").arg(shown_header(daily));
    const QByteArray retry = header_value(answer, "Retry-After").trimmed();
    // Retry-After may hold seconds or an HTTP date: "120" gives "try again in 120 seconds", while
    // other text is quoted after "try again after".
    if (all_digits(retry))
        told << QStringLiteral("try again in %1 seconds (Retry-After)").arg(shown_header(retry));
    else if (!retry.isEmpty())
        told << QStringLiteral("try again after %1 (Retry-After)").arg(shown_header(retry));
    return told;
}

} // namespace

QString status_line(const HttpAnswer &answer)
{
    const QString reason = QString::fromLatin1(answer.reason).trimmed();
    return reason.isEmpty() ? QString::number(answer.status) : QString::number(answer.status) + QLatin1Char(' ') + reason;
}

bool is_refusal(int status)
{
    // Covers 400 to 599, client and server errors alike; a redirect such as 302 is no refusal.
    return status >= 400 && status < 600;
}

bool tells_rate_limit_reset(const HttpAnswer &answer)
{
    return answer.status == 429 && !reset_times(answer).isEmpty();
}

QString rate_limit_reached(const HttpAnswer &answer)
{
    const QStringList told = reset_times(answer);
    // Both texts go into one arg call, so a "%2" inside a reason phrase is not taken for a
    // placeholder.
    return QStringLiteral("Nexus Mods' rate limit for this account was reached (it answered %1); %2")
        .arg(status_line(answer),
             told.isEmpty() ? QStringLiteral("it did not say when the limit resets, so try again later")
                            : told.join(QStringLiteral(", ")));
}

QString api_key_rejected(const HttpAnswer &answer)
{
    return QStringLiteral("Nexus Mods rejected the API key (it answered %1): use the personal API key from the API "
                          "section of your Nexus Mods account settings")
        .arg(status_line(answer));
}

QString service_refusal(const HttpAnswer &answer)
{
    if (answer.status == 401)
        return api_key_rejected(answer);
    if (answer.status == 429)
        return rate_limit_reached(answer);
    // Empty also for 403, since its meaning depends on the request: premium_only and link_refused
    // word it differently.
    return QString();
}

QString premium_only(const HttpAnswer &answer)
{
    return QStringLiteral("Nexus Mods gives direct downloads by mod ID only to premium accounts (it answered %1 "
                          "for the download link). Press the \"Mod Manager Download\" button on the mod's files page "
                          "(an nxm:// link), or download the archive on the website and install it as a local file: "
                          "both work for every account")
        .arg(status_line(answer));
}

QString link_refused(const HttpAnswer &answer)
{
    return QStringLiteral("Nexus Mods refused the download for this nxm link (it answered %1): the link belongs to "
                          "another account than the API key, or was already used; log in to the account of the "
                          "API key and ")
               .arg(status_line(answer))
        + kButtonAgain;
}

QString link_expired(const HttpAnswer &answer)
{
    return QStringLiteral("The nxm link has expired (Nexus Mods answered %1): ").arg(status_line(answer)) + kButtonAgain;
}

} // namespace ozmarel
