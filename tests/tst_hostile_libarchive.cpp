// 7z and RAR archives made to break the extraction, as the ZIP ones in
// tst_hostile_archives: names that climb out of Data, sizes no disk holds,
// links that lead outside. Nothing is ever written outside Data.
#include "archive/extract.h"
#include "support/folder_tree.h"
#include "support/rar_builder.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"

#include <QDir>

namespace tst_hostile_libarchive {

using namespace ozmarel;

// build() turns this into the matching archive builder, and formats() pairs each value with the
// label its test rows carry.
enum class Format { SevenZip, Rar4, Rar5 };

// One entry: a file, or a symbolic link to link_target.
struct Entry {
    QByteArray name;
    QByteArray data;
    // Null marks a file and non-null marks a link, so build() tests isNull(): an empty but
    // non-null target would still make a link.
    QByteArray link_target;
    std::optional<quint64> size; // recorded instead of the real one
};

// Archive bytes for the entries, in the order given, so a test can rely on one entry coming before
// another.
QByteArray build(Format format, const QList<Entry> &entries)
{
    if (format == Format::SevenZip) {
        QList<SevenZipEntry> built;
        for (const Entry &entry : entries) {
            SevenZipEntry made{entry.name, entry.link_target.isNull() ? entry.data : entry.link_target};
            // 0120777 is the Unix mode of a symbolic link (type 0120000) with all permission bits
            // set; the target's text is stored as the entry's data.
            made.unix_mode = entry.link_target.isNull() ? 0 : 0120777;
            made.size = entry.size;
            built << made;
        }
        return build_seven_zip(built);
    }
    QList<RarEntry> built;
    for (const Entry &entry : entries) {
        RarEntry made;
        made.name = entry.name;
        made.data = entry.link_target.isNull() ? entry.data : entry.link_target;
        made.symlink = !entry.link_target.isNull();
        made.size = entry.size;
        built << made;
    }
    return build_rar(built, format == Format::Rar4 ? RarFormat::Rar4 : RarFormat::Rar5);
}

Entry file(const QByteArray &name, const QByteArray &data)
{
    return Entry{name, data, QByteArray(), std::nullopt};
}

Entry link(const QByteArray &name, const QByteArray &target)
{
    return Entry{name, QByteArray(), target, std::nullopt};
}

// Takes a copy and changes only the recorded size; the data stays as it was, so the two disagree
// on purpose.
Entry declaring(Entry entry, quint64 size)
{
    entry.size = size;
    return entry;
}

const QList<QPair<QString, Format>> &formats()
{
    static const QList<QPair<QString, Format>> all{
        {QStringLiteral("7z"), Format::SevenZip}, {QStringLiteral("RAR 4"), Format::Rar4},
        {QStringLiteral("RAR 5"), Format::Rar5}};
    return all;
}

} // namespace tst_hostile_libarchive

// The macro must stand at global scope, hence the namespace closes and reopens around it. Test
// columns and QFETCH need Format registered, and registering Entry also makes QList<Entry> usable
// as a column.
Q_DECLARE_METATYPE(tst_hostile_libarchive::Format)
Q_DECLARE_METATYPE(tst_hostile_libarchive::Entry)

namespace tst_hostile_libarchive {

class HostileLibarchiveTest : public QObject {
    Q_OBJECT

    QString root_; // holds the archive, the game folder and a folder beside it
    // The name is the same for all three formats, so its suffix gives no hint which one the file
    // holds.
    QString archive_;
    // init() does not create this folder; huge_sizes_refused_before_writing() relies on it being
    // absent.
    QString data_;

