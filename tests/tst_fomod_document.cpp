/*
 * Checks how an installer's XML is found in an archive's entry list, decoded, bounded in size and
 * depth, and turned into a loaded installer. The helpers at the top build documents in chosen
 * encodings or with chosen faults; several tests put these into a fake archive and pass its entry
 * list and reader to load_fomod, while the encoding rows hand their bytes straight to
 * read_module_config. Rows for refused documents compare the whole message, line and column
 * included, so a change in where reading stops fails here. The last test runs over real installers
 * and skips itself where their folder is absent.
 */
#include "install/fomod/fomod_archive.h"
#include "install/fomod/fomod_json.h"
#include "support/fake_fomod_archive.h"
#include "support/test_main.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>

namespace tst_fomod_document {

using namespace ozmarel;
using namespace ozmarel::fomod;

// Letters that come out wrong under a mistaken decoding: é, ☕ and Ω take two, three and two bytes
// in UTF-8, and ☕ is U+2615, so both of its UTF-16 bytes are non-zero and swapping them gives
// another character.
const QString kName = QStringLiteral("Café ☕ Ω");

// Writes the two bytes of every UTF-16 unit in the order asked for: é (U+00E9) becomes 00 E9 in
// big endian and E9 00 in little endian. It adds no byte order mark, so a row that wants one puts
// it in front itself.
QByteArray utf16(const QString &text, bool big_endian)
{
    QByteArray bytes;
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += big_endian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    }
    return bytes;
}

// Gives text, not bytes: the caller picks the real encoding, which may therefore contradict the
// declared one. An empty argument leaves the whole declaration out rather than writing an empty
// encoding.
QString named_config(const QString &declared_encoding)
{
    const QString declaration = declared_encoding.isEmpty()
                                    ? QString()
                                    : QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(declared_encoding);
    return declaration + QStringLiteral("<config><moduleName>") + kName + QStringLiteral("</moduleName></config>");
}

// Stays well-formed at any depth, so that depth is the one thing to object to. With "<a>" and a
// depth of 2 it gives <config><a><a></a></a></config>; the closing tag is made on a copy of the
// element, because insert changes the array it is called on.
QByteArray deep_nesting(const QByteArray &open, const QByteArray &close, const QByteArray &element, int depth)
{
    return "<config>" + open + element.repeated(depth) + QByteArray(element).insert(1, '/').repeated(depth) + close
           + "</config>";
}

// Builds ten entities, where each after the first names the one before it ten times. Expanding
// &lol9; would give 10^9 copies of "lol", about 3 GB of text from a document of under 1 KB, so a
// reader has to stop before it expands anything.
QByteArray billion_laughs()
{
    QByteArray document = "<?xml version=\"1.0\"?>\n<!DOCTYPE config [\n <!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i)
        document += QStringLiteral(" <!ENTITY lol%1 \"%2\">\n")
                        .arg(i)
                        .arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10))
                        .toUtf8();
    return document + "]>\n<config><moduleName>&lol9;</moduleName></config>";
}

// The folder of real installers beside the project, when this machine has it.
QString real_installers()
{
    // An unset variable and an empty one both lead to the folder found relative to this source
    // file. The result is an absolute path, or an empty string when there is no "fomods" folder,
    // which the caller takes as the sign to skip.
    const QString configured = qEnvironmentVariable("OZMAREL_FIXTURES");
    const QString root = configured.isEmpty()
                             ? QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../../shared/fixtures")
                             : configured;
    return QDir(root + QStringLiteral("/fomods")).exists() ? QDir(root + QStringLiteral("/fomods")).absolutePath()
                                                           : QString();
}

class FomodDocumentTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void detects_the_installer_data();
    void detects_the_installer();
    void encodings_data();
    void encodings();
    void hostile_documents_data();
    void hostile_documents();
    void an_image_declared_at_2_gib_is_refused();
    void a_module_config_too_large_is_refused();
    void info_gives_the_header();
    void an_unreadable_info_is_passed_over();
    void real_installers_read();
};

