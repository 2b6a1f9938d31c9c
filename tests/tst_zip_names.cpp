/*
 * Builds small ZIP archives with chosen raw name bytes and checks which Unicode name comes back. A
 * table of rows pairs a member with its expected name; each row is written to an archive and
 * listed through the reader library. A separate test runs the developer tool as a process on such
 * an archive and compares the folder it extracts.
 */
#include "archive/archive_reader.h"
#include "archive/member_crc.h"

#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QProcess>

namespace tst_zip_names {

// Info-ZIP's Unicode Path extra field: version 1, the CRC-32 of the raw name,
// then the name in UTF-8.
QByteArray unicode_path_field(const QByteArray &raw_name, const QString &name, std::optional<quint32> crc = {})
{
    // Passing a CRC lets a row make a field that doesn't match its name; otherwise the sum is
    // taken over the raw bytes, before any decoding.
    const quint32 sum = crc.value_or(ozmarel::crc32_update(0, raw_name.constData(), raw_name.size()));
    QByteArray body;
    body.append(char(1));
    // ZIP numbers are little-endian, so the low byte goes first: 1234 (0x04D2) is stored as D2 04
    // 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        body.append(char((sum >> shift) & 0xff));
    body.append(name.toUtf8());
    QByteArray field;
    // The header is the field id, then the size of the body without these four bytes. For
    // "Café.esp" the body is 1 + 4 + 9 = 14 bytes, since é takes two in UTF-8, giving 75 70 0E 00.
    // The size must fit in 16 bits.
    for (const quint16 value : {quint16(0x7075), quint16(body.size())}) {
        field.append(char(value & 0xff));
        field.append(char(value >> 8));
    }
    return field + body;
}

// The content is the single byte "x", which the extraction test compares. With the defaults
// nothing in the member declares its name's encoding.
ZipMember named(const QByteArray &raw, const QByteArray &extra = {}, bool utf8_flag = false)
{
    ZipMember member = zip_member(raw, "x");
    member.extra = extra;
    member.utf8_name = utf8_flag;
    return member;
}

// How the names of ZIP members are read, whichever tool made the archive.
class ZipNamesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<ZipMember>("member");
        QTest::addColumn<QString>("name");

        const QByteArray cafe_utf8 = QStringLiteral("Data/Café Armor.esp").toUtf8();
        const QString cafe = QStringLiteral("Data/Café Armor.esp");
        QTest::newRow("UTF-8 without the flag, as zip -r makes it") << named(cafe_utf8) << cafe;
        QTest::newRow("UTF-8 with the flag") << named(cafe_utf8, {}, true) << cafe;
        // Byte 0x82 is é in code page 437, but in UTF-8 it can only continue a character, so after
        // "f" it makes the name invalid. A hex escape swallows following hex digits; the dot ends
        // it here.
        QTest::newRow("code page 437, not valid UTF-8") << named("Caf\x82.esp") << QStringLiteral("Café.esp");
        QTest::newRow("plain ASCII") << named("Data/a.esp") << QStringLiteral("Data/a.esp");
        QTest::newRow("Unicode Path field over an ASCII name")
            << named("Cafe.esp", unicode_path_field("Cafe.esp", QStringLiteral("Café.esp"))) << QStringLiteral("Café.esp");
        QTest::newRow("Unicode Path field over a code page 437 name")
            << named("Caf\x82 Armor.esp", unicode_path_field("Caf\x82 Armor.esp", QStringLiteral("Café Armor.esp")))
            << QStringLiteral("Café Armor.esp");
        // The field's CRC is that of "Other.esp", so it doesn't match the stored name, and the
        // expected result comes from decoding the raw bytes.
        QTest::newRow("Unicode Path field of another name is ignored")
            << named("Caf\x82.esp", unicode_path_field("Other.esp", QStringLiteral("Wrong.esp")))
            << QStringLiteral("Café.esp");
        QTest::newRow("Unicode Path field with a wrong CRC-32 is ignored")
            << named("Cafe.esp", unicode_path_field("Cafe.esp", QStringLiteral("Wrong.esp"), 1234u))
            << QStringLiteral("Cafe.esp");
    }

    void names()
    {
        QFETCH(ZipMember, member);
        QFETCH(QString, name);
        const QString path = fresh_home() + QStringLiteral("/a.zip");
        QVERIFY(write_zip(path, {member}));
        const auto entries = ozmarel::list_archive_entries(path);
        QVERIFY2(entries, qPrintable(entries.error()));
        // A failed check returns from the test, so first() is never reached on an empty list.
        QCOMPARE(entries->size(), 1);
        QCOMPARE(entries->first().name, name);
    }

    // The developer tool extracts by the same names.
    void bench_extract_reads_utf8_without_the_flag()
    {
        const QString home = fresh_home();
        QVERIFY(write_zip(home + QStringLiteral("/a.zip"), {named(QStringLiteral("Café Armor.esp").toUtf8())}));
        QProcess bench;
        // The environment variable must hold the tool's path; if it is unset, the process can't
        // start and the wait below fails.
        bench.start(qEnvironmentVariable("OZMAREL_BENCH"),
                    {QStringLiteral("extract"), home + QStringLiteral("/a.zip"), home + QStringLiteral("/out")});
        QVERIFY(bench.waitForFinished(60000));
        QCOMPARE(bench.exitCode(), 0);
        QCOMPARE(folder_tree(home + QStringLiteral("/out")), (FolderTree{{QStringLiteral("Café Armor.esp"), "x"}}));
    }
};

OZMAREL_TEST_MAIN(ZipNamesTest)

} // namespace tst_zip_names

#include "tst_zip_names.moc"
