/*
 * Installs small zip archives into a made-up game folder, uninstalls them in various orders and
 * compares what is left on disk with an expected tree. Setup builds the folder, the archives and
 * the settings file; install() adds a record to profile.mods, and uninstall_row() plans the
 * removal of one record and then performs that plan. The program keeps its own data under .ozmarel
 * in the game folder: manifests in installs, and replaced files in backup under the id of the mod
 * that replaced them. Tests therefore compare either the game's files alone or the whole folder,
 * .ozmarel included. Rows are positions in profile.mods, in installation order, so they shift once
 * an earlier mod is gone.
 */
#include "install/backup.h"
#include "install/game_tree.h"
#include "install/installer.h"
#include "install/manifest.h"
#include "install/profile.h"
#include "install/record_installation.h"
#include "install/remove.h"
#include "install/uninstall.h"
#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace tst_uninstall {

using namespace ozmarel;

// The game as it stands before any mod: a file of the game folder, two files
// of Data and a folder.
FolderTree base_tree()
{
    // A key that ends in a slash stands for a folder and carries no bytes; any other key is a file
    // with its content. Folders are listed so that a comparison also notices one left behind or
    // removed by mistake.
    return {{"FalloutNV.exe", "game exe"},
            {"Data/", {}},
            {"Data/FalloutNV.esm", "vanilla esm"},
            {"Data/textures/", {}},
            {"Data/textures/sky.dds", "vanilla sky"}};
}

// A replaces a game file, makes two folders; B overwrites two of A's files (one
// of them the game file A replaced), another game file, and writes into A's folder.
const QList<ZipMember> kModA{{"A.esp", "A plugin"},
                             {"textures/sky.dds", "A sky"},
                             {"textures/shared.dds", "A shared"},
                             {"meshes/a/rock.nif", "A rock"}};
const QList<ZipMember> kModB{{"B.esp", "B plugin"},
                             {"textures/shared.dds", "B shared"},
                             {"textures/sky.dds", "B sky"},
                             {"FalloutNV.esm", "B esm"},
                             {"meshes/a/tree.nif", "B tree"}};

// Expected tree with A on top of the given one. The archive's paths gain the prefix Data/, and
// insert() replaces the value of a key already there, so the vanilla sky becomes A's just as on
// disk.
FolderTree with_a(FolderTree tree)
{
    tree.insert("Data/A.esp", "A plugin");
    tree.insert("Data/textures/sky.dds", "A sky");
    tree.insert("Data/textures/shared.dds", "A shared");
    tree.insert("Data/meshes/", {});
    tree.insert("Data/meshes/a/", {});
    tree.insert("Data/meshes/a/rock.nif", "A rock");
    return tree;
}

// Expected tree with B on top. It inserts the meshes folders itself, because they have to stay for
// tree.nif even when A, which made them, is gone: with_b(base_tree()) is what remains after
// installing A and B and uninstalling A.
FolderTree with_b(FolderTree tree)
{
    tree.insert("Data/B.esp", "B plugin");
    tree.insert("Data/textures/shared.dds", "B shared");
    tree.insert("Data/textures/sky.dds", "B sky");
    tree.insert("Data/FalloutNV.esm", "B esm");
    tree.insert("Data/meshes/", {});
    tree.insert("Data/meshes/a/", {});
    tree.insert("Data/meshes/a/tree.nif", "B tree");
    return tree;
}

// Takes the tree by value, so the caller's tree stays as it was and one base can serve several
// rows of test data.
FolderTree changed(FolderTree tree, const QString &path, const QByteArray &bytes)
{
    tree.insert(path, bytes);
    return tree;
}

// Writes a tree to disk under root, using the trailing slash to tell folders from files. It only
// adds and overwrites; whatever else stands under root stays.
void lay_out(const QString &root, const FolderTree &tree)
{
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (it.key().endsWith(QLatin1Char('/')))
            QDir().mkpath(root + QLatin1Char('/') + it.key());
        else
            write_file(root + QLatin1Char('/') + it.key(), it.value());
    }
}

// A home with the game of base_tree() and archives A.zip and B.zip beside it.
struct Setup {
    // Members are initialised in the order of their declaration, so home has to stand before game
    // and mods, which are built from it.
    QString home = fresh_home();
    QString game = home + QStringLiteral("/Games/FNV");
    QString mods = home + QStringLiteral("/Mods");
    Profile profile{config_file_path()};
    // Every status text since the Setup was made, from plans and performed uninstallations alike;
    // tests look at the last one for the outcome.
    QStringList statuses;
    QStringList plugins_removed;

    Setup()
    {
        // The settings file is saved once before any test step, so it exists with the game folder
        // set and no mods. A failure here ends the run, since no later result would mean anything.
        lay_out(game, base_tree());
        write_zip(archive(QStringLiteral("A")), kModA);
        write_zip(archive(QStringLiteral("B")), kModB);
        profile.game_folder = game;
        if (!profile.save())
            qFatal("cannot save the test's settings file");
    }

