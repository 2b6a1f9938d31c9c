/*
 * Checks that a display name is tied to one exact mod record and outlives the object that set it,
 * and that a names file of the wrong shape reads as empty. init() calls fresh_home() before each
 * test; one test then fills the file through set(), the other with raw bytes, and both look at it
 * through DisplayNames::read().
 */
#include "install/display_names.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>
#include <QFileInfo>

namespace tst_display_names {

using namespace ozmarel;

ModRecord record(const QString &name, const QString &date)
{
    return ModRecord::make(name, QStringLiteral("/mods/") + name, date);
}

class TestDisplayNames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fresh_home(); }

    // A name belongs to one record, told by its name, file and date; the
    // file of ours keeps it for the next run.
    void a_name_belongs_to_its_record()
    {
        // These two share name and file and differ only in the date, so a lookup that ignored the
        // date would give the second one the first one's name.
        const ModRecord first = record(QStringLiteral("Guns.zip"), QStringLiteral("2026-01-01 10:00"));
        const ModRecord again = record(QStringLiteral("Guns.zip"), QStringLiteral("2026-02-01 10:00"));
        DisplayNames names = DisplayNames::read();
        QVERIFY(names.empty());
        QVERIFY(names.set(first, QStringLiteral("Old Guns")).ok());
        QCOMPARE(names.of(first), QStringLiteral("Old Guns"));
        QCOMPARE(names.of(again), QString());
        QVERIFY(display_names_file().startsWith(QDir::homePath() + QStringLiteral("/.local/share/ozmarel/")));
        // A new read() finds the name without a save call in between, so set() itself must write
        // the file.
        QCOMPARE(DisplayNames::read().of(first), QStringLiteral("Old Guns"));
        QCOMPARE(DisplayNames::read().of(ModRecord::make(QStringLiteral("Guns.zip"), QStringLiteral("/elsewhere"),
                                                         QStringLiteral("2026-01-01 10:00"))),
                 QString());
        // The record's own name, or none, takes the name away.
        QVERIFY(names.set(first, QStringLiteral("Guns.zip")).ok());
        QVERIFY(DisplayNames::read().empty());
    }

    void a_damaged_file_holds_no_names_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("not JSON") << QByteArray("{\"names\": [");
        QTest::newRow("a key that is no list") << QByteArray(R"({"names": [{"record": "x", "name": "A"}]})");
        QTest::newRow("an empty key") << QByteArray(R"({"names": [{"record": "[]", "name": "A"}]})");
        QTest::newRow("names of the wrong kind") << QByteArray(R"({"names": {"record": 1}})");
    }

    void a_damaged_file_holds_no_names()
    {
        QFETCH(QByteArray, text);
        // Nothing has been set in this home yet, so the folder is made before the bytes are
        // written into it.
        QVERIFY(QDir().mkpath(QFileInfo(display_names_file()).path()));
        QVERIFY(write_file(display_names_file(), text));
        const DisplayNames names = DisplayNames::read();
        QVERIFY(names.empty());
        QCOMPARE(names.of(record(QStringLiteral("x"), QStringLiteral("2026-01-01 10:00"))), QString());
    }
};

OZMAREL_TEST_MAIN(TestDisplayNames)

} // namespace tst_display_names

#include "tst_display_names.moc"