    // Everything in root_ besides the archive and the folder outside lies in
    // Data, and no temporary file is left.
    void verify_nothing_outside_data()
    {
        const FolderTree tree = folder_tree(root_);
        for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
            const QString &path = entry.key();
            // "outside/" is allowed by exact match, so the empty folder passes while
            // "outside/x.esp" fails.
            const bool allowed = path == QLatin1String("mod.archive") || path == QLatin1String("outside/")
                                 || path == QLatin1String("game/") || path.startsWith(QLatin1String("game/Data/"));
            QVERIFY2(allowed, qPrintable(QStringLiteral("written outside Data: ") + path));
            // The slash in front limits this to names in subfolders; such a file directly in root_
            // has already failed the check above.
            QVERIFY2(!path.contains(QLatin1String("/.ozmarel-")), qPrintable(QStringLiteral("left behind: ") + path));
        }
    }

    // A failure to write the test archive comes back as an error too. Tests that expect a refusal
    // must therefore compare the message, or a broken setup would pass for one.
    Result<ExtractionReport> extract(Format format, const QList<Entry> &entries)
    {
        if (!write_file(archive_, build(format, entries)))
            return Failure{QStringLiteral("test archive not written")};
        return extract_archive(archive_, data_);
    }

private Q_SLOTS:
    // Qt Test runs this before each data row, so no row sees files of another.
    void init()
    {
        root_ = fresh_home() + QStringLiteral("/sandbox");
        archive_ = root_ + QStringLiteral("/mod.archive");
        data_ = root_ + QStringLiteral("/game/Data");
        QVERIFY(QDir().mkpath(root_ + QStringLiteral("/game")));
        // Gives the link "../../outside/x.esp" a real folder to lead to: from game/Data, two steps
        // up is root_.
        QVERIFY(QDir().mkpath(root_ + QStringLiteral("/outside")));
    }

