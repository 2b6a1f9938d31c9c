/*
 * Builds small RAR 4 and RAR 5 archives from lists of entries, reads them back with independent
 * readers and compares what comes out with what went in. Helpers make the entries, the layouts and
 * the expected results; read_with_libarchive turns an archive or an ordered set of volumes into a
 * ReadArchive, and described() flattens its entries into lines that QCOMPARE can set side by side.
 * Larger contents are random but seeded, so input and expectation can be generated apart and still
 * agree. The last test hands similar archives to the 7z tool, if it is installed.
 */
#include "support/rar_builder.h"
#include "support/test_main.h"

#include <archive.h>
#include <archive_entry.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <clocale>
#include <vector>

namespace tst_rar_builder {

// One entry as libarchive reads it back.
struct ReadEntry {
    QString name;   // without a trailing "/"
    char kind = 0;  // 'f' file, 'd' folder, 'l' symbolic link
    QByteArray data;
    QString link;   // a link's target
    // False when libarchive reported an error part-way through the data; data then holds the bytes
    // read before it.
    bool data_ok = true;
    QString data_error;

};

// One line per entry, so a failed comparison shows where the lists part.
QStringList described(const QList<ReadEntry> &entries)
{
    // Size and checksum stand for the data, so that even a 70,000-byte texture gives one short
    // line. A file "Data/Plugin.esp" holding "TES4 plugin" starts as "Data/Plugin.esp f 11 bytes,
    // CRC ". The link target and the read error are added just when there is one, so a difference
    // in either also fails the comparison.
    QStringList lines;
    for (const ReadEntry &entry : entries)
        lines << QStringLiteral("%1 %2 %3 bytes, CRC %4%5%6")
                     .arg(entry.name, QString(QLatin1Char(entry.kind)))
                     .arg(entry.data.size())
                     .arg(qChecksum(entry.data.constData(), uint(entry.data.size())))
                     .arg(entry.link.isEmpty() ? QString() : QStringLiteral(" -> ") + entry.link,
                          entry.data_ok ? QString() : QStringLiteral(" unreadable: ") + entry.data_error);
    return lines;
}

// A failure inside an entry's data is told in that entry's data_error and not in error, so a
// caller has to look at both.
struct ReadArchive {
    QList<ReadEntry> entries;
    QString error; // why libarchive stopped before the end; empty when it reached it
};

// Kinds other than the three become '?', which no expected entry uses: such an entry fails the
// comparison instead of being passed over.
char kind_of(archive_entry *entry)
{
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        return 'd';
    case AE_IFLNK:
        return 'l';
    case AE_IFREG:
        return 'f';
    default:
        return '?';
    }
}

// Copies out what the tests compare. It has to run before the next header is read, because the
// entry and the position in the data both belong to the reader and move on with it.
ReadEntry read_entry(archive *reader, archive_entry *entry)
{
    ReadEntry read;
    read.name = QString::fromUtf8(archive_entry_pathname_utf8(entry));
    // Dropping the slash lets a folder match the expected name "Data" whether it was stored as
    // "Data/" or "Data".
    if (read.name.endsWith(QLatin1Char('/')))
        read.name.chop(1);
    read.kind = kind_of(entry);
    // A link still goes through the data loop below, where the tests expect it to give no bytes:
    // its target is told in link alone.
    if (read.kind == 'l')
        read.link = QString::fromUtf8(archive_entry_symlink_utf8(entry));
    if (read.kind == 'd')
        return read; // libarchive's RAR 5 reader refuses to read a folder's data
    // A big file takes many rounds: the 70,000-byte texture needs at least 18, since 17 x 4096 is
    // 69,632.
    char buffer[4096];
    for (;;) {
        const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
        if (got == 0)
            break;
        // A negative result counts as a failure even if it is one of libarchive's milder codes,
        // and the bytes read so far are kept.
        if (got < 0) {
            read.data_ok = false;
            read.data_error = QString::fromLocal8Bit(archive_error_string(reader));
            break;
        }
        read.data.append(buffer, int(got));
    }
    return read;
}

