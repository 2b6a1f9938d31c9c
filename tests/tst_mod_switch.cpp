/*
 * Tests how mods and profiles are switched, by running the installer's functions on a fake game
 * folder and reading back the files on disk. World builds that game and its settings, and Model
 * predicts what Data and the active plugins must hold. random_step applies one operation to both
 * and the random test compares them after each step. The other slots follow fixed scenarios for
 * changed files, INI files, saves, replacement, the command-line bench, a killed switch and a
 * cancelled one. Mods are addressed by their row in the list, so a test must know the current
 * order before it passes an index.
 */
#include "install/installer.h"
#include "install/mod_switch.h"
#include "game/game_ini.h"
#include "game/save_list.h"
#include "install/profile_ini.h"
#include "install/profile_saves.h"
#include "install/profile.h"
#include "install/replace.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/game_setup.h"
#include "support/save_builder.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

#include <sys/stat.h>

namespace tst_mod_switch {

using namespace ozmarel;

// A game with a file of its own in two places that mods also write.
struct World {
    // Members are initialised in the order they are declared, so home has to come before game,
    // which is built from it.
    QString home = fresh_home();
    FakeGame game = make_fake_game(home);
    Profile profile{config_file_path()};
    // Model::data starts from this same map, so a file added here is both written to the game
    // folder and expected back once no enabled mod covers it.
    QMap<QString, QByteArray> originals{{"Data/a.ini", "game a"}, {"Data/sub/c.txt", "game c"}};

    World()
    {
        // The master file is no part of originals. Model::data adds it with plugin_bytes(true) and
        // active_plugins leaves it out, so a change here has to be made in those two places as
        // well.
        write_plugin(game.data_folder, "FalloutNV.esm", true);
        write_file(game.plugins_file(), "FalloutNV.esm\r\n");
        for (auto file = originals.cbegin(); file != originals.cend(); ++file)
            write_file(game.game_folder + QLatin1Char('/') + file.key(), file.value());
        // The folder is stored in the settings before any test step, as bench runs are given verbs
        // and row numbers but no game folder.
        profile.game_folder = game.game_folder;
        if (!profile.save().ok())
            qFatal("cannot write the settings file");
    }

    std::function<Status()> save()
    {
        // The callback holds a pointer to this World, so it must not outlive it, and a copied
        // World would still save the first one's profile.
        return [this] { return profile.save(); };
    }

    // Installs an archive of files (paths under Data) named name.
    bool install(const QString &name, const QMap<QString, QByteArray> &files)
    {
        // An archive that could not be written comes back as an empty path, and the install is
        // then not tried. The mod is added to profile.mods, the same list whose rows the later
        // calls take as indexes.
        const QString made = archive(name, files);
        return !made.isEmpty()
               && install_mod_source(game.game_folder, made, profile.mods, save(), {}).installed();
    }

    // An archive of files named name; its path, or "" when it could not be written.
    QString archive(const QString &name, const QMap<QString, QByteArray> &files)
    {
        QList<ZipMember> members;
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            members << zip_member(file.key().toUtf8(), file.value());
        // The path depends on the name alone, so a second archive with the same name goes to the
        // same place. The replacement test does this with A.zip.
        const QString path = home + QStringLiteral("/archives/") + name;
        return write_zip(path, members) ? path : QString();
    }

    QString game_path(const QString &path) const { return game.game_folder + QLatin1Char('/') + path; }

    // The files of Data, without folders.
    QMap<QString, QByteArray> data_files() const
    {
        QMap<QString, QByteArray> files;
        // The tree covers the whole game folder. Folder entries end in a slash and are dropped,
        // and so is what lies outside Data, such as the .ozmarel folder, so the result can be
        // compared directly with Model::data.
        const FolderTree tree = game_files(game.game_folder);
        for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry)
            if (!entry.key().endsWith(QLatin1Char('/')) && entry.key().startsWith(QLatin1String("Data/")))
                files.insert(entry.key(), entry.value());
        return files;
    }

    QStringList active_plugins() const
    {
        QStringList names;
        // Splitting at the line feed leaves the carriage return of each line, which trimmed()
        // removes. Blank lines and the master are skipped.
        for (const QByteArray &line : read_file(game.plugins_file()).split('\n'))
            if (const QString name = QString::fromLatin1(line.trimmed()); !name.isEmpty() && name != "FalloutNV.esm")
                names << name;
        // Sorting takes the load order out of the comparison. Model::plugins yields its names in
        // the sorted order of a QMap, so both sides line up.
        names.sort();
        return names;
    }
};

// Files of the mods a random sequence installs: a few paths shared by all,
// two of them plugins, two of them files the game has too.
const QStringList kPaths{"a.ini", "b.ini", "sub/c.txt", "sub/deep/d.txt", "p1.esp", "p2.esp"};

QByteArray content(const QString &mod, const QString &path)
{
    // The text names both mod and path, so a file in Data tells which mod put it there: m1.zip
    // gives a.ini the bytes "m1.zip a.ini". Plugins get the plugin bytes in front, which leaves
    // the telling text at the end.
    const QByteArray text = (mod + QLatin1Char(' ') + path).toUtf8();
    return path.endsWith(QLatin1String(".esp")) ? plugin_bytes(false) + text : text;
}

