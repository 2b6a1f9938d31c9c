/*
 * Applies and makes binary patches in the Octodiff delta format. A delta is a header with the
 * SHA-1 of the wanted file, then commands that either copy a range of the basis or carry new
 * bytes. The streaming apply_octodiff reads the delta through one DeltaCursor, passes the output
 * to a sink in pieces and checks the hash when the commands run out; the other overload wraps it
 * for data in memory. make_octodiff writes the same layout.
 */
#include "modlist/octodiff.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QtEndian>

namespace ozmarel {

namespace {

constexpr char kMagic[] = "OCTODELTA";
constexpr int kMagicSize = 9;
constexpr char kVersion = 1;
constexpr char kEndOfMetadata[] = ">>>";
constexpr quint8 kCopy = 0x60;
constexpr quint8 kData = 0x80;
// Output goes to the sink in pieces of at most 1 MiB, which bounds the copy buffer and keeps the
// int conversions in range.
constexpr qint64 kPiece = 1 << 20;

Failure damaged_patch(const QString &why)
{
    return Failure{QStringLiteral("The patch is damaged: %1").arg(why)};
}

// Reads forward through the delta. It keeps a reference, so the delta must outlive both the cursor
// and the pointers taken from it.
class DeltaCursor {
public:
    explicit DeltaCursor(const QByteArray &delta) : delta_(delta) {}
    qint64 left() const { return delta_.size() - at_; }
    bool at_end() const { return at_ >= delta_.size(); }
    // Gives null and stays where it is when fewer than count bytes are left. A count of 0 still
    // gives a pointer, so an empty data command is not taken for a damaged one.
    const char *take(qint64 count)
    {
        if (count < 0 || count > left())
            return nullptr;
        const char *bytes = delta_.constData() + at_;
        at_ += count;
        return bytes;
    }
    std::optional<qint64> take_int64()
    {
        const char *bytes = take(8);
        return bytes ? std::optional<qint64>(qFromLittleEndian<qint64>(bytes)) : std::nullopt;
    }

private:
    const QByteArray &delta_;
    qint64 at_ = 0;
};

// The header: the magic, the version, "SHA1" as a length-prefixed string, the hash's length, the hash, ">>>".
Result<QByteArray> read_header(DeltaCursor &cursor)
{
    const char *magic = cursor.take(kMagicSize);
    if (!magic || QByteArray(magic, kMagicSize) != kMagic)
        return damaged_patch(QStringLiteral("it is not an Octodiff delta"));
    const char *version = cursor.take(1);
    if (!version || *version != kVersion)
        return damaged_patch(QStringLiteral("its version is not one Ozmarel reads"));
    const char *length = cursor.take(1);
    // A length byte of 0x80 or more is refused unread. name is null whenever length is, so the
    // test below can use *length.
    const char *name = length && quint8(*length) < 0x80 ? cursor.take(quint8(*length)) : nullptr;
    if (!name || QByteArray(name, quint8(*length)) != "SHA1")
        return damaged_patch(QStringLiteral("it names no SHA1 hash"));
    const char *hash_length = cursor.take(4);
    if (!hash_length || qFromLittleEndian<qint32>(hash_length) != 20)
        return damaged_patch(QStringLiteral("its hash has the wrong length"));
    const char *hash = cursor.take(20);
    const char *end = cursor.take(3);
    if (!hash || !end || QByteArray(end, 3) != kEndOfMetadata)
        return damaged_patch(QStringLiteral("its header is cut short"));
    return QByteArray(hash, 20);
}

} // namespace

// The sink gets its bytes before the hash can be checked, so on failure whatever it took must be
// thrown away. max_output is a ceiling and not an exact size: a shorter result passes when its
// hash is right.
Status apply_octodiff(QIODevice &basis, const QByteArray &delta, qint64 max_output, const PatchSink &sink)
{
    DeltaCursor cursor(delta);
    const auto expected = read_header(cursor);
    if (!expected)
        return expected.failure();
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    const qint64 basis_size = basis.size();
    qint64 written = 0;
    auto emit_bytes = [&](const char *bytes, qint64 count) -> Status {
        // With 90 of 100 bytes written, 10 more pass, while 11 are refused before the hash or the
        // sink sees them.
        if (count > max_output - written)
            return damaged_patch(QStringLiteral("it makes a file larger than the list says"));
        written += count;
        sha1.addData(bytes, int(count));
        return sink(bytes, count);
    };
    QByteArray buffer;
    while (!cursor.at_end()) {
        // The loop has just tested at_end, so this take cannot give null.
        const quint8 code = quint8(*cursor.take(1));
        if (code == kCopy) {
            const auto offset = cursor.take_int64();
            const auto length = cursor.take_int64();
            if (!offset || !length)
                return damaged_patch(QStringLiteral("a copy is cut short"));
            // With a basis of 100 bytes and an offset of 90, a length of 10 passes and 11 does
            // not. The offset is tested first and the two are never added, so huge values cannot
            // overflow.
            if (*offset < 0 || *length < 0 || *offset > basis_size || *length > basis_size - *offset)
                return damaged_patch(QStringLiteral("a copy reaches outside the file it patches"));
            if (!basis.seek(*offset))
                return Failure{QStringLiteral("Cannot read the file to patch: %1").arg(basis.errorString())};
            for (qint64 left = *length; left > 0;) {
                const qint64 piece = std::min(left, kPiece);
                // Tested before the read, so no piece is read from the basis that emit_bytes would
                // then refuse.
                if (piece > max_output - written)
                    return damaged_patch(QStringLiteral("it makes a file larger than the list says"));
                buffer.resize(int(piece));
                if (basis.read(buffer.data(), piece) != piece)
                    return Failure{QStringLiteral("Cannot read the file to patch: %1").arg(basis.errorString())};
                if (const Status sent = emit_bytes(buffer.constData(), piece); !sent)
                    return sent;
                left -= piece;
            }
        } else if (code == kData) {
            const auto length = cursor.take_int64();
            const char *bytes = length ? cursor.take(*length) : nullptr;
            if (!bytes)
                return damaged_patch(QStringLiteral("its data is cut short"));
            for (qint64 done = 0; done < *length; done += kPiece)
                if (const Status sent = emit_bytes(bytes + done, std::min(kPiece, *length - done)); !sent)
                    return sent;
        } else {
            return damaged_patch(QStringLiteral("it holds a command Octodiff never writes"));
        }
    }
    // Catches a wrong basis, and also a delta cut off between two commands, which the loop takes
    // for a normal end.
    if (sha1.result() != expected.value())
        return Failure{QStringLiteral("The patch does not fit its source: the file it makes is not the one it "
                                      "was made for")};
    return success();
}

Result<QByteArray> apply_octodiff(const QByteArray &basis, const QByteArray &delta, qint64 max_output)
{
    QBuffer device;
    device.setData(basis);
    // Opened after setData, because QBuffer does not take new data while it is open.
    device.open(QIODevice::ReadOnly);
    QByteArray output;
    const Status applied = apply_octodiff(device, delta, max_output, [&](const char *bytes, qint64 count) {
        output.append(bytes, int(count));
        return success();
    });
    // The partial output is dropped on failure, so the caller gets only bytes whose hash was
    // right.
    if (!applied)
        return applied.failure();
    return output;
}

// Indexes the basis by blocks of 64 bytes at offsets 0, 64, 128 and so on, and looks for them at
// each target position that no copy has covered yet. Three new bytes followed by the basis block
// at 64 give a data command of 3 bytes, then a copy of 64 bytes from offset 64. A basis tail
// shorter than a block is never copied from.
QByteArray make_octodiff(const QByteArray &basis, const QByteArray &target)
{
    constexpr int kBlock = 64;
    QHash<QByteArray, int> blocks;
    for (int at = 0; at + kBlock <= basis.size(); at += kBlock)
        blocks.insert(basis.mid(at, kBlock), at);
    QByteArray delta(kMagic, kMagicSize);
    delta.append(kVersion).append(char(4)).append("SHA1");
    char number[8];
    qToLittleEndian(qint32(20), number);
    // The hash is the target's, not the basis's: apply_octodiff compares it with the file it
    // makes.
    delta.append(number, 4).append(QCryptographicHash::hash(target, QCryptographicHash::Sha1)).append(kEndOfMetadata);
    auto put64 = [&](qint64 value) {
        qToLittleEndian(value, number);
        delta.append(number, 8);
    };
    QByteArray pending;
    auto flush = [&] {
        if (pending.isEmpty())
            return;
        delta.append(char(kData));
        put64(pending.size());
        delta.append(pending);
        pending.clear();
    };
    for (int at = 0; at < target.size();) {
        const auto found = target.size() - at >= kBlock ? blocks.constFind(target.mid(at, kBlock)) : blocks.constEnd();
        if (found == blocks.constEnd()) {
            pending.append(target[at++]);
            continue;
        }
        // The pending bytes come before this block in the target, and commands are applied in
        // order, so they must be written first.
        flush();
        delta.append(char(kCopy));
        put64(found.value());
        put64(kBlock);
        at += kBlock;
    }
    // New bytes at the target's end have no copy after them to flush them.
    flush();
    return delta;
}

} // namespace ozmarel
