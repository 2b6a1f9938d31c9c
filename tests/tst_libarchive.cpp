// 7z and RAR archives, read through libarchive: what the 7z tool and RAR's
// formats hold lands in Data as ZIP members do; encrypted, damaged and
// incomplete archives fail before anything is written, or leave no half file.
#include "archive/extract.h"
#include "archive/libarchive/rar_volumes.h"
#include "support/folder_tree.h"
#include "support/rar_builder.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <zlib.h>

#include <clocale>

namespace tst_libarchive {

using namespace ozmarel;

// Real archives made by RAR and 7-Zip, kept beside the project when at hand
// (the build names the folder); the tests that read them skip otherwise.
const QString kFixtures = QDir::cleanPath(QStringLiteral(OZMAREL_ARCHIVE_FIXTURES));

// The same seed gives the same bytes, so a test can build its expected contents anew instead of
// keeping them. Random bytes do not compress, which keeps a packed file about as large as its
// data.
QByteArray random_bytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Compressible runs between random ones, so every method has real work.
QByteArray mixed_bytes(int size)
{
    // The fixed seed matters: sample_mod() is called once to pack and again to compare, and both
    // calls must give equal trees.
    QRandomGenerator random(20100419);
    QByteArray bytes;
    while (bytes.size() < size) {
        const int run = int(random.bounded(1, 4096));
        // The text is 27 bytes long, so run / 27 + 1 copies cover at least run bytes: a run of 100
        // gives 4 copies, 108 bytes. The overshoot at the end is cut off by left().
        bytes += random.bounded(2) ? random_bytes(run, random.generate())
                                   : QByteArray("Textures\\armor\\leather.dds;").repeated(run / 27 + 1);
    }
    return bytes.left(size);
}

// A key ending in a slash is a folder, any other a file. A QVERIFY that fails in this helper marks
// the test as failed but returns only from the helper, so the test itself goes on.
void plant(const QString &root, const FolderTree &tree)
{
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
        const QString path = root + QLatin1Char('/') + entry.key();
        if (entry.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, entry.value()));
    }
}

// The tree as it stands in the game folder after an extraction into Data.
FolderTree in_data(const FolderTree &tree)
{
    // folder_tree() lists folders as entries of their own, so Data itself has to be expected, even
    // for an empty tree.
    FolderTree placed{{QStringLiteral("Data/"), {}}};
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
        placed.insert(QStringLiteral("Data/") + entry.key(), entry.value());
    return placed;
}

// What a mod holds: a big file over several buffers, an empty file, an empty
// folder, nested folders, Cyrillic and CJK names.
FolderTree sample_mod()
{
    // Each folder is spelled out, also those that hold files, because the comparisons are exact
    // and folder_tree() lists them. There are six files and five folders; seven_zip_methods()
    // checks the number of files written, so a file added here changes that number too.
    return {{"big.bsa", mixed_bytes(1'500'000)},
            {"Fallout.ini", "[General]\nbInvalidateOlderFiles=1\n"},
            {"empty.txt", {}},
            {"Sound/", {}},
            {"Meshes/", {}},
            {"Meshes/armor/", {}},
            {"Meshes/armor/leather.nif", random_bytes(5000, 1)},
            {QString::fromUtf8("Текстуры/"), {}},
            {QString::fromUtf8("Текстуры/броня.dds"), "cyrillic"},
            {QString::fromUtf8("音声/"), {}},
            {QString::fromUtf8("音声/声.wav"), "cjk"}};
}

// Empty when the tool is not in the search path, which PACK_WITH_TOOL turns into a skipped test.
QString seven_zip_tool()
{
    return QStandardPaths::findExecutable(QStringLiteral("7z"));
}

// Packs tree with the 7z tool: its top-level names in order, from a folder
// holding just the tree.
QString pack_with_tool(const QString &archive, const FolderTree &tree, const QStringList &switches)
{
    // Removed with its contents when the function returns, by which time the tool has finished
    // reading it.
    QTemporaryDir source;
    plant(source.path(), tree);
    QStringList names;
    for (const QString &path : tree.keys()) {
        // "Meshes/", "Meshes/armor/" and "Meshes/armor/leather.nif" all give "Meshes", which is
        // passed once; the tool descends into folders by itself.
        const QString top = path.section(QLatin1Char('/'), 0, 0);
        if (!names.contains(top))
            names << top;
    }
    QProcess tool;
    tool.setWorkingDirectory(source.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Makes the tool take the Cyrillic and CJK names on its command line as UTF-8, whatever locale
    // the tests are started in.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    tool.setProcessEnvironment(environment);
    // Names are relative to the working directory, so the archive holds no trace of the temporary
    // path. The "--" ends the switches, so that a name beginning with a dash would still be taken
    // as a name.
    tool.start(seven_zip_tool(), QStringList{"a", "-bd", "-y"} + switches + QStringList{archive, "--"} + names);
    // The exit code means something only after a normal exit, hence the order of the checks. On
    // failure the tool's own output is returned, for the test to show.
    if (!tool.waitForFinished(300000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString::fromLocal8Bit(tool.readAll());
    return QString();
}

// A macro, because QSKIP and QVERIFY2 return from the function they stand in; inside a helper they
// would let the test run on without an archive. A tree written with braces needs parentheses
// around it, or the preprocessor splits it at its commas. Only an absent tool skips the test: a
// switch the tool refuses makes it fail with the tool's output.
#define PACK_WITH_TOOL(archive, tree, switches)                                          \
    do {                                                                                 \
        if (seven_zip_tool().isEmpty())                                                  \
            QSKIP("the 7z tool is not installed (Debian package p7zip-full)");           \
        const QString failed = pack_with_tool(archive, tree, switches);                  \
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("7z failed: ") + failed));  \
    } while (false)

void flip_byte(const QString &path, qint64 at)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(at));
    char byte = 0;
    QVERIFY(file.getChar(&byte));
    // getChar() moved the position past the byte, so it is set back before writing. XOR with a
    // value other than zero is sure to change the byte.
    QVERIFY(file.seek(at));
    QVERIFY(file.putChar(char(byte ^ 0x55)));
}

