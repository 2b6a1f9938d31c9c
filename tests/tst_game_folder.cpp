/*
 * Checks how the game folder is found among Steam's libraries and how Steam's VDF text files are
 * parsed. Most cases are table rows: small builders describe a tree of files and links, make_tree
 * writes it under a fresh home, and detect_game_folder or the bench program is run on it. The tree
 * is compared before and after in those runs, because detection must leave the disk as it was. The
 * parser has its own table, which pairs a text with a path of keys and the value expected at its
 * end.
 */
#include "game/game_folder.h"
#include "game/steam_libraries.h"
#include "game/vdf.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QProcess>

#include <sys/stat.h>

namespace tst_game_folder {

using namespace ozmarel;

// Fake Steam trees are described relative to HOME. "@HOME@" in contents, link
// targets and expected paths stands for the temporary home folder.
const QString kSteam = QStringLiteral(".steam/steam");
// The four Steam roots are declared in the order in which the search is expected to try them:
// kSteam, kLocal, kDebian, kFlatpak.
const QString kLocal = QStringLiteral(".local/share/Steam");
const QString kDebian = QStringLiteral(".steam/debian-installation");
const QString kFlatpak = QStringLiteral(".var/app/com.valvesoftware.Steam/.local/share/Steam");
const QString kGame = QStringLiteral("Fallout New Vegas");

// Rows are built before the test makes its home folder, so paths carry the placeholder until
// with_home fills it in.
QString at_home(const QString &relative)
{
    return QStringLiteral("@HOME@/") + relative;
}

// With library "games" this gives @HOME@/games/steamapps/common/Fallout New Vegas.
QString game_path(const QString &library, const QString &dir = kGame)
{
    return at_home(library + QStringLiteral("/steamapps/common/") + dir);
}

// Backslashes are doubled before quotes are escaped. In the other order, the backslash put in
// front of a quote would itself be doubled, and the quote would end the text early.
QByteArray vdf_quoted(const QString &text)
{
    QByteArray quoted = text.toUtf8();
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    return '"' + quoted + '"';
}

// A later part replaces an earlier entry with the same path. Rows use this to keep the folders
// that game_in makes but put another manifest in place of its own.
FolderTree unite(std::initializer_list<FolderTree> parts)
{
    FolderTree all;
    for (const FolderTree &part : parts)
        for (auto it = part.begin(); it != part.end(); ++it)
            all.insert(it.key(), it.value());
    return all;
}

// The slash at the end is what tells make_tree to create a folder instead of a file.
FolderTree folder(const QString &relative)
{
    return {{relative + QLatin1Char('/'), QByteArray()}};
}

QByteArray manifest(const QString &install_dir)
{
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"22380\"\n\t\"name\"\t\t\"Fallout: New Vegas\"\n"
           "\t\"installdir\"\t\t" + vdf_quoted(install_dir) + "\n\t\"StateFlags\"\t\t\"4\"\n}\n";
}

FolderTree manifest_in(const QString &library, const QByteArray &text)
{
    return {{library + QStringLiteral("/steamapps/appmanifest_22380.acf"), text}};
}

// A library with the game installed: its manifest and its folder.
FolderTree game_in(const QString &library, const QString &dir = kGame)
{
    return unite({manifest_in(library, manifest(dir)), folder(library + QStringLiteral("/steamapps/common/") + dir)});
}

// In this format each library is a numbered block, counted from 0, with its path under the key
// "path" inside.
QByteArray current_library_list(const QStringList &paths)
{
    QByteArray text = "\"libraryfolders\"\n{\n";
    for (int i = 0; i < paths.size(); ++i)
        text += "\t\"" + QByteArray::number(i) + "\"\n\t{\n\t\t\"path\"\t\t" + vdf_quoted(paths[i])
                + "\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"22380\"\t\t\"10241010\"\n\t\t}\n\t}\n";
    return text + "}\n";
}

// Here the number leads straight to the path and counting starts at 1. The two leading entries are
// not libraries, so a reader has to pass over them.
QByteArray old_library_list(const QStringList &paths)
{
    QByteArray text = "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1690000000\"\n"
                      "\t\"ContentStatsID\"\t\t\"-123456789\"\n";
    for (int i = 0; i < paths.size(); ++i)
        text += "\t\"" + QByteArray::number(i + 1) + "\"\t\t" + vdf_quoted(paths[i]) + "\n";
    return text + "}\n";
}

FolderTree library_list_in(const QString &root, const QByteArray &text)
{
    return unite({folder(root), {{root + QStringLiteral("/steamapps/libraryfolders.vdf"), text}}});
}

// This overload fills in file contents and therefore uses the byte encoding of file names; the one
// below serves paths and link targets.
QByteArray with_home(QByteArray text, const QString &home)
{
    return text.replace("@HOME@", QFile::encodeName(home));
}

QString with_home(QString text, const QString &home)
{
    return text.replace(QStringLiteral("@HOME@"), home);
}

// Writes files and folders first and links afterwards. Keys are paths relative to home and are
// used as they are, while contents and link targets have the placeholder replaced.
void make_tree(const QString &home, const FolderTree &files, const FolderTree &links)
{
    for (auto it = files.begin(); it != files.end(); ++it) {
        const QString path = home + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, with_home(it.value(), home)));
    }
    for (auto it = links.begin(); it != links.end(); ++it) {
        const QString path = home + QLatin1Char('/') + it.key();
        // Creates the parent folder and not the path itself, since the link needs that name to be
        // free: for .steam/steam this makes .steam.
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::link(with_home(QString::fromUtf8(it.value()), home), path));
    }
}

