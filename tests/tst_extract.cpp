/*
 * Runs extract_archive() and member_path_components() against archives made on the spot, plus a
 * few fixture files, and judges each run by what is left on disk. Most tests take rows from their
 * _data() partner, lay out a starting folder tree with plant(), write an archive, extract it and
 * compare the whole game folder, as folder_tree() reads it back, with an expected tree. The three
 * paths set by init() are the state the tests share. Failing runs are also checked for words in
 * the error text, and later tests pass ExtractHooks to observe, cancel or refuse work while the
 * extraction runs.
 */
#include "archive/extract.h"
#include "support/folder_tree.h"
#include "support/rar_builder.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <unistd.h>

namespace tst_extract {

using namespace ozmarel;

// Compression method numbers as the ZIP format defines them; member() hands them to zip_member().
constexpr quint16 kStored = 0;
constexpr quint16 kDeflate = 8;
constexpr quint16 kBzip2 = 12;
constexpr quint16 kLzma = 14;

// Compressible text runs between random runs, so every decoder has real work
// and the member spans several of the extractor's buffer reads.
QByteArray mixed_bytes(int size)
{
    // The fixed seed makes equal sizes give equal bytes. Tests rely on it when they call
    // mixed_bytes() a second time to state the expected contents, and a shorter result is a prefix
    // of a longer one.
    QRandomGenerator random(20100419);
    QByteArray bytes;
    bytes.reserve(size + 4096);
    while (bytes.size() < size) {
        const int run = int(random.bounded(1, 4096));
        if (random.bounded(2))
            for (int i = 0; i < run; ++i)
                bytes.append(char(random.bounded(256)));
        else
            bytes.append(QByteArray("Textures\\armor\\leather.dds;").repeated(run / 27 + 1));
    }
    // The last run usually overshoots, so the surplus is cut to make the length exact.
    bytes.truncate(size);
    return bytes;
}

// Deflate is the default, so rows that name no method go through the deflate decoder.
ZipMember member(const QByteArray &name, const QByteArray &data, quint16 method = kDeflate)
{
    return zip_member(name, data, method);
}

// Changes only the recorded CRC-32 and leaves the data alone. The member comes in by value, so the
// caller's own copy keeps its checksum.
ZipMember with_crc(ZipMember made, quint32 crc)
{
    made.crc = crc;
    return made;
}

// Changes only the recorded size, so the contents turn out longer or shorter than the archive
// declares.
ZipMember with_size(ZipMember made, quint32 size)
{
    made.size = size;
    return made;
}

// The name has to end in a slash, since that is how a ZIP marks a folder; the member carries no
// data.
ZipMember folder(const QByteArray &name)
{
    return member(name, QByteArray(), kStored);
}

// Lays out a tree as folder_tree() reports it: "x/" keys are folders.
void plant(const QString &root, const FolderTree &tree)
{
    // Rows may list a file without its parents, as {"Data/x.esp", "old"} does, so write_file() has
    // to make the folders above it. A failed QVERIFY here returns from plant() alone: the calling
    // test runs on, though it is already marked as failed.
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
        const QString path = root + QLatin1Char('/') + entry.key();
        if (entry.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, entry.value()));
    }
}

// An archive whose one LZMA member's header asks for a 1 GiB dictionary and
// declares 512 MiB of contents.
QByteArray hostile_lzma_archive()
{
    QByteArray archive = build_zip({with_size(member("big.esp", "x", kLzma), 512u << 20)});
    // The 7 is the length of "big.esp", so a different name would move the offset. The properties
    // start at 30 + 7 + 4 = 41 with one byte of coder settings; the four dictionary bytes follow
    // at 42 to 45, which makes properties + 4 the most significant one.
    const int properties = 30 + 7 + 4; // local header, name, LZMA version and properties size
    archive[properties + 4] = char(0x40); // dictionary size 0x40000000, little-endian
    return archive;
}

// Qt Test calls each private slot as a test, once for every row of the slot with the same name
// plus _data. Several hooks and expected trees are built inside the tests, so nothing but the
// three paths carries over from init().
class ExtractTest : public QObject {
    Q_OBJECT

    QString game_;
    // The extraction target. init() does not create it, so a "Data/" key in a result means that
    // the test planted it or the extraction made it.
    QString data_;
    // Lies beside the game folder, so game_tree() does not list it. The name ends in .zip whatever
    // is written there, 7z and RAR bytes included, so the kind of archive has to be told from its
    // contents.
    QString archive_;

