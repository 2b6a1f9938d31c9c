/*
 * Builds a small mod list from generated bytes and checks what lands in the setup folder.
 * make_fixture() writes the archives and the list file, and its Fixture records both what the
 * build is given and the files expected after it. build() opens that list and hands it on with the
 * archive paths and folders. The tests then compare the folder tree, the BSA's members, the counts
 * in the report or the error text. The paths hang on the current home folder, so fresh_home() has
 * to run before a fixture is made.
 */
#include "game/bsa_file.h"
#include "game/bsa_reader.h"
#include "modlist/list_build.h"
#include "modlist/list_hash.h"
#include "modlist/octodiff.h"
#include "support/folder_tree.h"
#include "support/modlist_builder.h"
#include "support/test_main.h"

#include <QDir>

namespace tst_modlist_build {

using namespace ozmarel;
using Json = ModlistBuilder::Json;

// A list's files built into a setup folder from archives the suite writes:
// every directive kind, archives and a BSA inside an archive, patches, inline
// files with placeholders and a BSA built from staged files; each file checked
// before it is placed, and a second build keeping what is there.

QByteArray pattern(int size, char seed)
{
    // Seed 'p' gives "p0 p919 p838 " and so on, as 7919 % 1000 is 919 and 15838 % 1000 is 838. The
    // same size and seed repeat the same bytes, while another seed gives other content.
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += seed + QByteArray::number(i * 7919 % 1000) + ' ';
    // The loop ends at or past the size, so the last piece may be cut in the middle to reach the
    // exact length.
    return bytes.left(size);
}

struct Fixture {
    QString setup;
    QString list_path;
    // Where each archive lies, keyed by its hash as a number and not by the text the list holds.
    QHash<quint64, QString> archives;
    FolderTree expected; // the setup's files after the build
    // The two staged members are kept apart from the expected files, since they must turn up
    // inside the built BSA and not on their own.
    QByteArray bsa_texture;
    QByteArray bsa_sound;
};

Json bsa_state(quint32 flags)
{
    // The length is given because the magic ends in a zero byte; made from the literal alone, the
    // string would stop after three characters.
    return Json{{"$type", "BSAState, Compression.BSA"}, {"ArchiveFlags", flags}, {"FileFlags", 0x1000a},
                {"Magic", std::string("BSA\0", 4)}, {"Version", 104}};
}

// The tamper callback runs after the regular directives and before the list is written, so a test
// can add one bad directive to a list that otherwise builds. It gets the hash of Main.zip to refer
// to.
Fixture make_fixture(const std::function<void(ModlistBuilder &, const QString &hash)> &tamper = {})
{
    Fixture made;
    const QString home = QDir::homePath();
    made.setup = home + QStringLiteral("/setup");
    const QByteArray plugin = pattern(3000, 'p');
    const QByteArray nested_texture = pattern(800, 'n');
    const QByteArray bsa_member = pattern(1200, 'b');
    const QByteArray basis = pattern(5000, 'o');
    QByteArray patched = basis;
    // 39 bytes take the place of 50, so the patched file has 4989 bytes against 5000: the patch
    // has to change the length as well as the content.
    patched.replace(100, 50, "the patch changed this part of the file");
    const QByteArray inner_zip = build_zip({zip_member("x/b.dds", nested_texture)});
    const QByteArray inner_bsa = bsa_bytes({{"textures", {{"c.dds", bsa_member}}}});
    made.bsa_texture = pattern(4000, 't');
    made.bsa_sound = pattern(700, 's');
    const QByteArray archive = build_zip({zip_member("Wrapper/Data/A.esp", plugin),
                                          zip_member("Wrapper/inner.zip", inner_zip, 0),
                                          zip_member("Wrapper/Textures.bsa", inner_bsa),
                                          zip_member("Wrapper/base.bin", basis),
                                          zip_member("Wrapper/staged/t.dds", made.bsa_texture)});
    const QByteArray bare = pattern(600, 'e');

    ModlistBuilder list(QStringLiteral("Build Test"));
    const QString main_hash = list.add_archive(QStringLiteral("Main.zip"), archive, ModlistBuilder::nexus_state(1, 2));
    const QString bare_hash = list.add_archive(QStringLiteral("Bare.esp"), bare,
                                               ModlistBuilder::http_state(QStringLiteral("https://example.org/b")));
    write_file(home + QStringLiteral("/downloads/Main.zip"), archive);
    write_file(home + QStringLiteral("/downloads/Bare.esp"), bare);
    // The optional is dereferenced without a test, which relies on add_archive() returning a hash
    // text that parses.
    made.archives.insert(*parse_list_hash(main_hash), home + QStringLiteral("/downloads/Main.zip"));
    made.archives.insert(*parse_list_hash(bare_hash), home + QStringLiteral("/downloads/Bare.esp"));

    list.add_from_archive(QStringLiteral("mods\\Mod A\\A.esp"), main_hash, {QStringLiteral("Wrapper\\Data\\A.esp")}, plugin);
    // The same entry twice, in another case than the archive spells it.
    list.add_from_archive(QStringLiteral("mods\\Mod B\\A copy.esp"), main_hash, {QStringLiteral("wrapper\\data\\a.esp")},
                          plugin);
    // A folder named again in another case is the same folder.
    list.add_from_archive(QStringLiteral("MODS\\mod a\\Textures\\b.dds"), main_hash,
                          {QStringLiteral("Wrapper\\inner.zip"), QStringLiteral("x\\b.dds")}, nested_texture);
    // The folder is spelled "textures" here but "Textures" by b.dds just before. The expected tree
    // holds both files under the spelling that came first.
    list.add_from_archive(QStringLiteral("mods\\Mod A\\textures\\c.dds"), main_hash,
                          {QStringLiteral("Wrapper\\Textures.bsa"), QStringLiteral("textures\\c.dds")}, bsa_member);
    // With no path inside the archive, the download itself is the file to place.
    list.add_from_archive(QStringLiteral("mods\\Mod B\\Bare.esp"), bare_hash, {}, bare);
    // The patch travels as an entry of the list file, and the directive names it by the returned
    // id. FromHash covers the source before patching and Hash the result, so both ends can be
    // checked.
    const QString patch_id = list.add_entry(make_octodiff(basis, patched));
    list.add_directive(Json{{"$type", "PatchedFromArchive"},
                            {"ArchiveHashPath", {main_hash.toStdString(), "Wrapper\\base.bin"}},
                            {"FromHash", ModlistBuilder::hash_text(basis).toStdString()},
                            {"Hash", ModlistBuilder::hash_text(patched).toStdString()},
                            {"PatchID", patch_id.toStdString()}, {"Size", patched.size()},
                            {"To", "mods\\Mod B\\patched.bin"}});
    list.add_inline(QStringLiteral("profiles\\Main\\plugins.txt"), "*A.esp\r\n");
    // A cleaned modlist.txt keeps the author's hash: not checked.
    const QString cleaned = list.add_entry("+Mod A\r\n+Mod B");
    // The hash is that of empty input and the size says 120, while the entry has 14 bytes. The
    // build has to accept the file in spite of both.
    list.add_directive(Json{{"$type", "InlineFile"}, {"Hash", "menYUTfbRu8="}, {"Size", 120},
                            {"SourceDataID", cleaned.toStdString()}, {"To", "profiles\\Main\\modlist.txt"}});
    list.add_inline(QStringLiteral("ModOrganizer.ini"),
                    "gamePath=@ByteArray({--||GAME_PATH_MAGIC_DOUBLE_BACK||--})\n"
                    "base={--||MO2_PATH_MAGIC_FORWARD||--}/x\n",
                    QStringLiteral("RemappedInlineFile"));
    // Files under TEMP_BSA_FILES are material for the BSA below. They are not in the expected
    // tree, so leaving them in the setup would fail the comparison.
    list.add_from_archive(QStringLiteral("TEMP_BSA_FILES\\t1\\textures\\t.dds"), main_hash,
                          {QStringLiteral("Wrapper\\staged\\t.dds")}, made.bsa_texture);
    list.add_inline(QStringLiteral("TEMP_BSA_FILES\\t1\\sound\\s.wav"), made.bsa_sound);
    // TempID is "T1" while the staged folder is "t1", so the two have to match in any case. The
    // member paths are relative to that folder. One member flips the compression and one does not,
    // and both must read back unchanged.
    list.add_directive(Json{{"$type", "CreateBSA"}, {"FileStates", Json::array({
                                Json{{"$type", "BSAFileState, Compression.BSA"}, {"FlipCompression", false},
                                     {"Index", 0}, {"Path", "textures\\t.dds"}},
                                Json{{"$type", "BSAFileState, Compression.BSA"}, {"FlipCompression", true},
                                     {"Index", 0}, {"Path", "sound\\s.wav"}}})},
                            {"Hash", "menYUTfbRu8="}, {"Size", 0}, {"State", bsa_state(0x107)}, {"TempID", "T1"},
                            {"To", "mods\\Mod A\\Mod A.bsa"}});
    // This directive puts nothing into the setup: Main.zip.meta is neither expected nor counted,
    // so 13 directives give 12 built files.
    list.add_directive(Json{{"$type", "ArchiveMeta"}, {"Hash", "menYUTfbRu8="}, {"Size", 1},
                            {"SourceDataID", cleaned.toStdString()}, {"To", "Main.zip.meta"}});
    if (tamper)
        tamper(list, main_hash);
    made.list_path = home + QStringLiteral("/Build.wabbajack");
    list.write(made.list_path);

    // Under Wine, drive Z: is the root of the Unix file system. A home of /home/me gives
    // Z:\home\me\game here, and the same with each backslash doubled for the ini file.
    const QString game_path = QStringLiteral("Z:") + QString(home + QStringLiteral("/game")).replace('/', '\\');
    QString doubled = game_path;
    doubled.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    const QString setup_forward = QStringLiteral("Z:") + made.setup;
    made.expected = {
        {QStringLiteral("mods/Mod A/A.esp"), plugin},
        {QStringLiteral("mods/Mod B/A copy.esp"), plugin},
        {QStringLiteral("mods/Mod A/Textures/b.dds"), nested_texture},
        {QStringLiteral("mods/Mod A/Textures/c.dds"), bsa_member},
        {QStringLiteral("mods/Mod B/Bare.esp"), bare},
        {QStringLiteral("mods/Mod B/patched.bin"), patched},
        {QStringLiteral("profiles/Main/plugins.txt"), "*A.esp\r\n"},
        {QStringLiteral("profiles/Main/modlist.txt"), "+Mod A\r\n+Mod B"},
        {QStringLiteral("ModOrganizer.ini"),
         QStringLiteral("gamePath=@ByteArray(%1)\nbase=%2/x\n").arg(doubled, setup_forward).toUtf8()},
    };
    return made;
}

BuildPlaces places_of(const Fixture &made)
{
    // The folders go by position: setup, game, downloads. The game folder must be the one
    // make_fixture() wrote into the expected ModOrganizer.ini.
    return BuildPlaces{made.setup, QDir::homePath() + QStringLiteral("/game"), QDir::homePath() + QStringLiteral("/downloads")};
}

FolderTree files_of(const QString &root)
{
    FolderTree files;
    const FolderTree tree = folder_tree(root);
    // Folders have a slash at the end of their key. They are dropped because the expected tree
    // names files only.
    for (auto it = tree.begin(); it != tree.end(); ++it)
        if (!it.key().endsWith(QLatin1Char('/')))
            files.insert(it.key(), it.value());
    return files;
}

// A list that does not open is returned as a failed build, so the tests have one result to look
// at.
Result<BuildReport> build(const Fixture &made)
{
    const auto list = ModlistFile::open(made.list_path);
    if (!list)
        return list.failure();
    return build_modlist(*list.value(), made.archives, places_of(made), {});
}

class ModlistBuildTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { fresh_home(); }

