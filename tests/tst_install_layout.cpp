/*
 * Builds small ZIP, 7z and RAR archives, installs them with install_mod_source into a game folder
 * made for the test, and compares what is then on disk with a written-out tree. Qt Test calls init
 * before each data row, so a row starts from an empty game folder, and each slot ending in _data
 * fills the table for the slot of the same name. The InstallHooks stand in for the user: they
 * answer the installer's questions, note what was read or started, and cancel at a chosen moment.
 * Besides the files, the tests check the report's details and error, and how often the archive was
 * opened. In a FolderTree a key ending in a slash is a folder with an empty value; other keys are
 * files with their contents.
 */
#include "archive/archive_reader.h"
#include "install/installer.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_tree.h"
#include "support/rar_builder.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>

namespace tst_install_layout {

using namespace ozmarel;

// The data defaults to "x", which is why so many files in the expected trees hold "x": only a row
// that has to tell two files apart gives its own bytes.
ZipMember file(const QByteArray &name, const QByteArray &data = "x")
{
    return zip_member(name, data, 0);
}

// The name is passed without a trailing slash and the data is empty, so the flag is the one thing
// that tells this member from an empty file.
ZipMember dos_folder(const QByteArray &name)
{
    ZipMember member = zip_member(name, QByteArray(), 0);
    member.msdos_folder = true;
    return member;
}

// A FOMOD installer with a header image and one image for each of its three
// options, the images after the installer in the archive, one image before it
// that it does not name, and each option's plugin.
QList<QPair<QByteArray, QByteArray>> fomod_mod()
{
    QString plugins;
    // For A this names the source A/A.esp and the destination A.esp, so the plugin leaves its
    // option folder and lands directly in Data. The image path is written with backslashes while
    // the archive member has forward slashes; reading the image succeeds only if the two are
    // matched.
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        plugins += fomod_xml::plugin(name, QStringLiteral("Required"),
                                     fomod_xml::file(name + QStringLiteral("/") + name + QStringLiteral(".esp"),
                                                     QStringLiteral("destination=\"%1.esp\"").arg(name)),
                                     {},
                                     QStringLiteral("fomod\\images\\") + name + QStringLiteral(".png"));
    // Every option is Required and the group is SelectAll, so all three plugins are installed
    // whatever the choices say. The test relies on this when its hook returns empty choices.
    const QByteArray config = module_config(QStringLiteral("<moduleName>Counted</moduleName>"
                                                           "<moduleImage path=\"fomod/images/head.jpg\"/>")
                                            + fomod_xml::steps(fomod_xml::step(
                                                QStringLiteral("Options"),
                                                fomod_xml::group(QStringLiteral("All"), QStringLiteral("SelectAll"),
                                                                 plugins))));
    // The order of the list is the order of the members. The header image stands behind the option
    // images although the test asks for it first, so the images cannot simply be handed over in
    // the order they are met.
    return {{"A/A.esp", "plugin A"},
            {"B/B.esp", "plugin B"},
            {"C/C.esp", "plugin C"},
            {"fomod/images/unused.png", "not named"},
            {"fomod/ModuleConfig.xml", config},
            {"fomod/images/A.png", "image A"},
            {"fomod/images/B.png", "image B"},
            {"fomod/images/C.png", "image C"},
            {"fomod/images/head.jpg", "header"},
            {"fomod/info.xml", "<fomod><Name>Counted</Name></fomod>"}};
}

// An installer of three optional plugins, each with its image and a texture
// (C's replacing one that stands in Data in the tests), and a required master:
// ahead of every other member, or behind them all.
QList<QPair<QByteArray, QByteArray>> optional_fomod_mod(bool installer_last)
{
    QString plugins;
    // Each option copies a whole folder to an empty destination, which is Data itself:
    // A/textures/a.dds becomes Data/textures/a.dds.
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        plugins += fomod_xml::plugin(name, QStringLiteral("Optional"),
                                     fomod_xml::folder(name, QStringLiteral("destination=\"\"")), {},
                                     QStringLiteral("fomod\\images\\") + name + QStringLiteral(".png"));
    const QByteArray config = module_config(
        QStringLiteral("<moduleName>Staged</moduleName>")
        + QStringLiteral("<requiredInstallFiles>")
        + fomod_xml::folder(QStringLiteral("core"), QStringLiteral("destination=\"\""))
        + QStringLiteral("</requiredInstallFiles>")
        + fomod_xml::steps(fomod_xml::step(
            QStringLiteral("Options"), fomod_xml::group(QStringLiteral("Some"), QStringLiteral("SelectAny"), plugins))));
    const QList<QPair<QByteArray, QByteArray>> installer{{"fomod/ModuleConfig.xml", config},
                                                         {"fomod/images/A.png", "image A"},
                                                         {"fomod/images/B.png", "image B"},
                                                         {"fomod/images/C.png", "image C"}};
    // A and C both carry textures/a.dds. With both chosen they meet at one destination, and the
    // tests expect the bytes of C, the later option.
    const QList<QPair<QByteArray, QByteArray>> files{{"core/Staged.esm", "new master"},
                                                     {"A/A.esp", "plugin A"},
                                                     {"A/textures/a.dds", "texture A"},
                                                     {"B/B.esp", "plugin B"},
                                                     {"B/textures/b.dds", "texture B"},
                                                     {"C/C.esp", "plugin C"},
                                                     {"C/textures/a.dds", "texture C"}};
    // With true the seven files come first, so a reader that only goes forward passes them all
    // before it knows the questions, let alone the answers.
    return installer_last ? files + installer : installer + files;
}

// Answers the installer with A and C, keeping what the images it read said.
fomod::Choices choose_a_and_c(const fomod::FomodInstaller &installer, const fomod::EntryReader &read,
                              QStringList &shown)
{
    // Taking the first step and the first group without a check needs an installer that has them;
    // optional_fomod_mod writes exactly one of each.
    for (const fomod::Plugin &plugin : installer.config.steps.front().groups.front().plugins) {
        const auto bytes = fomod::read_installer_image(installer, read, plugin.image);
        // A failed read puts its error text in the list instead of the bytes, so the later
        // comparison of shown fails and prints the reason.
        shown << (bytes ? QString::fromUtf8(bytes.value()) : bytes.error());
    }
    // The step, group and plugin names have to repeat those in optional_fomod_mod's configuration.
    // B is shown but left out here, so none of its files may land.
    return {fomod::GroupChoice{QStringLiteral("Options"), QStringLiteral("Some"), {"A", "C"}}};
}

// A ZIP, 7z or RAR 5 archive by the name's extension; in a RAR, the member
// named damaged records a CRC-32 its bytes do not have.
bool write_archive(const QString &path, const QList<QPair<QByteArray, QByteArray>> &files,
                   const QByteArray &damaged = {})
{
    // The extension alone picks the format, and a name that is neither .rar nor .zip gets a 7z
    // archive. The damaged argument has an effect only in the RAR branch.
    if (path.endsWith(QLatin1String(".rar"))) {
        QList<RarEntry> entries;
        for (const auto &entry : files) {
            RarEntry rar{entry.first, entry.second};
            // With the default empty name no member matches, since none of the lists has an empty
            // member name, and every checksum stays right.
            rar.bad_crc = entry.first == damaged;
            entries << rar;
        }
        return write_file(path, build_rar(entries));
    }
    if (path.endsWith(QLatin1String(".zip"))) {
        QList<ZipMember> members;
        for (const auto &entry : files)
            members << file(entry.first, entry.second);
        return write_zip(path, members);
    }
    QList<SevenZipEntry> entries;
    for (const auto &entry : files)
        entries << SevenZipEntry{entry.first, entry.second};
    return write_file(path, build_seven_zip(entries));
}

// Installations as the window and ozmarel-bench run them: where an archive's
// files land in the game folder, and what the Success box is told.
class InstallLayoutTest : public QObject {
    Q_OBJECT

