/*
 * Checks how an archive's entry list is turned into an install plan. find_data_root() looks at the
 * whole list once and gives a DataRoot: the folder whose contents go into Data, the files meant
 * for the game folder, a notice for the user and the documents left out. place() then answers for
 * single entries from that result. The tables feed in lists of paths alone, with no archive
 * opened, and shown() turns each placement into a short string. The last test repeats both steps
 * on a very long list.
 */
#include "archive/data_root.h"
#include "support/test_main.h"

namespace tst_data_root {

using ozmarel::DataRoot;
using ozmarel::Destination;
using ozmarel::Placement;
using ozmarel::find_data_root;

// "Data:x.esp", "Game:nvse_loader.exe" or "-" for an entry left behind.
QString shown(const Placement &placement)
{
    // The path is shown only for entries that are installed. An entry left behind falls out of the
    // switch and becomes "-", whatever its path holds.
    switch (placement.destination) {
    case Destination::Data:
        return QStringLiteral("Data:") + placement.path;
    case Destination::GameFolder:
        return QStringLiteral("Game:") + placement.path;
    case Destination::NotInstalled:
        break;
    }
    return QStringLiteral("-");
}

// How the script extender has long been packed: a versioned folder, no Data.
QStringList classic_nvse()
{
    // The order counts: the first four entries are the programs that go to the game folder, and
    // finds_the_root_data() takes them with mid(0, 4). New programs belong among them, and readme
    // and source files after them.
    return {"nvse_5_1_beta6/nvse_loader.exe",       "nvse_5_1_beta6/nvse_1_4.dll",
            "nvse_5_1_beta6/nvse_editor_1_4.dll",   "nvse_5_1_beta6/nvse_steam_loader.dll",
            "nvse_5_1_beta6/nvse_readme.txt",       "nvse_5_1_beta6/src/nvse/nvse.h",
            "nvse_5_1_beta6/src/nvse/nvse/main.cpp"};
}

class DataRootTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void finds_the_root_data();
    void finds_the_root();
    void places_each_entry_data();
    void places_each_entry();
    void tells_what_was_done_data();
    void tells_what_was_done();
    void counts_the_documents_left_out();
    void handles_a_hundred_thousand_entries();
};

