#include "game/archive_invalidation.h"
#include "game/bsa_file.h"
#include "game/loaded_archives.h"
#include "install/archive_lists.h"
#include "install/game_tree.h"
#include "install/installer.h"
#include "install/mod_lines.h"
#include "install/mod_switch.h"
#include "install/profile.h"
#include "install/uninstall.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/game_setup.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFileInfo>

namespace tst_archive_conflicts {

using namespace ozmarel;

// The one file every case is about, where the game finds it.
const QString kFile = QStringLiteral("Data/textures/x.dds");

// A BSA archive holding textures\x.dds and, so that an archive is more than its
// conflict, a file of its own named after it.
QByteArray archive_with_x(const QByteArray &own)
{
    return bsa_bytes({{"textures", {{"x.dds", "x"}}}, {"meshes", {{own + ".nif", "own"}}}});
}

// A home whose settings name a fake game with its prefix, FalloutNV.esm
// active, and Fallout.ini listing the game's own archive.
struct World {
    QString home = fresh_home();
    FakeGame game = make_fake_game(home);
    Profile profile{config_file_path()};

    explicit World(const QByteArray &archive_list)
    {
        write_plugin(game.data_folder, "FalloutNV.esm", true);
        write_file(game.plugins_file(), "FalloutNV.esm\r\n");
        write_game_ini(game, "[Archive]\r\nbInvalidateOlderFiles=0\r\nSArchiveList=" + archive_list + "\r\n");
        write_file(game.data_folder + "/Fallout - Textures.bsa", archive_with_x("vanilla"));
        profile.game_folder = game.game_folder;
        if (!profile.save().ok())
            qFatal("cannot write the settings file");
    }

    // Installs NAME.zip holding its entries: "x" for a loose textures/x.dds,
    // "A.bsa" for an archive holding it, "A.esp" for a plugin.
    bool install(const QString &name, const QStringList &entries)
    {
        QList<ZipMember> members;
        for (const QString &entry : entries) {
            if (entry == "x")
                members << zip_member("textures/x.dds", name.toUtf8());
            else if (entry.endsWith(".bsa"))
                members << zip_member(entry.toUtf8(), archive_with_x(entry.chopped(4).toUtf8()));
            else
                members << zip_member(entry.toUtf8(), plugin_bytes(false, {"FalloutNV.esm"}));
        }
        const QString archive = home + "/archives/" + name + ".zip";
        return write_zip(archive, members)
               && install_mod_source(game.game_folder, archive, profile.mods, [this] { return profile.save(); }, {})
                      .installed();
    }

    // Each mod's files as ozmarel-bench files prints them, that are about x.dds.
    QStringList lines_about_x(std::size_t row) const
    {
        QStringList lines;
        const auto files = mod_file_states(game.game_folder, profile.mods, row);
        if (!files)
            return {files.error()};
        for (const ModFileState &file : files.value())
            if (file.path.compare(kFile, Qt::CaseInsensitive) == 0)
                lines << file_line(file) + (file.shown_from.isEmpty() ? QString() : " [shown from " + file.shown_from + "]");
        return lines;
    }
};

// Whether a mod's file about x.dds is the one the game shows, as Files… tells it.
bool wins(const ModFileState &file)
{
    return !file.mod_off && file.state == ModFileState::Own && file.shown_from.isEmpty();
}

class TestArchiveConflicts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void load_order_of_archives_data()
    {
        QTest::addColumn<QStringList>("archive_list");
        QTest::addColumn<QStringList>("active");
        QTest::addColumn<QStringList>("data");
        QTest::addColumn<QStringList>("loaded");
        const QStringList vanilla{"Fallout - Textures.bsa", "Fallout - Meshes.bsa", "Update.bsa"};
        QTest::newRow("the list's order, then the plugins'")
            << QStringList{"Update.bsa", "Fallout - Textures.bsa"} << QStringList{"FalloutNV.esm", "DeadMoney.esm"}
            << (vanilla + QStringList{"DeadMoney - Main.bsa", "DeadMoney - Sounds.bsa", "DeadMoney.esm"})
            << QStringList{"Update.bsa", "Fallout - Textures.bsa", "DeadMoney - Main.bsa", "DeadMoney - Sounds.bsa"};
        QTest::newRow("in any case, spelled as in Data")
            << QStringList{"fallout - textures.BSA"} << QStringList{"mymod.esp"}
            << QStringList{"Fallout - Textures.bsa", "MyMod - Textures.BSA", "MYMOD.bsa", "MyMod.esp"}
            << QStringList{"Fallout - Textures.bsa", "MYMOD.bsa", "MyMod - Textures.BSA"};
        QTest::newRow("an inactive plugin's archives do not load")
            << QStringList{} << QStringList{"A.esp"} << QStringList{"A.bsa", "B.bsa", "B.esp", "A.esp"}
            << QStringList{"A.bsa"};
        QTest::newRow("in the list and a plugin's: once, in the list's place")
            << QStringList{"B.bsa", "Gone.bsa"} << QStringList{"A.esp", "B.esp"} << QStringList{"A.bsa", "B.bsa"}
            << QStringList{"B.bsa", "A.bsa"};
        QTest::newRow("load order decides between plugins")
            << QStringList{} << QStringList{"B.esp", "A.esp"} << QStringList{"A - Main.bsa", "B - Main.bsa", "AB.bsa"}
            << QStringList{"B - Main.bsa", "A - Main.bsa"};
    }