    QString game_;

    // Writes the members as Mod.zip and installs that into game_. If the archive cannot be
    // written, a default report comes back without an installation having been tried, so callers
    // have to check the report and not just the folder.
    InstallReport install(const QList<ZipMember> &members, const InstallHooks &hooks = {})
    {
        const QString archive = QDir(fresh_home()).filePath(QStringLiteral("Mod.zip"));
        if (!write_zip(archive, members))
            return {};
        std::vector<ModRecord> records; // in a game folder without a plugins file: no activation notes
        return install_mod_source(game_, archive, records, [] { return success(); }, hooks);
    }

private Q_SLOTS:
    void init()
    {
        // Only the game folder itself is made. Data is absent until a test or the installation
        // creates it, which is why the expected trees list "Data/" just where something put it
        // there.
        game_ = QDir(fresh_home()).filePath(QStringLiteral("Fallout New Vegas"));
        QDir().mkpath(game_);
    }

    // The listing serves every plan; the installer's files, however many
    // images it shows, take one pass and the extraction one more. A ZIP
    // archive starts its passes again without being opened anew; a 7z
    // archive's extraction goes on from where the installer's pass stopped.
    void reads_its_archive_once_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("opens");
        QTest::newRow("ZIP") << QStringLiteral("Mod.zip") << quint64(1);
        QTest::newRow("7z") << QStringLiteral("Mod.7z") << quint64(2);
    }

