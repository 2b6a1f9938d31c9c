/*
 * Computes xxHash64 with seed 0 over bytes in memory, over pieces or over a file, and turns the
 * value into base64 text and back. The three ways agree for the same bytes, so a hash grown while
 * writing can be compared with one from a list. Both text functions fix the byte order, so a value
 * survives the round trip.
 */
#include "modlist/list_hash.h"

#include <QFile>
#include <QtEndian>

#include <xxhash.h>

namespace ozmarel {

quint64 list_hash(const QByteArray &bytes)
{
    return XXH64(bytes.constData(), size_t(bytes.size()), 0);
}

ListHasher::ListHasher() : state_(XXH64_createState())
{
    XXH64_reset(static_cast<XXH64_state_t *>(state_), 0);
}

ListHasher::~ListHasher()
{
    XXH64_freeState(static_cast<XXH64_state_t *>(state_));
}

void ListHasher::add(const char *bytes, qint64 count)
{
    XXH64_update(static_cast<XXH64_state_t *>(state_), bytes, size_t(count));
}

quint64 ListHasher::value() const
{
    // Taking the digest leaves the state unchanged, so more bytes may be added afterwards.
    return XXH64_digest(static_cast<const XXH64_state_t *>(state_));
}

Result<quint64> list_hash_of_file(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
    ListHasher hasher;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            return Failure{QStringLiteral("Cannot read %1: %2").arg(path, file.errorString())};
        if (count == 0)
            break;
        hasher.add(buffer.constData(), count);
    }
    return hasher.value();
}

QString list_hash_text(quint64 hash)
{
    // The value 1 becomes the bytes 1, 0, 0 and so on, and the text AQAAAAAAAAA=.
    char bytes[8];
    qToLittleEndian(hash, bytes);
    return QString::fromLatin1(QByteArray(bytes, 8).toBase64());
}

std::optional<quint64> parse_list_hash(const QString &text)
{
    if (text.size() != 12 || !text.endsWith(QLatin1Char('=')))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Text ending in two = signs passes the first test but decodes to 7 bytes, so the size is
    // tested as well.
    if (!decoded || decoded.decoded.size() != 8)
        return std::nullopt;
    return qFromLittleEndian<quint64>(decoded.decoded.constData());
}

} // namespace ozmarel