    void load_order_of_archives()
    {
        QFETCH(QStringList, archive_list);
        QFETCH(QStringList, active);
        QFETCH(QStringList, data);
        QFETCH(QStringList, loaded);
        QCOMPARE(loaded_archives(archive_list, active, data), loaded);
    }

    // The model of who wins textures/x.dds: with archive invalidation on, the
    // last loose file over every archive; with it off, the last archive's copy
    // over every loose file; between archives, the later one, by SArchiveList
    // and then by the plugins' load order. winner is the mod whose file the
    // game shows, or the game's archive. Files…, the bench's lines and the
    // lines' marks must all agree with it.
    void files_and_marks_agree_with_the_model_data()
    {
        QTest::addColumn<QByteArray>("archive_list");
        QTest::addColumn<bool>("invalidation");
        QTest::addColumn<QStringList>("mods"); // "NAME:entry,entry", installed in this order
        QTest::addColumn<QString>("winner");
        QTest::addColumn<QStringList>("lines"); // lines_about_x of each mod, joined with " | "

        const QByteArray vanilla = "Fallout - Textures.bsa";
        QTest::newRow("loose over the game's archive, invalidation on")
            << vanilla << true << QStringList{"A:x"} << "A.zip" << QStringList{"own Data/textures/x.dds"};
        QTest::newRow("the game's archive over loose, invalidation off")
            << vanilla << false << QStringList{"A:x"} << "Fallout - Textures.bsa"
            << QStringList{"own Data/textures/x.dds [shown from Fallout - Textures.bsa]"};
        QTest::newRow("later in SArchiveList wins")
            << vanilla + ", A.bsa, B.bsa" << false << QStringList{"A:A.bsa", "B:B.bsa"} << "B.zip"
            << QStringList{"in A.bsa: textures/x.dds overwritten by B.zip", "in B.bsa: textures/x.dds"};
        QTest::newRow("SArchiveList's order, not the installation's")
            << vanilla + ", B.bsa, A.bsa" << false << QStringList{"A:A.bsa", "B:B.bsa"} << "A.zip"
            << QStringList{"in A.bsa: textures/x.dds", "in B.bsa: textures/x.dds overwritten by A.zip"};
        QTest::newRow("a plugin's archive after the list's")
            << vanilla + ", B.bsa" << false << QStringList{"A:A.esp,A.bsa", "B:B.bsa"} << "A.zip"
            << QStringList{"in A.bsa: textures/x.dds", "in B.bsa: textures/x.dds overwritten by A.zip"};
        QTest::newRow("later in load order wins")
            << vanilla << false << QStringList{"A:A.esp,A - Main.bsa", "B:B.esp,B.bsa"} << "B.zip"
            << QStringList{"in A - Main.bsa: textures/x.dds overwritten by B.zip", "in B.bsa: textures/x.dds"};
        QTest::newRow("a mod's archive over the game's")
            << vanilla << true << QStringList{"A:A.esp,A.bsa"} << "A.zip" << QStringList{"in A.bsa: textures/x.dds"};
        QTest::newRow("a later mod's loose file over an archive, invalidation on")
            << vanilla << true << QStringList{"A:A.esp,A.bsa", "B:x"} << "B.zip"
            << QStringList{"in A.bsa: textures/x.dds replaced by loose file of B.zip", "own Data/textures/x.dds"};
        QTest::newRow("an earlier mod's loose file over an archive, invalidation on")
            << vanilla << true << QStringList{"A:x", "B:B.esp,B.bsa"} << "A.zip"
            << QStringList{"own Data/textures/x.dds", "in B.bsa: textures/x.dds replaced by loose file of A.zip"};
        QTest::newRow("an archive over a later mod's loose file, invalidation off")
            << vanilla << false << QStringList{"A:A.esp,A.bsa", "B:x"} << "A.zip"
            << QStringList{"in A.bsa: textures/x.dds", "own Data/textures/x.dds [shown from A.bsa]"};
        QTest::newRow("loose against loose, then the archive")
            << vanilla << true << QStringList{"A:x", "B:x"} << "B.zip"
            << QStringList{"overwritten by B.zip Data/textures/x.dds", "own Data/textures/x.dds"};
    }

