#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace ozmarel {

// The name Nexus Mods gives Fallout: New Vegas in its addresses and its API.
inline constexpr char NEXUS_GAME_DOMAIN[] = "newvegas";

// Longer text is never read as a link, wherever it comes from.
inline constexpr int NXM_LINK_MAX_BYTES = 8192;

// What the website's "Mod Manager Download" button hands over:
// nxm://GAME/mods/MOD_ID/files/FILE_ID?key=KEY&expires=SECONDS&user_id=USER
struct NxmLink {
    QString game;       // the game's domain, lower case
    QString mod_id;     // digits, without leading zeros
    QString file_id;    // digits, without leading zeros
    QByteArray key;     // lets any account, premium or not, ask for this file's download link
    qint64 expires = 0; // when the key stops working, in seconds since the epoch
};

// Whether the trimmed source is meant as an nxm link: it starts with "nxm:", in
// any case. Such a source is never a local path, even when it is no valid link.
bool is_nxm_link(const QString &trimmed_source);

// Reads a link of the form above, for any game; fails saying what is missing or wrong.
Result<NxmLink> parse_nxm_link(const QString &text);

// Whether this program can use the link at now: it is for Fallout: New Vegas and
// has not expired.
Status check_nxm_link(const NxmLink &link, const QDateTime &now);

// The first command-line argument after the program's name that is meant as an
// nxm link (it may still be malformed); empty when there is none.
QString nxm_link_argument(const QStringList &arguments);

// One or more of the ASCII digits 0-9, and nothing else.
bool all_ascii_digits(const QString &text);

} // namespace ozmarel