// The plain model: the list, each profile's order and switches, and what the
// game folder must then hold.
struct Model {
    QMap<QString, QMap<QString, QByteArray>> mods; // by name: path under Data -> bytes
    QStringList list;
    QString current = QStringLiteral("Default");
    // The current profile's order lives in list and must not be here too. A switch puts the old
    // order in and takes the target's out, which keeps this true.
    QMap<QString, QStringList> orders; // of the profiles that are not current
    // Unlike orders, this map includes the current profile, so its size is the number of profiles.
    QMap<QString, QMap<QString, bool>> enabled;

    QMap<QString, QByteArray> data(const QMap<QString, QByteArray> &originals) const
    {
        QMap<QString, QByteArray> files = originals;
        files.insert("Data/FalloutNV.esm", plugin_bytes(true));
        // Later mods overwrite earlier ones. With m1.zip then m2.zip both enabled and both holding
        // a.ini, Data/a.ini is "m2.zip a.ini"; with m2.zip off it is "m1.zip a.ini", and with both
        // off the game's "game a" shows again.
        for (const QString &name : list)
            if (enabled[current][name])
                for (auto file = mods[name].cbegin(); file != mods[name].cend(); ++file)
                    files.insert(QStringLiteral("Data/") + file.key(), file.value());
        return files;
    }

    QStringList plugins(const QMap<QString, QByteArray> &originals) const
    {
        QStringList names;
        const auto files = data(originals);
        // mid(5) cuts the leading "Data/", so Data/p1.esp becomes p1.esp. The master ends in .esm
        // and therefore never gets into this list.
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            if (file.key().endsWith(QLatin1String(".esp")))
                names << file.key().mid(5);
        return names;
    }
};

// One random step on both the world and the model; what it did, for messages.
QString random_step(QRandomGenerator &random, World &world, Model &model, int &made)
{
    // The real operation runs first and the model follows after it succeeds. A failure returns a
    // text starting with FAILED, which the calling test looks for, and leaves the model at the
    // state before the step.
    const int rows = int(model.list.size());
    // An empty list forces choice 0, an install, since the other steps need a row. With six mods a
    // choice below 25 falls through to the enable or disable step instead.
    const int choice = rows == 0 ? 0 : int(random.bounded(100));
    if (choice < 25 && rows < 6) {
        // Mods and profiles draw their numbers from the same counter, so a name is not used twice
        // in one sequence: m1.zip may be followed by P2 and then m3.zip.
        const QString name = QStringLiteral("m%1.zip").arg(++made);
        QMap<QString, QByteArray> files;
        for (const QString &path : kPaths)
            if (random.bounded(2))
                files.insert(path, content(name, path));
        // If the coin came up zero for each path the mod would be empty, so it gets a.ini in that
        // case.
        if (files.isEmpty())
            files.insert(kPaths[0], content(name, kPaths[0]));
        if (!world.install(name, files))
            return QStringLiteral("FAILED install");
        model.mods.insert(name, files);
        model.list << name;
        // A new mod starts enabled in the current profile and disabled in the others. It still
        // goes to the end of each stored order below, as all profiles list the same mods.
        for (auto profile = model.enabled.begin(); profile != model.enabled.end(); ++profile)
            profile->insert(name, profile.key() == model.current);
        model.enabled[model.current][name] = true;
        for (QStringList &order : model.orders)
            order << name;
        return QStringLiteral("install ") + name;
    }
    if (rows == 0)
        return QStringLiteral("nothing");
    const int row = int(random.bounded(rows));
    const QString name = model.list.value(row);
    if (choice < 50) {
        const bool on = !model.enabled[model.current][name];
        const auto done = set_mod_enabled(world.game.game_folder, world.profile.mods, std::size_t(row), on);
        if (!done)
            return QStringLiteral("FAILED switch: ") + done.error();
        model.enabled[model.current][name] = on;
        return (on ? QStringLiteral("enable ") : QStringLiteral("disable ")) + name;
    }
    if (choice < 65) {
        // The target row can equal the source row, so a move that changes nothing is tried as
        // well. QList::move treats the target as the final index, the meaning move_mod has to
        // share for the lists to agree.
        const int to = int(random.bounded(rows));
        const auto done = move_mod(world.game.game_folder, world.profile.mods, std::size_t(row), std::size_t(to),
                                   world.save());
        if (!done)
            return QStringLiteral("FAILED move: ") + done.error();
        model.list.move(row, to);
        return QStringLiteral("move %1 to %2").arg(name).arg(to);
    }
    if (choice < 75) {
        const auto done = uninstall_kept_mod(world.game.game_folder, world.profile.mods, std::size_t(row), world.save());
        if (!done)
            return QStringLiteral("FAILED uninstall: ") + done.error();
        model.list.removeAt(row);
        // An uninstalled mod leaves every profile, not just the current one, so both its switches
        // and its places in the stored orders go.
        for (auto &profile : model.enabled)
            profile.remove(name);
        for (QStringList &order : model.orders)
            order.removeAll(name);
        return QStringLiteral("uninstall ") + name;
    }
    // At most three profiles exist, the current one included. Once there are three, choices from
    // 75 to 84 go on to the profile switch below.
    if (choice < 85 && model.enabled.size() < 3) {
        const QString made_profile = QStringLiteral("P%1").arg(++made);
        const bool empty = random.bounded(2);
        const Status done = new_profile(world.game.game_folder, world.profile.mods, made_profile, empty);
        if (!done)
            return QStringLiteral("FAILED new profile: ") + done.error();
        // A new profile takes over the current order even when made empty; empty only turns its
        // switches off. The current profile does not change, so Data must stay as it was.
        model.orders.insert(made_profile, model.list);
        model.enabled[made_profile] = model.enabled[model.current];
        if (empty)
            for (bool &on : model.enabled[made_profile])
                on = false;
        return QStringLiteral("new profile %1%2").arg(made_profile, empty ? " (empty)" : "");
    }
    if (model.orders.isEmpty())
        return QStringLiteral("nothing");
    // The target comes from the stored orders, which never hold the current profile, so this is
    // always a switch to another one.
    const QString target = model.orders.keys().value(int(random.bounded(model.orders.size())));
    const auto done = switch_profile(world.game.game_folder, world.profile.mods, target, world.save());
    if (!done)
        return QStringLiteral("FAILED profile switch: ") + done.error();
    // The order being left is stored before the target's is taken. Overwriting list first would
    // lose the order of the profile that was current.
    model.orders.insert(model.current, model.list);
    model.list = model.orders.take(target);
    model.current = target;
    return QStringLiteral("switch to ") + target;
}