void FomodDocumentTest::detects_the_installer_data()
{
    QTest::addColumn<QStringList>("entries");
    // "-" is needed as a separate sign because an empty root is a valid answer: it means that the
    // fomod folder lies at the top of the archive.
    QTest::addColumn<QString>("root");           // "-" when none is found
    QTest::addColumn<QString>("module_config");
    QTest::addColumn<QString>("info");

    QTest::newRow("at the top") << QStringList{"fomod/ModuleConfig.xml", "fomod/info.xml", "a.esp"} << ""
                                << "fomod/ModuleConfig.xml" << "fomod/info.xml";
    // The two files sit in folders spelled "FOMOD" and "Fomod" and still belong together, since
    // case is ignored. The answers keep the archive's own spelling, as they are later used to read
    // the entries.
    QTest::newRow("in a folder, any case")
        << QStringList{"Mod 1.0/", "Mod 1.0/FOMOD/", "Mod 1.0/FOMOD/moduleconfig.XML", "Mod 1.0/Fomod/Info.XML"}
        << "Mod 1.0" << "Mod 1.0/FOMOD/moduleconfig.XML" << "Mod 1.0/Fomod/Info.XML";
    // A/fomod wins although the deeper A/B/fomod is listed first. The only info.xml belongs to the
    // deeper folder, so it is not borrowed and the entry for it stays empty.
    QTest::newRow("the shallowest counts")
        << QStringList{"A/B/fomod/ModuleConfig.xml", "A/fomod/ModuleConfig.xml", "A/B/fomod/info.xml"} << "A"
        << "A/fomod/ModuleConfig.xml" << "";
    QTest::newRow("backslashes, as 7z and RAR may give")
        << QStringList{"Mod\\fomod\\ModuleConfig.xml", "Mod\\fomod\\info.xml"} << "Mod"
        << "Mod\\fomod\\ModuleConfig.xml" << "Mod\\fomod\\info.xml";
    // Four near misses: no fomod folder around the file, another file in that folder, a folder
    // whose name merely ends in "fomod", and an entry with a trailing slash, which is a folder and
    // not a file.
    QTest::newRow("none") << QStringList{"ModuleConfig.xml", "fomod/other.xml", "notfomod/ModuleConfig.xml",
                                         "fomod/ModuleConfig.xml/"}
                          << "-" << "" << "";
}

void FomodDocumentTest::detects_the_installer()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, root);
    QFETCH(QString, module_config);
    QFETCH(QString, info);
    const auto found = detect_fomod(entries);
    if (root == QLatin1String("-")) {
        QVERIFY(!found.has_value());
        return;
    }
    QVERIFY(found.has_value());
    QCOMPARE(found->root, root);
    QCOMPARE(found->module_config_entry, module_config);
    QCOMPARE(found->info_entry, info);
}

void FomodDocumentTest::encodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");

    QTest::newRow("UTF-8 without a mark") << named_config("utf-8").toUtf8() << kName;
    // A byte order mark outranks the declaration: these bytes are UTF-8 although they claim
    // UTF-16. The next row has the same conflict the other way round.
    QTest::newRow("UTF-8 with a mark, declared as UTF-16")
        << QByteArray("\xEF\xBB\xBF") + named_config("UTF-16").toUtf8() << kName;
    QTest::newRow("UTF-16LE with a mark, declared as UTF-8")
        << QByteArray("\xFF\xFE") + utf16(named_config("utf-8"), false) << kName;
    QTest::newRow("UTF-16BE with a mark") << QByteArray("\xFE\xFF") + utf16(named_config("UTF-16"), true) << kName;
    // With neither mark nor declaration, the zero byte beside each ASCII character is what gives
    // the encoding and its byte order away: "<" is 3C 00 here and 00 3C in the big endian row
    // below.
    QTest::newRow("UTF-16LE without a mark or declaration") << utf16(named_config({}), false) << kName;
    QTest::newRow("UTF-16BE without a mark") << utf16(named_config("UTF-16"), true) << kName;
    // In Windows-1252 the byte E9 is é and 80 is €. A C++ hex escape takes every hex digit that
    // follows it, so the characters after \xE9 and \x80 must not be hex digits; here they are a
    // space and "<".
    QTest::newRow("Windows-1252 as declared")
        << QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><config><moduleName>Caf\xE9 \x80</moduleName></config>")
        << QStringLiteral("Café €");
    // E9 followed by "<" is not valid UTF-8. The document is still read, with the byte taken as é,
    // instead of being refused or given a replacement character.
    QTest::newRow("not UTF-8, declared as UTF-8")
        << QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><config><moduleName>Caf\xE9</moduleName></config>")
        << QStringLiteral("Café");
    // XML allows a declaration only at the very start of a document, so the blank characters
    // before it have to be dropped before parsing.
    QTest::newRow("blank lines before the declaration") << "\n\n  " + named_config("utf-8").toUtf8() << kName;
}

