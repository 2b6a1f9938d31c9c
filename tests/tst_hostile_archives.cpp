#include "archive/extract.h"
#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace tst_hostile_archives {

using namespace ozmarel;

constexpr quint16 kStored = 0;
constexpr quint16 kDeflate = 8;
constexpr quint16 kBzip2 = 12;
constexpr quint16 kLzma = 14;

constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndRecordSize = 22;

ZipMember member(const QByteArray &name, const QByteArray &data, quint16 method = kDeflate)
{
    return zip_member(name, data, method);
}

ZipMember folder(const QByteArray &name)
{
    return member(name, QByteArray(), kStored);
}

ZipMember declaring(ZipMember made, quint32 size)
{
    made.size = size;
    return made;
}

quint32 read32(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

void write16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void write32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void append64(QByteArray &bytes, quint64 value)
{
    char field[8];
    qToLittleEndian(value, field);
    bytes.append(field, 8);
}

int end_record(const QByteArray &archive)
{
    return archive.size() - kEndRecordSize;
}

int central_directory(const QByteArray &archive)
{
    return int(read32(archive, end_record(archive) + 16));
}

// The archive with one of its end-record fields (at offset field) replaced.
QByteArray with_end_field(QByteArray archive, int field, quint32 value)
{
    write32(archive, end_record(archive) + field, value);
    return archive;
}

// A stored member "huge.esp" holding one byte whose central entry declares
// declared bytes through a Zip64 extra field, as members past 4 GiB do.
QByteArray declaring_zip64_size(QList<ZipMember> before, quint64 declared)
{
    before.append(member("huge.esp", "x", kStored));
    QByteArray archive = build_zip(before);
    int entry = central_directory(archive);
    for (int i = 0; i + 1 < before.size(); ++i)
        entry += kCentralHeaderSize + int(before[i].name.size());
    QByteArray extra;
    extra.append("\x01\x00\x08\x00", 4);
    append64(extra, declared);
    write32(archive, entry + 24, 0xffffffff);
    write16(archive, entry + 30, quint16(extra.size()));
    archive.insert(entry + kCentralHeaderSize + 8, extra);
    const int directory_size = end_record(archive) + 12;
    write32(archive, directory_size, read32(archive, directory_size) + quint32(extra.size()));
    return archive;
}

// The archive with a Zip64 end record and locator before its end record, whose
// 16-bit count gives way to the Zip64 one: needed past 65,535 members.
QByteArray with_zip64_end(QByteArray archive, quint64 members)
{
    const int end = end_record(archive);
    const quint32 directory_size = read32(archive, end + 12);
    const quint32 directory_offset = read32(archive, end + 16);
    QByteArray zip64;
    zip64.append("PK\x06\x06", 4);
    append64(zip64, 44); // size of the rest of this record
    zip64.append("\x2d\x00\x2d\x00", 4); // made by and needed: 4.5
    zip64.append(QByteArray(8, '\0'));   // this disk, disk of the directory
    append64(zip64, members);
    append64(zip64, members);
    append64(zip64, directory_size);
    append64(zip64, directory_offset);
    zip64.append("PK\x06\x07", 4);
    zip64.append(QByteArray(4, '\0'));
    append64(zip64, quint64(end));
    zip64.append("\x01\x00\x00\x00", 4);
    archive.insert(end, zip64);
    write16(archive, end_record(archive) + 8, 0xffff);
    write16(archive, end_record(archive) + 10, 0xffff);
    return archive;
}

// Compressible, so deflate, bzip2 and LZMA turn a small member into a lot.
QByteArray plenty(int size)
{
    return QByteArray("Textures\\armor\\leather.dds;").repeated(size / 27 + 1).left(size);
}

// Archives made to break the extraction. Every one ends on the error path with a
// description that says what is wrong, and writes nothing outside Data.
class HostileArchivesTest : public QObject {
    Q_OBJECT

    QString root_;    // holds the archive and the game folder, nothing else
    QString archive_;
    QString data_;

    // Everything in root_ besides the archive itself must lie in Data, and no
    // temporary file may be left.
    void verify_nothing_outside_data()
    {
        const FolderTree tree = folder_tree(root_);
        for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
            const QString &path = entry.key();
            const bool allowed = path == QLatin1String("mod.zip") || path == QLatin1String("game/")
                                 || path.startsWith(QLatin1String("game/Data/"));
            QVERIFY2(allowed, qPrintable(QStringLiteral("written outside Data: ") + path));
            QVERIFY2(!path.contains(QLatin1String("/.ozmarel-")),
                     qPrintable(QStringLiteral("left behind: ") + path));
        }
    }

    FolderTree data_tree() const { return folder_tree(data_); }

private Q_SLOTS:
    void init()
    {
        root_ = fresh_home() + QStringLiteral("/sandbox");
        archive_ = root_ + QStringLiteral("/mod.zip");
        data_ = root_ + QStringLiteral("/game/Data");
        QVERIFY(QDir().mkpath(root_ + QStringLiteral("/game")));
    }

    void hostile_archives_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("key_words");
        QTest::addColumn<FolderTree>("data_after");

        const QByteArray two = build_zip({member("a.esp", "A"), member("b.esp", "B")});
        const int directory = central_directory(two);
        const int second_entry = directory + kCentralHeaderSize + 5;
        const FolderTree only_a{{"a.esp", "A"}};
        const QString damaged = QStringLiteral("mod.zip damaged ZIP members");

        QTest::newRow("directory beyond the end of the file")
            << with_end_field(two, 16, quint32(two.size() + 1000)) << damaged << FolderTree{};
        QTest::newRow("directory larger than the file")
            << with_end_field(two, 12, 0x7fffffff) << damaged << FolderTree{};
        QTest::newRow("directory running into its end record")
            << with_end_field(two, 12, read32(two, end_record(two) + 12) + 10) << damaged << FolderTree{};
        QTest::newRow("directory starting inside a member")
            << with_end_field(two, 16, quint32(directory - 3)) << "mod.zip incomplete damaged ZIP" << FolderTree{};
        {
            QByteArray name_past_end = two;
            write16(name_past_end, second_entry + 28, 0xfff0); // name length of the second entry
            QTest::newRow("entry running past the directory") << name_past_end << damaged << FolderTree{};
        }
        {
            QByteArray count_past_end = two;
            write16(count_past_end, end_record(two) + 8, 5);
            write16(count_past_end, end_record(two) + 10, 5);
            QTest::newRow("more entries counted than stored") << count_past_end << damaged << FolderTree{};
        }
        {
            QByteArray header_outside = two;
            write32(header_outside, second_entry + 42, 0x7ffffff0); // local header offset
            QTest::newRow("member header outside the file")
                << header_outside << "'b.esp' damaged outside" << only_a;
        }
        {
            QByteArray shared = two;
            write32(shared, second_entry + 42, 0); // b's entry points at a's bytes
            QTest::newRow("two entries sharing one member's bytes") << shared << "'b.esp' damaged" << only_a;
        }
        for (const int percent : {10, 50, 90, 99})
            QTest::addRow("cut off at %d%%", percent)
                << two.left(two.size() * percent / 100) << "mod.zip incomplete damaged ZIP" << FolderTree{};
        QTest::newRow("name of 5,000 characters")
            << build_zip({member("a.esp", "A"), member(QByteArray(5000, 'n'), "N")})
            << "'nnnnn 5000 cannot be written" << FolderTree{};
        QTest::newRow("path of 5,000 characters")
            << build_zip({member("a.esp", "A"), member(QByteArray("d/").repeated(2500) + "x", "N")})
            << "'d/d/d/ 5001 cannot be written path" << FolderTree{};
        QTest::newRow("file where an earlier member made a folder")
            << build_zip({folder("x/"), member("x", "x")}) << "'x' folder" << FolderTree{};
        QTest::newRow("folder where an earlier member made a file")
            << build_zip({member("x", "x"), folder("x/")}) << "'x/' file" << FolderTree{{"x", "x"}};
        QTest::newRow("file below an earlier member's file")
            << build_zip({member("x", "x"), member("x/y.esp", "y")}) << "'x/y.esp' file"
            << FolderTree{{"x", "x"}};
        QTest::newRow("declares terabytes")
            << declaring_zip64_size({member("a.esp", "A")}, quint64(8) << 40) << "needs 8.0 TiB free"
            << FolderTree{};
    }

    void hostile_archives()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, key_words);
        QFETCH(FolderTree, data_after);
        QVERIFY(write_file(archive_, archive));

        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().size() < 400, qPrintable(extracted.error()));
        for (const QString &word : key_words.split(QLatin1Char(' ')))
            QVERIFY2(extracted.error().contains(word), qPrintable(extracted.error()));
        verify_nothing_outside_data();
        QCOMPARE(data_tree(), data_after);
    }

    // The decoder is stopped once a member gives more than it declared: no more
    // than the declared bytes ever reach the disk, and the member is dropped.
    void inflation_stops_at_declared_size_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("declared");
        for (const quint16 method : {kStored, kDeflate, kBzip2, kLzma}) {
            QTest::addRow("method %d, less than one buffer", method) << int(method) << 1000;
            QTest::addRow("method %d, more than one buffer", method) << int(method) << 1'500'000;
        }
    }

    void inflation_stops_at_declared_size()
    {
        QFETCH(int, method);
        QFETCH(int, declared);
        QVERIFY(write_zip(archive_, {member("a.esp", "A"),
                                     declaring(member("big.bsa", plenty(8'000'000), quint16(method)),
                                               quint32(declared))}));
        qint64 most_written = 0;
        ExtractHooks hooks;
        hooks.progress.report = [&](ProgressStage, const QString &item, qint64 done, qint64) {
            if (item == QLatin1String("big.bsa"))
                most_written = std::max(most_written, done - 1); // "a.esp" wrote one byte before
        };
        const Status extracted = extract_archive(archive_, data_, hooks);
        QVERIFY(!extracted);
        // LZMA is told the declared size and stops there itself; the others are cut off.
        QVERIFY2(extracted.error().contains(QStringLiteral("'big.bsa' is damaged")),
                 qPrintable(extracted.error()));
        QVERIFY2(most_written <= declared, qPrintable(QString::number(most_written)));
        verify_nothing_outside_data();
        QCOMPARE(data_tree(), (FolderTree{{"a.esp", "A"}}));
    }

    // The space check refuses before the first write, naming both figures in
    // units a person reads; not even Data is created.
    void space_checked_before_anything_is_written()
    {
        QVERIFY(write_file(archive_, declaring_zip64_size({member("a.esp", "A"), folder("Meshes/")},
                                                          quint64(8) << 40)));
        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        const QString expected_start = archive_ + QStringLiteral(" needs 8.0 TiB but only ");
        const QString expected_end = QStringLiteral(" is free on the disk of ") + data_;
        QVERIFY2(extracted.error().startsWith(expected_start) && extracted.error().endsWith(expected_end),
                 qPrintable(extracted.error()));
        const QRegularExpression free_figure(QStringLiteral(" only [0-9.]+ [KMGT]iB is free"));
        QVERIFY2(extracted.error().contains(free_figure), qPrintable(extracted.error()));
        QCOMPARE(folder_tree(root_), (FolderTree{{"mod.zip", read_file(archive_)}, {"game/", {}}}));
    }

    // A file standing where a member lands is replaced, so its size is space the
    // member does not need again: a sparse file as large as the declared size
    // lets the check pass, and the member then fails as the damaged member it is.
    void replaced_files_count_as_free()
    {
        const quint64 declared = quint64(8) << 40;
        QVERIFY(QDir().mkpath(data_));
        QFile standing(data_ + QStringLiteral("/huge.esp"));
        QVERIFY(standing.open(QIODevice::WriteOnly));
        if (!standing.resize(qint64(declared)))
            QSKIP("this file system holds no sparse file of 8 TiB");
        standing.close();
        QVERIFY(write_file(archive_, declaring_zip64_size({}, declared)));

        const Status extracted = extract_archive(archive_, data_);
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().startsWith(QStringLiteral("Member 'huge.esp' is damaged")),
                 qPrintable(extracted.error()));
        QCOMPARE(QFileInfo(data_ + QStringLiteral("/huge.esp")).size(), qint64(declared));
    }

    // Past 65,535 members an archive needs Zip64's end record. Every member
    // lands; the work per member does not grow with the members before it
    // (folders made are remembered in a hash set, names are never rescanned).
    void seventy_thousand_members_install_completely()
    {
        constexpr int kMembers = 70'000;
        QList<ZipMember> members;
        FolderTree expected;
        members.reserve(kMembers);
        for (int i = 0; i < kMembers; ++i) {
            const QByteArray folder_name = "Textures/set" + QByteArray::number(i / 1000) + '/';
            const QByteArray name = folder_name + "t" + QByteArray::number(i) + ".dds";
            const QByteArray contents = QByteArray::number(i * 7919);
            members.append(member(name, contents, i % 2 ? kStored : kDeflate));
            expected.insert(QString::fromLatin1(folder_name), {});
            expected.insert(QString::fromLatin1(name), contents);
        }
        expected.insert(QStringLiteral("Textures/"), {});
        QVERIFY(write_file(archive_, with_zip64_end(build_zip(members), kMembers)));
        members.clear();

        const Status extracted = extract_archive(archive_, data_);
        QVERIFY2(extracted, qPrintable(extracted.error()));
        QCOMPARE(data_tree(), expected);
    }
};

OZMAREL_TEST_MAIN(HostileArchivesTest)

} // namespace tst_hostile_archives

#include "tst_hostile_archives.moc"