    // Reads the images one after another from within the question hook, then compares the growth
    // of the open counter with the row's number. Four image reads must not add an open of their
    // own.
    void reads_its_archive_once()
    {
        QFETCH(QString, name);
        QFETCH(quint64, opens);
        const QString archive = QDir(fresh_home()).filePath(name);
        QVERIFY(write_archive(archive, fomod_mod()));
        QStringList shown;
        InstallHooks hooks;
        hooks.choose_fomod = [&shown](const fomod::FomodInstaller &installer, const fomod::ConditionContext &,
                                      const fomod::EntryReader &read, const fomod::Choices &) {
            // The header goes first and the options follow in the installer's order; the expected
            // list below depends on that order.
            QStringList images{installer.config.image};
            for (const fomod::Plugin &plugin : installer.config.steps.front().groups.front().plugins)
                images << plugin.image;
            for (const QString &image : images) {
                const auto bytes = fomod::read_installer_image(installer, read, image);
                shown << (bytes ? QString::fromUtf8(bytes.value()) : bytes.error());
            }
            // Empty choices are enough, because the required plugins go in regardless.
            return Result<fomod::Choices>(fomod::Choices{});
        };
        std::vector<ModRecord> records;
        // The counter keeps running across tests, so only the difference counts. It is taken after
        // the archive has been written, which keeps the building out of the sum.
        const quint64 before = archive_opens();

        const InstallReport result = install_mod_source(game_, archive, records, [] { return success(); }, hooks);

        QCOMPARE(archive_opens() - before, opens);
        QVERIFY(result.installed());
        QCOMPARE(shown, (QStringList{"header", "image A", "image B", "image C"}));
        QCOMPARE(folder_tree(game_ + QStringLiteral("/Data")),
                 (FolderTree{{"A.esp", "plugin A"}, {"B.esp", "plugin B"}, {"C.esp", "plugin C"}}));
    }