void FomodDocumentTest::encodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    const auto config = read_module_config(bytes);
    QVERIFY2(config.ok(), qPrintable(config.error()));
    QCOMPARE(config->name, name);
}

void FomodDocumentTest::hostile_documents_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    const QString prefix = QStringLiteral("The installer's ModuleConfig.xml cannot be read: ");
    // Shared by the three rows with a document type. The position is added per row, and points at
    // the end of the <!DOCTYPE ...> part, before any content that could use an entity.
    const QString doctype = prefix + QStringLiteral("it declares a document type (<!DOCTYPE>) and with it entities, "
                                                    "which an installer may not use");

    QTest::newRow("entity expansion (billion laughs)") << billion_laughs() << doctype + " (line 13, column 2)";
    QTest::newRow("an external entity")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE config [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                      "<config><moduleName>&x;</moduleName></config>")
        << doctype + " (line 1, column 80)";
    QTest::newRow("an external document type")
        << QByteArray("<!DOCTYPE config SYSTEM \"http://example.invalid/x.dtd\"><config/>")
        << doctype + " (line 1, column 55)";
    QTest::newRow("an undeclared entity")
        << QByteArray("<config><moduleName>a &nope; b</moduleName></config>")
        << prefix + "Entity 'nope' not declared. (line 1, column 28)";
    // <config> is level 1, so the 64th <a> is level 65 and the first one too deep. It ends at
    // column 8 + 64 * 3 = 200, which shows that reading stops there and not after 100,000
    // elements.
    QTest::newRow("100,000 elements deep")
        << deep_nesting({}, {}, "<a>", 100000) << prefix + "its elements nest more than 64 levels deep (line 1, column 200)";
    // Conditions nest inside one another and meet the same limit. Two elements stand outside them,
    // so the 63rd <dependencies> is level 65, ending at column 8 + 20 + 63 * 14 = 910.
    QTest::newRow("conditions 100,000 deep")
        << deep_nesting("<moduleDependencies>", "</moduleDependencies>", "<dependencies>", 100000)
        << prefix + "its elements nest more than 64 levels deep (line 1, column 910)";
    QTest::newRow("not well-formed") << QByteArray("<config><moduleName>x</config>")
                                     << prefix + "Opening and ending tag mismatch. (line 1, column 30)";
    QTest::newRow("another root") << QByteArray("<fomod><Name>x</Name></fomod>")
                                  << prefix + "its root element is <fomod>, not <config> (line 1, column 7)";
    QTest::newRow("empty") << QByteArray() << prefix + "Premature end of document. (line 1, column 0)";
}

void FomodDocumentTest::hostile_documents()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    FakeFomodArchive archive;
    archive.add(QStringLiteral("fomod/ModuleConfig.xml"), bytes);
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY(!installer.ok());
    QCOMPARE(installer.error(), expected);
}

