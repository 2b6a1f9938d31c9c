/*
 * Tests uninstalling through the developer tool as a separate process, up to killing that process
 * at random moments. Game builds a game folder, two overlapping mod archives and a settings file;
 * the tests install in-process and then run bench, which finds the game through those saved
 * settings. The expected folder is never recorded from a run but computed: overlay() lays the same
 * file lists over each other in install order, and the result is compared with the real tree. The
 * settings file is the state shared by both processes, so it is read again from disk each time it
 * is needed.
 */
#include "install/installer.h"
#include "install/profile.h"
#include "install/uninstall.h"
#include "support/bench_run.h"
#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

namespace tst_uninstall_tool {

using namespace ozmarel;

using Files = QList<QPair<QString, QByteArray>>; // path under Data -> bytes

// Enough files that an uninstallation lasts a while, with every kind of step:
// A replaces game files and makes folders; B overwrites half of A's files,
// some of the game files A replaced, others A left, and writes into A's folders.
Files game_data()
{
    // One plugin and 50 textures. The number is padded to three digits, so i = 7 gives g007.dds.
    Files files{{"FalloutNV.esm", "game esm"}};
    for (int i = 0; i < 50; ++i)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 3, 10, QLatin1Char('0')),
                      "game " + QByteArray::number(i)});
    return files;
}

// 461 files in all: a plugin, g000 to g019 over the game's own textures, 400 textures of its own,
// and 40 meshes that each get a folder to themselves.
Files mod_a()
{
    Files files{{"A.esp", "A plugin"}};
    for (int i = 0; i < 20; ++i)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 3, 10, QLatin1Char('0')),
                      "A over game " + QByteArray::number(i)});
    for (int i = 0; i < 400; ++i)
        files.append({QStringLiteral("textures/a/%1.dds").arg(i, 3, 10, QLatin1Char('0')), "A " + QByteArray::number(i)});
    for (int i = 0; i < 40; ++i)
        files.append({QStringLiteral("meshes/a/%1/x.nif").arg(i), "A mesh " + QByteArray::number(i)});
    return files;
}

Files mod_b()
{
    Files files{{"B.esp", "B plugin"}, {"FalloutNV.esm", "B esm"}};
    // The first 200 of A's 400 textures; 200 to 399 stay A's alone.
    for (int i = 0; i < 200; ++i)
        files.append({QStringLiteral("textures/a/%1.dds").arg(i, 3, 10, QLatin1Char('0')),
                      "B over A " + QByteArray::number(i)});
    // g010 to g019 are written by the game, A and B, while g020 to g029 are written by the game
    // and B only. Uninstalling B must therefore bring back A's bytes for the first ten and the
    // game's for the rest, as long as A is installed.
    for (int i = 10; i < 30; ++i)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 3, 10, QLatin1Char('0')),
                      "B over game " + QByteArray::number(i)});
    // These lie beside A's x.nif in folders 0 to 19. Uninstalling A first has to leave those
    // folders standing, while 20 to 39 become empty and must go.
    for (int i = 0; i < 20; ++i)
        files.append({QStringLiteral("meshes/a/%1/b.nif").arg(i), "B mesh " + QByteArray::number(i)});
    return files;
}

QList<ZipMember> members(const Files &files)
{
    QList<ZipMember> zip;
    for (const auto &[path, bytes] : files)
        zip.append(zip_member(path.toUtf8(), bytes, 0));
    return zip;
}

// The game folder with files laid over Data, in order, and the folders above them.
FolderTree overlay(const QList<Files> &layers)
{
    // A key that ends in a slash is a folder and has no bytes. Inserting a path again replaces its
    // bytes, so the later layer wins, as the later mod does on disk.
    FolderTree tree{{"FalloutNV.exe", "game exe"}, {"Data/", {}}};
    for (const Files &layer : layers)
        for (const auto &[path, bytes] : layer) {
            const QString full = QStringLiteral("Data/") + path;
            tree.insert(full, bytes);
            // Adds every folder above the file: Data/textures/a/000.dds gives Data/,
            // Data/textures/ and Data/textures/a/. The search starts again just behind the slash
            // found last and ends when there is none.
            for (int slash = full.indexOf(QLatin1Char('/')); slash > 0; slash = full.indexOf(QLatin1Char('/'), slash + 1))
                tree.insert(full.left(slash + 1), {});
        }
    return tree;
}

// A fresh game folder with both archives ready beside it and no mod installed. The saved settings
// file is what tells the bench process which game folder to work on.
struct Game {
    QString home = fresh_home();
    QString game = home + QStringLiteral("/Games/FNV");