int sequence_count()
{
    // An unset variable or one that is no number reads as 0, which gives the default of 300
    // sequences, as does a negative count.
    const int asked = qEnvironmentVariableIntValue("OZMAREL_SWITCH_SEQUENCES");
    return asked > 0 ? asked : 300;
}

QStringList listed(const World &world)
{
    // The names in list order, to be compared with Model::list. This catches a wrong order even
    // when the mods share no file and Data would look right.
    QStringList names;
    for (const ModRecord &record : world.profile.mods)
        names << record.name();
    return names;
}

// Mods big enough that a profile switch lasts a while: each has its own files
// and a plugin, and shares one file with the others.
void install_big_mods(World &world, int count)
{
    // Each mod brings 150 textures, a plugin and a.ini, so four of them make 608 files to place.
    // As the shared a.ini goes to the last one enabled, a full profile of four shows the text of
    // big3.zip there.
    for (int mod = 0; mod < count; ++mod) {
        QMap<QString, QByteArray> files;
        const QString name = QStringLiteral("big%1.zip").arg(mod);
        for (int file = 0; file < 150; ++file)
            files.insert(QStringLiteral("textures/big%1/t%2.dds").arg(mod).arg(file), content(name, QString::number(file)));
        files.insert(QStringLiteral("big%1.esp").arg(mod), content(name, "esp"));
        files.insert(QStringLiteral("a.ini"), content(name, "a.ini"));
        QVERIFY(world.install(name, files));
    }
}