    void files_and_marks_agree_with_the_model()
    {
        QFETCH(QByteArray, archive_list);
        QFETCH(bool, invalidation);
        QFETCH(QStringList, mods);
        QFETCH(QString, winner);
        QFETCH(QStringList, lines);
        World world(archive_list);
        for (const QString &mod : mods)
            QVERIFY(world.install(mod.section(':', 0, 0), mod.section(':', 1).split(',')));
        if (invalidation)
            QVERIFY(turn_invalidation_on(world.game.game_folder).ok());

        const std::vector<ModLine> marks = mod_lines(world.game.game_folder, world.profile.mods);
        QCOMPARE(marks.size(), std::size_t(mods.size()));
        for (std::size_t row = 0; row < marks.size(); ++row) {
            const QString name = world.profile.mods[row].name();
            QCOMPARE(world.lines_about_x(row).join(" | "), lines[int(row)]);
            const auto files = mod_file_states(world.game.game_folder, world.profile.mods, row);
            QVERIFY(files);
            int shown = 0;
            int lost = 0;
            for (const ModFileState &file : files.value()) {
                if (file.path.compare(kFile, Qt::CaseInsensitive) == 0)
                    (wins(file) ? shown : lost) += 1;
                else
                    QVERIFY2(wins(file), qPrintable(file_line(file))); // nothing else conflicts
            }
            QCOMPARE(shown, name == winner ? 1 : 0);
            // Marked exactly when the game takes one of its files from elsewhere.
            QCOMPARE(marks[row].overwritten, lost > 0);
            QCOMPARE(marks[row].tooltip.contains("turn it on on the Game tab"),
                     !invalidation && lines[int(row)].contains("[shown from"));
        }
    }