// An empty root means the archive is taken from its top level, either because that level qualifies
// or because nothing did. The game files are given by their full path in the archive, wrapper
// folder included.
void DataRootTest::finds_the_root_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QStringList>("game_files");

    QTest::newRow("empty archive") << QStringList() << QString() << QStringList();
    QTest::newRow("plugin at the root") << QStringList{"My Mod.esp", "textures/a.dds"} << QString()
                                        << QStringList();
    QTest::newRow("bsa at the root") << QStringList{"My Mod - Main.bsa", "readme.txt"} << QString()
                                     << QStringList();
    QTest::newRow("data folder at the root") << QStringList{"meshes/armor/x.nif"} << QString()
                                             << QStringList();
    QTest::newRow("Data wrapper") << QStringList{"Data/", "Data/My Mod.esp", "Data/textures/a.dds"}
                                  << QString("Data") << QStringList();
    // No entry stands for the folder itself, so it has to be inferred from the file's path. The
    // root keeps the archive's spelling, "DATA".
    QTest::newRow("DATA wrapper, no folder entries") << QStringList{"DATA/Textures/a.dds"} << QString("DATA")
                                                     << QStringList();
    QTest::newRow("versioned wrapper") << QStringList{"My Mod 1.2/", "My Mod 1.2/My Mod.esm",
                                                      "My Mod 1.2/Meshes/x.nif"}
                                       << QString("My Mod 1.2") << QStringList();
    QTest::newRow("wrapper then Data") << QStringList{"My Mod/Data/x.esp", "My Mod/Data/Sound/fx/a.wav"}
                                       << QString("My Mod/Data") << QStringList();
    // The search goes down through a, b and c, each the only folder at its level, until it meets
    // Textures.
    QTest::newRow("nested single folders") << QStringList{"a/b/c/Textures/x.dds", "a/b/c/readme.txt"}
                                           << QString("a/b/c") << QStringList();
    // Loose documents beside a single folder do not stop the search from going into it.
    QTest::newRow("readme beside the wrapper")
        << QStringList{"readme.txt", "shot.jpg", "My Mod/", "My Mod/textures/x.dds"} << QString("My Mod")
        << QStringList();
    QTest::newRow("readme beside Data") << QStringList{"My Mod 1.2/readme.txt", "My Mod 1.2/Data/x.esp"}
                                        << QString("My Mod 1.2/Data") << QStringList();
    // Three spellings of the wrapper count as one folder, and the root is named as the first entry
    // spells it.
    QTest::newRow("folders differing in case are one")
        << QStringList{"My Mod/Data/a.esp", "my mod/DATA/textures/b.dds", "MY MOD/readme.txt"}
        << QString("My Mod/Data") << QStringList();
    // Data is taken although another folder stands beside it, and the Data inside Optional does
    // not compete with it.
    QTest::newRow("Data beside other folders") << QStringList{"Data/x.esp", "Optional/Data/y.esp"}
                                               << QString("Data") << QStringList();
    QTest::newRow("nothing qualifies") << QStringList{"docs/readme.txt", "images/a.png"} << QString()
                                       << QStringList();
    // Looking inside the wrapper finds nothing the game knows, so the root goes back to the top
    // level and does not stay at "My Mod".
    QTest::newRow("nothing qualifies under a wrapper")
        << QStringList{"My Mod/docs/readme.txt", "My Mod/images/a.png"} << QString() << QStringList();
    // Unlike a plain wrapper, a folder named Data is accepted even when nothing inside it is
    // recognized.
    QTest::newRow("nothing qualifies inside Data")
        << QStringList{"My Mod/Data/MyTool/settings.ini", "My Mod/Data/Other/b.txt"}
        << QString("My Mod/Data") << QStringList();
    // Reaching Data does not end the search: it holds nothing recognized itself, while the folder
    // below it holds a plugin.
    QTest::newRow("plugin found below Data") << QStringList{"Data/My Mod/x.esp", "Data/My Mod/meshes/a.nif"}
                                             << QString("Data/My Mod") << QStringList();
    // The closing slash marks x.esp as a folder, so its plugin-like name must not make "wrap" the
    // root.
    QTest::newRow("a folder named like a plugin is no plugin")
        << QStringList{"wrap/x.esp/", "wrap/x.esp/a.txt"} << QString() << QStringList();
    QTest::newRow("script extender at the root")
        << QStringList{"nvse_loader.exe", "nvse_1_4.dll", "nvse_readme.txt", "Data/NVSE/Plugins/a.dll"}
        << QString("Data") << QStringList{"nvse_loader.exe", "nvse_1_4.dll"};
    // The programs are found beside Data inside the wrapper too, and an extension in capitals
    // counts the same.
    QTest::newRow("script extender in a wrapper")
        << QStringList{"nvse_5_1_beta4/nvse_loader.exe", "nvse_5_1_beta4/NVSE_1_4.DLL",
                       "nvse_5_1_beta4/src/nvse/main.cpp", "nvse_5_1_beta4/data/nvse/plugins/a.dll"}
        << QString("nvse_5_1_beta4/data")
        << QStringList{"nvse_5_1_beta4/nvse_loader.exe", "nvse_5_1_beta4/NVSE_1_4.DLL"};
    // Nothing here is moved. The 4 GB patcher row below has much the same layout, yet FNVpatch.exe
    // does go to the game folder.
    QTest::newRow(".exe without a Data folder is not moved")
        << QStringList{"tool/tool.exe", "tool/helper.dll", "tool/readme.txt"} << QString() << QStringList();
    // The plugin x.esp makes the top level the root, ahead of Data, so loader.exe lies in the root
    // and is not a program beside it.
    QTest::newRow(".exe beside a qualifying level stays")
        << QStringList{"loader.exe", "Data/x.esp", "x.esp"} << QString() << QStringList();
    QTest::newRow("only .exe and .dll move") << QStringList{"a.exe", "b.ini", "Data/textures/x.dds"}
                                             << QString("Data") << QStringList{"a.exe"};
    QTest::newRow("classic script extender, source code beside") << classic_nvse() << QString()
                                                                 << QStringList(classic_nvse().mid(0, 4));
    // The game files keep the order of the entries, and the .pdb files between them are not
    // picked.
    QTest::newRow("current script extender release")
        << QStringList{"nvse_1_4.dll", "nvse_1_4.pdb", "nvse_steam_loader.dll", "nvse_steam_loader.pdb",
                       "nvse_loader.exe", "nvse_loader.pdb", "nvse_editor_1_4.dll", "nvse_editor_1_4.pdb"}
        << QString()
        << QStringList{"nvse_1_4.dll", "nvse_steam_loader.dll", "nvse_loader.exe", "nvse_editor_1_4.dll"};
    QTest::newRow("4 GB patcher in a wrapper") << QStringList{"FNV 4GB Patcher/FNVpatch.exe",
                                                              "FNV 4GB Patcher/readme.txt"}
                                               << QString() << QStringList{"FNV 4GB Patcher/FNVpatch.exe"};
    QTest::newRow("script extender plugin without Data") << QStringList{"NVSE/Plugins/x.dll"} << QString()
                                                         << QStringList();
    // The name starts with "nvse_", but the file lies in NVSE/Plugins, so its place decides and it
    // is not listed for the game folder.
    QTest::newRow("a plugin named like the script extender stays in Data")
        << QStringList{"NVSE/Plugins/nvse_stewie_tweaks.dll"} << QString() << QStringList();
}