    QString archive(const QString &name) const { return mods + QLatin1Char('/') + name + QStringLiteral(".zip"); }

    // Installs the archive of that name the way the program does, with the profile's own list and
    // save. It is true only when the installation succeeded without a single note, so a partial
    // success counts as a failure, and the warning tells why.
    bool install(const QString &name)
    {
        const auto result = install_mod_source(profile.game_folder, archive(name), profile.mods,
                                               [this] { return profile.save(); }, {});
        if (!result.installed() || !result.notes.isEmpty())
            qWarning("%s %s", qPrintable(result.ended.error()), qPrintable(result.notes.join(QLatin1Char(';'))));
        return result.installed() && result.notes.isEmpty();
    }

    // Position of a record in profile.mods by its archive name, or -1 when there is none. The same
    // archive may be listed twice: after installing A, B and A again, the first A is row 0 and,
    // with last set, the answer is 2.
    int row_of(const QString &name, bool last = false) const
    {
        int found = -1;
        for (std::size_t i = 0; i < profile.mods.size(); ++i)
            if (profile.mods[i].name() == name + QStringLiteral(".zip")) {
                found = int(i);
                if (!last)
                    break;
            }
        return found;
    }

    // The hooks write into this object's lists through a captured pointer, so they must not
    // outlive the Setup or be used after it was moved.
    UninstallHooks hooks()
    {
        UninstallHooks hooks;
        hooks.status = [this](const QString &text) { statuses << text; };
        hooks.plugins_removed = [this](const QStringList &names) { plugins_removed << names; };
        return hooks;
    }

    // Plans and performs in one go, as if the user had agreed to the question. A plan that is
    // refused comes back as the failure, and then no file has been touched by perform_uninstall().
    Result<UninstallOutcome> uninstall_row(int row)
    {
        // The -1 of row_of() has to be caught before the cast below, which would turn it into a
        // huge index.
        if (row < 0)
            return Failure{QStringLiteral("no such mod")};
        // Both calls get hooks that fill the same lists, so a test sees the statuses of planning
        // followed by those of the uninstallation.
        const auto plan = plan_uninstall(game, profile.mods, std::size_t(row), hooks());
        if (!plan)
            return plan.failure();
        return perform_uninstall(game, plan.value(), profile.mods, [this] { return profile.save(); }, hooks());
    }

    Result<UninstallOutcome> uninstall(const QString &name) { return uninstall_row(row_of(name)); }

    // Reads the settings file again instead of looking at profile, so a test can tell a list that
    // was saved from one that only changed in memory.
    QStringList saved_names() const
    {
        QStringList names;
        const auto saved = load_settings(config_file_path());
        for (const ModRecord &record : saved->mods)
            names << record.name();
        return names;
    }

    // Lists the files kept in the backup as path=content, whichever mod holds them.
    QStringList backup_files() const
    {
        QStringList files;
        const FolderTree tree = folder_tree(game + QStringLiteral("/.ozmarel/backup"));
        // The keys begin with the id of the mod that holds the backup, which differs from run to
        // run. Dropping that first section turns "<id>/Data/textures/sky.dds" into
        // "Data/textures/sky.dds", and the entry reads "Data/textures/sky.dds=vanilla sky". The
        // order still follows the ids, so a list that spans several mods has to be sorted before
        // it is compared.
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            if (!it.key().endsWith(QLatin1Char('/')))
                files << it.key().section(QLatin1Char('/'), 1) + QLatin1Char('=') + QString::fromUtf8(it.value());
        return files;
    }
};

