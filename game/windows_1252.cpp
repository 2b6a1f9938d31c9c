#include "game/windows_1252.h"

#include <QTextCodec>

namespace ozmarel {

namespace {

QTextCodec *codec()
{
    static QTextCodec *const windows_1252 = QTextCodec::codecForName("windows-1252");
    return windows_1252;
}

bool is_ascii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

QString from_windows_1252(const QByteArray &bytes)
{
    if (is_ascii(bytes))
        return QString::fromLatin1(bytes);
    return codec()->toUnicode(bytes);
}

std::optional<QByteArray> to_windows_1252(const QString &text)
{
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        return text.toLatin1();
    // The codec would put "?" in place of what it cannot encode; a name written
    // that way would name another file, so it must be refused instead.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QByteArray bytes = codec()->fromUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0 || from_windows_1252(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace ozmarel