    // All rows expect the same files and differ only in the number of opens. The damaged RAR comes
    // to 4: the listing, the staging that is given up, the installer's pass and the extraction.
    // Its bad member belongs to B, which is not chosen, so the installation still has to succeed.
    void an_archive_read_forward_is_decoded_once_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("installer_last");
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<quint64>("opens");
        QTest::newRow("7z, installer first") << QStringLiteral("Mod.7z") << false << QByteArray() << quint64(2);
        QTest::newRow("7z, installer last") << QStringLiteral("Mod.7z") << true << QByteArray() << quint64(2);
        QTest::newRow("RAR, installer last") << QStringLiteral("Mod.rar") << true << QByteArray() << quint64(2);
        // The staging stops at the damaged member and is given up: the
        // installer's pass and the extraction are made as without it.
        QTest::newRow("RAR, installer last, a member not chosen damaged")
            << QStringLiteral("Mod.rar") << true << QByteArray("B/textures/b.dds") << quint64(4);
        QTest::newRow("ZIP, installer last") << QStringLiteral("Mod.zip") << true << QByteArray() << quint64(1);
    }

    // Wherever the installer stands, a 7z archive is opened to be listed and
    // once more for a pass that reads the installer's files and goes on to
    // extract: what it passes before the questions waits in the
    // installation's staging folder and is moved into place from there. Only
    // the chosen files land, the file they replace is backed up, the mod keeps
    // its files, and nothing is left staged.
    void an_archive_read_forward_is_decoded_once()
    {
        QFETCH(QString, name);
        QFETCH(bool, installer_last);
        QFETCH(QByteArray, damaged);
        QFETCH(quint64, opens);
        const QString archive = QDir(fresh_home()).filePath(name);
        QVERIFY(write_archive(archive, optional_fomod_mod(installer_last), damaged));
        // This file stands where A and C both put a texture, so the installation has something to
        // replace and to back up.
        QVERIFY(write_file(QDir(game_).filePath(QStringLiteral("Data/textures/a.dds")), "old texture"));
        QStringList shown;
        InstallHooks hooks;
        hooks.choose_fomod = [&shown](const fomod::FomodInstaller &installer, const fomod::ConditionContext &,
                                      const fomod::EntryReader &read, const fomod::Choices &) {
            return Result<fomod::Choices>(choose_a_and_c(installer, read, shown));
        };
        std::vector<ModRecord> records;
        const quint64 before = archive_opens();

        const InstallReport result = install_mod_source(game_, archive, records, [] { return success(); }, hooks);

        // Comparing the error text with an empty string, before anything else, makes a failed run
        // print its reason.
        QCOMPARE(result.ended.error(), QString());
        QCOMPARE(archive_opens() - before, opens);
        QCOMPARE(shown, (QStringList{"image A", "image B", "image C"}));
        // The tree from game_files leaves out the .ozmarel folder, which is read separately below.
        // B's plugin and texture must be absent, and textures/a.dds must hold C's bytes.
        QCOMPARE(game_files(game_), (FolderTree{{"Data/", {}},
                                                {"Data/A.esp", "plugin A"},
                                                {"Data/C.esp", "plugin C"},
                                                {"Data/Staged.esm", "new master"},
                                                {"Data/textures/", {}},
                                                {"Data/textures/a.dds", "texture C"}}));
        const FolderTree ours = folder_tree(QDir(game_).filePath(QStringLiteral(".ozmarel")));
        QStringList backups, kept;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            // The prefix is tested without a slash, so an empty staging folder left behind fails
            // as well as a file in it.
            QVERIFY2(!it.key().startsWith(QLatin1String("staging")), qPrintable(it.key()));
            // Section 2 onwards drops the first two parts of the path:
            // backup/N/Data/textures/a.dds becomes Data/textures/a.dds, whatever N is called.
            // Folder entries end in a slash and are skipped, and the contents are appended to show
            // that the old bytes were saved.
            if (it.key().startsWith(QLatin1String("backup/")) && !it.key().endsWith(QLatin1Char('/')))
                backups << it.key().section(QLatin1Char('/'), 2) + QLatin1Char('=') + it.value();
            if (it.key().startsWith(QLatin1String("mods/")) && !it.key().endsWith(QLatin1Char('/')))
                kept << it.key().section(QLatin1Char('/'), 2);
        }
        QCOMPARE(backups, QStringList{"Data/textures/a.dds=old texture"});
        // Sorting makes the comparison independent of the folder names cut off above. Capitals
        // sort before small letters, so Data/Staged.esm comes before Data/textures/a.dds.
        kept.sort();
        QCOMPARE(kept, (QStringList{"Data/A.esp", "Data/C.esp", "Data/Staged.esm", "Data/textures/a.dds"}));
    }

    // The flag picks where the cancel comes from: the question hook's own answer, or the progress
    // callback while members are being read.
    void a_cancel_before_the_files_land_leaves_nothing_data()
    {
        QTest::addColumn<bool>("in_the_questions");
        QTest::newRow("in the installer's questions") << true;
        QTest::newRow("while the members before them are staged") << false;
    }

    // Cancelled before anything was placed, the game folder is as it was and
    // nothing stays staged; cancelled while staging, nothing is asked.
    void a_cancel_before_the_files_land_leaves_nothing()
    {
        QFETCH(bool, in_the_questions);
        const QString archive = QDir(fresh_home()).filePath(QStringLiteral("Mod.7z"));
        // The installer goes last so that there are members to stage before the questions; with it
        // first, the second row would have nothing to interrupt at that point.
        QVERIFY(write_archive(archive, optional_fomod_mod(true)));
        QVERIFY(write_file(QDir(game_).filePath(QStringLiteral("Data/textures/a.dds")), "old texture"));
        // Taken after the old texture is written, so the comparison at the end also proves that
        // this file was neither replaced nor removed.
        const FolderTree before = folder_tree(game_);
        bool asked = false;
        bool started = false;
        InstallHooks hooks;
        hooks.choose_fomod = [&](const fomod::FomodInstaller &, const fomod::ConditionContext &,
                                 const fomod::EntryReader &, const fomod::Choices &) -> Result<fomod::Choices> {
            asked = true;
            return cancelled_by_user();
        };
        // The flag turns true with the first member and stays so. In the staging row the cancel
        // therefore takes hold only once work has begun, not before the archive is touched.
        hooks.extract.member_started = [&](const QString &) { started = true; };
        if (!in_the_questions)
            hooks.extract.progress.cancelled = [&] { return started; };
        std::vector<ModRecord> records;

        const InstallReport result = install_mod_source(game_, archive, records, [] { return success(); }, hooks);

        QVERIFY(!result.installed());
        QCOMPARE(result.ended.kind(), FailureKind::Cancelled);
        // In the staging row the hook must never have run: asked stays false, as the flag does.
        QCOMPARE(asked, in_the_questions);
        QVERIFY(records.empty());
        FolderTree after = folder_tree(game_);
        // Only the entry of the folder itself is taken out, so an empty .ozmarel is accepted.
        // Anything inside it has a key of its own and would still fail the comparison.
        after.remove(QStringLiteral(".ozmarel/"));
        QCOMPARE(after, before);
    }

    // Each row gives the archive's members, the files already in the game folder, the whole tree
    // expected afterwards and the exact lines of the report. The before column may hold files
    // only, because every key in it is written as a file.
    void lands_where_the_game_reads_it_data()
    {
        QTest::addColumn<QList<ZipMember>>("members");
        QTest::addColumn<FolderTree>("before");
        QTest::addColumn<FolderTree>("after");
        QTest::addColumn<QStringList>("details");

        QTest::newRow("files at the root go as named")
            << QList<ZipMember>{file("a.bsa"), file("Textures/a.dds")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/Textures/", {}}, {"Data/Textures/a.dds", "x"}, {"Data/a.bsa", "x"}}
            << QStringList();
        // The wrapper and its Data folder are both stripped: My Mod 1.2/Data/x.bsa lands as
        // Data/x.bsa. The readme beside Data is not installed but is named in the details without
        // its wrapper.
        QTest::newRow("a wrapper folder holding Data")
            << QList<ZipMember>{file("My Mod 1.2/readme.txt"), file("My Mod 1.2/Data/x.bsa")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/x.bsa", "x"}}
            << QStringList{"Installed the folder 'My Mod 1.2/Data' of the archive.",
                           "Left out 1 readme file, document or picture, which the game does not read: readme.txt."};
        // Loader and library go beside Data, not into it, and the details name them in archive
        // order, while the tree is listed by name.
        QTest::newRow("a script extender beside its Data folder")
            << QList<ZipMember>{file("nvse_loader.exe", "exe"), file("nvse_1_4.dll", "dll"),
                                file("readme.txt"), file("Data/NVSE/Plugins/p.dll", "p")}
            << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/NVSE/", {}}, {"Data/NVSE/Plugins/", {}},
                          {"Data/NVSE/Plugins/p.dll", "p"}, {"nvse_1_4.dll", "dll"}, {"nvse_loader.exe", "exe"}}
            << QStringList{"Installed the folder 'Data' of the archive and put nvse_loader.exe, nvse_1_4.dll "
                           "in the game folder.",
                           "Left out 1 readme file, document or picture, which the game does not read: readme.txt."};
        // Textures/Armor and TEXTURES/armor both have to end in the existing textures/armor. A
        // second folder differing only in case would show up as an extra key in the tree.
        QTest::newRow("existing folders keep their spelling")
            << QList<ZipMember>{file("Textures/Armor/a.dds", "new"), file("TEXTURES/armor/b.dds", "b")}
            << FolderTree{{"Data/textures/armor/a.dds", "old"}}
            << FolderTree{{"Data/", {}}, {"Data/textures/", {}}, {"Data/textures/armor/", {}},
                          {"Data/textures/armor/a.dds", "new"}, {"Data/textures/armor/b.dds", "b"}}
            << QStringList();
        // The first member settles the spelling, meshes/A.nif, and the second supplies the
        // contents, so one file is left with "second" in it.
        QTest::newRow("two members differing in case: the later wins")
            << QList<ZipMember>{file("meshes/A.nif", "first"), file("Meshes/a.NIF", "second")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/meshes/", {}}, {"Data/meshes/A.nif", "second"}}
            << QStringList();
        // If def were taken for an empty file, def/foo would have no folder to go into.
        QTest::newRow("a folder marked only by its MS-DOS attribute")
            << QList<ZipMember>{dos_folder("def"), file("def/foo", "foo")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/def/", {}}, {"Data/def/foo", "foo"}} << QStringList();
        // Everything goes beside the executable, so no Data folder may appear in the tree. The
        // header under src is dropped with the source code and is not counted among the readmes:
        // the count stays at 1.
        QTest::newRow("the classic script extender, with its source code")
            << QList<ZipMember>{file("nvse_5_1_beta6/nvse_loader.exe", "exe"),
                                file("nvse_5_1_beta6/nvse_1_4.dll", "dll"),
                                file("nvse_5_1_beta6/nvse_editor_1_4.dll", "editor"),
                                file("nvse_5_1_beta6/nvse_steam_loader.dll", "steam"),
                                file("nvse_5_1_beta6/nvse_readme.txt"), file("nvse_5_1_beta6/src/nvse/nvse.h")}
            << FolderTree()
            << FolderTree{{"nvse_1_4.dll", "dll"}, {"nvse_editor_1_4.dll", "editor"},
                          {"nvse_loader.exe", "exe"}, {"nvse_steam_loader.dll", "steam"}}
            << QStringList{"Put nvse_loader.exe, nvse_1_4.dll, nvse_editor_1_4.dll, nvse_steam_loader.dll in the "
                           "game folder and left out the source code.",
                           "Left out 1 readme file, document or picture, which the game does not read: "
                           "nvse_readme.txt."};
        QTest::newRow("the 4 GB patcher")
            << QList<ZipMember>{file("FNVpatch.exe", "patch"), file("readme.txt")} << FolderTree()
            << FolderTree{{"FNVpatch.exe", "patch"}}
            << QStringList{"Put FNVpatch.exe in the game folder.",
                           "Left out 1 readme file, document or picture, which the game does not read: readme.txt."};
        // Only the text and picture at the root are left out. menus/help.txt and
        // textures/menus/map.png have the same kinds of extension but lie in folders of game data,
        // so they must be installed. Two files also switch the message to its plural wording.
        QTest::newRow("a texture pack's readme and screenshot")
            << QList<ZipMember>{file("NMC readme.txt"), file("screenshot.jpg"), file("textures/a.dds"),
                                file("textures/menus/map.png"), file("menus/help.txt")}
            << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/menus/", {}}, {"Data/menus/help.txt", "x"}, {"Data/textures/", {}},
                          {"Data/textures/a.dds", "x"}, {"Data/textures/menus/", {}},
                          {"Data/textures/menus/map.png", "x"}}
            << QStringList{"Left out 2 readme files, documents and pictures, which the game does not read: "
                           "NMC readme.txt, screenshot.jpg."};
        QTest::newRow("a script extender plugin without Data")
            << QList<ZipMember>{file("NVSE/Plugins/x.dll", "p")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/NVSE/", {}}, {"Data/NVSE/Plugins/", {}},
                          {"Data/NVSE/Plugins/x.dll", "p"}}
            << QStringList();
    }

    // Writes the row's earlier files, installs the members and compares both the whole tree and
    // the report. Since the whole tree is compared, a file too many fails just as a missing one
    // does.
    void lands_where_the_game_reads_it()
    {
        QFETCH(QList<ZipMember>, members);
        QFETCH(FolderTree, before);
        QFETCH(FolderTree, after);
        QFETCH(QStringList, details);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY(write_file(QDir(game_).filePath(it.key()), it.value()));

        const InstallReport result = install(members);

        QCOMPARE(result.ended.error(), QString());
        QVERIFY(result.installed());
        QCOMPARE(game_files(game_), after);
        // The details are compared as an ordered list: what was placed comes before what was left
        // out, and an uneventful installation must report nothing.
        QCOMPARE(result.details, details);
    }

    // The two rows stop at the same member for different reasons, a checksum that does not match
    // or a cancel, and must leave the same tree.
    void a_stopped_installation_leaves_no_empty_folder_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("damaged member") << false;
        QTest::newRow("cancelled") << true;
    }

    // The files written before go again, and so do the folders made for them.
    void a_stopped_installation_leaves_no_empty_folder()
    {
        QFETCH(bool, cancel);
        // This empty folder was there before the installation and has to survive it. Clearing up
        // may remove meshes/big/deep and meshes/big but must stop at meshes, even though it is
        // empty again.
        QVERIFY(QDir().mkpath(QDir(game_).filePath(QStringLiteral("Data/meshes"))));
        // The member stands between two small ones, so a file is already written when the stop
        // comes. It is large so that a cancel can be noticed while it is being extracted.
        ZipMember big = zip_member("meshes/big/deep/y.nif", QByteArray(3'000'000, 'y'), 0);
        if (!cancel)
            big.crc = 0x1234;
        bool big_started = false;
        InstallHooks hooks;
        // The flag follows the current member and would turn false again at sound/z.wav, so the
        // cancel has to be noticed while the big member is under way.
        hooks.extract.member_started = [&](const QString &name) { big_started = name.contains("big"); };
        if (cancel)
            hooks.extract.progress.cancelled = [&] { return big_started; };

        const InstallReport result = install({file("textures/a/x.dds"), big, file("sound/z.wav")}, hooks);

        QVERIFY(!result.installed());
        // A run refused before it began would leave the folders untouched too and prove nothing,
        // so that kind of failure is ruled out.
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        // The full tree is compared with nothing taken out, so unlike in the cancel test above,
        // not even an empty .ozmarel folder may remain.
        QCOMPARE(folder_tree(game_), (FolderTree{{"Data/", {}}, {"Data/meshes/", {}}}));
    }
};

// Stands inside the namespace so that the class can be named without a qualifier. The moc file
// included after it holds the meta-object code for a Q_OBJECT class declared in a source file, and
// has to follow the class definition.
OZMAREL_TEST_MAIN(InstallLayoutTest)

} // namespace tst_install_layout

#include "tst_install_layout.moc"