void DataRootTest::finds_the_root()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, root);
    QFETCH(QStringList, game_files);

    // Both results are compared with case, so a root or file given in another spelling than the
    // archive's fails.
    const DataRoot found = find_data_root(entries);
    QCOMPARE(found.root, root);
    QCOMPARE(found.game_folder_files, game_files);
}

void DataRootTest::places_each_entry_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QStringList>("placements");

    // Folder entries keep their closing slash, and a leading "./" is dropped, so "./a.ini" becomes
    // "a.ini".
    QTest::newRow("as named") << QStringList{"x.esp", "textures/", "textures/a.dds", "./a.ini"}
                              << QStringList{"Data:x.esp", "Data:textures/", "Data:textures/a.dds", "Data:a.ini"};
    QTest::newRow("documents and pictures at the top are left out")
        << QStringList{"x.esp", "NMC readme.txt", "screenshot.jpg", "Notes.PDF", "page.html", "shot.png"}
        << QStringList{"Data:x.esp", "-", "-", "-", "-", "-"};
    // Here the name decides at any depth: "Readme" within a longer name, "read_me", both spellings
    // of licence, and LICENSE with no extension. Even the one among the textures is left out.
    QTest::newRow("readme files anywhere are left out")
        << QStringList{"Mod/x.esp", "Mod/textures/YUP Readme.txt", "Mod/docs/Changelog.md", "Mod/LICENSE",
                       "Mod/meshes/licence.txt", "Mod/sound/read_me.rtf"}
        << QStringList{"Data:x.esp", "-", "-", "-", "-", "-"};
    // Near misses that must be installed. Pictures and texts inside folders such as textures,
    // menus or fonts stay, readme.ini lacks a document's extension, and licensed.esp merely begins
    // like a licence.
    QTest::newRow("the game's own files in those formats stay")
        << QStringList{"x.esp", "textures/menus/map.png", "menus/help.txt", "fonts/glyphs.txt",
                       "textures/interface/logo.jpg", "BashTags/x.txt", "readme.ini", "licensed.esp"}
        << QStringList{"Data:x.esp", "Data:textures/menus/map.png", "Data:menus/help.txt", "Data:fonts/glyphs.txt",
                       "Data:textures/interface/logo.jpg", "Data:BashTags/x.txt", "Data:readme.ini",
                       "Data:licensed.esp"};
    // Only documents and pictures are dropped from a Docs or Screenshots folder at the top, so
    // Docs/x.ini is kept with its folder. A docs folder below textures is an ordinary one.
    QTest::newRow("documentation folders at the top")
        << QStringList{"x.esp", "Docs/Requiem - Campfire.txt", "Screenshots/a.jpg", "docs/sub/b.pdf", "Docs/x.ini",
                       "textures/docs/c.png"}
        << QStringList{"Data:x.esp", "-", "-", "-", "Data:Docs/x.ini", "Data:textures/docs/c.png"};
    // "My Mod 1.2/Data/" is the root itself: with the root taken off, no path remains, so there is
    // nothing to place.
    QTest::newRow("wrapper with readme")
        << QStringList{"My Mod 1.2/", "My Mod 1.2/readme.txt", "My Mod 1.2/Data/", "My Mod 1.2/Data/x.esp",
                       "My Mod 1.2/Data/Textures/", "My Mod 1.2/Data/Textures/a.dds"}
        << QStringList{"-", "-", "-", "Data:x.esp", "Data:Textures/", "Data:Textures/a.dds"};
    // Entries are matched to the root without regard to case, but the rest of each path is passed
    // on as spelled. Joining TEXTURES and textures is not done at this step.
    QTest::newRow("case differences keep each entry's spelling")
        << QStringList{"DATA/x.esp", "data/TEXTURES/a.dds", "Data/textures/b.dds"}
        << QStringList{"Data:x.esp", "Data:TEXTURES/a.dds", "Data:textures/b.dds"};
    QTest::newRow("script extender")
        << QStringList{"xnvse 6.3/nvse_loader.exe", "xnvse 6.3/nvse_1_4.dll", "xnvse 6.3/readme.txt",
                       "xnvse 6.3/Data/NVSE/Plugins/a.dll", "xnvse 6.3/Data/NVSE/Plugins/a.ini"}
        << QStringList{"Game:nvse_loader.exe", "Game:nvse_1_4.dll", "-", "Data:NVSE/Plugins/a.dll",
                       "Data:NVSE/Plugins/a.ini"};
    // Optional/tool.exe does not lie beside the Data folder that was chosen, so it is left behind
    // with the rest of Optional.
    QTest::newRow("optional folder left behind")
        << QStringList{"Data/x.esp", "Optional/Data/y.esp", "Optional/tool.exe"}
        << QStringList{"Data:x.esp", "-", "-"};
    QTest::newRow("classic script extender, source code beside")
        << classic_nvse()
        << QStringList{"Game:nvse_loader.exe", "Game:nvse_1_4.dll", "Game:nvse_editor_1_4.dll",
                       "Game:nvse_steam_loader.dll", "-", "-", "-"};
    QTest::newRow("4 GB patcher") << QStringList{"FNVpatch.exe", "readme.txt"}
                                  << QStringList{"Game:FNVpatch.exe", "-"};
    QTest::newRow("script extender plugin without Data")
        << QStringList{"NVSE/Plugins/x.dll", "NVSE/Plugins/x.ini"}
        << QStringList{"Data:NVSE/Plugins/x.dll", "Data:NVSE/Plugins/x.ini"};
    // A src folder is dropped in any case and at any depth, and x.h goes by its extension although
    // it lies beside the plugin.
    QTest::newRow("source code is never installed")
        << QStringList{"NVSE/Plugins/x.dll", "NVSE/Plugins/src/main.cpp", "NVSE/Plugins/x.h", "SRC/a.txt"}
        << QStringList{"Data:NVSE/Plugins/x.dll", "-", "-", "-"};
}