void FomodDocumentTest::an_image_declared_at_2_gib_is_refused()
{
    FakeFomodArchive archive;
    archive.add(QStringLiteral("fomod/ModuleConfig.xml"),
                module_config("<moduleName>M</moduleName><moduleImage path=\"Images\\Huge.png\"/>"));
    archive.add(QStringLiteral("images/huge.png"), QByteArray("\x89PNG"));
    // The entry holds four bytes but declares 2147483648, one more than a 32-bit int can hold; the
    // shift therefore has to be done on a qint64.
    archive.declared_sizes.insert(QStringLiteral("images/huge.png"), qint64(2) << 30);
    archive.add(QStringLiteral("images/small.png"), QByteArray("\x89PNG small"));
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY2(installer.ok(), qPrintable(installer.error()));
    QCOMPARE(installer->config.image, QStringLiteral("Images\\Huge.png"));

    // The document's "Images\Huge.png" finds the entry images/huge.png. The reader must receive
    // the image limit as its bound, so an archive can refuse by the declared size before it
    // unpacks anything.
    const auto refused = read_installer_image(installer.value(), archive.reader(), installer->config.image);
    QVERIFY(!refused.ok());
    QCOMPARE(archive.reads.last(), (QPair<QString, qint64>(QStringLiteral("images/huge.png"), kMaxImageBytes)));
    QCOMPARE(refused.error(), QStringLiteral("Cannot read the image images/huge.png from the archive: "
                                             "it holds 2147483648 bytes, more than 8388608"));

    // From here on the reader hands over more than it was asked for, as an archive with a false
    // declared size might. The caller then has to measure the bytes it got, and refuses with a
    // message of its own.
    archive.ignores_bound = true;
    const auto overflowing = read_installer_image(installer.value(), archive.reader(), installer->config.image);
    QVERIFY(!overflowing.ok());
    QCOMPARE(overflowing.error(),
             QStringLiteral("The image images/huge.png is larger than 8 MiB, more than an installer may use"));

    // The bound is still ignored here, yet a small image passes: it is the size that counts, not
    // the reader's conduct. Case differences in the path are bridged as well.
    const auto small = read_installer_image(installer.value(), archive.reader(), QStringLiteral("IMAGES/small.png"));
    QVERIFY2(small.ok(), qPrintable(small.error()));
    QCOMPARE(small.value(), QByteArray("\x89PNG small"));
    const auto missing = read_installer_image(installer.value(), archive.reader(), QStringLiteral("images/gone.png"));
    QCOMPARE(missing.error(), QStringLiteral("The archive does not hold the image images/gone.png"));
}

void FomodDocumentTest::a_module_config_too_large_is_refused()
{
    FakeFomodArchive archive;
    archive.add(QStringLiteral("fomod/ModuleConfig.xml"), module_config("<moduleName>M</moduleName>"));
    // 20 MiB is over the 16 MiB allowed for the XML. The test below looks at the first read, since
    // the module config is the first entry that loading asks for.
    archive.declared_sizes.insert(QStringLiteral("fomod/ModuleConfig.xml"), 20 * 1024 * 1024);
    const auto refused = load_fomod(archive.entries(), archive.reader());
    QVERIFY(!refused.ok());
    QCOMPARE(archive.reads.first(),
             (QPair<QString, qint64>(QStringLiteral("fomod/ModuleConfig.xml"), kMaxInstallerXmlBytes)));

    archive.ignores_bound = true;
    const auto overflowing = load_fomod(archive.entries(), archive.reader());
    QVERIFY(!overflowing.ok());
    QCOMPARE(overflowing.error(), QStringLiteral("The installer's fomod/ModuleConfig.xml is larger than 16 MiB, "
                                                 "more than an installer may use"));
}

void FomodDocumentTest::info_gives_the_header()
{
    FakeFomodArchive archive;
    archive.add(QStringLiteral("fomod/ModuleConfig.xml"), module_config({}));
    // Tries several liberties at once: a UTF-16 file, element names in other cases, blanks around
    // the name, an attribute on Version that must not replace its text, and a Groups element with
    // children that has to be passed over.
    archive.add(QStringLiteral("fomod/Info.xml"),
                QByteArray("\xFF\xFE")
                    + utf16(QStringLiteral("<fomod>\n<name> Shiny ☕ </name><AUTHOR>Someone</AUTHOR>"
                                           "<Version MachineVersion=\"1.2\">1.2b</Version>"
                                           "<Groups><element>Armour</element></Groups>"
                                           "<Website>https://example.invalid/shiny</Website></fomod>"),
                            false));
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY2(installer.ok(), qPrintable(installer.error()));
    QCOMPARE(installer->info.name, QStringLiteral("Shiny ☕"));
    QCOMPARE(installer->info.author, QStringLiteral("Someone"));
    QCOMPARE(installer->info.version, QStringLiteral("1.2b"));
    QCOMPARE(installer->info.website, QStringLiteral("https://example.invalid/shiny"));
    // Without a moduleName, info.xml names the mod.
    QCOMPARE(installer->module_name(), QStringLiteral("Shiny ☕"));
}