// Reads an archive, or the volumes of a set in order, with libarchive's RAR
// and RAR 5 readers.
ReadArchive read_with_libarchive(const QStringList &paths)
{
    ReadArchive result;
    archive *reader = archive_read_new();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    // Owns the bytes that names points into, so it is filled first and left alone until the open
    // call is done.
    std::vector<QByteArray> encoded;
    for (const QString &path : paths)
        encoded.push_back(QFile::encodeName(path));
    std::vector<const char *> names;
    for (const QByteArray &name : encoded)
        names.push_back(name.constData());
    // The null pointer marks the end of the list for archive_read_open_filenames, which takes no
    // count.
    names.push_back(nullptr);
    // A failed open still leaves a reader to free, and the message has to be copied out before
    // that.
    if (archive_read_open_filenames(reader, names.data(), 10240) != ARCHIVE_OK) {
        result.error = QString::fromLocal8Bit(archive_error_string(reader));
        archive_read_free(reader);
        return result;
    }
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        // libarchive's codes fall as they get worse: ARCHIVE_WARN is -20, ARCHIVE_FAILED -25 and
        // ARCHIVE_FATAL -30. A header with just a warning is therefore kept, and a worse one ends
        // the reading.
        if (status < ARCHIVE_WARN) {
            result.error = QString::fromLocal8Bit(archive_error_string(reader));
            break;
        }
        result.entries << read_entry(reader, entry);
        // The unreadable entry stays in the list as its last one, with result.error left empty;
        // described() is what brings the failure to light.
        if (!result.entries.last().data_ok)
            break;
    }
    archive_read_free(reader);
    return result;
}

// Goes through a temporary file because read_with_libarchive works on paths. The folder is deleted
// on return, by which time the result holds its own copies of names and data.
ReadArchive read_archive(const QByteArray &bytes)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("one.rar"));
    QFile file(path);
    // A failed or short write comes back as an archive without entries but with an error, so it
    // shows up in the tests' check of read.error.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return ReadArchive{{}, QStringLiteral("cannot write ") + path};
    // Closing flushes what QFile still buffers; libarchive opens the file by its path and could
    // otherwise find it too short.
    file.close();
    return read_with_libarchive({path});
}

// The same size and seed give the same bytes again, which lets a test name its expected content by
// repeating the call. Random content also makes it unlikely that misplaced pieces of a file go
// unnoticed, as they could in a run of equal bytes.
QByteArray random_bytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

RarEntry file(const QByteArray &name, const QByteArray &data)
{
    RarEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

RarEntry folder(const QByteArray &name)
{
    RarEntry entry;
    entry.name = name;
    entry.folder = true;
    return entry;
}

// The target goes in as the entry's data, but is expected back in ReadEntry::link with no data.
RarEntry link_entry(const QByteArray &name, const QByteArray &target)
{
    RarEntry entry = file(name, target);
    entry.symlink = true;
    return entry;
}

// Changes its own copy, so it can be wrapped around file() or folder() right inside a list of
// entries.
RarEntry named(RarEntry entry, Rar4Name form)
{
    entry.rar4_name = form;
    return entry;
}

// data_ok keeps its default of true, so an entry that could not be read to its end differs from
// the expected one even if size and checksum happen to match.
ReadEntry expected(const QString &name, char kind, const QByteArray &data = {}, const QString &link = {})
{
    ReadEntry entry;
    entry.name = name;
    entry.kind = kind;
    entry.data = data;
    entry.link = link;
    return entry;
}

// The defaults give a single archive: with data_per_volume at 0 nothing is split. Above 0 it is
// the number of data bytes to a volume.
RarLayout layout_of(RarFormat format, int data_per_volume = 0, bool old_style = false, bool windows = false)
{
    RarLayout layout;
    layout.format = format;
    layout.data_per_volume = data_per_volume;
    layout.old_style_names = old_style;
    layout.windows_host = windows;
    return layout;
}

// The sample mod: a folder, a plugin, a texture bigger than libarchive's
// read buffer, an empty file; names joined by separator.
QList<RarEntry> sample_entries(const QByteArray &separator)
{
    // Data/textures gets no entry of its own, and the list read back must not gain one.
    QList<RarEntry> entries{folder("Data/"), file("Data/Plugin.esp", "TES4 plugin"),
                            file("Data/textures/big.dds", random_bytes(70000, 7)), file("Data/empty.txt", "")};
    // This reaches the folder's closing slash too: with "\" as the separator, "Data/" goes in as
    // "Data\".
    for (RarEntry &entry : entries)
        entry.name.replace("/", separator);
    return entries;
}

// The expected names have "/" whichever separator went in. The size and seed of big.dds must stay
// the same as in sample_entries.
QList<ReadEntry> sample_read_back()
{
    return {expected("Data", 'd'), expected("Data/Plugin.esp", 'f', "TES4 plugin"),
            expected("Data/textures/big.dds", 'f', random_bytes(70000, 7)), expected("Data/empty.txt", 'f')};
}

class RarBuilderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void reads_back_data();
    void reads_back();
    void keeps_unicode_names_data();
    void keeps_unicode_names();
    void stores_symbolic_links_data();
    void stores_symbolic_links();
    void names_volumes_data();
    void names_volumes();
    void splits_across_volumes_data();
    void splits_across_volumes();
    void seven_zip_agrees_data();
    void seven_zip_agrees();
};