void DataRootTest::places_each_entry()
{
    QFETCH(QStringList, entries);
    QFETCH(QStringList, placements);

    // The whole list has to be seen first. place() gets one entry at a time and could not tell a
    // wrapper from a mod's own folder without it.
    const DataRoot found = find_data_root(entries);
    QStringList actual;
    for (const QString &entry : entries)
        actual << shown(found.place(entry));
    QCOMPARE(actual, placements);
}

// An empty notice means there is nothing to tell: the archive went in from its top level. A readme
// left out does not bring up a notice, as the first row shows.
void DataRootTest::tells_what_was_done_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("notice");

    QTest::newRow("as named") << QStringList{"x.esp", "readme.txt"} << QString();
    QTest::newRow("nothing qualifies") << QStringList{"a/readme.txt", "b/c.txt"} << QString();
    QTest::newRow("wrapper") << QStringList{"My Mod 1.2/Data/x.esp", "My Mod 1.2/readme.txt"}
                             << QString("Installed the folder 'My Mod 1.2/Data' of the archive");
    QTest::newRow("archive's spelling") << QStringList{"DATA/Textures/a.dds"}
                                        << QString("Installed the folder 'DATA' of the archive");
    // Both parts of the notice are joined into one sentence, and the programs follow in entry
    // order.
    QTest::newRow("script extender")
        << QStringList{"nvse_loader.exe", "nvse_1_4.dll", "Data/NVSE/Plugins/a.dll"}
        << QString("Installed the folder 'Data' of the archive and put nvse_loader.exe, nvse_1_4.dll "
                   "in the game folder");
    // The programs are named without their "nvse_5_1_beta6/" wrapper. No root folder is mentioned
    // because none was chosen, and the src entries add the closing words about source code.
    QTest::newRow("classic script extender")
        << classic_nvse()
        << QString("Put nvse_loader.exe, nvse_1_4.dll, nvse_editor_1_4.dll, nvse_steam_loader.dll in the game "
                   "folder and left out the source code");
    QTest::newRow("4 GB patcher") << QStringList{"FNVpatch.exe"} << QString("Put FNVpatch.exe in the game folder");
}