// Names of the folders in the backup, one for each mod that holds backups there. Tests take the
// first, which is the right one only while a single mod has any.
QStringList backup_ids(const QString &game)
{
    return QDir(game + QStringLiteral("/.ozmarel/backup")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// Identifies a file apart from its name and content: a rename within a file system keeps the inode
// number, while a copy gets one of its own. lstat() looks at a link itself and not at its target.
// The result is 0 when nothing stands at the path.
quint64 inode_of(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data is not a
// test but supplies the rows for the slot of the same name without that ending.
class UninstallTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every sequence ends with the game folder exactly as expected; one that
    // uninstalls everything leaves no trace of the program either.
    void sequences_data()
    {
        // Each step is a small command that sequences() splits at the blanks. With no_trace set,
        // the whole game folder, .ozmarel included, has to equal the expected tree; otherwise only
        // the game's own files are compared.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<FolderTree>("expected");
        QTest::addColumn<bool>("no_trace");

        const FolderTree base = base_tree();
        QTest::newRow("A, uninstall A") << QStringList{"install A", "uninstall A"} << base << true;
        // B's files lie on top, so A takes away only A.esp and rock.nif. The folder meshes/a was
        // made by A but stays, as B's tree.nif is in it.
        QTest::newRow("A, B, uninstall A")
            << QStringList{"install A", "install B", "uninstall A"} << with_b(base) << false;
        // A's backup of the vanilla sky has to pass to B when A goes, or uninstalling B would
        // bring back A's sky instead of the game's. B also has to clear away the meshes folders
        // that A made.
        QTest::newRow("A, B, uninstall A then B")
            << QStringList{"install A", "install B", "uninstall A", "uninstall B"} << base << true;
        QTest::newRow("A, B, uninstall B")
            << QStringList{"install A", "install B", "uninstall B"} << with_a(base) << false;
        QTest::newRow("A, B, uninstall B then A")
            << QStringList{"install A", "install B", "uninstall B", "uninstall A"} << base << true;
        // An edited file is kept as the user's own. It replaced nothing, so no backup is held for
        // it and .ozmarel can go completely.
        QTest::newRow("A, own file edited, uninstall A")
            << QStringList{"install A", "edit Data/A.esp", "uninstall A"}
            << changed(base, "Data/A.esp", "edited by the user") << true;
        QTest::newRow("A, own file deleted, uninstall A")
            << QStringList{"install A", "delete Data/A.esp", "uninstall A"} << base << true;
        // A deleted file is no edit worth keeping, so the vanilla sky comes back from the backup.
        QTest::newRow("A, file over a game file deleted, uninstall A")
            << QStringList{"install A", "delete Data/textures/sky.dds", "uninstall A"} << base << true;
        // Unlike the edited plugin above, this file replaced one of the game. The edit stays in
        // Data and the vanilla sky stays in the backup, which is why traces remain here.
        QTest::newRow("A, file over a game file edited, uninstall A")
            << QStringList{"install A", "edit Data/textures/sky.dds", "uninstall A"}
            << changed(base, "Data/textures/sky.dds", "edited by the user") << false;
        // The edit was made on B's copy, so uninstalling A leaves it alone as overwritten and
        // uninstalling B leaves it alone as changed. No file of the game lay beneath shared.dds,
        // so no backup has to be kept.
        QTest::newRow("A, B, file of both edited, uninstall A then B")
            << QStringList{"install A", "install B", "edit Data/textures/shared.dds", "uninstall A", "uninstall B"}
            << changed(base, "Data/textures/shared.dds", "edited by the user") << true;
        QTest::newRow("A, B, B's file in A's folder deleted, uninstall A then B")
            << QStringList{"install A", "install B", "delete Data/meshes/a/tree.nif", "uninstall A", "uninstall B"}
            << base << true;
        // The second installation replaces the files of the first, byte for byte the same. Equal
        // content must not make the first record take away files that now belong to the second.
        QTest::newRow("A twice, uninstall the first, then the second")
            << QStringList{"install A", "install A", "uninstall first A", "uninstall A"} << base << true;
        QTest::newRow("A twice, uninstall the second, then the first")
            << QStringList{"install A", "install A", "uninstall last A", "uninstall A"} << base << true;
        // "uninstall A" takes the first A in the list, so the last two steps remove the older
        // installation and then the newer one. B leaves from the middle, which means the newer A
        // inherits what B had replaced.
        QTest::newRow("A, B, A again, uninstall B, A, A")
            << QStringList{"install A", "install B", "install A", "uninstall B", "uninstall A", "uninstall A"} << base
            << true;
        // Everything below the newer A goes, and its files and the meshes folders have to stay
        // although the first A made those folders.
        QTest::newRow("A, B, A again, uninstall the first A, B")
            << QStringList{"install A", "install B", "install A", "uninstall first A", "uninstall B"}
            << with_a(base) << false;
        // Removing a record from the list leaves its files in place. The second installation finds
        // them as files that stood there before it, backs them up and puts them back, so the
        // result is the tree with A and not the bare game.
        QTest::newRow("A removed from the list only, A again, uninstall A")
            << QStringList{"install A", "remove A from the list", "install A", "uninstall A"} << with_a(base)
            << false;
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(FolderTree, expected);
        QFETCH(bool, no_trace);
        Setup setup;
        // The first word is the command and the remainder its argument: "uninstall last A" gives
        // "uninstall" and "last A", from which the name is the last word. Paths in the steps must
        // not contain blanks.
        for (const QString &step : steps) {
            const QString what = step.section(QLatin1Char(' '), 0, 0);
            const QString rest = step.section(QLatin1Char(' '), 1);
            if (what == QLatin1String("install")) {
                QVERIFY2(setup.install(rest), qPrintable(step));
            } else if (what == QLatin1String("uninstall")) {
                const QString name = rest.section(QLatin1Char(' '), -1);
                // Only "last" needs a check, since row_of() already picks the first match for
                // "first A" and for a plain "A".
                const int row = setup.row_of(name, rest.startsWith(QLatin1String("last")));
                const std::size_t before = setup.profile.mods.size();
                const auto done = setup.uninstall_row(row);
                QVERIFY2(done, qPrintable(step + QStringLiteral(": ") + done.error()));
                // Exactly one record has to leave, even when two carry the same name.
                QCOMPARE(setup.profile.mods.size(), before - 1);
                QCOMPARE(setup.statuses.last(), QStringLiteral("Status: Uninstalled ") + name + ".zip");
            } else if (what == QLatin1String("edit")) {
                QVERIFY(write_file(setup.game + QLatin1Char('/') + rest, "edited by the user"));
            } else if (what == QLatin1String("delete")) {
                QVERIFY(QFile::remove(setup.game + QLatin1Char('/') + rest));
            } else if (what == QLatin1String("remove")) {
                // Takes the record out of the list without touching the game folder, unlike an
                // uninstallation.
                remove_records_named(setup.profile.mods, rest.section(QLatin1Char(' '), 0, 0) + ".zip");
                QVERIFY(setup.profile.save());
            }
        }
        // game_files() leaves out .ozmarel, so this holds while other mods are still installed.
        // folder_tree() sees everything and is compared only for rows that should leave nothing
        // behind.
        QCOMPARE(game_files(setup.game), expected);
        if (no_trace)
            QCOMPARE(folder_tree(setup.game), expected);
        QCOMPARE(setup.saved_names().size(), int(setup.profile.mods.size()));
    }

    void manifest_records_each_file_and_folder()
    {
        Setup setup;
        // The three members cover a new file, one that replaces a game file, and an empty one in
        // two nested new folders. The digits 1 to 9 are the usual check input for CRC-32, whose
        // result is known to be CBF43926 in hexadecimal.
        write_zip(setup.archive(QStringLiteral("C")), {{"check.esp", "123456789"}, {"textures/sky.dds", "C"},
                                                       {"new/deep/x.nif", ""}});
        QVERIFY(setup.install(QStringLiteral("C")));
        GameTree tree(setup.game);
        const auto manifests = load_manifests(tree);
        QVERIFY2(manifests, qPrintable(manifests.error()));
        QCOMPARE(manifests->size(), std::size_t(1));
        const Manifest &manifest = manifests->front();
        QCOMPARE(manifest.name(), QStringLiteral("C.zip"));
        QCOMPARE(manifest.files.size(), std::size_t(3));
        QCOMPARE(manifest.files[0].path, QStringLiteral("Data/check.esp"));
        QCOMPARE(manifest.files[0].size, qint64(9));
        QCOMPARE(manifest.files[0].crc32, quint32(0xCBF43926));
        QVERIFY(!manifest.files[0].replaced);
        QCOMPARE(manifest.files[1].path, QStringLiteral("Data/textures/sky.dds"));
        QVERIFY(manifest.files[1].replaced);
        // Only folders the installation had to make are listed, the outer one before the inner
        // one. Data/textures is absent because it already stood in the game.
        QCOMPARE(manifest.folders, (QStringList{"Data/new", "Data/new/deep"}));
        QVERIFY(QFileInfo(setup.game + QStringLiteral("/.ozmarel/installs/") + manifest.id + ".json").isFile());
        // The settings file holds the record exactly as before manifests existed.
        const QByteArray settings = read_file(config_file_path());
        QVERIFY(settings.contains("\"name\": \"C.zip\""));
        QVERIFY(!settings.contains(manifest.id.toUtf8()));
        QCOMPARE(setup.profile.mods.front().json().size(), std::size_t(3));
    }

    // The replaced file is renamed, never copied: the backup is the very same
    // file, inside the game folder.
    void backup_is_the_replaced_file_itself()
    {
        Setup setup;
        const QString sky = setup.game + QStringLiteral("/Data/textures/sky.dds");
        const quint64 inode = inode_of(sky);
        QVERIFY(setup.install(QStringLiteral("A")));
        // Only the sky was there before A; its other three files replaced nothing and so need no
        // backup.
        QCOMPARE(setup.backup_files(), QStringList{"Data/textures/sky.dds=vanilla sky"});
        const QString id = backup_ids(setup.game).first();
        QCOMPARE(inode_of(setup.game + QStringLiteral("/.ozmarel/backup/") + id + "/Data/textures/sky.dds"), inode);
        QCOMPARE(read_file(sky), QByteArray("A sky"));

        // B's backup of A's sky; A's backup of the game's sky passes to B when A goes.
        QVERIFY(setup.install(QStringLiteral("B")));
        // A still holds the vanilla sky, and B holds A's sky, A's shared.dds and the vanilla
        // FalloutNV.esm, which makes four.
        QCOMPARE(setup.backup_files().size(), 4);
        // With A gone, its two files in B's backup have no owner to return to and are dropped. The
        // vanilla sky takes the place of A's sky there, leaving two.
        QVERIFY(setup.uninstall(QStringLiteral("A")));
        QStringList backups = setup.backup_files();
        backups.sort();
        QCOMPARE(backups, (QStringList{"Data/FalloutNV.esm=vanilla esm", "Data/textures/sky.dds=vanilla sky"}));
        // A's backup folder is gone by now, so the first id is B's. The inode is still the one
        // taken at the start: the hand-over was a rename as well.
        const QString heir = backup_ids(setup.game).first();
        QCOMPARE(inode_of(setup.game + QStringLiteral("/.ozmarel/backup/") + heir + "/Data/textures/sky.dds"), inode);
    }

    // The lead's installer will place some files in the game folder itself;
    // the manifest's paths are relative to the game folder either way.
    void files_in_the_game_folder_itself()
    {
        Setup setup;
        write_file(setup.game + QStringLiteral("/nvse_loader.exe"), "old loader");
        const QString archive = setup.archive(QStringLiteral("NVSE"));
        write_zip(archive, {{"nvse_loader.exe", "loader"}, {"nvse_1_4.dll", "dll"}, {"Data/NVSE/x.dll", "x"}});
        const FolderTree before = folder_tree(setup.game);

        // These are the steps of an installation done by hand, with the game folder as the target
        // instead of Data. The hook has to be set before extracting, because it moves an old file
        // aside just before the new one takes its name.
        InstallBackups backups(setup.game);
        ExtractHooks hooks;
        hooks.before_replace = backups.hook();
        const auto report = extract_archive(archive, setup.game, hooks);
        QVERIFY2(report, qPrintable(report.error()));
        const ModRecord record = ModRecord::make(QStringLiteral("NVSE"), archive, QStringLiteral("2026-01-01 10:00"));
        // The record joins the list only after record_installation() has been given the list of
        // mods installed before it.
        QVERIFY(record_installation(setup.game, setup.game, record, setup.profile.mods, report.value(), backups));
        setup.profile.mods.push_back(record);

        const auto files = mod_file_states(setup.game, setup.profile.mods, 0);
        QVERIFY2(files, qPrintable(files.error()));
        QStringList lines;
        for (const ModFileState &file : files.value())
            lines << state_text(file) + QLatin1Char(' ') + file.path;
        QCOMPARE(lines, (QStringList{"own nvse_loader.exe", "own nvse_1_4.dll", "own Data/NVSE/x.dll"}));
        // The record's name has no .zip ending, so row_of() would not find it; the row is given
        // directly. The comparison after it includes the old loader, which has to be back, and the
        // folder Data/NVSE, which has to be gone.
        QVERIFY(setup.uninstall_row(0));
        QCOMPARE(folder_tree(setup.game), before);
    }

    void conflicts_and_file_states()
    {
        Setup setup;
        QVERIFY(setup.install(QStringLiteral("A")));
        QVERIFY(setup.install(QStringLiteral("B")));
        // One edited and one deleted file tell the states apart from the counts: the edit does not
        // count as overwritten by a later mod, and the deleted B.esp is still one of B's 5 files.
        QVERIFY(write_file(setup.game + QStringLiteral("/Data/meshes/a/rock.nif"), "edited"));
        QVERIFY(QFile::remove(setup.game + QStringLiteral("/Data/B.esp")));

        const auto abilities = uninstall_abilities(setup.game, setup.profile.mods);
        QCOMPARE(abilities.size(), std::size_t(2));
        QVERIFY(abilities[0].possible);
        QCOMPARE(abilities[0].overwritten, 2);
        // A lost sky.dds and shared.dds to B, and itself replaced only the vanilla sky. B replaced
        // three files: A's two and the game's FalloutNV.esm.
        QCOMPARE(abilities[0].conflicts,
                 QStringLiteral("Later mods overwrote 2 of its 4 files; it overwrote 1 file that stood there before it."));
        QCOMPARE(abilities[1].overwritten, 0);
        QCOMPARE(abilities[1].conflicts,
                 QStringLiteral("Later mods overwrote 0 of its 5 files; it overwrote 3 files that stood there before it."));

        const auto a = mod_file_states(setup.game, setup.profile.mods, 0);
        QVERIFY(a);
        QStringList lines;
        for (const ModFileState &file : a.value())
            lines << state_text(file) + QLatin1Char(' ') + file.path;
        // The states come in the order of the archive's members, and an overwritten file names the
        // mod that owns it now.
        QCOMPARE(lines, (QStringList{"own Data/A.esp", "overwritten by B.zip Data/textures/sky.dds",
                                     "overwritten by B.zip Data/textures/shared.dds", "changed Data/meshes/a/rock.nif"}));
        const auto b = mod_file_states(setup.game, setup.profile.mods, 1);
        QVERIFY(b);
        QCOMPARE(state_text(b->front()), QStringLiteral("missing"));
    }

    void question_counts_what_happens()
    {
        Setup setup;
        QVERIFY(setup.install(QStringLiteral("A")));
        QVERIFY(setup.install(QStringLiteral("B")));
        QVERIFY(write_file(setup.game + QStringLiteral("/Data/meshes/a/rock.nif"), "edited"));
        const auto plan = plan_uninstall(setup.game, setup.profile.mods, 0);
        QVERIFY2(plan, qPrintable(plan.error()));
        const UninstallCounts counts = uninstall_counts(plan.value());
        QCOMPARE(counts.removed, 1);  // A.esp
        // The vanilla sky is not counted as restored: it passes to B's backup and does not return
        // to the game folder, where B's sky stays.
        QCOMPARE(counts.restored, 0);
        QCOMPARE(counts.kept, 3);     // two overwritten by B, one edited
        QCOMPARE(uninstall_question(plan.value()),
                 QStringLiteral("Uninstall A.zip?\n\n1 file removed, 0 files restored from the backup, 3 files kept "
                                "because they changed since the installation or a later mod overwrote them.\n\n"
                                "Kept:\nData/textures/sky.dds (overwritten by B.zip)\n"
                                "Data/textures/shared.dds (overwritten by B.zip)\n"
                                "Data/meshes/a/rock.nif (changed since the installation)"));
        // This plan is made while A is still installed, as the first one was never performed. That
        // is why B gives two files back to A and one to the game.
        const auto b = plan_uninstall(setup.game, setup.profile.mods, 1);
        QVERIFY(b);
        QCOMPARE(uninstall_counts(b.value()).removed, 2);  // B.esp, tree.nif
        QCOMPARE(uninstall_counts(b.value()).restored, 3); // A's shared and sky, the game's esm
    }

    // Nothing replaced is lost: a file changed since stays, and so does the
    // file the mod replaced there, in the backup, and the user is told where.
    void changed_file_keeps_the_replaced_one_in_the_backup()
    {
        Setup setup;
        QVERIFY(setup.install(QStringLiteral("A")));
        QVERIFY(write_file(setup.game + QStringLiteral("/Data/textures/sky.dds"), "edited"));
        GameTree tree(setup.game);
        // The id has to be read before uninstalling, since the manifest that holds it is deleted
        // on success. It is needed for the path in the message and is different in each run.
        const QString id = load_manifests(tree)->front().id;
        const auto done = setup.uninstall(QStringLiteral("A"));
        QVERIFY(done);
        QCOMPARE(done->kept, QStringList{QStringLiteral("Data/textures/sky.dds (changed since the installation; the file "
                                                        "it replaced stays in .ozmarel/backup/")
                                         + id + QStringLiteral("/Data/textures/sky.dds)")});
        QCOMPARE(setup.backup_files(), QStringList{"Data/textures/sky.dds=vanilla sky"});
        QCOMPARE(read_file(setup.game + QStringLiteral("/Data/textures/sky.dds")), QByteArray("edited"));
        // The manifest goes although a backup remains, so the file in the backup is from then on
        // known only by the path the user was told.
        QVERIFY(!QFileInfo::exists(setup.game + QStringLiteral("/.ozmarel/installs")));
    }

    void plugins_leave_through_the_seam()
    {
        Setup setup;
        // Of these four, only P.esp and P.esm should be reported. Q.esp lies in a subfolder of
        // Data, and FalloutNV.esm comes back from the backup.
        write_zip(setup.archive(QStringLiteral("P")), {{"P.esp", "p"}, {"P.esm", "m"}, {"FalloutNV.esm", "p esm"},
                                                       {"sub/Q.esp", "not a plugin of the game"}});
        QVERIFY(setup.install(QStringLiteral("P")));
        // A plugin the user deleted by hand still has to be reported, or its name would stay in
        // the plugin list.
        QVERIFY(QFile::remove(setup.game + QStringLiteral("/Data/P.esm")));
        QVERIFY(setup.uninstall(QStringLiteral("P")));
        // The game's own plugin came back, so it stays in the plugin list.
        QCOMPARE(setup.plugins_removed, (QStringList{"P.esp", "P.esm"}));
        QCOMPARE(folder_tree(setup.game), base_tree());
    }

    void records_without_manifest_cannot_be_uninstalled()
    {
        Setup setup;
        // The record is put into the list directly, so it has neither files nor a manifest. It
        // takes row 0 and A takes row 1, which shows that one such record does not keep the others
        // from being uninstalled.
        setup.profile.mods.push_back(
            ModRecord::make(QStringLiteral("Old.zip"), QStringLiteral("/m/Old.zip"), QStringLiteral("2020-01-01 10:00")));
        QVERIFY(setup.install(QStringLiteral("A")));
        const auto abilities = uninstall_abilities(setup.game, setup.profile.mods);
        QVERIFY(!abilities[0].possible);
        QCOMPARE(refusal(abilities[0], setup.profile.mods[0]), no_manifest_reason(QStringLiteral("Old.zip")));
        QVERIFY(no_manifest_reason(QStringLiteral("Old.zip")).contains(QStringLiteral("before")));
        QCOMPARE(refusal(abilities[1], setup.profile.mods[1]), QString());
        QVERIFY(abilities[1].possible);
        const auto plan = plan_uninstall(setup.game, setup.profile.mods, 0);
        QVERIFY(!plan);
        QCOMPARE(plan.error(), no_manifest_reason(QStringLiteral("Old.zip")));
        // Without a game folder even A, which has a manifest, is refused, and the reason names the
        // folder and not the manifest.
        const auto without_game = uninstall_abilities(std::nullopt, setup.profile.mods);
        QVERIFY(!without_game[1].possible);
        QCOMPARE(refusal(without_game[1], setup.profile.mods[1]),
                 QStringLiteral("No game folder is set, so no mod can be uninstalled"));
    }

    // A failed save stops the uninstallation after the files; the record stays
    // listed, and the next attempt only finishes what is left.
    void failed_save_is_finished_by_a_second_uninstall()
    {
        Setup setup;
        QVERIFY(setup.install(QStringLiteral("A")));
        const QByteArray settings = read_file(config_file_path());
        QVERIFY(QFile::remove(config_file_path()));
        // A folder in the place of the settings file makes saving fail while everything in the
        // game folder stays writable. The bytes read before still list A and are put back later,
        // as if the disk had recovered.
        QVERIFY(QDir().mkpath(config_file_path()));
        const auto failed = setup.uninstall(QStringLiteral("A"));
        QVERIFY(!failed);
        QVERIFY2(setup.statuses.last().startsWith(QStringLiteral("Status: Error - ")), qPrintable(setup.statuses.last()));
        QCOMPARE(setup.profile.mods.size(), std::size_t(1));
        QCOMPARE(game_files(setup.game), base_tree());
        QVERIFY(QDir(config_file_path()).removeRecursively());
        QVERIFY(write_file(config_file_path(), settings));

        // The files are already gone, so this attempt has only the record and the leftovers in
        // .ozmarel to remove. It must not fail because it finds no files.
        const auto finished = setup.uninstall(QStringLiteral("A"));
        QVERIFY2(finished, qPrintable(finished.error()));
        QVERIFY(setup.profile.mods.empty());
        QCOMPARE(setup.saved_names(), QStringList());
        QCOMPARE(folder_tree(setup.game), base_tree());
    }

    // A backup that cannot be handed over stops the uninstallation at that
    // file, which stays as it was; no other uninstallation starts before this
    // one is finished.
    void failed_step_stops_and_blocks_others()
    {
        Setup setup;
        QVERIFY(setup.install(QStringLiteral("A")));
        QVERIFY(setup.install(QStringLiteral("B")));
        GameTree tree(setup.game);
        const auto manifests = load_manifests(tree);
        const QString backups = setup.game + QStringLiteral("/.ozmarel/backup/");
        // When A goes, its backup of the vanilla sky should take the place of A's sky in B's
        // backup. These are the two ends of that move.
        const QString ours = backups + manifests->at(0).id + "/Data/textures/sky.dds";
        const QString heirs = backups + manifests->at(1).id + "/Data/textures/sky.dds";
        QVERIFY(QFile::remove(ours));
        // Puts a folder with a file in it where A's backup file was, so that the move to B's
        // backup cannot succeed.
        QVERIFY(write_file(ours + QStringLiteral("/in the way"), "x"));

        const auto failed = setup.uninstall(QStringLiteral("A"));
        QVERIFY(!failed);
        QVERIFY2(failed.error().contains(QStringLiteral("sky.dds")), qPrintable(failed.error()));
        QVERIFY(setup.statuses.last().startsWith(QStringLiteral("Status: Error - Cannot move ")));
        // The move failed before anything at this path changed: the game still has B's sky, B's
        // backup still has A's, and both records stay listed.
        QCOMPARE(read_file(setup.game + QStringLiteral("/Data/textures/sky.dds")), QByteArray("B sky"));
        QCOMPARE(read_file(heirs), QByteArray("A sky"));
        QCOMPARE(setup.profile.mods.size(), std::size_t(2));

        // B is refused by the name of the mod that has to be finished first. Its plugin is still
        // in place, so the refusal came before any file was deleted.
        const auto blocked = setup.uninstall(QStringLiteral("B"));
        QVERIFY(!blocked);
        QCOMPARE(blocked.error(), QStringLiteral("Uninstalling A.zip was interrupted; uninstall A.zip first to finish it"));
        QCOMPARE(read_file(setup.game + QStringLiteral("/Data/B.esp")), QByteArray("B plugin"));

        // With the backup back in place, a new plan for A recognises the interrupted run, and its
        // question asks about finishing instead of starting. Afterwards B can be uninstalled as
        // usual.
        QVERIFY(QDir(ours).removeRecursively());
        QVERIFY(write_file(ours, "vanilla sky"));
        const auto plan = plan_uninstall(setup.game, setup.profile.mods, 0);
        QVERIFY(plan);
        QVERIFY(plan->resumed);
        QVERIFY(uninstall_question(plan.value()).startsWith(QStringLiteral("Uninstalling A.zip was interrupted. Finish it?")));
        QVERIFY(perform_uninstall(setup.game, plan.value(), setup.profile.mods, [&] { return setup.profile.save(); }));
        QCOMPARE(game_files(setup.game), with_b(base_tree()));
        QVERIFY(setup.uninstall(QStringLiteral("B")));
        QCOMPARE(folder_tree(setup.game), base_tree());
    }

    // Links planted in Data, pointing outside the game folder, are never
    // followed: neither a deletion nor a backup reaches what they point to.
    void links_out_of_the_game_folder_are_never_followed_data()
    {
        // Path in the game folder, relative to it, where the test puts a link to something
        // outside.
        QTest::addColumn<QString>("planted");
        QTest::newRow("link in place of a folder the mod made") << "Data/meshes";
        QTest::newRow("link in place of the mod's file") << "Data/A.esp";
        QTest::newRow("link in place of a file the mod replaced") << "Data/textures/sky.dds";
        QTest::newRow("link in place of the backup folder") << ".ozmarel/backup";
    }

    void links_out_of_the_game_folder_are_never_followed()
    {
        QFETCH(QString, planted);
        Setup setup;
        const QString outside = setup.home + QStringLiteral("/outside");
        // The same bytes as the mod's files, so only the link tells them apart.
        lay_out(outside, {{"A.esp", "A plugin"}, {"sky.dds", "A sky"}, {"a/", {}}, {"a/rock.nif", "A rock"}});
        const FolderTree outside_before = folder_tree(outside);
        const auto plant = [&](const QString &target) {
            const QString at = setup.game + QLatin1Char('/') + planted;
            // isDir() follows links and is also true for a link to a folder, hence the second
            // condition. A real folder is removed with its content, and anything else, a link
            // included, as a single entry. When nothing is there yet, the removal does nothing and
            // its result is not looked at.
            QFileInfo(at).isDir() && !QFileInfo(at).isSymLink() ? QDir(at).removeRecursively() : QFile::remove(at);
            QDir().mkpath(QFileInfo(at).path());
            return QFile::link(target, at);
        };

        // This link has to be there before the installation, which is the first to write into the
        // backup. The installation must fail before it moves the vanilla sky through the link.
        if (planted == QLatin1String(".ozmarel/backup")) {
            QVERIFY(plant(outside));
            QVERIFY(!setup.install(QStringLiteral("A")));
            QCOMPARE(read_file(setup.game + QStringLiteral("/Data/textures/sky.dds")), QByteArray("vanilla sky"));
            QCOMPARE(folder_tree(outside), outside_before);
            return;
        }
        QVERIFY(setup.install(QStringLiteral("A")));
        // Each link leads to content that matches what the mod installed. With Data/meshes linked
        // to outside, the path Data/meshes/a/rock.nif even leads to a file with A's own bytes, so
        // comparing content alone would take it for the mod's file and delete it.
        QVERIFY(plant(planted == QLatin1String("Data/meshes") ? outside
                      : planted.endsWith(QLatin1String("A.esp")) ? outside + QStringLiteral("/A.esp")
                                                                 : outside + QStringLiteral("/sky.dds")));
        const FolderTree mods_before = folder_tree(setup.mods);
        const auto done = setup.uninstall(QStringLiteral("A"));
        QVERIFY2(done, qPrintable(done.error()));
        // The uninstallation succeeds and reports the linked path as kept. The closing bracket is
        // left out of the text searched for, because for sky.dds the message goes on to name the
        // backup.
        const QStringList kept = done->kept.filter(planted);
        QVERIFY2(!kept.isEmpty() && kept.first().contains(QStringLiteral(" (changed since the installation")),
                 qPrintable(done->kept.join(QLatin1Char(','))));
        QVERIFY(QFileInfo(setup.game + QLatin1Char('/') + planted).isSymLink());
        // Nothing outside the game folder changed.
        QCOMPARE(folder_tree(outside), outside_before);
        QCOMPARE(folder_tree(setup.mods), mods_before);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after
// it, as is done below.
OZMAREL_TEST_MAIN(UninstallTest)

} // namespace tst_uninstall

#include "tst_uninstall.moc"
