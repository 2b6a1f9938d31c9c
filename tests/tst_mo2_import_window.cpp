/*
 * Runs the import of a Mod Organizer 2 setup through the real window and checks what the player is
 * told and what lands on disk. One function builds a fresh home with a game folder and a setup
 * beside it; the test then opens the window, answers its prompts with lambdas and presses the
 * import button. Two data rows share the slot, one with ModOrganizer.ini and one without, so a
 * finished and a refused import go the same way up to the last checks. The setup's folder tree is
 * compared before and after in both cases.
 */
#include "mod_manager.h"
#include "mod_switch_actions.h"
#include "support/folder_tree.h"
#include "support/window_test_main.h"

#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>

#include <memory>

namespace tst_mo2_import_window {

using namespace ozmarel;

// A home whose settings name a game folder, and a small Mod Organizer 2 setup
// beside it: one profile, a mod, a separator and overwrite/.
QString home_with_setup()
{
    // Comes before any path is built, because the paths below all start from QDir::homePath().
    fresh_home();
    const QString home = QDir::homePath();
    write_file(home + QStringLiteral("/Games/FNV/Data/game.txt"), "game");
    write_file(home + QStringLiteral("/.config/ozmarel.json"),
               QStringLiteral("{\"mods\": [], \"fnv_path\": \"%1/Games/FNV\"}").arg(home).toUtf8());
    const QString setup = home + QStringLiteral("/MO2");
    write_file(setup + QStringLiteral("/ModOrganizer.ini"), "[General]\r\nselected_profile=@ByteArray(Main)\r\n");
    write_file(setup + QStringLiteral("/mods/Armor/armor.txt"), "armor");
    write_file(setup + QStringLiteral("/mods/Gear_separator/meta.ini"), "[General]\r\n");
    write_file(setup + QStringLiteral("/overwrite/saved.ini"), "saved");
    write_file(setup + QStringLiteral("/profiles/Main/modlist.txt"), "-Gear_separator\r\n+Armor\r\n");
    return setup;
}

class Mo2ImportWindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void import_tells_its_end_data()
    {
        QTest::addColumn<bool>("setup_ini");
        QTest::addColumn<QString>("box");
        QTest::newRow("a setup") << true << "Success|Imported 2 mods and 1 profiles from %1.\n"
                                            "Profile Main is the current one.\n"
                                            "Hard-linked from the setup (no extra space): Armor, Overwrite";
        QTest::newRow("no setup") << false
                                  << "Error|Failed to import the Mod Organizer 2 setup: %1 holds no "
                                     "ModOrganizer.ini, so it is no Mod Organizer 2 setup";
    }

    void import_tells_its_end()
    {
        QFETCH(bool, setup_ini);
        QFETCH(QString, box);
        const QString setup = home_with_setup();
        // The mods, the profile and overwrite/ stay in place, so the refusal rests on the missing
        // ModOrganizer.ini alone.
        if (!setup_ini)
            QVERIFY(QFile::remove(setup + QStringLiteral("/ModOrganizer.ini")));
        const FolderTree before = folder_tree(setup);
        ModManager window;
        QStringList boxes;
        window.prompts.information = [&](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        // Both kinds of box go into one list; the title, Success or Error, keeps them apart.
        window.prompts.critical = window.prompts.information;
        window.prompts.existing_folder = [&](QWidget *, const QString &, const QString &) { return setup; };
        window.show();
        auto *button = window.findChild<QPushButton *>(QStringLiteral("import_mo2_setup"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Import Mod Organizer 2 setup…"));
        button->click();
        // Comparing the whole list also proves that exactly one box opened.
        QCOMPARE(boxes, QStringList{box.arg(setup)});
        QCOMPARE(folder_tree(setup), before);
        QListWidget *list = window.mod_list_widget;
        if (!setup_ini) {
            QCOMPARE(list->count(), 0);
            return;
        }
        // Armor and overwrite/ make the two lines. Gear_separator gets none, though it has a
        // folder in mods/ and a line in modlist.txt.
        QCOMPARE(list->count(), 2);
        QVERIFY(list->item(0)->text().contains(QLatin1String("Armor")));
        QVERIFY(list->item(1)->text().contains(QLatin1String("Overwrite")));
        QCOMPARE(window.mod_switch->profile_box->currentText(), QStringLiteral("Main"));
        // Read through the game's Data folder, not the setup, so the import must also have put the
        // current profile's files in place.
        QCOMPARE(read_file(QDir::homePath() + QStringLiteral("/Games/FNV/Data/armor.txt")), QByteArray("armor"));
        QCOMPARE(read_file(QDir::homePath() + QStringLiteral("/Games/FNV/Data/saved.ini")), QByteArray("saved"));
    }
};

OZMAREL_WINDOW_TEST_MAIN(Mo2ImportWindowTest)

} // namespace tst_mo2_import_window

#include "tst_mo2_import_window.moc"