    // The game's own archives and a mod's, in the game's order, with their
    // file counts; the lists are kept and read again only when an archive changes.
    void archives_verb_and_kept_lists()
    {
        World world("Fallout - Textures.bsa, Gone.bsa, Broken.bsa");
        write_file(world.game.data_folder + "/Broken.bsa", "BSA\0garbage");
        QVERIFY(world.install("A", {"A.esp", "A.bsa"}));
        const QString expected = "Fallout - Textures.bsa: 2 files\n"
                                 "Broken.bsa: unreadable (Broken.bsa is not a BSA archive)\n"
                                 "A.bsa: 2 files\n";
        BenchRun run = bench({"archives"});
        QCOMPARE(run.output, expected);
        QCOMPARE(run.exit_code, 0);

        const QString kept = world.game.game_folder + "/" + ArchiveLists::path();
        const QByteArray text = read_file(kept);
        QVERIFY(text.startsWith("{\"format\":1}\n"));
        QVERIFY(text.contains("textures\\x.dds\n"));
        QVERIFY(!text.contains("Broken.bsa"));
        // A kept list is used while the archive's size and time stay: here it
        // holds a name the archive does not, so the list must come from it.
        QByteArray doctored = text;
        doctored.replace("meshes\\vanilla.nif", "meshes\\doctored.nif");
        write_file(kept, doctored);
        GameTree tree(world.game.game_folder);
        {
            ArchiveLists lists(tree);
            QStringList files = lists.files_of("Fallout - Textures.bsa").value();
            files.sort();
            QCOMPARE(files, (QStringList{"meshes\\doctored.nif", "textures\\x.dds"}));
        }
        write_file(world.game.data_folder + "/Fallout - Textures.bsa",
                   bsa_bytes({{"textures", {{"x.dds", "x"}, {"y.dds", "y"}}}}));
        {
            ArchiveLists lists(tree);
            QCOMPARE(lists.files_of("Fallout - Textures.bsa").value().size(), 2);
            QVERIFY(lists.files_of("Fallout - Textures.bsa").value().contains("textures\\y.dds"));
            QVERIFY(lists.save().ok());
        }
        // Damaged kept lists are as none: every archive is read again.
        write_file(kept, "{\"format\":1}\n{\"archive\": \"A.bsa\", \"size\": 3, \"files\"");
        QCOMPARE(bench({"archives"}).output, expected);
        QVERIFY(read_file(kept).contains("textures\\y.dds\n"));
        // An archive gone from Data leaves the kept lists.
        QVERIFY(QFile::remove(world.game.data_folder + "/Fallout - Textures.bsa"));
        QCOMPARE(bench({"archives"}).output, "Broken.bsa: unreadable (Broken.bsa is not a BSA archive)\nA.bsa: 2 files\n");
        QVERIFY(!read_file(kept).contains("Fallout - Textures.bsa"));
    }

    // Files… marks a mod's own archive's files "(in NAME.bsa)" for the tool, too.
    void files_verb_lists_archived_files()
    {
        World world("Fallout - Textures.bsa");
        QVERIFY(world.install("A", {"A.esp", "A.bsa"}));
        QVERIFY(world.install("B", {"x"}));
        QVERIFY(turn_invalidation_on(world.game.game_folder).ok());
        QStringList lines = bench({"files", "0"}).output.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.mid(0, 2), (QStringList{"own Data/A.esp", "own Data/A.bsa"}));
        QStringList archived = lines.mid(2); // in the archive's order, which its hashes decide
        archived.sort();
        QCOMPARE(archived, (QStringList{"in A.bsa: meshes/a.nif", "in A.bsa: textures/x.dds replaced by loose file of B.zip"}));
        QCOMPARE(bench({"files", "1"}).output, QStringLiteral("own Data/textures/x.dds\n"));
    }

    // An archive whose plugin is inactive is not loaded: its files are listed
    // as such, and lose nothing.
    void unloaded_archives_are_listed_as_such()
    {
        World world("Fallout - Textures.bsa");
        QVERIFY(world.install("A", {"A.esp", "A.bsa"}));
        QCOMPARE(bench({"plugins", "--deactivate", "A.esp"}).exit_code, 0);
        QStringList lines = bench({"files", "0"}).output.split('\n', Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines, (QStringList{"in A.bsa: meshes/a.nif not loaded", "in A.bsa: textures/x.dds not loaded",
                                     "own Data/A.bsa", "own Data/A.esp"}));
        QVERIFY(!mod_lines(world.game.game_folder, world.profile.mods)[0].overwritten);
        QCOMPARE(bench({"archives"}).output, QStringLiteral("Fallout - Textures.bsa: 2 files\n"));
    }
};

OZMAREL_TEST_MAIN(TestArchiveConflicts)

} // namespace tst_archive_conflicts

#include "tst_archive_conflicts.moc"
