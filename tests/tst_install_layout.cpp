#include "install/installer.h"
#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>

using namespace ozmarel;

Q_DECLARE_METATYPE(ZipMember)
Q_DECLARE_METATYPE(InstallOutcome)

namespace {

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

} // namespace

// Installations as the window and ozmarel-bench run them: where an archive's
// files land in the game folder, and what the Success box is told.
class InstallLayoutTest : public QObject {
    Q_OBJECT

    QString game_;

    InstallResult install(const QList<ZipMember> &members, const InstallHooks &hooks = {})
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
            << QStringList{"Installed the folder 'My Mod 1.2/Data' of the archive."};
        QTest::newRow("a script extender beside its Data folder")
            << QList<ZipMember>{file("nvse_loader.exe", "exe"), file("nvse_1_4.dll", "dll"),
                                file("readme.txt"), file("Data/NVSE/Plugins/p.dll", "p")}
            << FolderTree()
            << FolderTree{{"Data/", {}}, {"Data/NVSE/", {}}, {"Data/NVSE/Plugins/", {}},
                          {"Data/NVSE/Plugins/p.dll", "p"}, {"nvse_1_4.dll", "dll"}, {"nvse_loader.exe", "exe"}}
            << QStringList{"Installed the folder 'Data' of the archive and put nvse_loader.exe, nvse_1_4.dll "
                           "in the game folder."};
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
                           "game folder and left out the source code."};
        QTest::newRow("the 4 GB patcher")
            << QList<ZipMember>{file("FNVpatch.exe", "patch"), file("readme.txt")} << FolderTree()
            << FolderTree{{"FNVpatch.exe", "patch"}} << QStringList{"Put FNVpatch.exe in the game folder."};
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

        const InstallResult result = install(members);

        QCOMPARE(result.description, QString());
        QCOMPARE(result.outcome, InstallOutcome::Installed);
        QCOMPARE(game_files(game_), after);
        QCOMPARE(result.details, details);
    }

    void a_stopped_installation_leaves_no_empty_folder_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("damaged member") << false;
        QTest::newRow("cancelled") << true;
    }

    // The files written before stay; only the folders made for nothing go.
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

        const InstallResult result = install({file("textures/a/x.dds"), big, file("sound/z.wav")}, hooks);

        QCOMPARE(result.outcome, InstallOutcome::Failed);
        QCOMPARE(game_files(game_), (FolderTree{{"Data/", {}},
                                                {"Data/meshes/", {}},
                                                {"Data/textures/", {}},
                                                {"Data/textures/a/", {}},
                                                {"Data/textures/a/x.dds", "x"}}));
    }
};

OZMAREL_TEST_MAIN(InstallLayoutTest)
#include "tst_install_layout.moc"