    void every_kind_is_built_file_for_file()
    {
        const Fixture made = make_fixture();
        const auto built = build(made);
        QVERIFY2(built, qPrintable(built.error()));
        FolderTree files = files_of(made.setup);
        // The BSA is taken out before the trees are compared, as the fixture has no expected bytes
        // for it; its members are checked instead.
        const QByteArray bsa = files.take(QStringLiteral("mods/Mod A/Mod A.bsa"));
        QCOMPARE(files, made.expected);
        QVERIFY(!bsa.isEmpty());
        QMap<QString, QByteArray> members;
        QVERIFY(read_bsa_members(made.setup + QStringLiteral("/mods/Mod A/Mod A.bsa"),
                                 [&](const QString &path, const QByteArray &data) {
                                     members.insert(path, data);
                                     return success();
                                 }));
        QCOMPARE(members, (QMap<QString, QByteArray>{{QStringLiteral("textures\\t.dds"), made.bsa_texture},
                                                    {QStringLiteral("sound\\s.wav"), made.bsa_sound}}));
        // Nine expected files, two staged files and the BSA.
        QCOMPARE(built->built, 12);
    }

    // A second build, as after a kill: what stands checked is kept, a file
    // changed since is built again, and the BSA is not built twice.
    void a_second_build_keeps_what_is_in_place()
    {
        const Fixture made = make_fixture();
        QVERIFY(build(made));
        const FolderTree first = files_of(made.setup);
        write_file(made.setup + QStringLiteral("/mods/Mod A/Textures/b.dds"), "changed by hand");
        const auto again = build(made);
        QVERIFY2(again, qPrintable(again.error()));
        QCOMPARE(files_of(made.setup), first);
        // The changed file, and the remapped file and cleaned modlist.txt, which carry no hash to check them by.
        QCOMPARE(again->built, 3);
        // A.esp, its copy, c.dds, Bare.esp, patched.bin, plugins.txt and the BSA. Together with
        // the three above that is ten, so the staged files are not counted when the BSA is kept.
        QCOMPARE(again->kept, 7);
    }