// QtTest runs the private slots as tests, and a slot named with _data feeds its rows to the slot
// of the same name without it. The slots that touch the game build a World of their own, so no
// state passes from one test to the next and a single one can be run alone.
class TestModSwitch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Random installs, switches, moves, uninstallations and profile switches,
    // each followed by a comparison of Data and plugins.txt with the model.
    void random_sequences_match_the_model_data()
    {
        QTest::addColumn<quint32>("seed");
        // Seeds start at 0 unless the variable says otherwise. To repeat a failed row "seed 137"
        // alone, set OZMAREL_SWITCH_FIRST_SEED to 137 and OZMAREL_SWITCH_SEQUENCES to 1.
        const quint32 first = quint32(qEnvironmentVariableIntValue("OZMAREL_SWITCH_FIRST_SEED"));
        for (int i = 0; i < sequence_count(); ++i)
            QTest::addRow("seed %u", first + quint32(i)) << first + quint32(i);
    }

    void random_sequences_match_the_model()
    {
        QFETCH(quint32, seed);
        // The steps depend on this generator and the model's state alone, so the same seed replays
        // the same sequence. Adding a draw or changing the order of draws in random_step gives
        // each seed a different meaning.
        QRandomGenerator random(seed);
        World world;
        Model model;
        // Default needs an entry before the first step, because random_step counts profiles by
        // this map and an install walks through it.
        model.enabled[model.current] = {};
        int made = 0;
        QStringList steps;
        for (int step = 0; step < 12; ++step) {
            steps << random_step(random, world, model, made);
            // The whole sequence so far goes into the failure message, since the step that shows a
            // difference need not be the one that caused it.
            const QString history = steps.join(QStringLiteral(", "));
            QVERIFY2(!steps.last().startsWith(QLatin1String("FAILED")), qPrintable(history));
            QVERIFY2(listed(world) == model.list, qPrintable(history));
            const auto wanted = model.data(world.originals);
            const auto found = world.data_files();
            if (found != wanted) {
                // Wanted files that are absent or different are printed first, then files that
                // should not be there. The last 12 bytes are shown because a plugin's
                // distinguishing text comes after its plugin bytes; for a.ini of m1.zip they are
                // the full "m1.zip a.ini".
                for (auto file = wanted.cbegin(); file != wanted.cend(); ++file)
                    if (found.value(file.key()) != file.value())
                        qWarning("%s: wanted %s, found %s", qPrintable(file.key()), file.value().right(12).constData(),
                                 found.value(file.key(), "nothing").right(12).constData());
                for (auto file = found.cbegin(); file != found.cend(); ++file)
                    if (!wanted.contains(file.key()))
                        qWarning("%s: found but not wanted", qPrintable(file.key()));
            }
            QVERIFY2(found == wanted, qPrintable(history));
            QVERIFY2(world.active_plugins() == model.plugins(world.originals), qPrintable(history));
        }
    }

    // A file saved over by a tool (a new file) and one edited in place both
    // survive every switch, and each switch lists them.
    void changed_files_survive_and_are_listed()
    {
        World world;
        QVERIFY(world.install("A.zip", {{"a.ini", "A a"}, {"b.ini", "A b"}}));
        QVERIFY(world.install("B.zip", {{"a.ini", "B a"}, {"b.ini", "B b"}}));
        // QSaveFile writes a temporary file and renames it over the old one, so a.ini becomes a
        // new file and the mod's kept copy stays as it was.
        QSaveFile renamed(world.game_path("Data/a.ini"));
        QVERIFY(renamed.open(QIODevice::WriteOnly));
        renamed.write("saved by a tool");
        QVERIFY(renamed.commit());
        // Appending changes the installed file itself. The kept copy is a link to the same file
        // and changes with it, so comparing the two with each other could not reveal this edit.
        QFile in_place(world.game_path("Data/b.ini"));
        QVERIFY(in_place.open(QIODevice::Append));
        in_place.write(" edited");
        in_place.close();

        // B.zip is row 1 and starts enabled, so it goes off, on and off again. In each round both
        // files must be reported and left alone, even though A.zip has its own versions to put
        // there once B.zip is off.
        for (bool on : {false, true, false}) {
            const auto done = set_mod_enabled(world.game.game_folder, world.profile.mods, 1, on);
            QVERIFY2(done.ok(), qPrintable(done.error()));
            QCOMPARE(done->kept, (QStringList{"Data/a.ini (changed since it was put there)",
                                              "Data/b.ini (changed since it was put there)"}));
            QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("saved by a tool"));
            QCOMPARE(read_file(world.game_path("Data/b.ini")), QByteArray("B b edited"));
        }
        // The uninstallation keeps them too.
        const auto gone = uninstall_kept_mod(world.game.game_folder, world.profile.mods, 1, world.save());
        QVERIFY2(gone.ok(), qPrintable(gone.error()));
        QVERIFY2(gone->kept.join(";").contains("Data/a.ini (changed since"), qPrintable(gone->kept.join(";")));
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("saved by a tool"));
    }

    // Kept files are links to the installed files, so they take no room.
    void kept_files_are_links()
    {
        World world;
        QVERIFY(world.install("A.zip", {{"a.ini", "A a"}}));
        struct stat installed, kept;
        QCOMPARE(::stat(QFile::encodeName(world.game_path("Data/a.ini")).constData(), &installed), 0);
        const QStringList ids = QDir(world.game_path(".ozmarel/mods")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // The count is checked before ids[0] is used, as an empty list has no first element.
        QCOMPARE(ids.size(), 1);
        QCOMPARE(::stat(QFile::encodeName(world.game_path(".ozmarel/mods/" + ids[0] + "/Data/a.ini")).constData(),
                        &kept),
                 0);
        // Equal inode numbers mean two names for one file. Both paths lie under the same game
        // folder; across file systems the numbers would prove nothing.
        QCOMPARE(kept.st_ino, installed.st_ino);
    }

    // A mod from before files were kept is not switched off; "Keep files..."
    // takes its files where they are still its own, then it is.
    void older_mods_are_refused_until_their_files_are_kept()
    {
        World world;
        QVERIFY(world.install("Old.zip", {{"a.ini", "Old a"}, {"b.ini", "Old b"}}));
        // As an older version left it: the manifest without kept files.
        const QString installs = world.game_path(".ozmarel/installs");
        // One mod is installed, so the first manifest found is the one to change.
        const QString manifest = installs + QLatin1Char('/') + QDir(installs).entryList({"*.json"}).value(0);
        // The replacement matches the text of the manifest exactly, including the blank after the
        // colon. If the JSON were written in another layout, nothing would be replaced and the mod
        // would not look like an older one.
        write_file(manifest, read_file(manifest).replace("\"kept\": true", "\"kept\": false"));
        QDir(world.game_path(".ozmarel/mods")).removeRecursively();
        write_file(world.game_path("Data/b.ini"), "changed since");

        const auto states = mod_switch_states(world.game.game_folder, world.profile.mods);
        QVERIFY(!states[0].switchable);
        QVERIFY(states[0].reason.contains(QStringLiteral("Keep files\u2026")));
        const auto refused = set_mod_enabled(world.game.game_folder, world.profile.mods, 0, false);
        QVERIFY(!refused.ok());
        // The reason shown beforehand and the error of a refused attempt must be the same text.
        QCOMPARE(refused.error(), states[0].reason);

        const auto adopted = keep_existing_files(world.game.game_folder, world.profile.mods, 0);
        QVERIFY2(adopted.ok(), qPrintable(adopted.error()));
        // Just b.ini is reported, as its bytes are no longer those the mod installed. The mod
        // becomes switchable all the same.
        QCOMPARE(adopted->kept, QStringList{"Data/b.ini (no longer the mod's own)"});
        QVERIFY(mod_switch_states(world.game.game_folder, world.profile.mods)[0].switchable);
        QVERIFY(set_mod_enabled(world.game.game_folder, world.profile.mods, 0, false).ok());
        // Switching off brings the game's own a.ini back from under the mod, while the changed
        // b.ini, which was not taken over, stays in Data.
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("game a"));
        QCOMPARE(read_file(world.game_path("Data/b.ini")), QByteArray("changed since"));
    }

    void profile_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // Default is taken without any setup, because a game starts out with a profile of that
        // name.
        QTest::newRow("taken") << "Default" << "There is a profile named Default already";
        QTest::newRow("empty") << "" << "A profile's name cannot be empty or start or end with a blank";
        QTest::newRow("blank") << " x" << "A profile's name cannot be empty or start or end with a blank";
        QTest::newRow("tab") << "a\tb" << "A profile's name cannot hold a line break or a tab";
    }

    void profile_names()
    {
        QFETCH(QString, name);
        World world;
        const Status made = new_profile(world.game.game_folder, world.profile.mods, name, false);
        QVERIFY(!made.ok());
        QTEST(made.error(), "error");
    }

    void profiles_are_made_renamed_and_deleted()
    {
        World world;
        QVERIFY(new_profile(world.game.game_folder, world.profile.mods, "Second", true).ok());
        QVERIFY(rename_profile(world.game.game_folder, "Second", "Two").ok());
        QCOMPARE(list_profiles(world.game.game_folder)->names, (QStringList{"Default", "Two"}));
        // The current profile cannot be deleted. After the switch to Two the same call succeeds.
        QCOMPARE(delete_profile(world.game.game_folder, "Default").error(),
                 QStringLiteral("Default is the current profile; switch to another before deleting it"));
        QVERIFY(switch_profile(world.game.game_folder, world.profile.mods, "Two", world.save()).ok());
        QVERIFY(delete_profile(world.game.game_folder, "Default").ok());
        const auto names = list_profiles(world.game.game_folder);
        QCOMPARE(names->names, QStringList{"Two"});
        QCOMPARE(names->current, QStringLiteral("Two"));
    }

    // A profile that keeps its own INI files gets them back at each switch to
    // it; a profile that shares them leaves them as they stand.
    void profiles_keep_their_own_ini_files()
    {
        World world;
        const QString game = world.game.game_folder;
        const QString ini = write_game_ini(world.game, "[Display]\r\niSize W=1920\r\n");
        const QString prefs = game_ini_folder(world.game) + QStringLiteral("/FalloutPrefs.ini");
        write_file(prefs, "prefs 1");
        // The setting belongs to the current profile, here Default, whose own files now hold width
        // 1920 and "prefs 1".
        QVERIFY(set_keeps_ini(game, true).ok());
        QVERIFY(new_profile(game, world.profile.mods, "Shared", false).ok());
        QVERIFY(switch_profile(game, world.profile.mods, "Shared", world.save()).ok());
        // The new profile was made as a copy of Default, so sharing is set explicitly before its
        // files are edited.
        QCOMPARE(bench({"profile", "ini", "off"}).output, QStringLiteral("Status: Profile Shared shares the INI files\n"));
        write_file(ini, "[Display]\r\niSize W=1280\r\n"); // changed while "Shared" is current
        write_file(prefs, "prefs 2");

        // From here the two sets must stay apart. Default goes from "prefs 1" to "prefs 3" and the
        // shared set from "prefs 2" to "prefs 4", and each switch has to store the set being left
        // before it writes the other.
        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        QCOMPARE(read_file(ini), QByteArray("[Display]\r\niSize W=1920\r\n"));
        QCOMPARE(read_file(prefs), QByteArray("prefs 1"));
        write_file(prefs, "prefs 3"); // changed while "Default" is current: taken when it is left
        QVERIFY(switch_profile(game, world.profile.mods, "Shared", world.save()).ok());
        QCOMPARE(read_file(ini), QByteArray("[Display]\r\niSize W=1280\r\n")); // the shared files are back
        QCOMPARE(read_file(prefs), QByteArray("prefs 2"));
        write_file(prefs, "prefs 4");
        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        QCOMPARE(read_file(prefs), QByteArray("prefs 3"));
        QCOMPARE(QDir(game_ini_folder(world.game)).entryList(QDir::Files).size(), 2); // no temporary file left
    }

    // The shared INI files are kept while a profile with its own is current,
    // and come back at the switch to a profile without them: no edit is lost.
    void shared_ini_files_survive_a_profile_with_its_own_data()
    {
        QTest::addColumn<bool>("empty");
        QTest::addColumn<bool>("by_bench");
        QTest::newRow("empty profile") << true << false;
        QTest::newRow("copied profile, own files turned off") << false << false;
        QTest::newRow("own files turned on by the verb") << true << true;
    }

    void shared_ini_files_survive_a_profile_with_its_own()
    {
        QFETCH(bool, empty);
        QFETCH(bool, by_bench);
        World world;
        const QString game = world.game.game_folder;
        const QString ini = write_game_ini(world.game, "[Display]\r\niSize W=2560\r\n");
        if (by_bench)
            QCOMPARE(bench({"profile", "ini", "on"}).output, QStringLiteral("Status: Profile Default keeps its own INI files\n"));
        else
            QVERIFY(set_keeps_ini(game, true).ok());
        QVERIFY(new_profile(game, world.profile.mods, "Vanilla", empty).ok());
        QVERIFY(switch_profile(game, world.profile.mods, "Vanilla", world.save()).ok());
        // An empty profile already shares the INI files, while a copy takes over the setting of
        // the one it was made from and has to be turned back.
        if (!empty)
            QVERIFY(set_keeps_ini(game, false).ok());
        write_file(ini, "[Display]\r\niSize W=1280\r\n"); // the player's edit while in Vanilla
        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        // Width 2560 belongs to Default and 1280 to the shared files. The second round trip below
        // shows that restoring one set did not overwrite the stored other.
        QCOMPARE(read_file(ini), QByteArray("[Display]\r\niSize W=2560\r\n"));
        QVERIFY(switch_profile(game, world.profile.mods, "Vanilla", world.save()).ok());
        QCOMPARE(read_file(ini), QByteArray("[Display]\r\niSize W=1280\r\n"));
        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        QCOMPARE(read_file(ini), QByteArray("[Display]\r\niSize W=2560\r\n"));
    }

    // A profile with its own saves makes the game use a folder of its own
    // while it is current; the others get the value from before back, byte for
    // byte, whether the INI files are shared or the profile's own. No save moves.
    void own_saves_follow_the_profile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<bool>("own_ini");
        QTest::addColumn<QString>("shared");
        const QByteArray typical = typical_game_ini();
        QTest::newRow("shared INI files") << typical << false << "Saves";
        QTest::newRow("own INI files") << typical << true << "Saves";
        // This row writes the key with a small s and blanks around the equals sign, so the value
        // has to be recognised in that form and put back exactly so.
        QTest::newRow("a folder of the player's")
            << QByteArray(typical).replace("SStartingCell=\r\n", "SStartingCell=\r\nsLocalSavePath = Mine\\\r\n")
            << false << "Mine";
    }

    void own_saves_follow_the_profile()
    {
        QFETCH(QByteArray, before);
        QFETCH(bool, own_ini);
        QFETCH(QString, shared);
        World world;
        const QString game = world.game.game_folder;
        const QString ini = write_game_ini(world.game, before);
        const QString my_games = game_ini_folder(world.game);
        const QString shared_save = write_save(my_games + "/" + shared, "Shared.fos", SaveContent{});
        if (own_ini)
            QVERIFY(set_keeps_ini(game, true).ok());
        QVERIFY(new_profile(game, world.profile.mods, "Hard: core", false).ok());
        QVERIFY(switch_profile(game, world.profile.mods, "Hard: core", world.save()).ok());
        QCOMPARE(bench({"profile", "saves", "on"}).output, QString("Status: Profile Hard: core keeps its own saves\n"));
        // The colon of the profile's name is replaced by an underscore in the folder name, so
        // "Hard: core" gets Hard_ core.
        QCOMPARE(ini_value(read_file(ini), "General", "SLocalSavePath"), QByteArray("Saves\\Ozmarel\\Hard_ core\\"));
        const QString own_folder = my_games + "/Saves/Ozmarel/Hard_ core";
        QCOMPARE(find_saves_folder(game).value(), own_folder);
        QVERIFY(QFileInfo(own_folder).isDir());
        // The folder exists but starts empty: Shared.fos is neither moved nor copied into it.
        QVERIFY(list_saves(own_folder).empty());
        const QString own_save = write_save(own_folder, "Hard.fos", SaveContent{});
        // The player's own edit while the profile is current is kept with the INI files it went to.
        QByteArray edited = before;
        // The expected text is built from before, not from the file on disk, so it has the edit
        // but not the profile's save path.
        edited.replace("iSize W=1920", "iSize W=1024");
        write_file(ini, read_file(ini).replace("iSize W=1920", "iSize W=1024"));

        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        // With own INI files the edit stayed with Hard: core, so Default gets its bytes from
        // before. With shared files the edit remains, and just the save path is undone.
        QCOMPARE(read_file(ini), own_ini ? before : edited);
        QCOMPARE(find_saves_folder(game).value(), my_games + "/" + shared);
        QVERIFY(QFileInfo::exists(own_save));
        QVERIFY(switch_profile(game, world.profile.mods, "Hard: core", world.save()).ok());
        QCOMPARE(find_saves_folder(game).value(), own_folder);
        QCOMPARE(int(list_saves(own_folder).size()), 1);
        QCOMPARE(bench({"profile", "saves", "off"}).output, QString("Status: Profile Hard: core shares the saves\n"));
        // Turning own saves off undoes the save path at once, without a profile switch, and leaves
        // the width edit in place. Both saves must still be where they were written.
        QCOMPARE(read_file(ini), edited);
        QVERIFY(QFileInfo::exists(own_save));
        QVERIFY(QFileInfo::exists(shared_save));
    }

    // A copy of a profile with its own saves gets a folder of its own; an
    // empty profile shares the saves.
    void new_profiles_never_share_an_own_saves_folder()
    {
        World world;
        const QString game = world.game.game_folder;
        const QString ini = write_game_ini(world.game, typical_game_ini());
        QVERIFY(set_own_saves(game, true).ok());
        // The refused name comes first, while Default already has its own saves, and must not
        // disturb the profiles made after it.
        QVERIFY(new_profile(game, world.profile.mods, "Default", false).failure().description.contains("already"));
        QVERIFY(new_profile(game, world.profile.mods, "Copy", false).ok());
        QVERIFY(new_profile(game, world.profile.mods, "Empty", true).ok());
        QVERIFY(switch_profile(game, world.profile.mods, "Copy", world.save()).ok());
        QCOMPARE(ini_value(read_file(ini), "General", "SLocalSavePath"), QByteArray("Saves\\Ozmarel\\Copy\\"));
        QVERIFY(switch_profile(game, world.profile.mods, "Empty", world.save()).ok());
        // The whole file is compared rather than the one key, so a leftover line or a changed line
        // ending would fail too.
        QCOMPARE(read_file(ini), typical_game_ini());
        QVERIFY(switch_profile(game, world.profile.mods, "Default", world.save()).ok());
        QCOMPARE(ini_value(read_file(ini), "General", "SLocalSavePath"), QByteArray("Saves\\Ozmarel\\Default\\"));
    }

    // A new version put in the old one's place (Replace, an update) keeps its
    // line, and its place and on/off state in every profile.
    void replaced_mod_keeps_its_state_in_every_profile()
    {
        World world;
        const QString game = world.game.game_folder;
        QVERIFY(world.install("A.zip", {{"a.ini", "A a"}, {"only_a.ini", "A"}}));
        QVERIFY(world.install("B.zip", {{"b.ini", "B b"}}));
        QVERIFY(new_profile(game, world.profile.mods, "Other", false).ok());
        // Other was made before this, so A.zip is off in Default but still on in Other. The
        // replacement has to keep both states.
        QVERIFY(set_mod_enabled(game, world.profile.mods, 0, false).ok());
        const QString newer = world.archive("A.zip", {{"a.ini", "A2 a"}});
        const InstallReport replaced = replace_installed_mod(game, world.profile.mods, 0, "A.zip", newer, world.save(), {});
        QVERIFY(replaced.installed());
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Default\n  A.zip\n* B.zip\n"));
        // A.zip is off here, so installing the new version must not let its a.ini into Data.
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("game a"));
        QVERIFY(!QFileInfo::exists(world.game_path("Data/only_a.ini")));
        QVERIFY(switch_profile(game, world.profile.mods, "Other", world.save()).ok());
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Other\n* A.zip\n* B.zip\n"));
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("A2 a"));
        // The new version has no only_a.ini, so enabling it in another profile must not bring back
        // the old version's file.
        QVERIFY(!QFileInfo::exists(world.game_path("Data/only_a.ini")));
    }

    void bench_verbs()
    {
        World world;
        QVERIFY(world.install("A.zip", {{"a.ini", "A a"}}));
        QVERIFY(world.install("B mod.zip", {{"a.ini", "B a"}}));
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Default\n* A.zip\n* B mod.zip\n"));
        BenchRun run = bench({"disable", "1"});
        QCOMPARE(run.output, QStringLiteral("Status: Disabled B mod.zip\n"));
        QCOMPARE(run.exit_code, 0);
        // With B mod.zip off, the a.ini of A.zip shows again from beneath it.
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("A a"));
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Default\n* A.zip\n  B mod.zip\n"));
        QCOMPARE(bench({"files", "0"}).output, QStringLiteral("own Data/a.ini\n"));
        QCOMPARE(bench({"files", "1"}).output, QStringLiteral("overwritten by A.zip Data/a.ini\n"));
        QCOMPARE(bench({"enable", "1"}).output, QStringLiteral("Status: Enabled B mod.zip\n"));
        QCOMPARE(bench({"move", "1", "0"}).output, QStringLiteral("Status: Moved B mod.zip\n"));
        // B mod.zip now stands before A.zip, and the later mod wins, so A.zip provides a.ini
        // although both are enabled.
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("A a"));
        QCOMPARE(bench({"files", "0"}).output, QStringLiteral("overwritten by A.zip Data/a.ini\n"));
        run = bench({"enable", "5"});
        QCOMPARE(run.output, QStringLiteral("Status: Error - There is no mod on line 6 of the list\n"));
        QCOMPARE(run.exit_code, 1);
        QCOMPARE(bench({"enable", "x"}).exit_code, 2);

        QCOMPARE(bench({"profile", "new", "Bare", "--empty"}).exit_code, 0);
        QCOMPARE(bench({"profile", "list"}).output, QStringLiteral("* Default\n  Bare\n"));
        QCOMPARE(bench({"profile", "switch", "Bare"}).output, QStringLiteral("Status: Switched to profile Bare\n"));
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("game a"));
        // Made with --empty, the profile keeps the order after the move, B mod.zip first, and has
        // both mods switched off.
        QCOMPARE(bench({"mods"}).output, QStringLiteral("profile: Bare\n  B mod.zip\n  A.zip\n"));
        QCOMPARE(bench({"profile", "rename", "Default", "Full"}).exit_code, 0);
        QCOMPARE(bench({"profile", "list"}).output, QStringLiteral("  Full\n* Bare\n"));
        run = bench({"profile", "delete", "Bare"});
        QCOMPARE(run.exit_code, 1);
        QVERIFY(run.output.startsWith("Status: Error - "));
        QCOMPARE(bench({"profile", "switch", "Full"}).exit_code, 0);
        QCOMPARE(bench({"profile", "delete", "Bare"}).exit_code, 0);
        QCOMPARE(bench({"profile", "list"}).output, QStringLiteral("* Full\n"));
        QCOMPARE(read_file(world.game_path("Data/a.ini")), QByteArray("A a"));
    }

    // A profile switch killed at any moment: the next start ends in the
    // profile it went to, or the one it came from, and says which.
    void killed_profile_switch_is_finished_at_the_next_start()
    {
        // The kill moments differ from run to run, so the seed is printed to let a failure be tied
        // to its draws.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill moments drawn with seed %u", seed);
        QRandomGenerator moments(seed);
        qint64 longest_us = 50'000;
        int finished = 0;
        for (int round = 0; round < 6; ++round) {
            World world;
            install_big_mods(world, 4);
            QVERIFY(new_profile(world.game.game_folder, world.profile.mods, "Bare", true).ok());
            // Both end states are recorded from switches that ran undisturbed. After a kill, Data
            // must equal one of them exactly; a mixture of the two is a failure.
            const auto full = world.data_files();
            const QStringList full_plugins = world.active_plugins();
            QVERIFY(switch_profile(world.game.game_folder, world.profile.mods, "Bare", world.save()).ok());
            const auto bare = world.data_files();
            QVERIFY(switch_profile(world.game.game_folder, world.profile.mods, "Default", world.save()).ok());
            QCOMPARE(world.data_files(), full);

            // The targets alternate, starting from Default, so each kill meets a switch that has
            // real work to do. The step at the end of the loop makes sure the target is current
            // before the next one begins.
            for (const QString &target : {QStringLiteral("Bare"), QStringLiteral("Default")}) {
                QProcess process;
                process.start(bench_path(), {"profile", "switch", target});
                QVERIFY(process.waitForStarted(60'000));
                QElapsedTimer started;
                started.start();
                // The delay is drawn from 0 up to just below longest_us, so a kill may come before
                // the switch has begun, in the middle of it or after its end.
                QThread::usleep(moments.bounded(quint32(longest_us)));
                process.kill();
                QVERIFY(process.waitForFinished(60'000));
                // A normal exit means the process ended before the kill reached it. The measured
                // time can raise the bound for later draws but never lowers it below the initial
                // 50,000 microseconds.
                if (process.exitStatus() == QProcess::NormalExit)
                    longest_us = qMax(longest_us, started.nsecsElapsed() / 1000);
                // This run is the next start. It has to finish an interrupted switch by itself
                // before it lists the mods.
                const BenchRun next = bench({"mods"});
                QCOMPARE(next.exit_code, 0);
                const bool cut = next.output.startsWith("Status: The switch to profile");
                finished += cut;
                // After a cut switch the status line comes first and the profile line second,
                // otherwise the profile line is first. mid(9) removes "profile: ", so "profile:
                // Bare" gives Bare.
                const QString now = next.output.section('\n', cut ? 1 : 0, cut ? 1 : 0).mid(9);
                QVERIFY2(now == "Bare" || now == "Default", qPrintable(next.output));
                // An interrupted switch that was picked up again is carried forward to its target,
                // not back. Without the status line either profile is right, as the switch may
                // have ended or not yet begun.
                if (cut)
                    QCOMPARE(now, target);
                QCOMPARE(world.data_files(), now == "Bare" ? bare : full);
                QCOMPARE(world.active_plugins(), now == "Bare" ? QStringList() : full_plugins);
                if (now != target)
                    QCOMPARE(bench({"profile", "switch", target}).exit_code, 0);
            }
        }
        qInfo("%d switches were cut short and finished", finished);
    }

    // A switch stopped half-way goes back to where it came from.
    void cancelled_switch_goes_back()
    {
        World world;
        QVERIFY(world.install("A.zip", {{"a.ini", "A a"}, {"b.ini", "A b"}, {"p1.esp", content("A", "p1.esp")}}));
        QVERIFY(new_profile(world.game.game_folder, world.profile.mods, "Empty", true).ok());
        const auto before = world.data_files();
        SwitchProgress progress;
        int asked = 0;
        // The first two questions are answered no and those from the third on yes, so the switch
        // is stopped after it has started. The answer stays yes while the changes are undone, so
        // going back must not be stopped by it.
        progress.cancelled = [&] { return ++asked > 2; };
        const auto done = switch_profile(world.game.game_folder, world.profile.mods, "Empty", world.save(), progress);
        QVERIFY(!done.ok());
        QCOMPARE(done.kind(), FailureKind::Cancelled);
        QCOMPARE(done.error(), QStringLiteral("Cancelled by user; profile Default is back as it was"));
        QCOMPARE(world.data_files(), before);
        // Files, current profile and active plugins are checked separately, since each could be
        // left at the target while the others went back.
        QCOMPARE(list_profiles(world.game.game_folder)->current, QStringLiteral("Default"));
        QCOMPARE(world.active_plugins(), QStringList{"p1.esp"});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc has to be included
// after it. That include stands outside the namespace because the generated code names the class
// with its full scope.
OZMAREL_TEST_MAIN(TestModSwitch)

} // namespace tst_mod_switch

#include "tst_mod_switch.moc"
