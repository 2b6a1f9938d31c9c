/*
 * Runs the bench program on a fake game whose Data folder is a symbolic link and checks install,
 * disable, enable and uninstall in turn. The steps build on each other, so their order matters:
 * every tree is read from the link's target and compared with a snapshot taken before or just
 * after the install. Two data rows run the same steps, with the target on the home folder's disk
 * and on another one.
 */
#include "install/profile.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace tst_linked_data {

using namespace ozmarel;

// Gives 0 when stat fails, for example on a path that does not exist. Since stat follows links, a
// link gives the device of its target.
quint64 device_of(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_dev) : 0;
}

// A game whose Data folder is a link to a folder elsewhere, as a player short
// of space makes it: on the same disk, or on another one (a memory file system
// stands in for it where there is one).
class LinkedDataTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(bench_path()).isExecutable(), "OZMAREL_BENCH names no program"); }

    void everything_works_inside_a_linked_data_folder_data()
    {
        QTest::addColumn<bool>("other_disk");
        QTest::newRow("same disk") << false;
        QTest::newRow("another disk") << true;
    }

    void everything_works_inside_a_linked_data_folder()
    {
        QFETCH(bool, other_disk);
        const QString home = fresh_home();
        // Declared outside the branch so that the temporary folder lasts until the test ends; it
        // stays null for the same disk.
        std::unique_ptr<QTemporaryDir> elsewhere;
        if (other_disk) {
            elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/ozmarel-test-XXXXXX"));
            // With equal device numbers this row would only repeat the first one, so it is
            // skipped.
            if (!elsewhere->isValid() || device_of(elsewhere->path()) == device_of(home))
                QSKIP("no second file system to hold the Data folder");
        }
        const QString target = other_disk ? elsewhere->path() + QStringLiteral("/Data") : home + QStringLiteral("/Elsewhere/Data");
        const FakeGame game = make_fake_game(home);
        // The real folder has to go first, because a link cannot be made under a name that is
        // taken.
        QVERIFY(QDir(game.data_folder).removeRecursively());
        QVERIFY(write_file(target + QStringLiteral("/FalloutNV.esm"), plugin_bytes(true)));
        // The mod brings a file of this same path, so disabling has to bring the game's own back.
        QVERIFY(write_file(target + QStringLiteral("/textures/game.dds"), "the game's own"));
        QVERIFY(QFile::link(target, game.data_folder));
        QVERIFY(write_file(game.plugins_file(), "FalloutNV.esm\r\n"));
        Profile profile(config_file_path());
        profile.game_folder = game.game_folder;
        QVERIFY(profile.save());
        const FolderTree before = folder_tree(target);
        QVERIFY(write_zip(home + QStringLiteral("/Mod.zip"), {{"Mod.esp", plugin_bytes(false, {"FalloutNV.esm"})},
                                                               {"textures/game.dds", "the mod's"},
                                                               {"textures/mod/a.dds", "a"},
                                                               {"meshes/m.nif", "m"}}));

        BenchRun run = bench({"install", home + QStringLiteral("/Mod.zip")});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        // One comparison covers both rows: the note must appear on another disk and must be absent
        // on the same one.
        QCOMPARE(run.output.contains(QStringLiteral("copied to keep them apart")), other_disk);
        QCOMPARE(read_file(target + QStringLiteral("/textures/game.dds")), QByteArray("the mod's"));
        const FolderTree installed = folder_tree(target);
        const QString own = QStringLiteral("own Data/Mod.esp\nown Data/textures/game.dds\nown Data/textures/mod/a.dds\n"
                                           "own Data/meshes/m.nif\n");
        QCOMPARE(bench({"files", "0"}).output, own);

        run = bench({"disable", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        QVERIFY2(!run.output.contains(QStringLiteral("changed")), qPrintable(run.output));
        FolderTree off = folder_tree(target);
        QCOMPARE(off, before);
        run = bench({"enable", "0"});
        QVERIFY2(run.exit_code == 0 && !run.output.contains(QStringLiteral("changed")), qPrintable(run.output));
        QCOMPARE(folder_tree(target), installed);
        QCOMPARE(bench({"files", "0"}).output, own);

        run = bench({"uninstall", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        QCOMPARE(folder_tree(target), before);
        // The trees are read from the target itself, so they would not show a link that had been
        // replaced by a real folder.
        QVERIFY(QFileInfo(game.data_folder).isSymLink());
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Default\n"));
    }
};

OZMAREL_TEST_MAIN(LinkedDataTest)

} // namespace tst_linked_data

#include "tst_linked_data.moc"