// Qt Test runs this once before the other slots, and runs none of them if it fails. The second
// locale is tried when setlocale returns null because the system lacks the first.
void RarBuilderTest::initTestCase()
{
    // libarchive turns RAR 4's UTF-16 names into the locale's encoding.
    QVERIFY(std::setlocale(LC_CTYPE, "C.UTF-8") || std::setlocale(LC_CTYPE, "en_US.UTF-8"));
}

void RarBuilderTest::reads_back_data()
{
    QTest::addColumn<RarLayout>("layout");
    QTest::addColumn<QByteArray>("separator");

    QTest::newRow("RAR 4") << layout_of(RarFormat::Rar4) << QByteArray("/");
    // RAR 4 on Windows joins names with "\"; readers take it for "/".
    QTest::newRow("RAR 4 from Windows") << layout_of(RarFormat::Rar4, 0, false, true) << QByteArray("\\");
    QTest::newRow("RAR 5") << layout_of(RarFormat::Rar5) << QByteArray("/");
    // Unlike RAR 4 from Windows, this row keeps "/" in the names.
    QTest::newRow("RAR 5 from Windows") << layout_of(RarFormat::Rar5, 0, false, true) << QByteArray("/");
}

// Looks at the first bytes itself, because read_with_libarchive accepts both formats: an archive
// built in the wrong one would still read back well.
void RarBuilderTest::reads_back()
{
    QFETCH(RarLayout, layout);
    QFETCH(QByteArray, separator);

    const QList<QByteArray> built = build_rar_volumes(sample_entries(separator), layout);
    QCOMPARE(built.size(), 1);
    // The lengths are given because both signatures hold a zero byte. Taken as a plain C string,
    // the RAR 4 one would end after six bytes, which RAR 5 archives begin with too.
    const QByteArray signature = layout.format == RarFormat::Rar4 ? QByteArray("Rar!\x1A\x07\x00", 7)
                                                                  : QByteArray("Rar!\x1A\x07\x01\x00", 8);
    QVERIFY(built.first().startsWith(signature));
    const ReadArchive read = read_archive(built.first());
    QCOMPARE(read.error, QString());
    QCOMPARE(described(read.entries), described(sample_read_back()));
}

void RarBuilderTest::keeps_unicode_names_data()
{
    QTest::addColumn<RarFormat>("format");
    QTest::addColumn<Rar4Name>("form");

    QTest::newRow("RAR 5") << RarFormat::Rar5 << Rar4Name::Auto;
    QTest::newRow("RAR 4, as RAR writes it") << RarFormat::Rar4 << Rar4Name::Auto;
    QTest::newRow("RAR 4, UTF-16 encoded") << RarFormat::Rar4 << Rar4Name::Encoded;
    QTest::newRow("RAR 4, UTF-8") << RarFormat::Rar4 << Rar4Name::Utf8;
}

void RarBuilderTest::keeps_unicode_names()
{
    QFETCH(RarFormat, format);
    QFETCH(Rar4Name, form);

    // Has characters of two, three and four bytes in UTF-8, such as é, ✓ and 𝄞. The last lies
    // beyond U+FFFF, so it takes a surrogate pair in UTF-16.
    const QString name = QStringLiteral("Données/Übung ✓ Ω Текстуры 𝄞.txt");
    const QString folder_name = QStringLiteral("Données");
    // The ASCII name is given the same form, to show that a name with nothing to encode survives
    // it.
    const ReadArchive read = read_archive(build_rar(
        {named(folder(folder_name.toUtf8()), form), named(file(name.toUtf8(), "contents"), form),
         named(file("ascii.txt", "plain"), form)},
        format));
    QCOMPARE(read.error, QString());
    QCOMPARE(described(read.entries), described({expected(folder_name, 'd'), expected(name, 'f', "contents"),
                                             expected("ascii.txt", 'f', "plain")}));
}

void RarBuilderTest::stores_symbolic_links_data()
{
    QTest::addColumn<RarFormat>("format");
    QTest::addColumn<bool>("windows");

    QTest::newRow("RAR 4") << RarFormat::Rar4 << false;
    QTest::newRow("RAR 4 from Windows") << RarFormat::Rar4 << true;
    QTest::newRow("RAR 5") << RarFormat::Rar5 << false;
    QTest::newRow("RAR 5 from Windows") << RarFormat::Rar5 << true;
}

