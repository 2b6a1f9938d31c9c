#include "install/install_journal.h"
#include "install/installer.h"
#include "install/profile.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_holder.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/seven_zip_builder.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sys/wait.h>
#include <unistd.h>

namespace tst_install_recovery {

using namespace ozmarel;

const QString kArchiveFixtures = QDir::cleanPath(QStringLiteral(OZMAREL_ARCHIVE_FIXTURES));

using Files = QList<QPair<QString, QByteArray>>; // path under Data -> bytes

// The game's own files, some of which the mod replaces.
Files game_data()
{
    Files files{{"FalloutNV.esm", plugin_bytes(true)}};
    for (int i = 0; i < 40; ++i)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 2, 10, QLatin1Char('0')),
                      "game " + QByteArray::number(i)});
    return files;
}

// Enough files that an installation lasts a while: a plugin, game files
// replaced, and new files in folders of its own.
Files mod_files()
{
    Files files{{"Mod.esp", plugin_bytes(false, {"FalloutNV.esm"})}};
    for (int i = 0; i < 40; i += 2)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 2, 10, QLatin1Char('0')),
                      "mod over game " + QByteArray::number(i)});
    for (int i = 0; i < 600; ++i)
        files.append({QStringLiteral("meshes/mod/%1/m%2.nif").arg(i % 30).arg(i), QByteArray(2000 + i, char('a' + i % 26))});
    return files;
}

// An older version of the mod: other bytes, some files it alone has.
Files old_mod_files()
{
    Files files{{"Mod.esp", plugin_bytes(false, {"FalloutNV.esm"}) + "v1"}};
    for (int i = 1; i < 40; i += 4)
        files.append({QStringLiteral("textures/game/g%1.dds").arg(i, 2, 10, QLatin1Char('0')),
                      "old mod over game " + QByteArray::number(i)});
    for (int i = 0; i < 200; ++i)
        files.append({QStringLiteral("meshes/mod/%1/m%2.nif").arg(i % 10).arg(i), QByteArray(1000 + i, 'v')});
    for (int i = 0; i < 50; ++i)
        files.append({QStringLiteral("meshes/old/o%1.nif").arg(i), "only the old version's"});
    return files;
}

// The mod behind a FOMOD installer that installs its core folder.
Files fomod_files()
{
    Files fomod{{"fomod/ModuleConfig.xml",
                 module_config(QStringLiteral("<moduleName>Fomod Mod</moduleName><requiredInstallFiles>"
                                              "<folder source=\"core\" destination=\"\" /></requiredInstallFiles>"))}};
    for (const auto &[path, bytes] : mod_files())
        fomod.append({QStringLiteral("core/") + path, bytes});
    return fomod;
}

QByteArray archive_of(const Files &files, bool seven_zip)
{
    if (seven_zip) {
        QList<SevenZipEntry> entries;
        for (const auto &[path, bytes] : files)
            entries.append({path.toUtf8(), bytes});
        return build_seven_zip(entries);
    }
    QList<ZipMember> members;
    for (const auto &[path, bytes] : files)
        members.append(zip_member(path.toUtf8(), bytes, 8));
    const QString temporary = QDir::homePath() + QStringLiteral("/archive.part");
    write_zip(temporary, members);
    const QByteArray bytes = read_file(temporary);
    QFile::remove(temporary);
    return bytes;
}

// A game in a Steam library with its prefix, plugins.txt naming the game's
// master, and the settings file pointing at it; HOME is a new folder.
struct Game {
    QString home = fresh_home();
    FakeGame fake = make_fake_game(home);
    QString archive;

    explicit Game(const QByteArray &archive_bytes, const QString &archive_name = QStringLiteral("Mod.zip"))
        : archive(home + QStringLiteral("/") + archive_name)
    {
        for (const auto &[path, bytes] : game_data())
            write_file(fake.data_folder + QLatin1Char('/') + path, bytes);
        write_file(fake.plugins_file(), "FalloutNV.esm\r\n");
        write_file(archive, archive_bytes);
        Profile profile(config_file_path());
        profile.game_folder = fake.game_folder;
        if (!profile.save())
            qFatal("cannot save the test's settings file");
    }

    // The game folder, the prefix's plugins files and the list: everything an
    // installation may change.
    struct State {
        FolderTree game;
        QByteArray plugins;
        QByteArray load_order;
        QStringList listed;
    };
    State state(bool with_program_files) const
    {
        State now;
        now.game = with_program_files ? folder_tree(fake.game_folder) : game_files(fake.game_folder);
        now.plugins = read_file(fake.plugins_file());
        now.load_order = read_file(fake.load_order_file());
        const auto settings = load_settings(config_file_path());
        for (const ModRecord &record : settings->mods)
            now.listed << record.name();
        return now;
    }