void FomodDocumentTest::an_unreadable_info_is_passed_over()
{
    FakeFomodArchive archive;
    // Three names are tried in turn: the moduleName, the name in info.xml, then the folder that
    // holds the installer. The first is absent and the second unreadable here, which leaves "Shiny
    // Armor".
    archive.add(QStringLiteral("Shiny Armor/fomod/ModuleConfig.xml"), module_config({}));
    // The same document is a refusal when it is the module config. As info.xml it costs no more
    // than the header, because an installer can do without one.
    archive.add(QStringLiteral("Shiny Armor/fomod/info.xml"), billion_laughs());
    const auto installer = load_fomod(archive.entries(), archive.reader());
    QVERIFY2(installer.ok(), qPrintable(installer.error()));
    QCOMPARE(installer->info.name, QString());
    QCOMPARE(installer->module_name(), QStringLiteral("Shiny Armor"));
}

// The installers players meet, read by hand from the shared fixtures: they
// must read, and plan, or fail naming a source their repository lacks.
void FomodDocumentTest::real_installers_read()
{
    const QString folder = real_installers();
    if (folder.isEmpty())
        QSKIP("The shared folder of real FOMOD installers is not on this machine");
    const QStringList mods = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!mods.isEmpty());
    for (const QString &mod : mods) {
        const QString files = folder + QLatin1Char('/') + mod + QStringLiteral("/files");
        QStringList entries;
        QDirIterator installer_files(files, QDir::Files, QDirIterator::Subdirectories);
        while (installer_files.hasNext())
            entries << QDir(files).relativeFilePath(installer_files.next());
        QFile tree(folder + QLatin1Char('/') + mod + QStringLiteral("/mod-tree.txt"));
        QVERIFY(tree.open(QIODevice::ReadOnly));
        for (const QByteArray &line : tree.readAll().split('\n')) {
            // A line's path follows its tab. Without a tab indexOf gives -1, so mid(0) keeps the
            // whole line. Comment lines, blank lines and paths already found on disk are left out
            // below.
            const QString entry = QString::fromUtf8(line.mid(line.indexOf('\t') + 1));
            if (!line.startsWith('#') && !line.isEmpty() && !entries.contains(entry))
                entries << entry;
        }
        // The listing names entries whose contents are not at hand, so reading one of those fails.
        // Planning has to get by on the names of the files it installs and read no more than the
        // installer's own documents.
        const EntryReader read = [&files](const QString &entry, qint64 max_bytes) -> Result<QByteArray> {
            QFile file(files + QLatin1Char('/') + entry);
            if (!file.open(QIODevice::ReadOnly))
                return Failure{QStringLiteral("not among the fixture's files")};
            // One byte more than the bound is read, so that an entry over the limit comes back
            // visibly too long instead of being cut to a size that looks allowed.
            return file.read(max_bytes + 1);
        };
        const auto installer = load_fomod(entries, read);
        QVERIFY2(installer.ok(), qPrintable(mod + QStringLiteral(": ") + installer.error()));
        QVERIFY(!installer->info.name.isEmpty());

        QFile features_file(folder + QLatin1Char('/') + mod + QStringLiteral("/features.json"));
        QVERIFY(features_file.open(QIODevice::ReadOnly));
        // Takes the first object under "fomods", whatever its key, so the file must describe at
        // least one.
        const QJsonObject features = QJsonDocument::fromJson(features_file.readAll())
                                         .object()[QLatin1String("fomods")]
                                         .toObject()
                                         .begin()
                                         ->toObject();
        QCOMPARE(int(installer->config.steps.size()), features[QLatin1String("steps")].toInt());
        // Counts the plugins of hidden steps too, since it walks the loaded document and not the
        // plan, which lists visible steps.
        int plugins = 0;
        for (const Step &step : installer->config.steps) {
            for (const Group &group : step.groups)
                plugins += int(group.plugins.size());
        }
        QCOMPARE(plugins, features[QLatin1String("plugins")].toInt());

        // The context is left empty: no game folder, no plugin states and no loader. A value
        // missing from features.json reads as 0, and such an installer must plan without error.
        const auto plan = fomod_plan_json(entries, read, ConditionContext{});
        if (features[QLatin1String("sources_missing")].toInt() == 0) {
            QVERIFY2(plan.ok(), qPrintable(mod + QStringLiteral(": ") + plan.error()));
        } else {
            QVERIFY(!plan.ok());
            QVERIFY2(plan.error().contains(QLatin1String("which the archive does not hold")), qPrintable(plan.error()));
        }
    }
}

OZMAREL_TEST_MAIN(FomodDocumentTest)

} // namespace tst_fomod_document

#include "tst_fomod_document.moc"