// The file after the links shows that the reader still finds the next header once a link is
// passed. The target that climbs out of its folder must come back as written; nothing is extracted
// here.
void RarBuilderTest::stores_symbolic_links()
{
    QFETCH(RarFormat, format);
    QFETCH(bool, windows);

    QTemporaryDir temporary;
    const QStringList paths =
        write_rar(temporary.path(), "links",
                  {file("Data/Plugin.esp", "plugin"), link_entry("Data/link.esp", "Plugin.esp"),
                   link_entry("Data/escape", "../../../etc/passwd"), file("Data/after.txt", "after")},
                  layout_of(format, 0, false, windows));
    QCOMPARE(paths.size(), 1);
    const ReadArchive read = read_with_libarchive(paths);
    QCOMPARE(read.error, QString());
    QCOMPARE(described(read.entries), described({expected("Data/Plugin.esp", 'f', "plugin"),
                                             expected("Data/link.esp", 'l', {}, "Plugin.esp"),
                                             expected("Data/escape", 'l', {}, "../../../etc/passwd"),
                                             expected("Data/after.txt", 'f', "after")}));
}

void RarBuilderTest::names_volumes_data()
{
    QTest::addColumn<RarLayout>("layout");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one archive") << layout_of(RarFormat::Rar5) << 1 << QStringList{"mod.rar"};
    // Part numbers are as wide as the last one: three volumes give part1, ten give part01.
    QTest::newRow("RAR 5 parts") << layout_of(RarFormat::Rar5, 10) << 3
                                 << QStringList{"mod.part1.rar", "mod.part2.rar", "mod.part3.rar"};
    QTest::newRow("ten parts") << layout_of(RarFormat::Rar4, 10) << 10
                               << QStringList{"mod.part01.rar", "mod.part02.rar", "mod.part03.rar",
                                              "mod.part04.rar", "mod.part05.rar", "mod.part06.rar",
                                              "mod.part07.rar", "mod.part08.rar", "mod.part09.rar",
                                              "mod.part10.rar"};
    QTest::newRow("old style") << layout_of(RarFormat::Rar4, 10, true) << 3
                               << QStringList{"mod.rar", "mod.r00", "mod.r01"};
    // With .rar as the first volume, r00 to r99 are volumes 2 to 101. The letter then moves on, so
    // volume 102 is s00 and volume 103 is s01.
    QTest::newRow("old style past r99") << layout_of(RarFormat::Rar4, 10, true) << 103
                                        << (QStringList{"mod.rar", "mod.r00"} << "mod.r99" << "mod.s00"
                                                                              << "mod.s01");
}

// Checks the naming by itself: no archive is built, and the number of volumes comes from the row.
void RarBuilderTest::names_volumes()
{
    QFETCH(RarLayout, layout);
    QFETCH(int, count);
    QFETCH(QStringList, names);

    const QStringList made = rar_volume_names("mod", count, layout);
    QCOMPARE(made.size(), count);
    // QCOMPARE leaves the test when the size is wrong, so the indexes used here exist.
    if (count > 100) // only the turning points
        QCOMPARE((QStringList{made[0], made[1], made[100], made[101], made[102]}), names);
    else
        QCOMPARE(made, names);
}

void RarBuilderTest::splits_across_volumes_data()
{
    QTest::addColumn<RarLayout>("layout");
    QTest::addColumn<QStringList>("names");

    const QStringList parts{"set.part1.rar", "set.part2.rar", "set.part3.rar", "set.part4.rar"};
    QTest::newRow("RAR 5") << layout_of(RarFormat::Rar5, 1000) << parts;
    QTest::newRow("RAR 5 from Windows") << layout_of(RarFormat::Rar5, 1000, false, true) << parts;
    QTest::newRow("RAR 4") << layout_of(RarFormat::Rar4, 1000) << parts;
    QTest::newRow("RAR 4 old-style names") << layout_of(RarFormat::Rar4, 1000, true)
                                           << QStringList{"set.rar", "set.r00", "set.r01", "set.r02"};
}