    InstallReport install_here(const InstallHooks &hooks = {}) const
    {
        Profile profile(config_file_path());
        if (!profile.load())
            qFatal("cannot load the test's settings file");
        return install_mod_source(profile.game_folder, archive, profile.mods, [&] { return profile.save(); }, hooks);
    }
};

// The paths where two trees differ, for the failure's message.
QString differences(const FolderTree &actual, const FolderTree &expected)
{
    QStringList told;
    for (auto it = actual.cbegin(); it != actual.cend(); ++it)
        if (!expected.contains(it.key()))
            told << QStringLiteral("+ ") + it.key();
        else if (expected.value(it.key()) != it.value())
            told << QStringLiteral("~ ") + it.key();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (!actual.contains(it.key()))
            told << QStringLiteral("- ") + it.key();
    return told.mid(0, 20).join(QLatin1Char('\n'));
}

void compare_states(const Game::State &actual, const Game::State &expected)
{
    QCOMPARE(actual.listed, expected.listed);
    QVERIFY2(actual.game == expected.game, qPrintable(differences(actual.game, expected.game)));
    QCOMPARE(actual.plugins, expected.plugins);
    QCOMPARE(actual.load_order, expected.load_order);
}

// An installation killed at any moment, or stopped by a damaged archive, is
// taken back whole or finished by the next command: the game folder, the
// prefix's plugins files and the list end as before it or as after a clean one.
class InstallRecoveryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo(bench_path()).isExecutable(), "OZMAREL_BENCH names no program"); }

    void killed_installations_end_as_before_or_after_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("old_version"); // installed first, then replaced; empty for none
        const QByteArray zip = archive_of(mod_files(), false);
        QTest::newRow("ZIP") << zip << "Mod.zip" << QByteArray();
        QTest::newRow("7z") << archive_of(mod_files(), true) << "Mod.7z" << QByteArray();
        QTest::newRow("FOMOD") << archive_of(fomod_files(), false) << "Fomod.zip" << QByteArray();
        QTest::newRow("replace") << zip << "Mod.zip" << archive_of(old_mod_files(), false);
    }

    // OZMAREL_KILL_ROUNDS sets how many kills each kind of installation gets (a long run).
    void killed_installations_end_as_before_or_after()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, name);
        QFETCH(QByteArray, old_version);
        // Sets a game up as the installation finds it: with the old version
        // installed when it replaces one. Gives the archive to install.
        const auto set_up = [&](Game &g) {
            if (old_version.isEmpty())
                return g.archive;
            const BenchRun old = bench({"install", g.archive});
            if (old.exit_code != 0)
                qFatal("cannot install the old version: %s", qPrintable(old.output));
            const QString newer = g.home + QStringLiteral("/new/") + name;
            write_file(newer, archive);
            return newer;
        };
        const QStringList replace = old_version.isEmpty() ? QStringList() : QStringList{"--replace"};
        // A clean run, the state before it and the game before anything.
        Game::State base;
        Game::State after;
        {
            Game clean(old_version.isEmpty() ? archive : old_version, name);
            base = clean.state(true);
            const QString source = set_up(clean);
            const BenchRun run = bench(QStringList{"install", source} + replace);
            QVERIFY2(run.exit_code == 0, qPrintable(run.output));
            after = clean.state(false);
            QCOMPARE(after.listed, QStringList{name});
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill moments drawn with seed %u", seed);
        QRandomGenerator moments(seed);
        const int asked = qEnvironmentVariableIntValue("OZMAREL_KILL_ROUNDS");
        const int rounds = asked > 0 ? asked : 6;
        qint64 longest_us = 30'000; // grows to the longest uninterrupted installation seen
        int rolled_back = 0;
        int finished = 0;
        for (int round = 0; round < rounds; ++round) {
            Game g(old_version.isEmpty() ? archive : old_version, name);
            const QString source = set_up(g);
            const Game::State before = g.state(true);
            QProcess process;
            process.start(bench_path(), QStringList{"install", source} + replace);
            QVERIFY(process.waitForReadyRead(60'000));
            QElapsedTimer started;
            started.start();
            QThread::usleep(moments.bounded(quint32(longest_us)));
            process.kill();
            QVERIFY(process.waitForFinished(60'000));
            if (process.exitStatus() == QProcess::NormalExit)
                longest_us = qMax(longest_us, started.nsecsElapsed() / 1000);

            // The next command settles it first.
            const BenchRun next = bench({"mods"});
            QCOMPARE(next.exit_code, 0);
            rolled_back += next.output.contains(QStringLiteral("Status: Rolled back an interrupted installation of ") + name);
            finished += next.output.contains(QStringLiteral("Status: Finished an interrupted installation of ") + name);
            QVERIFY2(!QFileInfo::exists(g.fake.game_folder + QStringLiteral("/.ozmarel/installing")),
                     qPrintable(next.output));
            if (g.state(false).game != after.game) {
                // Taken back: exactly as before, the program's own files included.
                compare_states(g.state(true), before);
                if (QTest::currentTestFailed())
                    return;
                // Installed again: its uninstallation gives back the game's own files.
                const BenchRun again = bench(QStringList{"install", source} + replace);
                QVERIFY2(again.exit_code == 0, qPrintable(again.output));
            }
            compare_states(g.state(false), after);
            if (QTest::currentTestFailed())
                return;
            const BenchRun removed = bench({"uninstall", "0"});
            QVERIFY2(removed.exit_code == 0, qPrintable(removed.output));
            Game::State gone = g.state(true);
            // The uninstallation leaves the game's plugins files as it writes them.
            gone.plugins = base.plugins;
            gone.load_order = base.load_order;
            compare_states(gone, base);
            if (QTest::currentTestFailed())
                return;
        }
        qInfo("%d rounds: %d rolled back, %d finished by the next command", rounds, rolled_back, finished);
    }

    void a_damaged_archive_leaves_the_game_as_it_was_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("name");
        const QByteArray zip = archive_of(mod_files(), false);
        const QByteArray seven = archive_of(mod_files(), true);
        // Bytes changed half-way through the members: the later ones fail their CRC-32.
        QByteArray zip_damaged = zip;
        QByteArray seven_damaged = seven;
        for (int i = 0; i < 64; ++i) {
            zip_damaged[zip.size() / 2 + i] = char(zip_damaged[zip.size() / 2 + i] ^ 0x5a);
            seven_damaged[seven.size() / 2 + i] = char(seven_damaged[seven.size() / 2 + i] ^ 0x5a);
        }
        QTest::newRow("ZIP, damaged half-way") << zip_damaged << QStringLiteral("Mod.zip");
        QTest::newRow("7z, damaged half-way") << seven_damaged << QStringLiteral("Mod.7z");
        // A FOMOD installer's files, damaged the same way.
        QByteArray fomod_damaged = archive_of(fomod_files(), false);
        for (int i = 0; i < 64; ++i)
            fomod_damaged[fomod_damaged.size() / 2 + i] = char(fomod_damaged[fomod_damaged.size() / 2 + i] ^ 0x5a);
        QTest::newRow("FOMOD, damaged half-way") << fomod_damaged << QStringLiteral("Fomod.zip");
        // The shared real-world archives, cut short.
        for (const char *fixture : {"test_read_format_7zip_bcj_lzma2.7z", "test_read_format_7zip_ppmd.7z",
                                    "test_read_format_rar5_multiple_files.rar", "test_read_format_zip_msdos.zip",
                                    "rar3-subdirs.rar"}) {
            const QByteArray whole = read_file(kArchiveFixtures + QLatin1Char('/') + QLatin1String(fixture));
            if (whole.isEmpty())
                continue;
            for (const int percent : {40, 75, 97})
                QTest::newRow(qPrintable(QStringLiteral("%1 cut at %2%").arg(QLatin1String(fixture)).arg(percent)))
                    << whole.left(whole.size() * percent / 100) << QString::fromLatin1(fixture);
        }
    }

    void a_damaged_archive_leaves_the_game_as_it_was()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, name);
        Game g(archive, name);
        const Game::State before = g.state(true);
        const InstallReport report = g.install_here();
        QVERIFY(!report.installed());
        compare_states(g.state(true), before);
        if (QTest::currentTestFailed())
            return;
    }

    void a_refused_step_takes_the_files_back_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("the manifest cannot be saved") << ".ozmarel/installs";
        QTest::newRow("a replaced file cannot be kept") << ".ozmarel/backup";
    }

    // A step that fails once files are in place (a file stands where one of
    // the program's folders should be) takes them back too.
    void a_refused_step_takes_the_files_back()
    {
        QFETCH(QString, blocked);
        Game g(archive_of(mod_files(), false));
        const Game::State before = g.state(true);
        QVERIFY(write_file(g.fake.game_folder + QLatin1Char('/') + blocked, "in the way"));
        FolderTree expected = before.game;
        expected.insert(QStringLiteral(".ozmarel/"), {});
        expected.insert(blocked, "in the way");
        const InstallReport report = g.install_here();
        QVERIFY(!report.installed());
        Game::State now = g.state(true);
        QVERIFY2(now.game == expected, qPrintable(differences(now.game, expected)));
        QCOMPARE(now.plugins, before.plugins);
        QCOMPARE(now.listed, QStringList());
    }

    // Killed once its record was saved, before its plugins were activated:
    // the next start finishes it.
    void a_recorded_installation_is_finished()
    {
        Game g(archive_of(mod_files(), false));
        const QString journals = g.fake.game_folder + QStringLiteral("/.ozmarel/installing");
        FolderTree journal;
        Game::State at_record;
        InstallHooks hooks;
        hooks.list_changed = [&] {
            journal = folder_tree(journals);
            at_record = g.state(false);
        };
        QVERIFY(g.install_here(hooks).installed());
        const Game::State after = g.state(false);
        QVERIFY(!QFileInfo::exists(journals));
        QVERIFY(!journal.isEmpty());
        QVERIFY(at_record.plugins != after.plugins);
        // As the kill left it.
        for (auto it = journal.cbegin(); it != journal.cend(); ++it)
            it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(journals + QLatin1Char('/') + it.key())
                                                : write_file(journals + QLatin1Char('/') + it.key(), it.value());
        write_file(g.fake.plugins_file(), at_record.plugins);
        QFile::remove(g.fake.load_order_file());

        const BenchRun next = bench({"mods"});
        QCOMPARE(next.output, QStringLiteral("Status: Finished an interrupted installation of Mod.zip\n"
                                             "profile: Default\n* Mod.zip\n"));
        compare_states(g.state(false), after);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(journals));
    }

    // The next command removes the temporary files killed writes left in
    // every folder the program writes to, and nothing else.
    void temporary_files_left_are_removed()
    {
        Game g(archive_of(mod_files(), false));
        QVERIFY(write_file(g.fake.game_folder + QStringLiteral("/.ozmarel/installs/x.json"), "{}"));
        QVERIFY(QDir().mkpath(g.fake.game_folder + QStringLiteral("/.ozmarel/mods")));
        const QString ini_folder = g.fake.library + QStringLiteral("/steamapps/compatdata/22380/pfx/drive_c/users/"
                                                                   "steamuser/Documents/My Games/FalloutNV");
        QVERIFY(write_file(ini_folder + QStringLiteral("/Fallout.ini"), "[General]\r\n"));
        QVERIFY(QDir().mkpath(QDir::homePath() + QStringLiteral("/.local/share/ozmarel/fomod-choices")));
        const FolderTree before = folder_tree(QDir::homePath());
        const QStringList folders{QFileInfo(config_file_path()).absolutePath(),
                                  QDir::homePath() + QStringLiteral("/.local/share/ozmarel"),
                                  QDir::homePath() + QStringLiteral("/.local/share/ozmarel/fomod-choices"),
                                  g.fake.plugins_folder,
                                  ini_folder,
                                  g.fake.data_folder,
                                  g.fake.game_folder + QStringLiteral("/.ozmarel"),
                                  g.fake.game_folder + QStringLiteral("/.ozmarel/installs"),
                                  g.fake.game_folder + QStringLiteral("/.ozmarel/mods")};
        for (const QString &folder : folders)
            QVERIFY(write_file(folder + QStringLiteral("/.ozmarel-0123456789abcdef.part"), "half a file"));
        QCOMPARE(folder_tree(QDir::homePath()).size(), before.size() + folders.size());

        const BenchRun next = bench({"mods"});
        QCOMPARE(next.exit_code, 0);
        QCOMPARE(folder_tree(QDir::homePath()), before);
    }

    // Two commands at once: the second waits for the first, and no record is lost.
    void two_installations_at_once_both_stand()
    {
        Game g(archive_of(mod_files(), false));
        QVERIFY(write_file(g.home + QStringLiteral("/Other.7z"), archive_of({{"Other.esp", plugin_bytes(false)}}, true)));
        QProcess first;
        QProcess second;
        first.start(bench_path(), {"install", g.archive});
        second.start(bench_path(), {"install", g.home + QStringLiteral("/Other.7z")});
        QVERIFY(first.waitForFinished(60'000));
        QVERIFY(second.waitForFinished(60'000));
        QVERIFY2(first.exitCode() == 0, first.readAll().constData());
        QVERIFY2(second.exitCode() == 0, second.readAll().constData());
        QStringList listed = g.state(false).listed;
        listed.sort();
        QCOMPARE(listed, (QStringList{"Mod.zip", "Other.7z"}));
        QVERIFY(QFileInfo::exists(g.fake.data_folder + QStringLiteral("/Other.esp")));
        QVERIFY(QFileInfo::exists(g.fake.data_folder + QStringLiteral("/Mod.esp")));
    }

    // A command finds the game folder held by another program: it waits a
    // moment, then refuses, naming the holder; once it lets go, it goes on.
    void a_held_game_folder_is_waited_for_then_refused()
    {
        Game g(archive_of(mod_files(), false));
        const Game::State before = g.state(true);
        QProcess holder;
        QVERIFY(hold_folder(holder, g.fake.game_folder));
        BenchRun run = bench({"install", g.archive});
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(run.output, QStringLiteral("Status: Error - Another program is changing the game folder %1: sleep "
                                            "(process %2). Try again once it is done\n")
                                 .arg(g.fake.game_folder)
                                 .arg(holder.processId()));
        compare_states(g.state(true), before);
        if (QTest::currentTestFailed())
            return;
        holder.kill();
        QVERIFY(holder.waitForFinished());
        run = bench({"install", g.archive});
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
    }

    // A replacement killed once the new version's record was saved, while the
    // old version was being taken out: the next command takes it out.
    void a_recorded_replacement_is_finished()
    {
        Game::State after;
        {
            Game clean(archive_of(old_mod_files(), false));
            QCOMPARE(bench({"install", clean.archive}).exit_code, 0);
            QVERIFY(write_file(clean.home + QStringLiteral("/new/Mod.zip"), archive_of(mod_files(), false)));
            QCOMPARE(bench({"install", clean.home + QStringLiteral("/new/Mod.zip"), "--replace"}).exit_code, 0);
            after = clean.state(false);
        }
        Game g(archive_of(old_mod_files(), false));
        QCOMPARE(bench({"install", g.archive}).exit_code, 0);
        const QString newer = g.home + QStringLiteral("/new/Mod.zip");
        QVERIFY(write_file(newer, archive_of(mod_files(), false)));
        // A child killed the moment the record is saved.
        const pid_t child = ::fork();
        if (child == 0) {
            Profile profile(config_file_path());
            if (!profile.load())
                ::_exit(2);
            InstallHooks hooks;
            hooks.ask_reinstall = [](const QString &) { return ReinstallAnswer::Replace; };
            hooks.list_changed = [] { ::_exit(0); };
            (void)install_mod_source(profile.game_folder, newer, profile.mods, [&] { return profile.save(); }, hooks);
            ::_exit(3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(g.state(false).listed, (QStringList{"Mod.zip", "Mod.zip"}));

        const BenchRun next = bench({"mods"});
        QVERIFY2(next.output.startsWith(QStringLiteral("Status: Finished an interrupted installation of Mod.zip\n")),
                 qPrintable(next.output));
        compare_states(g.state(false), after);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFileInfo::exists(g.fake.game_folder + QStringLiteral("/.ozmarel/installing")));
    }

    // A journal cut short before it was whole changed nothing: it only goes.
    void a_journal_cut_short_is_only_removed()
    {
        Game g(archive_of(mod_files(), false));
        const Game::State before = g.state(true);
        QVERIFY(QDir().mkpath(g.fake.game_folder + QStringLiteral("/.ozmarel/installing/20270101-000000-00000000")));
        QVERIFY(write_file(g.fake.game_folder
                               + QStringLiteral("/.ozmarel/installing/20270101-000000-00000000/.ozmarel-1.part"),
                           "half"));
        std::vector<ModRecord> records;
        const auto settled = settle_interrupted_installations(g.fake.game_folder, records, [] { return success(); });
        QVERIFY2(settled, qPrintable(settled.error()));
        QVERIFY(settled->empty());
        compare_states(g.state(true), before);
        if (QTest::currentTestFailed())
            return;
    }
};

OZMAREL_TEST_MAIN(InstallRecoveryTest)

} // namespace tst_install_recovery

#include "tst_install_recovery.moc"
