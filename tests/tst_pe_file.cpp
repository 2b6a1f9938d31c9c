/*
 * Checks what read_pe_facts finds in program images that build_pe makes in memory: the
 * large-address flag, the file version and any trouble with the version resource. Damage to the
 * version resource still gives facts, with version_problem filled in, while damage to the headers
 * gives an error and no facts. One test goes through read_pe_file and a file on disk, and the last
 * table tries is_old_extender on version strings alone.
 */
#include "game/game_report.h"
#include "game/pe_file.h"
#include "support/folder_tree.h"
#include "support/pe_builder.h"
#include "support/test_main.h"

#include <QtEndian>

namespace tst_pe_file {

using namespace ozmarel;

Result<PeFacts> read(const QByteArray &bytes) { return read_pe_facts(bytes.constData(), bytes.size()); }

// Works on its own copy of the image, so the caller's bytes stay whole for the next row. Four
// bytes replace four, which keeps the offsets behind them valid.
QByteArray with_u32(QByteArray bytes, int at, quint32 value)
{
    char little[4];
    qToLittleEndian(value, little);
    return bytes.replace(at, 4, little, 4);
}

// The PE reader on hand-made programs: what it finds, and damaged files it refuses in words.
class TestPeFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("large_address_aware");
        QTest::addColumn<QString>("version"); // "<none>" when there is no version
        QTest::addColumn<QString>("problem");
        PeShape shape;
        QTest::newRow("version text") << build_pe(shape) << false << "6.3.4" << "";
        shape.large_address_aware = true;
        shape.file_version = "0.5.1.4 beta";
        QTest::newRow("large address aware") << build_pe(shape) << true << "0.5.1.4 beta" << "";
        // The shape still carries the flag and text of the row before, so only the header format
        // differs and the facts must come out the same.
        shape.pe32_plus = true;
        QTest::newRow("64-bit header") << build_pe(shape) << true << "0.5.1.4 beta" << "";
        shape = PeShape{};
        shape.file_version.clear();
        QTest::newRow("fixed version only") << build_pe(shape) << false << "6.3.4.0" << "";
        shape = PeShape{};
        shape.version_resource = false;
        QTest::newRow("no version resource") << build_pe(shape) << false << "<none>" << "";
        shape = PeShape{};
        shape.resource_address = 0x9000;
        QTest::newRow("resource directory outside the file")
            << build_pe(shape) << false << "<none>" << "its resource directory lies outside the file";
        const QByteArray whole = build_pe(PeShape{});
        QTest::newRow("version resource cut short")
            << whole.left(whole.size() - 40) << false << "<none>" << "its version resource points outside the file";
        // A PE resource directory has a 16-byte header, and its first entry keeps its target in
        // its second four bytes, hence 20. The high bit marks that target as a subdirectory, and
        // 0x7fff0 is its offset.
        QTest::newRow("directory entry pointing outside")
            << with_u32(whole, 0x200 + 20, 0x80000000u | 0x7fff0) << false << "<none>" << "its version resource points outside the file";
    }

    void reads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, version);
        const auto facts = read(bytes);
        QVERIFY2(facts, qPrintable(facts.error()));
        QTEST(facts->large_address_aware, "large_address_aware");
        QCOMPARE(facts->file_version.value_or("<none>"), version);
        QTEST(facts->version_problem, "problem");
    }

    void refuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        const QByteArray whole = build_pe(PeShape{});
        QTest::newRow("empty") << QByteArray() << "not a Windows program: it does not start with \"MZ\"";
        QTest::newRow("text") << QByteArray("hello") << "not a Windows program: it does not start with \"MZ\"";
        // The refusal names the first part that is incomplete: at 0x50 bytes that is the file
        // header, at 0x140 the section table.
        QTest::newRow("header cut short") << whole.left(0x50) << "not a Windows program: its file header is cut short or damaged";
        QTest::newRow("section table cut short") << whole.left(0x140) << "not a Windows program: its section table is cut short";
        // The four bytes at 0x3c give the offset of the PE header. This value is so near the
        // signed 32-bit limit that adding 16 to it would overflow.
        QTest::newRow("PE header outside") << with_u32(whole, 0x3c, 0x7ffffff0) << "not a Windows program: it has no PE header";
    }

    void refuses()
    {
        QFETCH(QByteArray, bytes);
        const auto facts = read(bytes);
        QVERIFY(!facts);
        QTEST(facts.error(), "error");
    }

    void every_cut_is_read_or_refused()
    {
        const QByteArray whole = build_pe(PeShape{});
        // Each shorter prefix is copied to a buffer of its own, so a read past the cut does not
        // just land in the rest of the image.
        for (int size = 0; size <= whole.size(); ++size)
            (void)read(whole.left(size)); // the sanitizers' build finds any read past the end
    }

    void file_on_disk_names_itself()
    {
        const QString path = fresh_home() + "/nvse_1_4.dll";
        // Two bytes pass the "MZ" check and fail at the next one, and the message now starts with
        // the path.
        QVERIFY(write_file(path, "MZ"));
        const auto facts = read_pe_file(path);
        QVERIFY(!facts);
        QCOMPARE(facts.error(), path + " is not a Windows program: it has no PE header");
        QVERIFY(write_file(path, build_pe(PeShape{})));
        QCOMPARE(read_pe_file(path)->file_version, std::optional<QString>("6.3.4"));
        QVERIFY(!read_pe_file(path + ".missing"));
    }

    void old_extender_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("old");
        QTest::newRow("xNVSE") << "6.3.4" << false;
        QTest::newRow("0.6") << "0.6" << false;
        QTest::newRow("0.5.1.4") << "0.5.1.4" << true;
        QTest::newRow("no number") << "beta" << true;
    }

    void old_extender()
    {
        QFETCH(QString, version);
        QTEST(is_old_extender(version), "old");
    }
};

OZMAREL_TEST_MAIN(TestPeFile)

} // namespace tst_pe_file

#include "tst_pe_file.moc"