    // Writes the members as a ZIP and extracts it without hooks. A write that fails comes back as
    // a Failure with wording of its own, which tests that look at the error text can tell from an
    // extraction error.
    Status extract(const QList<ZipMember> &members)
    {
        if (!write_zip(archive_, members))
            return Failure{QStringLiteral("test archive not written")};
        return extract_archive(archive_, data_);
    }

    // Reads the whole game folder and not just Data, so a member that escaped upwards, such as
    // "../x.esp" landing beside Data, would show up as an extra key.
    FolderTree game_tree() const { return folder_tree(game_); }

private Q_SLOTS:
    // Qt Test runs this before every test and every data row, so no row sees files left by the one
    // before. Only the game folder is made here.
    void init()
    {
        const QString home = fresh_home();
        game_ = home + QStringLiteral("/game");
        data_ = game_ + QStringLiteral("/Data");
        archive_ = home + QStringLiteral("/mod.zip");
        QVERIFY(QDir().mkpath(game_));
    }

    void path_components_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("components");
        // The reference is left out and the rest of the name kept, so the member lands in Data
        // instead of being refused.
        QTest::newRow("parent reference dropped") << "../x.esp" << QStringList{"x.esp"};
        QTest::newRow("leading slash stays inside") << "/x.esp" << QStringList{"x.esp"};
        QTest::newRow("dot and empty dropped") << "a/./b//c" << QStringList{"a", "b", "c"};
        QTest::newRow("backslash is a character") << "Textures\\a.dds" << QStringList{"Textures\\a.dds"};
        // With only the slash as separator this is one component that happens to begin with two
        // dots, not a step upwards.
        QTest::newRow("backslash parent is a name") << "..\\x.esp" << QStringList{"..\\x.esp"};
        QTest::newRow("parent reference alone") << ".." << QStringList{};
        QTest::newRow("dot folder") << "./" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        // Parent references are dropped, not resolved: resolving "a/.." would leave an empty list
        // instead of "a".
        QTest::newRow("trailing parent reference") << "a/.." << QStringList{"a"};
        QTest::newRow("folder") << "Meshes/armor/" << QStringList{"Meshes", "armor"};
        QTest::newRow("three dots are a name") << "..." << QStringList{"..."};
    }

    void path_components()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, components);
        QCOMPARE(member_path_components(name), components);
    }

    void methods_data()
    {
        QTest::addColumn<int>("method");
        QTest::newRow("stored") << int(kStored);
        QTest::newRow("deflate") << int(kDeflate);
        QTest::newRow("bzip2") << int(kBzip2);
        QTest::newRow("LZMA") << int(kLzma);
    }

    // Each method decodes a large member, a short one and one with no bytes. The empty one matters
    // because it must still make a file although no data ever arrives.
    void methods()
    {
        QFETCH(int, method);
        const QByteArray big = mixed_bytes(3'000'000);
        const QByteArray text = "[General]\nbInvalidateOlderFiles=1\n";
        QVERIFY(extract({member("big.bsa", big, quint16(method)), member("Fallout.ini", text, quint16(method)),
                         member("empty.txt", QByteArray(), quint16(method))}));
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}},
                                          {"Data/big.bsa", big},
                                          {"Data/Fallout.ini", text},
                                          {"Data/empty.txt", {}}}));
    }

    void landing_data()
    {
        QTest::addColumn<FolderTree>("before");
        QTest::addColumn<QList<ZipMember>>("members");
        QTest::addColumn<FolderTree>("after");

        // These bytes are "é" only when read as UTF-8. The flag on the member says so; the code
        // page 437 row below reaches the same name with the single byte 0x82 and no flag.
        ZipMember utf8 = member("\xc3\xa9t\xc3\xa9.esp", "u");
        utf8.utf8_name = true;
        ZipMember link = member("link.esp", "../../outside.esp", kStored);
        // A ZIP stores a link's target as the member's data. The row below expects that text as
        // the contents of an ordinary file, so no link pointing out of Data is made.
        link.symlink = true;

        QTest::newRow("parent reference") << FolderTree{} << QList<ZipMember>{member("../x.esp", "x")}
                                          << FolderTree{{"Data/", {}}, {"Data/x.esp", "x"}};
        QTest::newRow("leading slash") << FolderTree{} << QList<ZipMember>{member("/x.esp", "x")}
                                       << FolderTree{{"Data/", {}}, {"Data/x.esp", "x"}};
        QTest::newRow("dot and empty components")
            << FolderTree{} << QList<ZipMember>{member("a/./b//c", "c")}
            << FolderTree{{"Data/", {}}, {"Data/a/", {}}, {"Data/a/b/", {}}, {"Data/a/b/c", "c"}};
        QTest::newRow("backslash in a name")
            << FolderTree{} << QList<ZipMember>{member("Textures\\a.dds", "t")}
            << FolderTree{{"Data/", {}}, {"Data/Textures\\a.dds", "t"}};
        QTest::newRow("code page 437 name") << FolderTree{} << QList<ZipMember>{member("\x82t\x82.esp", "c")}
                                            << FolderTree{{"Data/", {}}, {QString::fromUtf8("Data/été.esp"), "c"}};
        QTest::newRow("UTF-8 name") << FolderTree{} << QList<ZipMember>{utf8}
                                    << FolderTree{{"Data/", {}}, {QString::fromUtf8("Data/été.esp"), "u"}};
        QTest::newRow("symbolic link becomes a file")
            << FolderTree{} << QList<ZipMember>{link}
            << FolderTree{{"Data/", {}}, {"Data/link.esp", "../../outside.esp"}};
        // After a successful run an empty folder from the archive stays. A failed run differs:
        // there, the folders it made and left empty are removed.
        QTest::newRow("folders, one left empty")
            << FolderTree{} << QList<ZipMember>{folder("Meshes/"), folder("Sound/fx/"), member("Meshes/a.nif", "n")}
            << FolderTree{{"Data/", {}}, {"Data/Meshes/", {}}, {"Data/Meshes/a.nif", "n"},
                          {"Data/Sound/", {}}, {"Data/Sound/fx/", {}}};
        QTest::newRow("folder already there")
            << FolderTree{{"Data/Meshes/old.nif", "o"}} << QList<ZipMember>{folder("Meshes/")}
            << FolderTree{{"Data/", {}}, {"Data/Meshes/", {}}, {"Data/Meshes/old.nif", "o"}};
        // "./" leaves no components, which for a folder means Data itself. A file whose name
        // leaves none, the ".." row among the failures, is an error instead.
        QTest::newRow("folder naming nothing is Data") << FolderTree{} << QList<ZipMember>{folder("./")}
                                                       << FolderTree{{"Data/", {}}};
        // Data is made only when some member needs it, so with no members even the folder must not
        // appear.
        QTest::newRow("empty archive creates no Data") << FolderTree{} << QList<ZipMember>{} << FolderTree{};
        QTest::newRow("existing file replaced")
            << FolderTree{{"Data/x.esp", "old"}, {"Data/y.esp", "kept"}}
            << QList<ZipMember>{member("x.esp", "new")}
            << FolderTree{{"Data/", {}}, {"Data/x.esp", "new"}, {"Data/y.esp", "kept"}};
        // Both members have the same path and the second must win. The two use different methods,
        // so the order has to hold across decoders too.
        QTest::newRow("later member replaces earlier")
            << FolderTree{} << QList<ZipMember>{member("x.esp", "first"), member("x.esp", "second", kLzma)}
            << FolderTree{{"Data/", {}}, {"Data/x.esp", "second"}};
        // 85 characters of three bytes each: exactly as long as a name may be.
        const QString longest = QString(85, QChar(0x20ac));
        ZipMember longest_name = member(longest.toUtf8(), "l");
        // Without the flag the bytes would be read as code page 437, where each of the 255 becomes
        // a character that takes two bytes in UTF-8. The name would then need 510 bytes and exceed
        // the limit.
        longest_name.utf8_name = true;
        QTest::newRow("name of the largest length")
            << FolderTree{} << QList<ZipMember>{longest_name}
            << FolderTree{{"Data/", {}}, {QStringLiteral("Data/") + longest, "l"}};
    }

    void landing()
    {
        QFETCH(FolderTree, before);
        QFETCH(QList<ZipMember>, members);
        QFETCH(FolderTree, after);
        plant(game_, before);
        const Status extracted = extract(members);
        // The error text is printed with the failure, since a bare false would not say which rule
        // stopped the row.
        QVERIFY2(extracted, qPrintable(extracted.error()));
        QCOMPARE(game_tree(), after);
    }

    void member_failures_data()
    {
        QTest::addColumn<FolderTree>("before");
        QTest::addColumn<QByteArray>("archive");
        // Words separated by spaces. Each must occur somewhere in the error, in any order, so a
        // row fixes what the message tells without fixing its wording.
        QTest::addColumn<QString>("key_words");
        QTest::addColumn<FolderTree>("after");

        const QByteArray big = mixed_bytes(3'000'000);
        ZipMember encrypted = member("x.esp", "secret");
        encrypted.encrypted = true;
        const FolderTree old_b{{"Data/b.esp", "old"}};
        // The usual result when b.esp is at fault: the member before it has landed, the old b.esp
        // is untouched and nothing from after it exists.
        const FolderTree a_and_old_b{{"Data/", {}}, {"Data/a.esp", "A"}, {"Data/b.esp", "old"}};

        for (const quint16 method : {kStored, kDeflate, kBzip2, kLzma})
            QTest::addRow("CRC mismatch in second member, method %d", method)
                << old_b
                << build_zip({member("a.esp", "A", method), with_crc(member("b.esp", big, method), 0x1234),
                              member("c.esp", "C", method)})
                << "'b.esp' CRC-32" << a_and_old_b;
        // A large compressed member's CRC-32 is checked as it is written, while
        // the next member is already decoded: that one may make no folder.
        for (const quint16 method : {kStored, kDeflate})
            QTest::addRow("CRC mismatch before a member in a new folder, method %d", method)
                << old_b
                << build_zip({member("a.esp", "A", method), with_crc(member("b.esp", big, method), 0x1234),
                              member("new/c.esp", "C", method)})
                << "'b.esp' CRC-32" << a_and_old_b;
        // A deflate member of a few hundred KB goes whole to the writing
        // thread while it has time to spare, as the second member here does.
        const QByteArray mid = mixed_bytes(100'000);
        QTest::newRow("CRC mismatch in a member the writer decodes")
            << old_b
            << build_zip({member("a.esp", "A"), with_crc(member("b.esp", mid), 0x1234), member("new/c.esp", "C")})
            << "'b.esp' CRC-32" << a_and_old_b;
        // The member holds 100,000 bytes but 200,000 are recorded, so the data ends early and the
        // message must say "less". In the next row 40,000 are recorded, data is left over, and it
        // must say "more".
        QTest::newRow("deflate shorter than recorded, decoded by the writer")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", mid), 200'000), member("c.esp", "C")})
            << "'b.esp' damaged less" << a_and_old_b;
        QTest::newRow("deflate longer than recorded, decoded by the writer")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", mid), 40'000), member("c.esp", "C")})
            << "'b.esp' damaged more" << a_and_old_b;
        // No "Data/" key is expected: a first member that cannot be decoded must leave no trace of
        // the run, not even the target folder.
        QTest::newRow("encrypted") << FolderTree{} << build_zip({encrypted}) << "'x.esp' encrypted" << FolderTree{};
        // The error has to give both the method's number and its name, so the user learns what the
        // archive needs.
        QTest::newRow("Zstandard") << FolderTree{} << build_zip({member("x.esp", "z", 93)})
                                   << "'x.esp' 93 Zstandard" << FolderTree{};
        // The contents are 3,000,000 bytes. In this group 1000 is recorded for contents that run
        // too long and 4,000,000 for contents that end too soon, and either way the old b.esp must
        // survive.
        QTest::newRow("LZMA longer than recorded")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", big, kLzma), 1000)})
            << "'b.esp' damaged" << a_and_old_b;
        QTest::newRow("LZMA shorter than recorded")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", big, kLzma), 4'000'000)})
            << "'b.esp' damaged" << a_and_old_b;
        QTest::newRow("stored longer than recorded")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", big, kStored), 1000)})
            << "'b.esp' damaged" << a_and_old_b;
        QTest::newRow("stored shorter than recorded")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", big, kStored), 4'000'000)})
            << "'b.esp' damaged" << a_and_old_b;
        QTest::newRow("deflate longer than recorded")
            << old_b << build_zip({member("a.esp", "A"), with_size(member("b.esp", big), 1000)})
            << "'b.esp' damaged" << a_and_old_b;
        QTest::newRow("LZMA dictionary too large")
            << FolderTree{} << hostile_lzma_archive() << "'big.esp' dictionary" << FolderTree{};
        QTest::newRow("name leaves no component") << FolderTree{} << build_zip({member("..", "d")})
                                                  << "'..' Data folder" << FolderTree{};
        // The folder was there before the run, so it stays although it is empty. The next row is
        // the counterpart, where the run itself made the folder.
        QTest::newRow("file where a folder stands")
            << FolderTree{{"Data/x.esp/", {}}} << build_zip({member("x.esp", "x")}) << "'x.esp' folder"
            << FolderTree{{"Data/", {}}, {"Data/x.esp/", {}}};
        QTest::newRow("file where an earlier member made a folder")
            << FolderTree{} << build_zip({folder("x/"), member("x", "x")}) << "'x' folder"
            << FolderTree{}; // the folders it made, left empty, go
        QTest::newRow("folder where a file stands")
            << FolderTree{} << build_zip({member("x", "x"), folder("x/")}) << "'x/' file"
            << FolderTree{{"Data/", {}}, {"Data/x", "x"}};
        QTest::newRow("file below a file")
            << FolderTree{} << build_zip({member("x", "x"), member("x/y.esp", "y")}) << "'x/y.esp' file"
            << FolderTree{{"Data/", {}}, {"Data/x", "x"}};
        QTest::newRow("Data is a file") << FolderTree{{"Data", "d"}} << build_zip({member("x.esp", "x")})
                                        << "Data not a folder" << FolderTree{{"Data", "d"}};
        // Lengths count the name's bytes on disk: 86 characters of three bytes.
        ZipMember long_part = member("sub/" + QString(86, QChar(0x20ac)).toUtf8() + ".esp", "x");
        // The characters take 86 * 3 = 258 bytes and ".esp" four more, which gives the 262 the
        // error must name beside the limit of 255. a.esp is valid and comes first, yet must not
        // land, because lengths are checked before anything is written.
        long_part.utf8_name = true;
        QTest::newRow("part of a name too long, checked first")
            << FolderTree{} << build_zip({member("a.esp", "A"), long_part}) << "262 255" << FolderTree{};
        // Each folder name has 200 bytes, well under 255, so only the limit on the whole path can
        // apply: 21 * 201 + 5 = 4226 bytes, already over 4095 without the path of Data in front.
        const QByteArray deep = QByteArray("abcdefghij").repeated(20).append('/').repeated(21) + "x.esp";
        QTest::newRow("path too long, checked first")
            << FolderTree{} << build_zip({member("a.esp", "A"), member(deep, "x")}) << "path 4095" << FolderTree{};
    }

    void member_failures()
    {
        QFETCH(FolderTree, before);
        QFETCH(QByteArray, archive);
        QFETCH(QString, key_words);
        QFETCH(FolderTree, after);
        plant(game_, before);
        // The rows hold finished archive bytes, some patched by hand, so they are written as they
        // are instead of going through extract().
        QVERIFY(write_file(archive_, archive));
        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        for (const QString &word : key_words.split(QLatin1Char(' ')))
            QVERIFY2(extracted.error().contains(word), qPrintable(extracted.error()));
        QCOMPARE(game_tree(), after);
    }

    void unusable_archives_data()
    {
        QTest::addColumn<QByteArray>("archive"); // null: nothing at the path
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<QString>("key_words");
        QTest::newRow("missing") << QByteArray() << false << "No file at";
        QByteArray tar(1024, '\0');
        // Five bytes replace five, and later six replace six, so the block keeps its 1024 bytes
        // and the magic stays at offset 257, where a tar header has it.
        tar.replace(0, 5, "x.esp");
        tar.replace(257, 6, QByteArray("ustar\0", 6));
        QTest::newRow("folder") << QByteArray() << true << "folder, not a ZIP, 7z or RAR archive";
        // The length is given because the signature contains a zero byte, at which the constructor
        // would otherwise stop. The signature is right and the rest is not, so the error must say
        // damaged and not unknown.
        QTest::newRow("RAR") << QByteArray("Rar!\x1A\x07\x01\x00 rest", 14) << false << "damaged RAR archive";
        QTest::newRow("7z") << QByteArray("7z\xBC\xAF\x27\x1C\x00\x04 rest", 13) << false << "damaged 7z archive";
        QTest::newRow("text file") << QByteArray("just some text, no archive\n") << false
                                   << "is not a ZIP, 7z or RAR archive";
        QTest::newRow("tar archive") << tar << false << "is not a ZIP, 7z or RAR archive";
        // QByteArray("") is empty but not null, so the test writes a file of no bytes; the null
        // value in the first row leaves the path without a file.
        QTest::newRow("empty file") << QByteArray("") << false << "empty, not a ZIP, 7z or RAR archive";
    }

    void unusable_archives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(bool, is_folder);
        QFETCH(QString, key_words);
        // The order of the cases matters: the folder row also carries a null archive, which alone
        // would mean that nothing is put at the path.
        if (is_folder)
            QVERIFY(QDir().mkpath(archive_));
        else if (!archive.isNull())
            QVERIFY(write_file(archive_, archive));
        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().contains(archive_), qPrintable(extracted.error()));
        for (const QString &word : key_words.split(QLatin1Char(' ')))
            QVERIFY2(extracted.error().contains(word), qPrintable(extracted.error()));
        QCOMPARE(game_tree(), FolderTree{});
    }

    // A download cut short starts as an archive but ends early: it is called
    // incomplete or damaged, never taken for another kind of file.
    void truncated_archives_data()
    {
        QTest::addColumn<QByteArray>("whole");
        const QByteArray data(3000, 'x');
        // The stored member keeps its 3000 bytes while the other shrinks to very little, so a cut
        // at half the length falls inside b.dds. The ZIP's central directory, which comes last, is
        // lost with it.
        QTest::newRow("ZIP") << build_zip({zip_member("a.esp", data), zip_member("textures/b.dds", data, kStored)});
        QTest::newRow("7z") << build_seven_zip({{"a.esp", data}, {"textures/b.dds", data}});
        QTest::newRow("RAR 5") << build_rar({{"a.esp", data}, {"textures/b.dds", data}});
        QTest::newRow("RAR 4") << build_rar({{"a.esp", data}, {"textures/b.dds", data}}, RarFormat::Rar4);
        // A fixture that cannot be opened adds no row, so the test still runs with the built
        // archives where the folder is absent.
        const QDir real(QStringLiteral(OZMAREL_ARCHIVE_FIXTURES));
        for (const char *name : {"test_compat_zip_8.zip", "test_read_format_7zip_lzma2.7z",
                                 "test_read_format_7zip_bcj2_lzma2_1.7z", "test_read_format_rar5_multiple_files.rar"})
            if (QFile file(real.filePath(name)); file.open(QIODevice::ReadOnly))
                QTest::newRow(name) << file.readAll();
    }

    void truncated_archives()
    {
        QFETCH(QByteArray, whole);
        QVERIFY(write_file(archive_, whole.left(whole.size() / 2)));
        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        const QString error = extracted.error();
        QVERIFY2(error.contains(archive_), qPrintable(error));
        // This is the wording unusable_archives() expects for files of another kind, which a cut
        // archive must not receive.
        QVERIFY2(!error.contains("not a ZIP"), qPrintable(error));
        QVERIFY2(error.contains("incomplete") || error.contains("damaged"), qPrintable(error));
        // Members that lie whole in the first half must not land either.
        QCOMPARE(game_tree(), FolderTree{});
    }

    void links_above_a_member_data()
    {
        QTest::addColumn<QString>("link_target");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("inside Data") << "Meshes" << true;
        // The target is resolved from Data, where the link lies: one step up is the game folder,
        // the second its parent, where the test plants "outside".
        QTest::newRow("outside Data") << "../../outside" << false;
        // A link without a target cannot be shown to stay in Data, so it is refused with the same
        // message as one that leads out.
        QTest::newRow("leading nowhere") << "missing" << false;
    }

    void links_above_a_member()
    {
        QFETCH(QString, link_target);
        QFETCH(bool, allowed);
        plant(game_, {{"Data/Meshes/", {}}});
        plant(game_ + QStringLiteral("/.."), {{"outside/", {}}});
        QVERIFY(QFile::link(link_target, data_ + QStringLiteral("/link")));
        const FolderTree outside_before = folder_tree(game_ + QStringLiteral("/../outside"));

        const Status extracted = extract({member("link/x.esp", "x")});
        QCOMPARE(bool(extracted), allowed);
        if (!allowed)
            QVERIFY2(extracted.error().contains(QStringLiteral("outside the Data folder")),
                     qPrintable(extracted.error()));
        QCOMPARE(folder_tree(game_ + QStringLiteral("/../outside")), outside_before);
        // For the allowed link the file must arrive in the folder the link points to. For the
        // refused ones Meshes stays empty, so nothing was redirected there.
        QCOMPARE(folder_tree(data_ + QStringLiteral("/Meshes")),
                 (allowed ? FolderTree{{"x.esp", "x"}} : FolderTree{}));
    }

    void unwritable_data_folder()
    {
        // Root may write regardless of the permission bits, so the extraction would succeed and
        // the test would fail for no reason.
        if (geteuid() == 0)
            QSKIP("permissions are not enforced for root");
        plant(game_, {{"Data/", {}}});
        QVERIFY(QFile::setPermissions(data_, QFile::ReadOwner | QFile::ExeOwner));
        const Status extracted = extract({member("x.esp", "x")});
        // Write permission is given back before the first check, because a failing QVERIFY returns
        // at once and would leave a folder whose contents cannot be removed.
        QFile::setPermissions(data_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!extracted);
        // The first letter is left out so that both "Permission" and "permission" match.
        QVERIFY2(extracted.error().contains(data_) && extracted.error().contains(QStringLiteral("ermission")),
                 qPrintable(extracted.error()));
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}}));
    }

    // Files are written on a thread of their own while later members are
    // decoded; whatever stops the extraction, and wherever it is found, the
    // members before the stopping one stand whole and none after it.
    void order_holds_across_many_members_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::newRow("damaged member") << "damaged";
        QTest::newRow("a folder where a member goes") << "folder";
        QTest::newRow("cancelled") << "cancel";
        QTest::newRow("unwritable folder") << "unwritable";
    }

    void order_holds_across_many_members()
    {
        QFETCH(QString, stop);
        if (stop == QLatin1String("unwritable") && geteuid() == 0)
            QSKIP("permissions are not enforced for root");
        constexpr int kMembers = 300;
        constexpr int kStopAt = 200;
        const QByteArray big = mixed_bytes(700'000);
        // The member that stops the extraction goes where it cannot be
        // written when the folder "locked" refuses new files.
        const QString stopping_name = stop == QLatin1String("unwritable") ? QStringLiteral("locked/m200.esp")
                                                                          : QStringLiteral("sub/m200.esp");
        FolderTree expected{{"Data/", {}}, {"Data/sub/", {}}};
        if (stop == QLatin1String("folder"))
            expected.insert(QStringLiteral("Data/sub/m200.esp/"), {});
        if (stop == QLatin1String("unwritable"))
            expected.insert(QStringLiteral("Data/locked/"), {});
        // Planted before the loop adds files to the same tree: at this point it holds only
        // folders. Afterwards it also lists the files the extraction has to produce.
        plant(game_, expected);
        QList<ZipMember> members;
        for (int i = 0; i < kMembers; ++i) {
            // Small and large members, stored and deflated, so the writer
            // falls behind the decoder as it would on a real archive.
            const QByteArray name = i == kStopAt ? stopping_name.toUtf8()
                                                 : QStringLiteral("sub/m%1.esp").arg(i, 3, 10, QLatin1Char('0')).toUtf8();
            // Every tenth member is large and starts at its own offset, so number 200 has 699,800
            // bytes; the others repeat their number, so number 12 is "12" thirteen times. Contents
            // differ between members, so a mix-up would show in the comparison. Multiples of ten
            // are even, which makes all the large members deflated and the stored ones small.
            const QByteArray data = i % 10 == 0 ? big.mid(i) : QByteArray::number(i).repeated(i + 1);
            members << member(name, data, i % 2 ? kStored : kDeflate);
            if (stop == QLatin1String("damaged") && i == kStopAt)
                members.last() = with_crc(members.last(), 0x1234);
            // Only members 0 to 199 are expected. The one at kStopAt and the 99 after it must
            // leave nothing.
            if (i < kStopAt)
                expected.insert(QStringLiteral("Data/") + QString::fromUtf8(name), data);
        }
        QVERIFY(write_zip(archive_, members));
        ExtractHooks hooks;
        int started = 0;
        hooks.member_started = [&](const QString &) { ++started; };
        // Becomes true once 201 members have started, which means that number 200 has been
        // announced. That member must not land, while the 200 before it must be finished despite
        // the cancellation.
        hooks.progress.cancelled = [&] { return stop == QLatin1String("cancel") && started > kStopAt; };
        const QString locked = data_ + QStringLiteral("/locked");
        // Only the "unwritable" row has this folder; in the others the call finds nothing to
        // change, and its result is not looked at.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);

        const Status extracted = extract_archive(archive_, data_, hooks);
        // Permissions are restored before any check can leave the function.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!extracted);
        // Compares two truths, so it fails both when a cancelled run reports another kind and when
        // a real error is reported as cancelled.
        QCOMPARE(extracted.kind() == FailureKind::Cancelled, stop == QLatin1String("cancel"));
        if (stop != QLatin1String("cancel"))
            QVERIFY2(extracted.error().contains(QStringLiteral("m200.esp")), qPrintable(extracted.error()));
        QCOMPARE(game_tree(), expected);
    }

    // The hook moves the old file away for the backup: a damaged member must
    // leave it where it is.
    void damaged_member_never_replaces_a_file_data()
    {
        QTest::addColumn<quint16>("method");
        QTest::newRow("stored") << kStored;
        QTest::newRow("deflate") << kDeflate;
    }

    void damaged_member_never_replaces_a_file()
    {
        QFETCH(quint16, method);
        plant(game_, {{"Data/a.esp", "old a"}, {"Data/b.esp", "old b"}});
        QVERIFY(write_zip(archive_, {member("a.esp", mixed_bytes(1'000'000), method),
                                     with_crc(member("b.esp", mixed_bytes(900'000), method), 0x1234)}));
        ExtractHooks hooks;
        QStringList replaced;
        // Only notes the name and agrees. Seeing b.esp in the list would mean the hook ran before
        // the checksum was known to be right.
        hooks.before_replace = [&](const QString &path) {
            replaced << QFileInfo(path).fileName();
            return success();
        };
        const Status extracted = extract_archive(archive_, data_, hooks);
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().contains(QStringLiteral("'b.esp'")), qPrintable(extracted.error()));
        // The hook ran for a.esp, whose old version was due to be replaced, and not for b.esp,
        // although a file of that name was there as well.
        QCOMPARE(replaced, QStringList{QStringLiteral("a.esp")});
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", mixed_bytes(1'000'000)},
                                          {"Data/b.esp", "old b"}}));
    }

    // The hook runs on the writing thread, in the files' order: a refusal
    // stops there, the files before it landed and those after it never
    // replace anything.
    void a_refused_replacement_stops_what_follows_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("small files") << 100;
        QTest::newRow("files the writer decodes") << 1'000'000;
    }

    void a_refused_replacement_stops_what_follows()
    {
        QFETCH(int, size);
        plant(game_, {{"Data/a.esp", "old a"}, {"Data/b.esp", "old b"}, {"Data/c.esp", "old c"}});
        QVERIFY(write_zip(archive_, {member("a.esp", mixed_bytes(size), kDeflate),
                                     member("b.esp", mixed_bytes(size), kDeflate),
                                     member("c.esp", mixed_bytes(size), kDeflate)}));
        ExtractHooks hooks;
        QStringList asked;
        hooks.before_replace = [&](const QString &path) {
            asked << QFileInfo(path).fileName();
            // The failure is wrapped in Status because a lambda without a declared return type
            // needs the same type from each of its returns.
            if (asked.last() == QLatin1String("b.esp"))
                return Status(Failure{QStringLiteral("no room to keep b.esp")});
            return success();
        };
        const Status extracted = extract_archive(archive_, data_, hooks);
        QVERIFY(!extracted);
        // The hook's own message must come through unchanged, with nothing added about the archive
        // or the member.
        QCOMPARE(extracted.error(), QStringLiteral("no room to keep b.esp"));
        // c.esp is missing from the list: after a refusal the hook is not asked about later files,
        // even if they have been decoded already.
        QCOMPARE(asked, (QStringList{"a.esp", "b.esp"}));
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", mixed_bytes(size)},
                                          {"Data/b.esp", "old b"}, {"Data/c.esp", "old c"}}));
    }

    void reports_each_member_as_it_starts()
    {
        QStringList started;
        ExtractHooks hooks;
        hooks.member_started = [&](const QString &name) { started << name; };
        QVERIFY(write_zip(archive_, {member("a.esp", "a"), folder("b/"), with_crc(member("c.esp", "c"), 1),
                                     member("d.esp", "d")}));
        QVERIFY(!extract_archive(archive_, data_, hooks));
        // c.esp is reported although its checksum is wrong, since the report comes before the
        // contents are judged; d.esp is not, because the run has ended by then. Folders are
        // reported too, with their closing slash.
        QCOMPARE(started, (QStringList{"a.esp", "b/", "c.esp"}));
    }
};

OZMAREL_TEST_MAIN(ExtractTest)

} // namespace tst_extract

#include "tst_extract.moc"