    Game()
    {
        const FolderTree base = overlay({game_data()});
        // Writes out the same tree the tests later compare with, so an uninstalled game can be
        // checked against overlay({game_data()}) directly.
        for (auto it = base.cbegin(); it != base.cend(); ++it)
            it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(game + QLatin1Char('/') + it.key())
                                                : write_file(game + QLatin1Char('/') + it.key(), it.value());
        write_zip(home + QStringLiteral("/A.zip"), members(mod_a()));
        write_zip(home + QStringLiteral("/B.zip"), members(mod_b()));
        Profile profile(config_file_path());
        profile.game_folder = game;
        if (!profile.save())
            qFatal("cannot save the test's settings file");
    }

    bool install(const QString &name)
    {
        // Loaded anew for each installation, because a bench process may have changed the list
        // since. False means that either the settings could not be read or the mod was not
        // installed.
        Profile profile(config_file_path());
        if (!profile.load())
            return false;
        return install_mod_source(profile.game_folder, home + QLatin1Char('/') + name, profile.mods,
                                  [&] { return profile.save(); }, {})
                   .installed();
    }

    // The names as they stand in the settings file on disk, in list order, which shows what
    // another process left there.
    QStringList listed() const
    {
        QStringList names;
        const auto settings = load_settings(config_file_path());
        for (const ModRecord &record : settings->mods)
            names << record.name();
        return names;
    }

    // Rows count from 0 and move up when an earlier mod goes, so the row is looked up just before
    // each use. The name must be listed, otherwise this gives "-1".
    QString row_of(const QString &name) const { return QString::number(listed().indexOf(name)); }
};