    // Names that would leave Data land inside it; "\" separates as "/" does.
    void names_never_leave_data_folder_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("landing");
        for (const auto &format : formats()) {
            // label points into this array's buffer, so name has to live until the rows are added.
            const QByteArray name = format.first.toUtf8();
            const char *label = name.constData();
            QTest::addRow("%s, parent reference", label) << format.second << QByteArray("../x.esp") << "x.esp";
            QTest::addRow("%s, leading slash", label) << format.second << QByteArray("/x.esp") << "x.esp";
            QTest::addRow("%s, backslash parents", label)
                << format.second << QByteArray("a\\..\\..\\x.esp") << "a/x.esp";
            QTest::addRow("%s, backslash parents first", label)
                << format.second << QByteArray("..\\..\\x.esp") << "x.esp";
            // Parent references are dropped, not resolved: "a/../../b/x.esp" keeps a, b and x.esp
            // and lands at "a/b/x.esp", where resolving would climb one folder above Data.
            QTest::addRow("%s, parents in the middle", label)
                << format.second << QByteArray("a/../../b/x.esp") << "a/b/x.esp";
        }
    }

    void names_never_leave_data_folder()
    {
        QFETCH(Format, format);
        QFETCH(QByteArray, name);
        QFETCH(QString, landing);
        const auto extracted = extract(format, {file(name, "x")});
        QVERIFY2(extracted, qPrintable(extracted.error()));
        // value() gives an empty array for a missing key, so a file landing elsewhere fails here
        // as well.
        QCOMPARE(folder_tree(data_).value(landing), QByteArray("x"));
        QCOMPARE(extracted->files_written, QStringList{landing});
        verify_nothing_outside_data();
    }

    // The space check refuses before the first write: not even Data is made.
    void huge_sizes_refused_before_writing_data()
    {
        QTest::addColumn<Format>("format");
        for (const auto &format : formats())
            QTest::newRow(qPrintable(format.first)) << format.second;
    }

    void huge_sizes_refused_before_writing()
    {
        QFETCH(Format, format);
        // 8 << 40 bytes are exactly 8 TiB, the figure the message must name; the shift needs the
        // 64-bit type. The honest "a.esp" comes first to show that it is not written either.
        const auto extracted =
            extract(format, {file("a.esp", "A"), declaring(file("huge.bsa", "x"), quint64(8) << 40)});
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().startsWith(archive_ + QStringLiteral(" needs 8.0 TiB but only ")),
                 qPrintable(extracted.error()));
        QCOMPARE(folder_tree(root_ + QStringLiteral("/game")), FolderTree{});
    }

    // A member that gives fewer or more bytes than it declares leaves nothing.
    void sizes_that_lie_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<int>("declared");
        for (const auto &format : formats()) {
            // The real size is 27 × 20,000 = 540,000 bytes, so 1,000 lies below it and 900,000
            // above.
            QTest::addRow("%s, declares less", qPrintable(format.first)) << format.second << 1000;
            QTest::addRow("%s, declares more", qPrintable(format.first)) << format.second << 900'000;
        }
    }

    void sizes_that_lie()
    {
        QFETCH(Format, format);
        QFETCH(int, declared);
        const QByteArray big = QByteArray("Textures\\armor\\leather.dds;").repeated(20'000);
        const auto extracted =
            extract(format, {file("a.esp", "A"), declaring(file("big.bsa", big), quint64(declared))});
        QVERIFY(!extracted);
        QVERIFY2(extracted.error().startsWith(QStringLiteral("Member 'big.bsa' is damaged")),
                 qPrintable(extracted.error()));
        // "a.esp" was complete before the bad member and stays; of "big.bsa" not even a part may
        // remain.
        QCOMPARE(folder_tree(data_), (FolderTree{{"a.esp", "A"}}));
        verify_nothing_outside_data();
    }

    // Links are written as files holding their target's text: none is made,
    // and nothing is written through one, even when a later entry tries.
    void links_become_files_data()
    {
        QTest::addColumn<Format>("format");
        QTest::addColumn<QList<Entry>>("entries");
        QTest::addColumn<FolderTree>("data_after");
        QTest::addColumn<QString>("failure"); // empty when the extraction succeeds
        for (const auto &format : formats()) {
            const QByteArray name = format.first.toUtf8();
            const char *label = name.constData();
            // The ordinary file after the link shows that extraction goes on past it.
            QTest::addRow("%s, link out of Data", label)
                << format.second << QList<Entry>{link("link.esp", "../../outside/x.esp"), file("a.esp", "A")}
                << FolderTree{{"a.esp", "A"}, {"link.esp", "../../outside/x.esp"}} << QString();
            QTest::addRow("%s, absolute link", label)
                << format.second << QList<Entry>{link("etc", "/etc")} << FolderTree{{"etc", "/etc"}} << QString();
            // "up" becomes a file holding "..", so "up/pwned.txt" finds a file where it needs a
            // folder and fails. Had a real link been made, the text would have landed in game/,
            // beside Data.
            QTest::addRow("%s, writing through a link", label)
                << format.second << QList<Entry>{link("up", ".."), file("up/pwned.txt", "p")}
                << FolderTree{{"up", ".."}} << QStringLiteral("Member 'up/pwned.txt'");
        }
    }

    void links_become_files()
    {
        QFETCH(Format, format);
        QFETCH(QList<Entry>, entries);
        QFETCH(FolderTree, data_after);
        QFETCH(QString, failure);
        const auto extracted = extract(format, entries);
        // The failure column decides which outcome is wanted; a failing row must also name the
        // member that could not be written.
        if (failure.isEmpty())
            QVERIFY2(extracted, qPrintable(extracted.error()));
        else
            QVERIFY2(!extracted && extracted.error().startsWith(failure), qPrintable(extracted.error()));
        QCOMPARE(folder_tree(data_), data_after);
        // Looks straight into the folder the first link names, so a write through it shows up even
        // if Data looks right.
        QCOMPARE(folder_tree(root_ + QStringLiteral("/outside")), FolderTree{});
        verify_nothing_outside_data();
    }
};

OZMAREL_TEST_MAIN(HostileLibarchiveTest)

} // namespace tst_hostile_libarchive

#include "tst_hostile_libarchive.moc"