// An empty text in a row means that no game is to be found, which detection reports as an empty
// optional and not as an empty path.
std::optional<QString> expected_folder(const QString &expected, const QString &home)
{
    if (expected.isEmpty())
        return std::nullopt;
    return with_home(expected, home);
}

// "a" { "a" { ... "b" "c" } }, with the pair at the given block depth.
QByteArray nested(int depth)
{
    // A depth of 2 gives "a"{"a"{"b" "c"}}, and nested_keys(2) gives the matching path a, a, b.
    return QByteArray("\"a\"{").repeated(depth) + "\"b\" \"c\"" + QByteArray(depth, '}');
}

QStringList nested_keys(int depth)
{
    QStringList keys;
    for (int i = 0; i < depth; ++i)
        keys << QStringLiteral("a");
    return keys << QStringLiteral("b");
}

class GameFolderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // files and links describe the tree, and expected is the folder to be found, or empty for
    // none. Where several places hold the game, the expected path shows which one has to win.
    void detects_game_folder_data()
    {
        QTest::addColumn<FolderTree>("files");
        QTest::addColumn<FolderTree>("links");
        QTest::addColumn<QString>("expected");

        const QString games = QStringLiteral("games");
        const QString more = QStringLiteral("more games");
        const FolderTree none;
        // There is no manifest here: for the default path it is enough that it exists.
        const FolderTree default_folder = folder(kSteam + QStringLiteral("/steamapps/common/") + kGame);

        QTest::newRow("no Steam at all") << none << none << QString();
        QTest::newRow("default folder") << default_folder << none << game_path(kSteam);
        // The default path is accepted even as a plain file, whereas a file named by a manifest is
        // refused further down.
        QTest::newRow("default path is a file")
            << FolderTree{{kSteam + QStringLiteral("/steamapps/common/") + kGame, "x"}} << none << game_path(kSteam);
        QTest::newRow("default wins over a listed library with the game")
            << unite({default_folder, library_list_in(kSteam, current_library_list({at_home(games)})),
                      game_in(games)})
            << none << game_path(kSteam);
        // The manifest in the same root names FalloutNV, but it is not followed while the default
        // path exists. The next row takes that path away, and then the manifest decides.
        QTest::newRow("default wins over a manifest naming another folder")
            << unite({default_folder, game_in(kSteam, QStringLiteral("FalloutNV")), game_in(kLocal)}) << none
            << game_path(kSteam);
        QTest::newRow("root's own manifest names another folder")
            << game_in(kSteam, QStringLiteral("FalloutNV")) << none << game_path(kSteam, QStringLiteral("FalloutNV"));

        QTest::newRow("listed library, current format")
            << unite({library_list_in(kSteam, current_library_list({at_home(kSteam), at_home(games)})),
                      game_in(games)})
            << none << game_path(games);
        QTest::newRow("listed library, old format")
            << unite({library_list_in(kSteam, old_library_list({at_home(games)})), game_in(games)}) << none
            << game_path(games);
        QTest::newRow("first listed library with the game wins")
            << unite({library_list_in(kLocal, current_library_list({at_home(games), at_home(more)})),
                      game_in(games), game_in(more)})
            << none << game_path(games);
        // The first library exists but has no manifest, so the search has to move on to the
        // second.
        QTest::newRow("later listed library")
            << unite({library_list_in(kLocal, current_library_list({at_home(games), at_home(more)})),
                      folder(games), game_in(more)})
            << none << game_path(more);
        QTest::newRow("missing listed library is passed over")
            << unite({library_list_in(kLocal, current_library_list({at_home(QStringLiteral("gone")), at_home(more)})),
                      game_in(more)})
            << none << game_path(more);
        // The game does lie in games under the home folder, but the list gives just "games". A
        // relative path has no fixed starting point, so the entry does not count.
        QTest::newRow("relative listed library is ignored")
            << unite({library_list_in(kLocal, current_library_list({games})), game_in(games)}) << none << QString();
        // The expected path has a single slash after games, so the one at the end of the listed
        // path must not be doubled.
        QTest::newRow("listed library with a trailing slash")
            << unite({library_list_in(kLocal, current_library_list({at_home(games) + QLatin1Char('/')})),
                      game_in(games)})
            << none << game_path(games);

        QTest::newRow("~/.local/share/Steam only") << game_in(kLocal) << none << game_path(kLocal);
        QTest::newRow("debian-installation only") << game_in(kDebian) << none << game_path(kDebian);
        QTest::newRow("Flatpak only") << game_in(kFlatpak) << none << game_path(kFlatpak);
        QTest::newRow("Flatpak's listed library")
            << unite({library_list_in(kFlatpak, current_library_list({at_home(games)})), game_in(games)}) << none
            << game_path(games);
        QTest::newRow("~/.steam/steam before ~/.local/share/Steam")
            << unite({game_in(kSteam, QStringLiteral("FalloutNV")), game_in(kLocal)}) << none
            << game_path(kSteam, QStringLiteral("FalloutNV"));
        // Each of the three roots holds the game, so nothing but the search order can decide
        // between them.
        QTest::newRow("~/.local/share/Steam before debian-installation and Flatpak")
            << unite({game_in(kFlatpak), game_in(kDebian), game_in(kLocal)}) << none << game_path(kLocal);
        QTest::newRow("debian-installation before Flatpak")
            << unite({game_in(kFlatpak), game_in(kDebian)}) << none << game_path(kDebian);
        QTest::newRow("a root's listed libraries before the next root")
            << unite({library_list_in(kSteam, current_library_list({at_home(games)})), game_in(games),
                      game_in(kLocal)})
            << none << game_path(games);

        QTest::newRow("manifest names a missing folder")
            << manifest_in(kLocal, manifest(kGame)) << none << QString();
        // A manifest whose folder is gone does not end the search; the library listed by the same
        // root is tried next.
        QTest::newRow("manifest names a missing folder, next library has the game")
            << unite({manifest_in(kSteam, manifest(kGame)),
                      library_list_in(kSteam, current_library_list({at_home(games)})), game_in(games)})
            << none << game_path(games);
        QTest::newRow("manifest names a file")
            << unite({manifest_in(kLocal, manifest(kGame)),
                      FolderTree{{kLocal + QStringLiteral("/steamapps/common/") + kGame, "x"}}})
            << none << QString();

        const FolderTree listed_game = game_in(games);
        // The game is installed in games for each row built with this helper, so an empty result
        // means that the list itself was refused.
        const auto listed_with = [&](const QByteArray &list) {
            return unite({library_list_in(kSteam, list), listed_game});
        };
        const QByteArray valid_list = current_library_list({at_home(games)});
        // The last 8 bytes hold all three closing braces. The library's path is still complete,
        // but a text with open blocks is refused as a whole.
        QTest::newRow("truncated libraryfolders.vdf")
            << listed_with(valid_list.left(valid_list.size() - 8)) << none << QString();
        QTest::newRow("empty libraryfolders.vdf") << listed_with(QByteArray()) << none << QString();
        // The text before the two extra bytes is a valid list, so those bytes alone cause the
        // refusal. The length 2 is given because the first one is a zero, which would otherwise
        // end the literal.
        QTest::newRow("binary libraryfolders.vdf")
            << listed_with(valid_list + QByteArray("\0\x01", 2)) << none << QString();
        QTest::newRow("libraryfolders.vdf without a libraryfolders block")
            << listed_with("\"libraryfolders\" \"" + at_home(games).toUtf8() + "\"") << none << QString();
        // The spaces alone fill the limit, so the valid list in front of them puts the file over
        // it.
        QTest::newRow("libraryfolders.vdf over 4 MiB")
            << listed_with(valid_list + QByteArray(int(kVdfMaxFileBytes), ' ')) << none << QString();
        // Each repeat is 4 bytes, 400000 in all, which is well under 4 MiB. The refusal therefore
        // comes from the nesting and not from the size.
        QTest::newRow("libraryfolders.vdf nested too deep")
            << listed_with(valid_list + QByteArray("\"x\"{").repeated(100000)) << none << QString();
        QTest::newRow("libraryfolders.vdf is a folder")
            << unite({folder(kSteam + QStringLiteral("/steamapps/libraryfolders.vdf")), game_in(kLocal)}) << none
            << game_path(kLocal);
        // An unusable list costs the root its other libraries, but its own manifest is still read.
        QTest::newRow("broken libraryfolders.vdf, game in the root itself")
            << unite({library_list_in(kSteam, "\"libraryfolders\" { \"0\" { \"path\" "),
                      game_in(kSteam, QStringLiteral("FalloutNV"))})
            << none << game_path(kSteam, QStringLiteral("FalloutNV"));
        // The manifest lacks its closing brace. The folder it names exists, so the search would
        // stop at games if the broken text were accepted.
        QTest::newRow("broken manifest, next library has the game")
            << unite({library_list_in(kSteam, current_library_list({at_home(games), at_home(more)})), folder(games),
                      manifest_in(games, "\"AppState\" { \"installdir\" \"" + kGame.toUtf8() + "\""),
                      folder(games + QStringLiteral("/steamapps/common/") + kGame), game_in(more)})
            << none << game_path(more);
        QTest::newRow("binary manifest")
            << unite({manifest_in(kLocal, manifest(kGame) + QByteArray("\0", 1)),
                      folder(kLocal + QStringLiteral("/steamapps/common/") + kGame)})
            << none << QString();
        QTest::newRow("manifest without AppState block")
            << unite({manifest_in(kLocal, "\"installdir\" \"" + kGame.toUtf8() + "\""),
                      folder(kLocal + QStringLiteral("/steamapps/common/") + kGame)})
            << none << QString();

        QTest::newRow("two roots list the same library")
            << unite({library_list_in(kSteam, current_library_list({at_home(games)})),
                      library_list_in(kFlatpak, current_library_list({at_home(games), at_home(more)})),
                      game_in(games), game_in(more)})
            << none << game_path(games);
        // The game is found through the link, and the result keeps the link's name instead of the
        // folder it leads to. The next row expects the same of a listed library.
        QTest::newRow("~/.steam/steam links to ~/.local/share/Steam")
            << unite({game_in(kLocal, QStringLiteral("FalloutNV"))})
            << FolderTree{{kSteam, "@HOME@/" + kLocal.toUtf8()}} << game_path(kSteam, QStringLiteral("FalloutNV"));
        QTest::newRow("library listed through a link first")
            << unite({library_list_in(kLocal, current_library_list({at_home(QStringLiteral("link")), at_home(games)})),
                      game_in(games)})
            << FolderTree{{QStringLiteral("link"), "@HOME@/games"}} << game_path(QStringLiteral("link"));

        // The blocks and keys are written in other cases than Steam's own, and the game must still
        // be found.
        QTest::newRow("keys in other cases")
            << unite({library_list_in(kSteam, "\"LIBRARYFOLDERS\" { \"0\" { \"Path\" \"@HOME@/games\" } }"),
                      manifest_in(games, "\"appstate\" { \"InstallDir\" \"FNV\" }"),
                      folder(games + QStringLiteral("/steamapps/common/FNV"))})
            << none << game_path(games, QStringLiteral("FNV"));
        // Both names contain a quote and a backslash. They are escaped when the files are written
        // and have to come back unchanged, or the folders on disk would not match.
        const QString odd_library = QStringLiteral("odd \"lib\\rary\"");
        const QString odd_game = QStringLiteral("Fallout \\ \"NV\"");
        QTest::newRow("escapes in library path and install folder")
            << unite({library_list_in(kSteam, current_library_list({at_home(odd_library)})),
                      game_in(odd_library, odd_game)})
            << none << game_path(odd_library, odd_game);
        QTest::newRow("tab escape in install folder")
            << unite({manifest_in(kLocal, "\"AppState\" { \"installdir\" \"Fallout\\tNV\" }"),
                      folder(kLocal + QStringLiteral("/steamapps/common/Fallout\tNV"))})
            << none << game_path(kLocal, QStringLiteral("Fallout\tNV"));

        // From steamapps/common, two steps up lead to the root, so ../../FalloutNV names this
        // existing folder. The row can therefore not pass merely because the target is missing.
        const FolderTree outside = folder(kLocal + QStringLiteral("/FalloutNV"));
        QTest::newRow("install folder climbing out of common")
            << unite({outside, manifest_in(kLocal, manifest(QStringLiteral("../../FalloutNV")))}) << none << QString();
        // This path ends up inside common again, at a folder that exists, and is refused all the
        // same because it climbs at all.
        QTest::newRow("install folder climbing back into common")
            << unite({manifest_in(kLocal, manifest(QStringLiteral("../common/FalloutNV"))),
                      folder(kLocal + QStringLiteral("/steamapps/common/FalloutNV"))})
            << none << QString();
        // On Linux a backslash is an ordinary character in a file name, so this row creates a
        // folder with exactly that name. It is still refused.
        QTest::newRow("install folder climbing out with backslashes")
            << unite({manifest_in(kLocal, manifest(QStringLiteral("..\\..\\FalloutNV"))),
                      folder(kLocal + QStringLiteral("/steamapps/common/..\\..\\FalloutNV"))})
            << none << QString();
        QTest::newRow("absolute install folder")
            << unite({outside, manifest_in(kLocal, manifest(at_home(kLocal) + QStringLiteral("/FalloutNV")))})
            << none << QString();
        // The name "." leads to common, which exists because game_in puts FalloutNV into it. An
        // empty name in the next row would lead to the same place.
        QTest::newRow("install folder is common itself")
            << unite({game_in(kLocal, QStringLiteral("FalloutNV")), manifest_in(kLocal, manifest(QStringLiteral(".")))})
            << none << QString();
        QTest::newRow("empty install folder")
            << unite({game_in(kLocal, QStringLiteral("FalloutNV")), manifest_in(kLocal, manifest(QString()))})
            << none << QString();
    }

    void detects_game_folder()
    {
        QFETCH(FolderTree, files);
        QFETCH(FolderTree, links);
        QFETCH(QString, expected);
        const QString home = fresh_home();
        make_tree(home, files, links);
        // This snapshot is compared with the tree after detection to show that nothing was
        // created, changed or removed.
        const FolderTree before = folder_tree(home);

        QCOMPARE(detect_game_folder(home), expected_folder(expected, home));
        QCOMPARE(folder_tree(home), before);
    }

    void libraries_are_listed_once_in_search_order()
    {
        const QString home = fresh_home();
        const QString local_list = QString::fromUtf8(current_library_list(
            {at_home(kLocal), at_home(QStringLiteral("games")), at_home(QStringLiteral("games-link")),
             at_home(QStringLiteral("missing"))}));
        make_tree(home,
                  unite({library_list_in(kLocal, local_list.toUtf8()), folder(QStringLiteral("games")),
                         folder(QStringLiteral("other")),
                         library_list_in(kFlatpak, current_library_list({at_home(QStringLiteral("games")),
                                                                         at_home(QStringLiteral("other"))}))}),
                  {{kSteam, "@HOME@/" + kLocal.toUtf8()}, {QStringLiteral("games-link"), "@HOME@/games"}});

        // kSteam is a link to kLocal, so the root appears once, under the name tried first.
        // games-link is the same folder as games and is dropped, as is the missing library. The
        // Flatpak root then adds itself and other, since games was already listed.
        const QStringList expected = {home + QLatin1Char('/') + kSteam, home + QStringLiteral("/games"),
                                      home + QLatin1Char('/') + kFlatpak, home + QStringLiteral("/other")};
        QCOMPARE(steam_libraries(home), expected);
    }

    // Opening a pipe for reading waits for a writer that never comes, so reading
    // one would hang here until CTest's timeout.
    void pipe_as_library_list_is_skipped()
    {
        const QString home = fresh_home();
        make_tree(home, game_in(kLocal), {});
        // mkfifo does not create parent folders, so steamapps has to exist first. The pipe sits in
        // the first root searched, and the game in the second, so detection must get past the pipe
        // to find it.
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + kSteam + QStringLiteral("/steamapps")));
        const QString pipe = home + QLatin1Char('/') + kSteam + QStringLiteral("/steamapps/libraryfolders.vdf");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

        QCOMPARE(detect_game_folder(home), std::optional<QString>(with_home(game_path(kLocal), home)));
        QVERIFY(!read_vdf_file(pipe));
    }

    void unusable_file_is_described()
    {
        const QString home = fresh_home();
        const QString path = home + QStringLiteral("/steamapps/libraryfolders.vdf");
        QVERIFY(write_file(path, "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\" \"/x\n"));
        const auto broken = read_vdf_file(path);
        QVERIFY(!broken);
        QCOMPARE(broken.error(),
                 QStringLiteral("Steam file %1 is not usable: line 5: a quoted text is not closed").arg(path));

        // One byte over the limit is refused, while exactly the limit is accepted below. A file of
        // spaces has no entries, so nothing but its size can make it fail.
        QVERIFY(write_file(path, QByteArray(int(kVdfMaxFileBytes) + 1, ' ')));
        QCOMPARE(read_vdf_file(path).error(), QStringLiteral("Steam file %1 is larger than 4 MiB").arg(path));

        QVERIFY(write_file(path, QByteArray(int(kVdfMaxFileBytes), ' ')));
        QVERIFY(read_vdf_file(path).ok());
    }

    // keys is the path to follow from the top block and expected the text at its end. A refused
    // text has a null string, which is not the same as an empty one.
    void parses_vdf_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("expected"); // null: the text is refused

        const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
        const QStringList a = {QStringLiteral("a")};
        QTest::newRow("pair") << QByteArray("\"a\" \"b\"") << a << QStringLiteral("b");
        // Inside "a" the key "b" comes twice, first as a block and then as a text. The lookup has
        // to take the first, or "c" could not be found.
        QTest::newRow("nested blocks") << QByteArray("\"x\" { } \"a\" { \"b\" { \"c\" \"d\" } \"b\" \"e\" }")
                                       << QStringList{"a", "b", "c"} << QStringLiteral("d");
        QTest::newRow("escapes") << QByteArray("\"a\" \"q\\\"uote\\\\back\\nline\\ttab\"") << a
                                 << QStringLiteral("q\"uote\\back\nline\ttab");
        // The text holds C:\Games\x with single backslashes. Neither \G nor \x is an escape, so
        // the backslash stays instead of being dropped.
        QTest::newRow("unknown escape kept") << QByteArray("\"a\" \"C:\\Games\\x\"") << a
                                             << QStringLiteral("C:\\Games\\x");
        QTest::newRow("braces and slashes inside quotes") << QByteArray("\"a\" \"{ // }\"") << a
                                                          << QStringLiteral("{ // }");
        QTest::newRow("comments") << QByteArray("// top\n\"a\" // after key\n{ \"b\" // after\n \"c\" }// end")
                                  << ab << QStringLiteral("c");
        QTest::newRow("unquoted tokens") << QByteArray("a\n{\n b c\n}") << ab << QStringLiteral("c");
        // No spaces are needed: a brace or a quote ends an unquoted token, so this reads as a, {,
        // b, "c", }.
        QTest::newRow("unquoted against quotes and braces") << QByteArray("a{b\"c\"}") << ab << QStringLiteral("c");
        QTest::newRow("keys ignore case") << QByteArray("\"A\" { \"Path\" \"p\" }") << QStringList{"a", "PATH"}
                                          << QStringLiteral("p");
        // "a" and "A" count as the same key, and the second value is passed over.
        QTest::newRow("first duplicate wins") << QByteArray("\"a\" \"1\" \"A\" \"2\"") << a << QStringLiteral("1");
        // The condition in brackets is accepted and the entry kept, although it names another
        // platform.
        QTest::newRow("platform condition") << QByteArray("\"a\" { \"b\" \"c\" [$WIN32] }") << ab
                                            << QStringLiteral("c");
        QTest::newRow("CRLF lines") << QByteArray("\"a\"\r\n{\r\n\t\"b\"\t\"c\"\r\n}\r\n") << ab << QStringLiteral("c");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF\"a\" \"b\"") << a << QStringLiteral("b");
        QTest::newRow("UTF-8") << QByteArray("\"a\" \"Jeux vid\xC3\xA9o\"") << a << QStringLiteral("Jeux vidéo");
        QTest::newRow("multi-line quoted text") << QByteArray("\"a\" \"one\ntwo\"") << a << QStringLiteral("one\ntwo");
        // 64 levels are the deepest nesting accepted; the row with 65 further down is refused.
        QTest::newRow("64 levels") << nested(64) << nested_keys(64) << QStringLiteral("c");
        // QString("") is empty but not null, so this text must be accepted. With no keys to
        // follow, parses_vdf checks that the top block is empty.
        QTest::newRow("empty") << QByteArray() << QStringList() << QString("");
        QTest::newRow("only a comment") << QByteArray("  // nothing\n") << QStringList() << QString("");

        // From here on the texts are refused. Their keys are not used, because parses_vdf returns
        // once it has seen the error.
        QTest::newRow("unclosed quote") << QByteArray("\"a\" \"b") << a << QString();
        QTest::newRow("backslash at the end") << QByteArray("\"a\" \"b\\") << a << QString();
        QTest::newRow("unclosed block") << QByteArray("\"a\" { \"b\" \"c\"") << a << QString();
        QTest::newRow("stray closing brace") << QByteArray("\"a\" \"b\" }") << a << QString();
        QTest::newRow("key without value") << QByteArray("\"a\" \"b\" \"c\"") << a << QString();
        QTest::newRow("key without value in a block") << QByteArray("\"x\" { \"a\" }") << a << QString();
        QTest::newRow("block without key") << QByteArray("{ \"a\" \"b\" }") << a << QString();
        QTest::newRow("unclosed condition") << QByteArray("\"a\" \"b\" [$WIN32") << a << QString();
        QTest::newRow("binary") << QByteArray("\"a\" \"b\"\0\x07", 9) << a << QString();
        // The literal is split after the two zero bytes. Written as one, the digit 0 would be read
        // as part of the escape before it and the data would be a byte shorter.
        QTest::newRow("binary KeyValues") << QByteArray("\0shortcuts\0\0" "0\0\x08\x08", 16) << a << QString();
        QTest::newRow("65 levels") << nested(65) << nested_keys(65) << QString();
        // The limit on nesting must stop this early. A parser that called itself for each open
        // block without a limit would run out of stack.
        QTest::newRow("a million open blocks") << QByteArray("\"a\"{").repeated(1000000) << a << QString();
        // At 4 bytes an entry this is about 1 MB, so the text is refused for the number of its
        // entries, not its size.
        QTest::newRow("too many entries") << QByteArray("a b\n").repeated(250001) << a << QString();
    }

    void parses_vdf()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, keys);
        QFETCH(QString, expected);

        const auto parsed = parse_vdf(text);
        // Success and a non-null expected text must agree, so a text wrongly accepted fails here
        // as well as one wrongly refused.
        QCOMPARE(parsed.ok(), !expected.isNull());
        if (!parsed) {
            QVERIFY(!parsed.error().isEmpty());
            return;
        }
        QVERIFY(parsed->is_block);
        if (keys.isEmpty()) {
            QVERIFY(parsed->block.empty());
            return;
        }
        // Goes down one block for each key. Each entry has to be a block before find is called on
        // it, and the last one has to be a text. The pointer leads into parsed, which must stay
        // alive meanwhile.
        const VdfEntry *entry = &parsed.value();
        for (const QString &key : keys) {
            QVERIFY(entry->is_block);
            entry = entry->find(key);
            QVERIFY(entry);
        }
        QVERIFY(!entry->is_block);
        QCOMPARE(entry->text, expected);
    }

    void bench_prints_detected_folder_data()
    {
        QTest::addColumn<FolderTree>("files");
        QTest::addColumn<QString>("expected");

        QTest::newRow("listed library")
            << unite({library_list_in(kFlatpak, current_library_list({at_home(QStringLiteral("games"))})),
                      game_in(QStringLiteral("games"))})
            << game_path(QStringLiteral("games"));
        // A broken list and no game must give empty output with exit code 0, so finding nothing is
        // not an error.
        QTest::newRow("nothing") << library_list_in(kSteam, "\"libraryfolders\" {") << QString();
    }

    void bench_prints_detected_folder()
    {
        QFETCH(FolderTree, files);
        QFETCH(QString, expected);
        const QString bench = qEnvironmentVariable("OZMAREL_BENCH");
        if (bench.isEmpty())
            QSKIP("OZMAREL_BENCH is not set; run this suite through CTest");
        const QString home = fresh_home();
        make_tree(home, files, {});
        const FolderTree before = folder_tree(home);

        QProcess process;
        // The child process keeps the current environment, with HOME set to the test's folder so
        // that it searches there and not in the real home.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        process.setProcessEnvironment(environment);
        process.start(bench, {QStringLiteral("detect")});
        // -1 waits without a time limit, so a program that hangs has to be ended from outside.
        QVERIFY(process.waitForFinished(-1));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString printed = QString::fromUtf8(process.readAllStandardOutput());
        // A folder is printed as one line that ends with a line break, and nothing at all is
        // printed when there is none.
        QCOMPARE(printed, expected.isEmpty() ? QString() : with_home(expected, home) + QLatin1Char('\n'));
        QCOMPARE(folder_tree(home), before);
    }
};

OZMAREL_TEST_MAIN(GameFolderTest)

} // namespace tst_game_folder

#include "tst_game_folder.moc"
