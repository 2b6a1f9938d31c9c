/*
 * Exercises apply_octodiff() with patches from make_octodiff() and with patches put together by
 * hand. The builders header(), copy() and data() each return bytes, and joining them with + gives
 * a whole delta. The header carries the hash of the expected result, so it has to be built from
 * the target and come first. The refusal tests change one thing at a time and compare the exact
 * error text.
 */
#include "modlist/octodiff.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QtEndian>

namespace tst_octodiff {

using namespace ozmarel;

// The Octodiff patches of Wabbajack lists: a patch made here makes its target
// from its basis, and a damaged or hostile one is refused without reading
// outside what it was given or making more than it may.

QByteArray basis()
{
    QByteArray bytes;
    // The shifted part changes every eight bytes and keeps the pattern from simply repeating after
    // 256, so a copy from a wrong offset shows. For example, i = 8 gives 104 ^ 1 = 105.
    for (int i = 0; i < 1000; ++i)
        bytes.append(char((i * 13) ^ (i >> 3)));
    return bytes;
}

QByteArray header(const QByteArray &result)
{
    // The length 19 is spelled out because of the zero bytes: nine letters, the version, a length
    // of 4 with SHA1, and the hash size 20 as four little-endian bytes. With the hash and the end
    // mark the header is 42 bytes.
    QByteArray bytes("OCTODELTA\x01\x04SHA1\x14\x00\x00\x00", 19);
    return bytes + QCryptographicHash::hash(result, QCryptographicHash::Sha1) + ">>>";
}

// One command byte, then offset and length as eight little-endian bytes each. Nothing is checked
// here, so tests can write ranges that make no sense.
QByteArray copy(qint64 offset, qint64 length)
{
    QByteArray bytes(17, '\0');
    bytes[0] = char(0x60);
    qToLittleEndian(offset, bytes.data() + 1);
    qToLittleEndian(length, bytes.data() + 9);
    return bytes;
}

// A negative declared length means the payload's real size. Any other value is written as it is,
// so data("abc", 1000) promises 997 bytes more than follow.
QByteArray data(const QByteArray &payload, qint64 declared = -1)
{
    QByteArray bytes(9, '\0');
    bytes[0] = char(0x80);
    qToLittleEndian(declared < 0 ? qint64(payload.size()) : declared, bytes.data() + 1);
    return bytes + payload;
}

class OctodiffTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void patches_make_their_target_data()
    {
        QTest::addColumn<QByteArray>("target");
        const QByteArray from = basis();
        QTest::newRow("same") << from;
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("moved and edited") << from.mid(640) + "inserted" + from.left(320) + from.mid(64, 128);
        QTest::newRow("all new") << QByteArray(3000, 'z');
    }
    void patches_make_their_target()
    {
        QFETCH(QByteArray, target);
        // The limit is exactly the target's size, so a result that just reaches it must be
        // accepted, down to a limit of 0 for the empty target.
        const auto made = apply_octodiff(basis(), make_octodiff(basis(), target), target.size());
        QVERIFY2(made, qPrintable(made.error()));
        QCOMPARE(made.value(), target);
    }

    // A copy that repeats and one written by hand, as another writer may.
    void commands_in_any_order()
    {
        const QByteArray from = basis();
        const QByteArray target = from.mid(10, 5) + from.mid(10, 5) + "x" + from.mid(995, 5);
        // The last copy ends at 995 + 5 = 1000, exactly the end of the basis, which is still
        // allowed.
        const QByteArray delta = header(target) + copy(10, 5) + copy(10, 5) + data("x") + copy(995, 5);
        QCOMPARE(apply_octodiff(from, delta, 100).value(), target);
    }

    void damaged_patches_are_refused_data()
    {
        QTest::addColumn<QByteArray>("delta");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("error");
        const QByteArray target = basis().left(10);
        const QByteArray good_header = header(target);
        QTest::newRow("not a delta") << QByteArray("PATCH") << qint64(100)
                                     << "The patch is damaged: it is not an Octodiff delta";
        QByteArray other_version = good_header;
        // Index 9 is the version byte, right after the nine letters.
        other_version[9] = 2;
        QTest::newRow("version 2") << other_version << qint64(100)
                                   << "The patch is damaged: its version is not one Ozmarel reads";
        // Thirty bytes end inside the hash, after 11 of its 20 bytes.
        QTest::newRow("header cut") << good_header.left(30) << qint64(100)
                                    << "The patch is damaged: its header is cut short";
        QTest::newRow("copy past the end") << good_header + copy(995, 10) << qint64(100)
                                           << "The patch is damaged: a copy reaches outside the file it patches";
        QTest::newRow("copy of negative length") << good_header + copy(5, -1) << qint64(100)
                                                 << "The patch is damaged: a copy reaches outside the file it patches";
        // The sum of the two numbers would wrap around to -2, which a check on the sum alone would
        // let through.
        QTest::newRow("copy wrapping around")
            << good_header + copy(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max())
            << qint64(100) << "The patch is damaged: a copy reaches outside the file it patches";
        // Twelve of the 17 bytes leave the offset whole but only three bytes of the length.
        QTest::newRow("copy cut short") << good_header + copy(0, 10).left(12) << qint64(100)
                                        << "The patch is damaged: a copy is cut short";
        // The limit is above the declared 1000 bytes, so the missing data is what gets reported
        // and not the size.
        QTest::newRow("data cut short") << good_header + data("abc", 1000) << qint64(10000)
                                        << "The patch is damaged: its data is cut short";
        QTest::newRow("unknown command") << good_header + QByteArray(1, '\x42') << qint64(100)
                                         << "The patch is damaged: it holds a command Octodiff never writes";
        QTest::newRow("larger than allowed") << good_header + copy(0, 10) << qint64(9)
                                             << "The patch is damaged: it makes a file larger than the list says";
        // Only 850 bytes of commands ask for 50 × 1000 bytes; the 21st copy is the one that passes
        // 20000.
        QTest::newRow("copies repeated past the limit") << good_header + copy(0, 1000).repeated(50) << qint64(20000)
                                                        << "The patch is damaged: it makes a file larger than the list says";
        // Each command is valid here, so only comparing the hash of the result with the header can
        // reveal the mismatch.
        QTest::newRow("another basis") << header("another file") + copy(0, 10) << qint64(100)
                                       << "The patch does not fit its source: the file it makes is not the one it "
                                          "was made for";
    }
    void damaged_patches_are_refused()
    {
        QFETCH(QByteArray, delta);
        QFETCH(qint64, limit);
        QFETCH(QString, error);
        const auto made = apply_octodiff(basis(), delta, limit);
        QVERIFY(!made);
        QCOMPARE(made.error(), error);
    }
};

OZMAREL_TEST_MAIN(OctodiffTest)

} // namespace tst_octodiff

#include "tst_octodiff.moc"