void DataRootTest::tells_what_was_done()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, notice);

    QCOMPARE(find_data_root(entries).notice, notice);
}

// Every document and picture not installed is counted, beside the root or
// in it; kept, those in the root are placed as named.
void DataRootTest::counts_the_documents_left_out()
{
    // The root is "My Mod". Of the seven entries three count as documents: a.png belongs to the
    // textures and is installed, and src/notes.txt is dropped as source code and so is not
    // counted.
    const QStringList entries{"readme.txt", "My Mod/", "My Mod/x.esp",   "My Mod/shot.jpg",
                              "My Mod/textures/a.png", "My Mod/docs/License.txt", "My Mod/src/notes.txt"};
    DataRoot found = find_data_root(entries);
    QCOMPARE(found.documents_left_out, (QStringList{"readme.txt", "My Mod/shot.jpg", "My Mod/docs/License.txt"}));
    // Set after the root was found, which works because place() looks at it on each call. The list
    // of documents does not have to be worked out again.
    found.keep_documents = true;
    QCOMPARE(shown(found.place("My Mod/shot.jpg")), QString("Data:shot.jpg"));
    QCOMPARE(shown(found.place("My Mod/docs/License.txt")), QString("Data:docs/License.txt"));
    // Keeping documents does not widen the root: readme.txt lies outside "My Mod" and is still
    // left behind.
    QCOMPARE(shown(found.place("readme.txt")), QString("-"));
}

// Guards against work that grows with the square of the list, which would mean some ten billion
// steps here. No time limit is checked, so a slowdown shows only as a slow test.
void DataRootTest::handles_a_hundred_thousand_entries()
{
    QStringList entries{"Big Mod/readme.txt"};
    // Dividing by 100 spreads the files over 1000 folders, set0 to set999, with 100 files in each.
    for (int i = 0; i < 100000; ++i)
        entries << QStringLiteral("Big Mod/Data/textures/set%1/file%2.dds").arg(i / 100).arg(i);
    const DataRoot found = find_data_root(entries);
    QCOMPARE(found.root, QString("Big Mod/Data"));
    int placed = 0;
    // Each comparison adds 1 or 0. The list has 100001 entries, and the readme beside Data is the
    // one that must not count.
    for (const QString &entry : entries)
        placed += found.place(entry).destination == Destination::Data;
    QCOMPARE(placed, 100000);
}

OZMAREL_TEST_MAIN(DataRootTest)

} // namespace tst_data_root

#include "tst_data_root.moc"