    void wrong_files_are_refused_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("case_number");
        QTest::newRow("result differs") << "mods/Mod C/wrong.esp is not the file the list names: its hash differs" << 0;
        // The patch entry is the single byte "x", yet the error must be about the source: its hash
        // is compared before the patch can fail.
        QTest::newRow("patch source differs")
            << "The source of the patch for mods/Mod C/p.bin is not the file the patch was made from" << 1;
        QTest::newRow("entry missing") << "Main.zip holds no Wrapper\\none.esp for mods/Mod C/none.esp" << 2;
    }
    void wrong_files_are_refused()
    {
        QFETCH(QString, error);
        QFETCH(int, case_number);
        const Fixture made = make_fixture([&](ModlistBuilder &list, const QString &hash) {
            if (case_number == 0)
                list.add_from_archive(QStringLiteral("mods\\Mod C\\wrong.esp"), hash,
                                      {QStringLiteral("Wrapper\\Data\\A.esp")}, "other bytes");
            if (case_number == 1)
                list.add_directive(Json{{"$type", "PatchedFromArchive"},
                                        {"ArchiveHashPath", {hash.toStdString(), "Wrapper\\Data\\A.esp"}},
                                        {"FromHash", "menYUTfbRu8="}, {"Hash", "menYUTfbRu8="},
                                        {"PatchID", list.add_entry("x").toStdString()}, {"Size", 1},
                                        {"To", "mods\\Mod C\\p.bin"}});
            if (case_number == 2)
                list.add_from_archive(QStringLiteral("mods\\Mod C\\none.esp"), hash,
                                      {QStringLiteral("Wrapper\\none.esp")}, "x");
        });
        const auto built = build(made);
        QVERIFY(!built);
        QCOMPARE(built.error(), error);
        // The folder may have been made before the file was refused, but no file may be in it.
        // Hidden files are listed too, so a leftover under a dotted name would show.
        QVERIFY(!QFileInfo::exists(made.setup + QStringLiteral("/mods/Mod C")) ||
                QDir(made.setup + QStringLiteral("/mods/Mod C")).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(!QFileInfo::exists(made.setup + QStringLiteral("/.ozmarel-scratch")));
    }
};

OZMAREL_TEST_MAIN(ModlistBuildTest)

} // namespace tst_modlist_build

#include "tst_modlist_build.moc"