// The developer tool's uninstall and files verbs, and uninstallations killed at
// random moments: each is finished by the next attempt, and the game folder
// ends exactly as after one that was never interrupted.
class UninstallToolTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(bench_path()).isExecutable(), "OZMAREL_BENCH names no program");
    }

    void files_and_uninstall_verbs()
    {
        Game g;
        // One file for each state the files verb reports: S.esp gets overwritten by a later mod,
        // g001.dds replaces a game file and stays the mod's own, S2.esp is edited and S3.esp
        // deleted.
        QVERIFY(write_zip(g.home + QStringLiteral("/Small.zip"),
                          {{"S.esp", "s"}, {"textures/game/g001.dds", "S"}, {"S2.esp", "t"}, {"S3.esp", "u"}}));
        QVERIFY(g.install(QStringLiteral("Small.zip")));
        QVERIFY(write_zip(g.home + QStringLiteral("/Later Mod.zip"), {{"S.esp", "later"}}));
        QVERIFY(g.install(QStringLiteral("Later Mod.zip")));
        QVERIFY(write_file(g.game + QStringLiteral("/Data/S2.esp"), "edited"));
        QVERIFY(QFile::remove(g.game + QStringLiteral("/Data/S3.esp")));

        // The lines follow the order of the files in the archive, not the alphabet.
        BenchRun run = bench({"files", "0"});
        QCOMPARE(run.output, QStringLiteral("overwritten by Later Mod.zip Data/S.esp\n"
                                            "own Data/textures/game/g001.dds\n"
                                            "changed Data/S2.esp\n"
                                            "missing Data/S3.esp\n"));
        QCOMPARE(run.exit_code, 0);

        // The later mod sits on row 1. With it gone, S.esp must hold the earlier mod's bytes again
        // instead of disappearing.
        run = bench({"uninstall", "1"});
        QCOMPARE(run.output, QStringLiteral("Status: Uninstalling Later Mod.zip...\nStatus: Uninstalled Later Mod.zip\n"));
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(g.listed(), QStringList{"Small.zip"});
        QCOMPARE(read_file(g.game + QStringLiteral("/Data/S.esp")), QByteArray("s"));

        // Three outcomes for one mod: the edited S2.esp is kept, g001.dds gets the game's bytes
        // back, and S.esp, which the game never had, is deleted.
        run = bench({"uninstall", "0"});
        QCOMPARE(run.exit_code, 0);
        QCOMPARE(read_file(g.game + QStringLiteral("/Data/S2.esp")), QByteArray("edited"));
        QCOMPARE(read_file(g.game + QStringLiteral("/Data/textures/game/g001.dds")), QByteArray("game 1"));
        QVERIFY(!QFileInfo::exists(g.game + QStringLiteral("/Data/S.esp")));

        run = bench({"uninstall", "0"});
        QCOMPARE(run.output, QStringLiteral("Status: Error - There is no mod on line 1 of the list\n"));
        QCOMPARE(run.exit_code, 1);
        run = bench({"files", "0"});
        QCOMPARE(run.exit_code, 1);
        // A row that is not a number ends with 2, apart from the 1 for a request that was
        // understood but could not be carried out.
        QCOMPARE(bench({"uninstall", "x"}).exit_code, 2);
    }

    void older_records_are_refused()
    {
        Game g;
        Profile profile(config_file_path());
        QVERIFY(profile.load());
        // The record is put into the list by hand, without an installation, so the game folder
        // knows nothing about which files belong to it.
        profile.mods.push_back(ModRecord::make(QStringLiteral("Old"), QStringLiteral("/m/Old.zip"),
                                               QStringLiteral("2020-01-01 10:00")));
        QVERIFY(profile.save());
        const BenchRun run = bench({"uninstall", "0"});
        QVERIFY2(run.output.startsWith(QStringLiteral("Status: Error - Old cannot be uninstalled: this game folder holds no list")),
                 qPrintable(run.output));
        QCOMPARE(run.exit_code, 1);
        // A refusal must leave the list as it was.
        QCOMPARE(g.listed(), QStringList{"Old"});
    }

    // A file from before any mod that the record of placed files still names,
    // once no mod writes it (as a run cut short may leave it), is the game's own.
    void game_file_no_mod_writes_is_never_deleted()
    {
        Game g;
        QVERIFY(g.install(QStringLiteral("A.zip")));
        QVERIFY(g.install(QStringLiteral("B.zip")));
        // Row 0 is A. Only A had replaced g000.dds, as B starts at g010, so from here on it is the
        // game's file again and B moves up to row 0.
        QCOMPARE(bench({"uninstall", "0"}).exit_code, 0);
        const QString placed_path = g.game + QStringLiteral("/.ozmarel/placed.json");
        const QString game_file = g.game + QStringLiteral("/Data/textures/game/g000.dds");
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(game_file).constData(), &info), 0);
        // The ordered variant keeps the keys in the order in which they were read when the file is
        // written back.
        auto placed = nlohmann::ordered_json::parse(read_file(placed_path).toStdString());
        // Device, inode, size and time are taken from the file itself, so the entry describes
        // exactly what is on disk. The time is in nanoseconds: 2 s and 5 ns become 2000000005.
        // Seconds are widened to 64 bits before multiplying, as the product would overflow 32.
        placed["files"].push_back({"Data/textures/game/g000.dds", "", info.st_dev, info.st_ino, info.st_size,
                                   qint64(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec});
        QVERIFY(write_file(placed_path, QByteArray::fromStdString(placed.dump())));

        const BenchRun run = bench({"uninstall", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        // The whole tree is compared, so g000.dds must be there with the game's bytes and .ozmarel
        // must be gone.
        QCOMPARE(folder_tree(g.game), overlay({game_data()}));
    }

    void a_plugin_edited_in_place_is_kept_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("edited in place, same size") << true;
        QTest::newRow("only its time moved, as the load order moves it") << false;
    }

    // A plugin is a hard link to the mod's kept file, so an edit in place
    // leaves its inode and size; its content tells it apart.
    void a_plugin_edited_in_place_is_kept()
    {
        QFETCH(bool, edited);
        Game g;
        QVERIFY(write_zip(g.home + QStringLiteral("/P.zip"), {{"P.esp", "plugin bytes"}, {"textures/p.dds", "p"}}));
        QVERIFY(g.install(QStringLiteral("P.zip")));
        const QString plugin = g.game + QStringLiteral("/Data/P.esp");
        if (edited) {
            QFile file(plugin);
            // ReadWrite does not empty the file, so the six bytes replace the start of "plugin
            // bytes" and the length stays 12.
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.write("PLUGIN") == 6);
            file.close();
        }
        // Leaves the access time alone and sets the modification time to a fixed moment. It is
        // done in both cases and after the edit, so the time has moved either way and only the
        // content tells the two apart.
        struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(plugin).constData(), times, 0), 0);

        QCOMPARE(bench({"files", "0"}).output,
                 QStringLiteral("%1 Data/P.esp\nown Data/textures/p.dds\n").arg(edited ? "changed" : "own"));
        Profile profile(config_file_path());
        QVERIFY(profile.load());
        // Planning touches no plugin yet: the question is built from the plan, and the
        // uninstallation itself is run afterwards by the bench tool.
        const auto plan = plan_uninstall(g.game, profile.mods, 0);
        QVERIFY2(plan, qPrintable(plan.error()));
        QCOMPARE(uninstall_question(plan.value()).contains(QStringLiteral("Kept:\nData/P.esp")), edited);
        const BenchRun run = bench({"uninstall", "0"});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        // The plugin stays exactly when it was edited; a moved time alone does not save it.
        QCOMPARE(QFileInfo::exists(plugin), edited);
        if (edited)
            QCOMPARE(read_file(plugin), QByteArray("PLUGIN bytes"));
        QVERIFY(!QFileInfo::exists(g.game + QStringLiteral("/Data/textures/p.dds")));
    }

    void killed_uninstalls_are_finished_by_the_next_data()
    {
        // The order of uninstalling. Installation is A and then B in both cases, so the first row
        // takes away the lower mod and the second the upper one.
        QTest::addColumn<QStringList>("order");
        QTest::newRow("A then B") << QStringList{"A.zip", "B.zip"};
        QTest::newRow("B then A") << QStringList{"B.zip", "A.zip"};
    }

    void killed_uninstalls_are_finished_by_the_next()
    {
        QFETCH(QStringList, order);
        // Logged so that a failing run can be repeated by putting the same number in its place,
        // though the timing of the process will still vary.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill moments drawn with seed %u", seed);
        QRandomGenerator moments(seed);
        const QList<Files> layers{mod_a(), mod_b()};
        const FolderTree base = overlay({game_data()});
        qint64 longest_us = 20'000; // grows to the longest uninterrupted uninstallation seen
        int interrupted = 0;        // kills that left a plan behind
        int killed = 0;

        for (int round = 0; round < 8; ++round) {
            Game g;
            QVERIFY(g.install(QStringLiteral("A.zip")));
            QVERIFY(g.install(QStringLiteral("B.zip")));
            QStringList remaining{"A.zip", "B.zip"};
            for (const QString &mod : order) {
                // One to three kills, as bounded(3) gives 0 to 2. The loop ends sooner once the
                // mod has left the list.
                const int kills = 1 + int(moments.bounded(3));
                for (int kill = 0; kill < kills && g.listed().contains(mod); ++kill) {
                    QProcess process;
                    process.start(bench_path(), {"uninstall", g.row_of(mod)});
                    // The first output shows that the tool has got past its startup, so the random
                    // delay falls into the work and not into loading the program.
                    QVERIFY(process.waitForReadyRead(60'000));
                    QElapsedTimer started;
                    started.start();
                    // A delay from 0 up to just under longest_us, so at first below 20 ms.
                    QThread::usleep(moments.bounded(quint32(longest_us)));
                    // On Unix this is SIGKILL: the process gets no chance to tidy up. If it has
                    // already ended, nothing happens.
                    process.kill();
                    QVERIFY(process.waitForFinished(60'000));
                    // A normal exit means the tool was done before the kill. Its time, in
                    // microseconds, widens the range of later delays, so that slow machines are
                    // not killed only in the opening moments.
                    if (process.exitStatus() == QProcess::NormalExit)
                        longest_us = qMax(longest_us, started.nsecsElapsed() / 1000);
                    ++killed;
                    // A plan still lying there marks an uninstallation that was cut short. A kill
                    // that came too late counts in killed but not here.
                    if (!QDir(g.game + QStringLiteral("/.ozmarel/mods")).entryList({"*.uninstalling"}).isEmpty())
                        ++interrupted;
                }
                // Listed still: the next attempt finishes it. Gone from the list
                // already: the next uninstallation of any mod finishes it.
                if (g.listed().contains(mod)) {
                    const BenchRun run = bench({"uninstall", g.row_of(mod)});
                    QVERIFY2(run.exit_code == 0, qPrintable(run.output));
                }
                remaining.removeOne(mod);
                QCOMPARE(g.listed(), remaining);
                // The mods still installed, lowest first, to be laid over the game's files. With A
                // gone, g010.dds must hold B's bytes; with B gone instead, A's.
                QList<Files> left;
                for (int i = 0; i < 2; ++i)
                    if (remaining.contains(QStringList{"A.zip", "B.zip"}[i]))
                        left << layers[i];
                // Checked even if the last kill came after the mod had left the list and no
                // further run followed. The game's files must therefore be right by the time a mod
                // is no longer listed; only tidying may remain.
                QCOMPARE(game_files(g.game), overlay(QList<Files>{game_data()} + left));
            }
            // Both gone: the game folder as it was, without a trace of either.
            // The last one may have been killed after leaving the list: any
            // later attempt tidies up after it.
            if (QFileInfo::exists(g.game + QStringLiteral("/.ozmarel")))
                QCOMPARE(bench({"uninstall", "0"}).output,
                         QStringLiteral("Status: Error - There is no mod on line 1 of the list\n"));
            QCOMPARE(folder_tree(g.game), base);
        }
        // Reported but not required: where the kills land is chance, so a round without any
        // interruption is no failure.
        qInfo("%d of %d kills interrupted an uninstallation", interrupted, killed);
    }
};

OZMAREL_TEST_MAIN(UninstallToolTest)

} // namespace tst_uninstall_tool

#include "tst_uninstall_tool.moc"
