#pragma once

#include <QString>

namespace ozmarel {

// Text read from the game's files (a DLL's version resource, a plugin's
// header, an INI value) as it may be shown on a line of its own: every control
// character (C0, DEL, C1) and every line or paragraph separator becomes U+FFFD,
// so a carriage return, a line feed or an escape code in a mod's file can
// neither forge a line of `ozmarel-bench` output nor move the terminal's cursor.
inline QString shown_text(QString text)
{
    for (QChar &c : text) {
        const ushort code = c.unicode();
        if (code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029)
            c = QChar(0xfffd);
    }
    return text;
}

} // namespace ozmarel
