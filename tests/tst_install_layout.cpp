#include "archive/archive_reader.h"
#include "install/installer.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_tree.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>

namespace tst_install_layout {

using namespace ozmarel;

ZipMember file(const QByteArray &name, const QByteArray &data = "x")
{
    return zip_member(name, data, 0);
}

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
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})
        plugins += fomod_xml::plugin(name, QStringLiteral("Required"),
                                     fomod_xml::file(name + QStringLiteral("/") + name + QStringLiteral(".esp"),
                                                     QStringLiteral("destination=\"%1.esp\"").arg(name)),
                                     {},
                                     QStringLiteral("fomod\\images\\") + name + QStringLiteral(".png"));
    const QByteArray config = module_config(QStringLiteral("<moduleName>Counted</moduleName>"
                                                           "<moduleImage path=\"fomod/images/head.jpg\"/>")
                                            + fomod_xml::steps(fomod_xml::step(
                                                QStringLiteral("Options"),
                                                fomod_xml::group(QStringLiteral("All"), QStringLiteral("SelectAll"),
                                                                 plugins))));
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

bool write_archive(const QString &path, const QList<QPair<QByteArray, QByteArray>> &files)
{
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
        game_ = QDir(fresh_home()).filePath(QStringLiteral("Fallout New Vegas"));
        QDir().mkpath(game_);
    }

    // The listing serves every plan; the installer's files, however many
    // images it shows, take one pass and the extraction one more. A ZIP
    // archive starts its passes again without being opened anew.
    void reads_its_archive_once_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint64>("opens");
        QTest::newRow("ZIP") << QStringLiteral("Mod.zip") << quint64(1);
        QTest::newRow("7z") << QStringLiteral("Mod.7z") << quint64(3);
    }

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
            QStringList images{installer.config.image};
            for (const fomod::Plugin &plugin : installer.config.steps.front().groups.front().plugins)
                images << plugin.image;
            for (const QString &image : images) {
                const auto bytes = fomod::read_installer_image(installer, read, image);
                shown << (bytes ? QString::fromUtf8(bytes.value()) : bytes.error());
            }
            return Result<fomod::Choices>(fomod::Choices{});
        };
        std::vector<ModRecord> records;
        const quint64 before = archive_opens();

        const InstallReport result = install_mod_source(game_, archive, records, [] { return success(); }, hooks);

        QCOMPARE(archive_opens() - before, opens);
        QVERIFY(result.installed());
        QCOMPARE(shown, (QStringList{"header", "image A", "image B", "image C"}));
        QCOMPARE(folder_tree(game_ + QStringLiteral("/Data")),
                 (FolderTree{{"A.esp", "plugin A"}, {"B.esp", "plugin B"}, {"C.esp", "plugin C"}}));
    }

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
        QTest::newRow("a wrapper folder holding Data")
            << QList<ZipMember>{file("My Mod 1.2/readme.txt"), file("My Mod 1.2/Data/x.bsa")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/x.bsa", "x"}}
            << QStringList{"Installed the folder 'My Mod 1.2/Data' of the archive.",
                           "Left out 1 readme file, document or picture, which the game does not read: readme.txt."};
        QTest::newRow("a script extender beside its Data folder")
            << QList<ZipMember>{file("nvse_loader.exe", "exe"), file("nvse_1_4.dll", "dll"),
                                file("readme.txt"), file("Data/NVSE/Plugins/p.dll", "p")}
            << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/NVSE/", {}}, {"Data/NVSE/Plugins/", {}},
                          {"Data/NVSE/Plugins/p.dll", "p"}, {"nvse_1_4.dll", "dll"}, {"nvse_loader.exe", "exe"}}
            << QStringList{"Installed the folder 'Data' of the archive and put nvse_loader.exe, nvse_1_4.dll "
                           "in the game folder.",
                           "Left out 1 readme file, document or picture, which the game does not read: readme.txt."};
        QTest::newRow("existing folders keep their spelling")
            << QList<ZipMember>{file("Textures/Armor/a.dds", "new"), file("TEXTURES/armor/b.dds", "b")}
            << FolderTree{{"Data/textures/armor/a.dds", "old"}}
            << FolderTree{{"Data/", {}}, {"Data/textures/", {}}, {"Data/textures/armor/", {}},
                          {"Data/textures/armor/a.dds", "new"}, {"Data/textures/armor/b.dds", "b"}}
            << QStringList();
        QTest::newRow("two members differing in case: the later wins")
            << QList<ZipMember>{file("meshes/A.nif", "first"), file("Meshes/a.NIF", "second")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/meshes/", {}}, {"Data/meshes/A.nif", "second"}}
            << QStringList();
        QTest::newRow("a folder marked only by its MS-DOS attribute")
            << QList<ZipMember>{dos_folder("def"), file("def/foo", "foo")} << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/def/", {}}, {"Data/def/foo", "foo"}} << QStringList();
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
        QCOMPARE(result.details, details);
    }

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
        QVERIFY(QDir().mkpath(QDir(game_).filePath(QStringLiteral("Data/meshes"))));
        ZipMember big = zip_member("meshes/big/deep/y.nif", QByteArray(3'000'000, 'y'), 0);
        if (!cancel)
            big.crc = 0x1234;
        bool big_started = false;
        InstallHooks hooks;
        hooks.extract.member_started = [&](const QString &name) { big_started = name.contains("big"); };
        if (cancel)
            hooks.extract.progress.cancelled = [&] { return big_started; };

        const InstallReport result = install({file("textures/a/x.dds"), big, file("sound/z.wav")}, hooks);

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(folder_tree(game_), (FolderTree{{"Data/", {}}, {"Data/meshes/", {}}}));
    }
};

OZMAREL_TEST_MAIN(InstallLayoutTest)

} // namespace tst_install_layout

#include "tst_install_layout.moc"