RarEntry rar_file(const QByteArray &name, const QByteArray &data)
{
    RarEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// The name comes without a trailing slash; the flag alone makes the entry a folder.
RarEntry rar_folder(const QByteArray &name)
{
    RarEntry entry = rar_file(name, {});
    entry.folder = true;
    return entry;
}

// With data_per_volume left at 0 the writer makes a single archive, which rar_archives() checks; a
// positive value limits the file data in each volume and so gives a multi-volume set.
RarLayout rar_layout(RarFormat format, int data_per_volume = 0, bool old_style = false, bool windows = false)
{
    RarLayout layout;
    layout.format = format;
    layout.data_per_volume = data_per_volume;
    layout.old_style_names = old_style;
    layout.windows_host = windows;
    return layout;
}

// A file as the fixtures' listings describe it: "path size=N crc32=X".
QString file_line(const QString &path, const QByteArray &data)
{
    // The inner call, with a null buffer, returns the starting value zlib prescribes for a new
    // checksum.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size()));
    // The checksum is padded to eight capital hexadecimal digits, since the lines are compared as
    // text: 0x0F4923F7 must come out as "0F4923F7", not "f4923f7".
    return QStringLiteral("%1 size=%2 crc32=%3")
        .arg(path)
        .arg(data.size())
        .arg(QString::number(quint32(crc), 16).rightJustified(8, QLatin1Char('0')).toUpper());
}

// The extracted tree as file lines, and "folder/" lines.
QStringList described_files(const QString &root)
{
    // Lines come in the order of the tree's keys and are compared as a list, so the expected lists
    // in fixtures_data() have to be written in that order, not in the archive's.
    QStringList lines;
    const FolderTree tree = folder_tree(root);
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
        lines << (entry.key().endsWith(QLatin1Char('/')) ? entry.key() : file_line(entry.key(), entry.value()));
    return lines;
}

// Each test makes or picks an archive, extracts it into data_ and compares the whole resulting
// tree, so that missing and stray files both show. Functions ending in _data supply the rows for
// the test of the same name; Qt Test runs init() before every row, so no row sees what another has
// left.
class LibarchiveTest : public QObject {
    Q_OBJECT

    QString game_;
    // Not created by init(): the extraction has to make it. That is why a failure before any
    // writing is expected to leave an entirely empty game folder, without even Data.
    QString data_;
    // Beside the game folder rather than in it, so that the archives do not turn up in
    // game_tree().
    QString archives_;

    // Lists from the game folder, not from Data, so a file that lands next to Data is noticed as
    // well.
    FolderTree game_tree() const { return folder_tree(game_); }

    QString archive_path(const QString &name) const { return archives_ + QLatin1Char('/') + name; }

    // Looks for each word by itself, in any order: "'b.esp' damaged" asks for the quoted name and
    // for "damaged", leaving the wording between them free. A failed check here ends only this
    // helper, and the caller's tree comparison still runs.
    void verify_failure(const Result<ExtractionReport> &extracted, const QString &words)
    {
        QVERIFY(!extracted);
        for (const QString &word : words.split(QLatin1Char(' ')))
            QVERIFY2(extracted.error().contains(word), qPrintable(extracted.error()));
    }

private Q_SLOTS:
    // Whatever the user's locale: under the "C" locale libarchive fails on
    // every name beyond ASCII unless the reader sees to it.
    void initTestCase() { QVERIFY(std::setlocale(LC_ALL, "C")); }

    void init()
    {
        const QString home = fresh_home();
        game_ = home + QStringLiteral("/game");
        data_ = game_ + QStringLiteral("/Data");
        archives_ = home + QStringLiteral("/archives");
        QVERIFY(QDir().mkpath(game_));
        QVERIFY(QDir().mkpath(archives_));
    }

    void seven_zip_methods_data()
    {
        QTest::addColumn<QStringList>("switches");
        // Solid packs the files into shared blocks, where a later file can be read only by
        // decoding those before it; otherwise each file has a block of its own. The rows with -mf
        // put a filter for executable code ahead of the compression, so two coders must be undone
        // in turn.
        QTest::newRow("LZMA, solid") << QStringList{"-m0=LZMA", "-ms=on"};
        QTest::newRow("LZMA2, solid") << QStringList{"-m0=LZMA2", "-ms=on"};
        QTest::newRow("LZMA2, not solid") << QStringList{"-m0=LZMA2", "-ms=off"};
        QTest::newRow("PPMd") << QStringList{"-m0=PPMd"};
        QTest::newRow("BZip2") << QStringList{"-m0=BZip2"};
        QTest::newRow("Deflate") << QStringList{"-m0=Deflate"};
        QTest::newRow("BCJ and LZMA2") << QStringList{"-mf=BCJ", "-m0=LZMA2"};
        QTest::newRow("BCJ2 and LZMA") << QStringList{"-mf=BCJ2", "-m0=LZMA"};
        QTest::newRow("stored, header not compressed") << QStringList{"-m0=Copy", "-mhc=off"};
    }

    void seven_zip_methods()
    {
        QFETCH(QStringList, switches);
        const QString archive = archive_path(QStringLiteral("mod.7z"));
        PACK_WITH_TOOL(archive, sample_mod(), switches);
        const auto extracted = extract_archive(archive, data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        QCOMPARE(game_tree(), in_data(sample_mod()));
        // Only files count here: sample_mod() has six, and its five folders are checked through
        // the tree alone.
        QCOMPARE(extracted->files_written.size(), 6);
    }

    // A byte changed in the middle of the archive, inside the big second
    // file's data: the first file stays, the second leaves nothing behind and
    // the file it would have replaced keeps its contents.
    void seven_zip_damaged_block_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("LZMA2, solid") << QStringList{"-m0=LZMA2", "-ms=on"};
        QTest::newRow("LZMA, not solid") << QStringList{"-m0=LZMA", "-ms=off"};
        // Stored data has no decoder that could stumble over the changed byte, so the damage shows
        // only in the checksum.
        QTest::newRow("stored") << QStringList{"-m0=Copy"};
    }

    void seven_zip_damaged_block()
    {
        QFETCH(QStringList, switches);
        const QString archive = archive_path(QStringLiteral("mod.7z"));
        PACK_WITH_TOOL(archive, (FolderTree{{"a.esp", "first"}, {"b.esp", mixed_bytes(600'000)}, {"c.esp", "c"}}),
                       switches);
        // b.esp is so much larger than its neighbours and the headers that the middle of the
        // archive falls into its data even after compression.
        flip_byte(archive, QFileInfo(archive).size() / 2);
        plant(game_, {{"Data/b.esp", "old"}});
        verify_failure(extract_archive(archive, data_), QStringLiteral("'b.esp' damaged"));
        // The extraction stops at the damaged member: c.esp is absent although its own contents
        // were not touched.
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", "first"}, {"Data/b.esp", "old"}}));
    }

    // Progress counts the declared sizes of a solid block's members as they
    // are decoded; Cancel in the middle of one leaves those before it whole
    // and nothing of it.
    void progress_and_cancel()
    {
        const QString archive = archive_path(QStringLiteral("mod.7z"));
        // One extension: 7-Zip orders a solid block by extension, then name.
        const FolderTree mod{{"a.esp", "first"}, {"b.esp", mixed_bytes(1'500'000)}, {"c.esp", "c"}};
        PACK_WITH_TOOL(archive, mod, (QStringList{"-m0=LZMA2", "-ms=on"}));
        qint64 reported_total = 0;
        qint64 most_done = 0;
        ExtractHooks hooks;
        hooks.progress.report = [&](ProgressStage, const QString &, qint64 done, qint64 total) {
            reported_total = total;
            most_done = std::max(most_done, done);
        };
        // The limit lies well inside b.esp. The count is 5 after a.esp and runs up to 1,500,005
        // while b.esp is decoded, so passing 700,000 cancels with a.esp complete and b.esp partly
        // written.
        hooks.progress.cancelled = [&] { return most_done > 700'000; };
        const auto extracted = extract_archive(archive, data_, hooks);
        QVERIFY(!extracted);
        QCOMPARE(extracted.kind(), FailureKind::Cancelled);
        // The total covers all three members from the declared sizes, 1,500,006 bytes, although
        // c.esp is never reached.
        QCOMPARE(reported_total, qint64(5 + 1'500'000 + 1));
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", "first"}}));
    }

    // Coders the 7z tool has and libarchive 3.6 lacks: said so, no file written.
    void seven_zip_methods_libarchive_lacks_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::newRow("Deflate64") << QStringList{"-m0=Deflate64"};
        QTest::newRow("ARM64 filter") << QStringList{"-mf=ARM64", "-m0=LZMA2"};
    }

    void seven_zip_methods_libarchive_lacks()
    {
        QFETCH(QStringList, switches);
        const QString archive = archive_path(QStringLiteral("mod.7z"));
        PACK_WITH_TOOL(archive, (FolderTree{{"a.esp", mixed_bytes(10'000)}}), switches);
        // The words are checked one by one, so the message must name the member as well as the
        // reason.
        verify_failure(extract_archive(archive, data_),
                       QStringLiteral("Member 'a.esp' uses a compression method that cannot be installed"));
        QCOMPARE(game_tree(), FolderTree()); // the Data folder it made, left empty, goes
    }

    // Found while the entries are listed, before anything is written.
    void seven_zip_unreadable_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("kept_percent"); // of the archive's bytes; 100 keeps it whole
        QTest::addColumn<QString>("expected"); // the description after the archive's path
        const QString encrypted = QStringLiteral(" is encrypted; Ozmarel cannot install encrypted archives");
        // A password alone encrypts the contents and leaves the names readable; -mhe=on encrypts
        // the header with the names too. Both must give the same message.
        QTest::newRow("encrypted data") << QStringList{"-psecret"} << 100 << encrypted;
        QTest::newRow("encrypted names") << QStringList{"-psecret", "-mhe=on"} << 100 << encrypted;
        // A 7z archive keeps the list of its members at the end, so even the loss of the last
        // percent damages that list, and the failure comes before any member is extracted.
        for (const int percent : {10, 50, 90, 99})
            QTest::addRow("cut off at %d%%", percent)
                << QStringList{"-m0=LZMA2"} << percent << QStringLiteral(" is a damaged 7z archive (");
    }

    void seven_zip_unreadable()
    {
        QFETCH(QStringList, switches);
        QFETCH(int, kept_percent);
        QFETCH(QString, expected);
        const QString archive = archive_path(QStringLiteral("mod.7z"));
        PACK_WITH_TOOL(archive, (FolderTree{{"a.esp", "A"}, {"Meshes/b.nif", mixed_bytes(100'000)}}), switches);
        // Multiplied before dividing, as kept_percent / 100 alone would be 0 for every cut: 50,000
        // bytes at 99 percent become 49,500. At 100 the size stays as it is.
        QVERIFY(QFile::resize(archive, QFileInfo(archive).size() * kept_percent / 100));
        const auto extracted = extract_archive(archive, data_);
        QVERIFY(!extracted);
        // Only the beginning is compared; for a cut archive the expected text ends at the opening
        // bracket, which leaves the detail inside it open.
        QVERIFY2(extracted.error().startsWith(archive + expected), qPrintable(extracted.error()));
        QCOMPARE(game_tree(), FolderTree{});
    }

    void rar_archives_data()
    {
        QTest::addColumn<RarLayout>("layout");
        // The separator written between folder names in the archive. The expected tree is the same
        // for all rows, so a backslash has to become a folder level and not part of a file name.
        QTest::addColumn<QByteArray>("separator");
        QTest::newRow("RAR 4") << rar_layout(RarFormat::Rar4) << QByteArray("/");
        QTest::newRow("RAR 4 from Windows") << rar_layout(RarFormat::Rar4, 0, false, true) << QByteArray("\\");
        QTest::newRow("RAR 5") << rar_layout(RarFormat::Rar5) << QByteArray("/");
        QTest::newRow("RAR 5 with backslashes") << rar_layout(RarFormat::Rar5) << QByteArray("\\");
    }

    void rar_archives()
    {
        QFETCH(RarLayout, layout);
        QFETCH(QByteArray, separator);
        const FolderTree mod = sample_mod();
        QList<RarEntry> entries;
        // The tree's order puts a folder before what it holds, and the entries are written to the
        // archive in that order.
        for (auto entry = mod.cbegin(); entry != mod.cend(); ++entry) {
            const bool is_folder = entry.key().endsWith(QLatin1Char('/'));
            QByteArray name = entry.key().toUtf8();
            // The tree marks folders by a trailing slash, the RAR entry by its flag:
            // "Meshes/armor/" becomes a folder entry "Meshes/armor", or "Meshes\armor" with the
            // other separator.
            if (is_folder)
                name.chop(1);
            name.replace("/", separator);
            entries << (is_folder ? rar_folder(name) : rar_file(name, entry.value()));
        }
        const QStringList paths = write_rar(archives_, QStringLiteral("mod"), entries, layout);
        QCOMPARE(paths.size(), 1);
        const auto extracted = extract_archive(paths.first(), data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        QCOMPARE(game_tree(), in_data(mod));
    }

    // RAR before 3.0 kept names in the DOS code page, without saying so.
    void rar4_names_in_dos_code_page()
    {
        // Byte 0x82 is é in DOS code pages 437 and 850. Each escape ends where a character follows
        // that is no hexadecimal digit, here "t" and "."; a letter from a to f in that place would
        // be swallowed by the escape.
        RarEntry dos = rar_file("\x82t\x82.esp", "e");
        dos.rar4_name = Rar4Name::Plain;
        const QStringList paths = write_rar(archives_, QStringLiteral("mod"), {dos}, rar_layout(RarFormat::Rar4));
        QCOMPARE(paths.size(), 1);
        const auto extracted = extract_archive(paths.first(), data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        // The same name in UTF-8, where é is the two bytes C3 A9.
        QCOMPARE(game_tree(), in_data({{QString::fromUtf8("\xc3\xa9t\xc3\xa9.esp"), "e"}}));
    }

    // libarchive does not check the CRC-32 of entries kept without compression.
    void rar_damaged_entry_data()
    {
        QTest::addColumn<RarLayout>("layout");
        QTest::newRow("RAR 4") << rar_layout(RarFormat::Rar4);
        QTest::newRow("RAR 5") << rar_layout(RarFormat::Rar5);
        // The three files hold 5 + 250,000 + 1 bytes, which volumes of 100,000 split into three.
        // b.esp begins in the first, fills the second and ends in the third, so its checksum has
        // to be carried across the volumes.
        QTest::newRow("RAR 4, entry over three volumes") << rar_layout(RarFormat::Rar4, 100'000);
        QTest::newRow("RAR 5, entry over three volumes") << rar_layout(RarFormat::Rar5, 100'000);
    }

    void rar_damaged_entry()
    {
        QFETCH(RarLayout, layout);
        // Random, so that a stretch of 1000 bytes taken from it can be expected to occur in just
        // one place when the volumes are searched.
        const QByteArray big = random_bytes(250'000, 5);
        const QList<RarEntry> entries{rar_file("a.esp", "first"), rar_file("b.esp", big), rar_file("c.esp", "c")};
        const QStringList paths = write_rar(archives_, QStringLiteral("mod"), entries, layout);
        QVERIFY(!paths.isEmpty());
        // In the middle of b.esp, in the second of three volumes.
        const QByteArray middle = big.mid(150'000, 1000);
        // The entries are stored uncompressed, so the stretch appears in the volume as it stands.
        // The volume that holds it gets one byte changed, number 150,500 of b.esp, far from any
        // header.
        for (const QString &path : paths)
            if (read_file(path).contains(middle))
                flip_byte(path, read_file(path).indexOf(middle) + 500);
        plant(game_, {{"Data/b.esp", "old"}});
        // Besides the member's name the message has to mention the CRC-32, which tells this
        // failure from a structural one.
        verify_failure(extract_archive(paths.first(), data_), QStringLiteral("'b.esp' damaged CRC-32"));
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", "first"}, {"Data/b.esp", "old"}}));
    }

    void rar_encrypted_data()
    {
        QTest::addColumn<RarLayout>("layout");
        // True encrypts the archive's headers, names included; false encrypts just the second
        // entry and leaves the first one readable.
        QTest::addColumn<bool>("headers");
        QTest::newRow("RAR 4 entry") << rar_layout(RarFormat::Rar4) << false;
        QTest::newRow("RAR 5 entry") << rar_layout(RarFormat::Rar5) << false;
        QTest::newRow("RAR 4 names") << rar_layout(RarFormat::Rar4) << true;
        QTest::newRow("RAR 5 names") << rar_layout(RarFormat::Rar5) << true;
        // Two entries of 300 bytes in volumes of 100 give six volumes, the encrypted one lying in
        // the last three. The test expects an untouched game folder, so encryption has to be found
        // by looking through the whole set before the readable a.esp is written.
        QTest::newRow("RAR 5 entry in the last volume") << rar_layout(RarFormat::Rar5, 100) << false;
    }

    void rar_encrypted()
    {
        QFETCH(RarLayout, layout);
        QFETCH(bool, headers);
        layout.encrypted_headers = headers;
        RarEntry secret = rar_file("b.esp", random_bytes(300, 3));
        // One kind of encryption at a time, so that each row shows that its own kind is
        // recognised.
        secret.encrypted = !headers;
        const QStringList paths =
            write_rar(archives_, QStringLiteral("mod"), {rar_file("a.esp", random_bytes(300, 2)), secret}, layout);
        QVERIFY(!paths.isEmpty());
        const auto extracted = extract_archive(paths.first(), data_);
        QVERIFY(!extracted);
        // The message names the first volume, even where the encrypted entry begins in a later
        // one.
        QCOMPARE(extracted.error(),
                 paths.first() + QStringLiteral(" is encrypted; Ozmarel cannot install encrypted archives"));
        QCOMPARE(game_tree(), FolderTree{});
    }

    void rar_volumes_data()
    {
        QTest::addColumn<RarLayout>("layout");
        QTest::addColumn<int>("data_size");   // of each of the three files
        QTest::addColumn<int>("given");       // the volume handed to the extraction, from 0
        QTest::addColumn<bool>("last_missing");
        QTest::addColumn<QString>("expected"); // empty: success; else the description's end

        const RarLayout parts4 = rar_layout(RarFormat::Rar4, 1000);
        const RarLayout old4 = rar_layout(RarFormat::Rar4, 1000, true);
        const RarLayout parts5 = rar_layout(RarFormat::Rar5, 1000);
        // Three files of 1500 bytes in volumes of 1000 make five volumes, and each file crosses a
        // boundary: the first runs from volume 1 into 2, the second from 2 into 3, the third from
        // 4 into 5.
        QTest::newRow("RAR 4 parts") << parts4 << 1500 << 0 << false << QString();
        QTest::newRow("RAR 4 old-style names") << old4 << 1500 << 0 << false << QString();
        QTest::newRow("RAR 5 parts") << parts5 << 1500 << 0 << false << QString();
        // 12,000 bytes give twelve volumes, which takes the numbering into two digits.
        QTest::newRow("RAR 5, twelve parts") << parts5 << 4000 << 0 << false << QString();
        // Each file fills one volume exactly, so the next entry starts with a new volume and none
        // continues from the one before.
        QTest::newRow("RAR 4, no entry split") << parts4 << 1000 << 0 << false << QString();
        QTest::newRow("RAR 5, no entry split") << parts5 << 1000 << 0 << false << QString();
        QTest::newRow("RAR 4 parts, last missing")
            << parts4 << 1500 << 0 << true << QStringLiteral(" is incomplete: its volume mod.part5.rar is not");
        // Old-style sets count mod.rar, mod.r00, mod.r01 and so on, which makes the fifth volume
        // mod.r03.
        QTest::newRow("RAR 4 old-style, last missing")
            << old4 << 1500 << 0 << true << QStringLiteral(" is incomplete: its volume mod.r03 is not");
        QTest::newRow("RAR 5, last missing")
            << parts5 << 1500 << 0 << true << QStringLiteral(" is incomplete: its volume mod.part5.rar is not");
        // The second volume ends with a complete entry, so no half-read file betrays the gap; the
        // missing third volume has to be noticed all the same.
        QTest::newRow("RAR 5, no entry split, last missing")
            << parts5 << 1000 << 0 << true << QStringLiteral(" is incomplete: its volume mod.part3.rar is not");
        // Of 2700 bytes the first volume takes 2500, leaving 200 for the second; with 56 bytes of
        // headers around them that file is 256 bytes long. The number stands in the expected text,
        // so a change in the headers that write_rar() makes shows here.
        QTest::newRow("RAR 5, last volume shorter than libarchive reads")
            << rar_layout(RarFormat::Rar5, 2500) << 900 << 0 << false
            << QStringLiteral(" cannot be read: its last volume, mod.part2.rar, holds only 256 bytes, fewer than the "
                              "512 its reader needs");
        // The set is complete; only the wrong volume is handed over. The message has to name the
        // first volume in the set's own style of numbering.
        QTest::newRow("RAR 5, second given")
            << parts5 << 1500 << 1 << false
            << QStringLiteral(" is a later volume of a multi-volume RAR archive; "
                              "install the archive from its first volume, mod.part1.rar");
        QTest::newRow("RAR 4 old-style, second given")
            << old4 << 1500 << 1 << false
            << QStringLiteral(" is a later volume of a multi-volume RAR archive; "
                              "install the archive from its first volume, mod.rar");
    }

    void rar_volumes()
    {
        QFETCH(RarLayout, layout);
        QFETCH(int, data_size);
        QFETCH(int, given);
        QFETCH(bool, last_missing);
        QFETCH(QString, expected);
        const FolderTree mod{{"a.esp", random_bytes(data_size, 1)},
                             {"Textures/", {}},
                             {"Textures/b.dds", random_bytes(data_size, 2)},
                             {"c.esp", random_bytes(data_size, 3)}};
        // The entries are listed in the order they are to be stored, which decides which of them
        // cross a volume boundary; the tree's own order does not matter for that. The folder
        // carries no data and does not count towards a volume.
        const QStringList paths = write_rar(archives_, QStringLiteral("mod"),
                                            {rar_file("a.esp", mod["a.esp"]), rar_folder("Textures"),
                                             rar_file("Textures/b.dds", mod["Textures/b.dds"]),
                                             rar_file("c.esp", mod["c.esp"])},
                                            layout);
        // Guards the rows themselves: with a single archive a removed last volume would be the
        // very file given to the extraction.
        QVERIFY(paths.size() > 1);
        if (last_missing)
            QVERIFY(QFile::remove(paths.last()));
        const auto extracted = extract_archive(paths[given], data_);
        if (expected.isEmpty()) {
            QVERIFY2(extracted, qPrintable(extracted.error()));
            QCOMPARE(game_tree(), in_data(mod));
            return;
        }
        QVERIFY(!extracted);
        // The path of the volume that was handed over has to stand directly before the expected
        // text, whatever surrounds the two.
        QVERIFY2(extracted.error().contains(paths[given] + expected), qPrintable(extracted.error()));
        // A missing volume must be found before the first file is written, even though the entries
        // in the earlier volumes could be read.
        QCOMPARE(game_tree(), FolderTree{});
    }

    void volume_names_data()
    {
        QTest::addColumn<QString>("given");
        // The index counts from 0, the part numbers from 1: index 1 asks for part2.
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("new_numbering");
        QTest::addColumn<QString>("name");
        QTest::newRow("second part") << "mod.part1.rar" << 1 << true << "mod.part2.rar";
        // The number keeps the width of the given one: index 11 is part 12, written in two digits
        // as "part01" is.
        QTest::newRow("zero padding kept") << "mod.part01.rar" << 11 << true << "mod.part12.rar";
        QTest::newRow("case kept") << "Mod.PART1.RAR" << 2 << true << "Mod.PART3.RAR";
        QTest::newRow("first from a later part") << "mod.part3.rar" << 0 << true << "mod.part1.rar";
        QTest::newRow("old style, second") << "mod.rar" << 1 << false << "mod.r00";
        // Index 0 is the .rar file and index 1 is r00, so index 100 is r99 and 101 moves on to the
        // next letter, s00.
        QTest::newRow("old style, past r99") << "mod.rar" << 101 << false << "mod.s00";
        QTest::newRow("old style, capitals") << "MOD.RAR" << 2 << false << "MOD.R01";
        QTest::newRow("old style, first from a later one") << "mod.r05" << 0 << false << "mod.rar";
        // An empty name is the answer when the given one does not fit the numbering asked for. The
        // numbering comes from the caller and is not deduced: mod.rar gives mod.r00 in the old
        // style but nothing in the new one.
        QTest::newRow("old style, not a RAR name") << "mod.zip" << 1 << false << "";
        QTest::newRow("parts, no part number") << "mod.rar" << 1 << true << "";
    }

    void volume_names()
    {
        QFETCH(QString, given);
        QFETCH(int, index);
        QFETCH(bool, new_numbering);
        QFETCH(QString, name);
        QCOMPARE(rar_volume_name(given, index, new_numbering), name);
    }

    // Copied from Windows, a set's names may differ in case; any name
    // around the volume numbers is kept as it is.
    void volumes_found_whatever_their_case_data()
    {
        QTest::addColumn<RarLayout>("layout");
        QTest::newRow("RAR 4 old-style names") << rar_layout(RarFormat::Rar4, 1000, true);
        QTest::newRow("RAR 5 parts") << rar_layout(RarFormat::Rar5, 1000);
    }

    void volumes_found_whatever_their_case()
    {
        QFETCH(RarLayout, layout);
        // 3500 bytes in volumes of 1000 give three full volumes and one of 500 bytes, the four
        // expected below.
        const QByteArray data = random_bytes(3500, 9);
        // Brackets, dots and parentheses have a meaning in wildcards or regular expressions;
        // "[v1.2]" would stand for a single character if the name were used as such a pattern. The
        // volumes must be found by the literal name.
        const QStringList paths =
            write_rar(archives_, QStringLiteral("My Mod [v1.2] (final)"), {rar_file("a.esp", data)}, layout);
        QCOMPARE(paths.size(), 4);
        // The first volume keeps its name, since it is the one handed over; the others are put in
        // capitals, so on a case-sensitive file system the expected names no longer match
        // directly.
        for (const QString &path : paths.mid(1)) {
            const QFileInfo info(path);
            QVERIFY(QFile::rename(path, info.path() + QLatin1Char('/') + info.fileName().toUpper()));
        }
        const auto extracted = extract_archive(paths.first(), data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        QCOMPARE(game_tree(), in_data({{"a.esp", data}}));
    }

    // Symbolic links land as files holding their target's text; hard links
    // and devices are left out and reported.
    void entry_kinds()
    {
        SevenZipEntry link{"link.esp", "../../outside.esp"};
        // Unix modes in octal: the leading digits give the kind of file, 0120000 for a symbolic
        // link, the last three the permissions. Below, 020000 marks a character device and 010000
        // a named pipe.
        link.unix_mode = 0120777;
        SevenZipEntry device{"console", {}};
        device.unix_mode = 020644;
        SevenZipEntry fifo{"pipe", {}};
        fifo.unix_mode = 010644;
        const QString archive = archive_path(QStringLiteral("kinds.7z"));
        QVERIFY(write_file(archive, build_seven_zip({{"a.esp", "A"}, link, device, fifo})));
        const auto extracted = extract_archive(archive, data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        // The link's target points out of the game folder. It lands as plain text in a regular
        // file, so nothing opened through that name leads outside.
        QCOMPARE(game_tree(), (FolderTree{{"Data/", {}}, {"Data/a.esp", "A"}, {"Data/link.esp", "../../outside.esp"}}));
        // Leaving entries out does not make the extraction fail; their names are returned for the
        // caller to show.
        QCOMPARE(extracted->entries_skipped, (QStringList{"console", "pipe"}));
    }

    // Real archives made by RAR and 7-Zip, compressed with every method their
    // formats have, when the shared fixtures are at hand. Expected contents
    // as their listings give them, with links as files holding their target.
    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("contents"); // empty: a failure is expected
        QTest::addColumn<QString>("failure");      // its key words

        const QStringList html{"LibarchiveAddingTest.html size=20111 crc32=5E05A663"};
        const QStringList bins{"test1.bin size=4096 crc32=7E13B2C6", "test2.bin size=4096 crc32=F166AFCB",
                               "test3.bin size=4096 crc32=9FB123D9", "test4.bin size=4096 crc32=10C43ED4"};
        const QString encrypted = QStringLiteral("encrypted; Ozmarel cannot install encrypted archives");
        // For links file_line() works out the line from the target's text, as that text is the
        // expected file: "test.txt" gives size=8.
        QTest::newRow("RAR 4, stored, with a link")
            << "test_read_format_rar.rar"
            << QStringList{"test.txt size=20 crc32=BEC8A242", "testdir/", "testdir/test.txt size=20 crc32=BEC8A242",
                           "testemptydir/", file_line("testlink", "test.txt")}
            << QString();
        QTest::newRow("RAR 4, compressed")
            << "test_read_format_rar_compress_normal.rar"
            << QStringList{html.first(), "testdir/", "testdir/" + html.first(),
                           "testdir/test.txt size=20 crc32=BEC8A242", "testemptydir/",
                           file_line("testlink", "LibarchiveAddingTest.html")}
            << QString();
        QTest::newRow("RAR 4, Unicode folder names")
            << "rar3-subdirs.rar"
            << QStringList{"sub/", "sub/dir1/", "sub/dir1/file1.txt size=6 crc32=E229F704", "sub/dir2/",
                           "sub/dir2/file2.txt size=6 crc32=C904A4C7", "sub/empty/", "sub/with space/",
                           "sub/with space/long fn.txt size=8 crc32=71B7247D", QString::fromUtf8("sub/üȵĩöḋè/"),
                           QString::fromUtf8("sub/üȵĩöḋè/file.txt size=5 crc32=2FEC89C1")}
            << QString();
        QTest::newRow("RAR 4 volumes, old-style names")
            << "rar3-old.rar"
            << QStringList{"vols/", "vols/bigfile.txt size=205000 crc32=509AD74C",
                           "vols/smallfile.txt size=2050 crc32=D08A1F86"}
            << QString();
        QTest::newRow("RAR 4 volumes") << "test_rar_multivolume_single_file.part1.rar" << html << QString();
        QTest::newRow("RAR 5, compressed") << "test_read_format_rar5_multiple_files.rar" << bins << QString();
        QTest::newRow("RAR 5, solid") << "test_read_format_rar5_multiple_files_solid.rar" << bins << QString();
        QTest::newRow("RAR 5, solid volumes")
            << "test_read_format_rar5_multiarchive_solid.part01.rar"
            << QStringList{"cebula.txt size=814 crc32=7E5EC49E", "elf-Linux-ARMv7-ls size=90808 crc32=886F91EB",
                           "test.bin size=1200 crc32=7CCA70CD"}
                   + bins + QStringList{"test5.bin size=4096 crc32=B9D155F2", "test6.bin size=4096 crc32=36A448FF"}
            << QString();
        QTest::newRow("RAR 5, links to a file and a folder")
            << "test_read_format_rar5_symlink.rar"
            << QStringList{"dir/", file_line("dirlink", "dir"), "file.txt size=5 crc32=7D931721",
                           file_line("symlink.txt", "file.txt")}
            << QString();
        // The hard link "Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt" is left out.
        QTest::newRow("RAR 5, a hard link")
            << "test_read_format_rar5_unicode.rar"
            << QStringList{file_line(QString::fromUtf8("𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt"), QByteArray("👋🌎.txt")),
                           QString::fromUtf8("👋🌎.txt size=13 crc32=EBE6C6E6")}
            << QString();
        // The words are checked separately: the failure must call the file a later volume and name
        // the part to start from, with the zero padding of the set.
        QTest::newRow("RAR 5, a later volume")
            << "test_read_format_rar5_multiarchive_solid.part02.rar" << QStringList()
            << "later volume first test_read_format_rar5_multiarchive_solid.part01.rar";
        QTest::newRow("RAR 4, solid") << "rar3-solid.rar" << QStringList() << "solid RAR 4";
        QTest::newRow("RAR 4, encrypted entry") << "test_read_format_rar4_encrypted.rar" << QStringList() << encrypted;
        QTest::newRow("RAR 4, encrypted names")
            << "test_read_format_rar4_encrypted_filenames.rar" << QStringList() << encrypted;
        QTest::newRow("RAR 5, encrypted entry") << "test_read_format_rar5_encrypted.rar" << QStringList() << encrypted;
        QTest::newRow("RAR 5, encrypted names")
            << "test_read_format_rar5_encrypted_filenames.rar" << QStringList() << encrypted;
        QTest::newRow("7z, BCJ2") << "test_read_format_7zip_bcj2_lzma2_1.7z"
                                  << QStringList{"x86exe size=27328 crc32=95927D3D"} << QString();
        QTest::newRow("7z, PPMd") << "test_read_format_7zip_ppmd.7z"
                                  << QStringList{"ppmd_test.txt size=102400 crc32=0F4923F7"} << QString();
        // Both lists are empty, yet success is expected: fixtures() goes by the failure text
        // alone, and an archive without members has to extract without error and leave no lines to
        // describe.
        QTest::newRow("7z, empty archive") << "test_read_format_7zip_empty_archive.7z" << QStringList() << QString();
        QTest::newRow("7z, a link")
            << "test_read_format_7zip_symbolic_name.7z"
            << QStringList{"file1 size=32 crc32=2F6E9FD6", file_line("symlinkfile", "file1")}
            << QString();
        QTest::newRow("7z, encrypted data") << "test_read_format_7zip_encryption.7z" << QStringList() << encrypted;
        QTest::newRow("7z, encrypted names")
            << "test_read_format_7zip_encryption_header.7z" << QStringList() << encrypted;
        QTest::newRow("7z, Zstandard") << "test_read_format_7zip_solid_zstd.7z" << QStringList()
                                       << "'dir1/file1' compression method cannot be installed";
    }

    void fixtures()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, contents);
        QFETCH(QString, failure);
        // Checked before the extraction, so a machine without the fixtures reports these rows as
        // skipped, not failed.
        if (!QFileInfo(kFixtures).isDir())
            QSKIP("the shared archive fixtures are not on this machine");
        const auto extracted = extract_archive(kFixtures + QLatin1Char('/') + file, data_);
        if (!failure.isEmpty()) {
            verify_failure(extracted, failure);
            // Only lines with a size, that is files, must be absent after a failure; folders
            // already made are not held against it.
            QCOMPARE(described_files(data_).filter(QStringLiteral("size=")), QStringList());
            return;
        }
        QVERIFY2(extracted, qPrintable(extracted.error()));
        // Described from data_ rather than the game folder, so the paths match the listings
        // without a "Data/" in front.
        QCOMPARE(described_files(data_), contents);
    }
};

OZMAREL_TEST_MAIN(LibarchiveTest)

} // namespace tst_libarchive

#include "tst_libarchive.moc"