// 300 + 2500 + 0 + 700 + 10 bytes of data at 1000 a volume: the big file runs
// from the first volume through the second into the third.
void RarBuilderTest::splits_across_volumes()
{
    QFETCH(RarLayout, layout);
    QFETCH(QStringList, names);

    // Volume 1 takes small and 700 bytes of big, volume 2 the next 1000, volume 3 the last 800 and
    // 200 bytes of middle, volume 4 the other 500 and last.txt. That makes 3510 bytes in four
    // volumes.
    const QByteArray small = random_bytes(300, 1);
    const QByteArray big = random_bytes(2500, 2);
    const QByteArray middle = random_bytes(700, 3);
    QTemporaryDir temporary;
    const QStringList paths = write_rar(temporary.path(), "set",
                                        {file("Data/small.esp", small), file("Data/textures/big.dds", big),
                                         folder("Data/meshes"), file("Data/meshes/middle.nif", middle),
                                         file("Data/last.txt", "0123456789")},
                                        layout);
    // The order is compared along with the names, since read_with_libarchive joins the volumes in
    // the order it is given.
    QStringList written;
    for (const QString &path : paths)
        written << QFileInfo(path).fileName();
    QCOMPARE(written, names);
    const ReadArchive read = read_with_libarchive(paths);
    QCOMPARE(read.error, QString());
    QCOMPARE(described(read.entries), described({expected("Data/small.esp", 'f', small),
                                             expected("Data/textures/big.dds", 'f', big),
                                             expected("Data/meshes", 'd'),
                                             expected("Data/meshes/middle.nif", 'f', middle),
                                             expected("Data/last.txt", 'f', "0123456789")}));
}

void RarBuilderTest::seven_zip_agrees_data()
{
    QTest::addColumn<RarLayout>("layout");
    QTest::addColumn<bool>("bad_crc");

    QTest::newRow("RAR 4") << layout_of(RarFormat::Rar4) << false;
    QTest::newRow("RAR 5") << layout_of(RarFormat::Rar5) << false;
    QTest::newRow("RAR 4 volumes") << layout_of(RarFormat::Rar4, 1000) << false;
    QTest::newRow("RAR 4 old-style volumes") << layout_of(RarFormat::Rar4, 1000, true) << false;
    QTest::newRow("RAR 5 volumes") << layout_of(RarFormat::Rar5, 1000) << false;
    QTest::newRow("RAR 4 bad CRC") << layout_of(RarFormat::Rar4) << true;
    QTest::newRow("RAR 5 bad CRC") << layout_of(RarFormat::Rar5) << true;
    // At 1000 bytes a volume big.dds runs through three volumes, so this row has the bad CRC on a
    // file stored in parts.
    QTest::newRow("RAR 5 volumes, bad CRC") << layout_of(RarFormat::Rar5, 1000) << true;
}

// 7-Zip is a second, independent reader, and the one that tells a bad CRC:
// libarchive 3.6 does not check the CRC of stored RAR entries.
void RarBuilderTest::seven_zip_agrees()
{
    QFETCH(RarLayout, layout);
    QFETCH(bool, bad_crc);

    const QString seven_zip = QStandardPaths::findExecutable(QStringLiteral("7z"));
    // A missing tool skips the row and does not fail it.
    if (seven_zip.isEmpty())
        QSKIP("the 7z tool is not installed");
    QTemporaryDir temporary;
    RarEntry big = file("Data/textures/big.dds", random_bytes(2500, 2));
    big.bad_crc = bad_crc;
    const QStringList paths = write_rar(
        temporary.path(), "mod",
        {folder("Data"), file("Data/a.esp", random_bytes(300, 1)), big, file("Data/ünï.txt", "x")}, layout);
    QVERIFY(!paths.isEmpty());
    QProcess process;
    // "t" tests the archive without extracting it. The -p switch gives a password up front, so
    // that 7z does not wait for someone to type one. Naming the first volume is enough, as 7z
    // finds the others beside it by their names.
    process.start(seven_zip, {"t", "-p-", paths.first()});
    // False when 7z did not start or is still running after 60 seconds.
    QVERIFY(process.waitForFinished(60000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    if (bad_crc) {
        QVERIFY2(process.exitCode() != 0, qPrintable(output));
        // A failing exit code could have another cause, so the output must name the CRC as well.
        QVERIFY2(output.contains(QStringLiteral("CRC Failed")), qPrintable(output));
    } else {
        QVERIFY2(process.exitCode() == 0, qPrintable(output));
        // The three are a.esp, big.dds and ünï.txt; 7z counts the folder separately.
        QVERIFY2(output.contains(QStringLiteral("Files: 3")), qPrintable(output));
    }
}

OZMAREL_TEST_MAIN(RarBuilderTest)

} // namespace tst_rar_builder

#include "tst_rar_builder.moc"
