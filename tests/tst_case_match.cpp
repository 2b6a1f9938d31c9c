/*
 * Checks how CaseMatcher spells archive paths so that they join folders and files already on disk
 * under another case. The main test plants an existing tree, sends each member through one
 * matcher, writes it where the matcher says, and compares the whole tree. Since a written file
 * holds its member's name, the tree shows both the spelling kept and the member that won. The
 * other tests call resolve() without writing, to show that the matcher remembers its own answers
 * and reads few folders.
 */
#include "core/case_match.h"
#include "support/folder_tree.h"
#include "support/test_main.h"

#include <QDir>
#include <QTemporaryDir>

namespace tst_case_match {

using ozmarel::CaseMatcher;

// Lays out a tree as folder_tree() reports it: "x/" keys are folders.
void plant(const QString &root, const FolderTree &tree)
{
    // Parent folders need no keys of their own: "meshes/a.NIF" alone also brings "meshes/" into
    // being.
    for (auto entry = tree.cbegin(); entry != tree.cend(); ++entry) {
        const QString path = root + QLatin1Char('/') + entry.key();
        if (entry.key().endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, entry.value()));
    }
}

// Empty parts are dropped, so "NewFolder/" gives just "NewFolder". The closing slash is lost here,
// and extract() therefore looks at the member itself to tell a folder from a file.
QStringList components_of(const QString &member)
{
    return member.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// Writes each member where the matcher spells it, as the extraction would; a
// file holds its member's name, so the tree shows which member won.
void extract(CaseMatcher &matcher, const QString &root, const QStringList &members)
{
    // The order of members matters, since a name the matcher gave to an earlier one binds those
    // that follow.
    for (const QString &member : members) {
        const QString path = root + QLatin1Char('/') + matcher.resolve(components_of(member)).join('/');
        if (member.endsWith(QLatin1Char('/')))
            QVERIFY(QDir().mkpath(path));
        else
            QVERIFY(write_file(path, member.toUtf8()));
    }
}

class CaseMatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void takes_the_existing_spelling_data();
    void takes_the_existing_spelling();
    void spells_a_path_without_writing();
    void reads_each_folder_once();
};

void CaseMatchTest::takes_the_existing_spelling_data()
{
    QTest::addColumn<FolderTree>("existing");
    QTest::addColumn<QStringList>("members");
    QTest::addColumn<FolderTree>("result");

    QTest::newRow("empty Data keeps the archive's spelling")
        << FolderTree{} << QStringList{"Textures/Armor/a.dds", "My Mod.esp"}
        << FolderTree{{"Textures/", ""}, {"Textures/Armor/", ""},
                      {"Textures/Armor/a.dds", "Textures/Armor/a.dds"}, {"My Mod.esp", "My Mod.esp"}};
    QTest::newRow("existing folder")
        << FolderTree{{"textures/armor/", ""}} << QStringList{"Textures/armor/x.dds"}
        << FolderTree{{"textures/", ""}, {"textures/armor/", ""}, {"textures/armor/x.dds", "Textures/armor/x.dds"}};
    QTest::newRow("nested, mixed case, new folder below")
        << FolderTree{{"textures/Armor/Leather/", ""}} << QStringList{"TEXTURES/ARMOR/leather/New/a.dds"}
        << FolderTree{{"textures/", ""}, {"textures/Armor/", ""}, {"textures/Armor/Leather/", ""},
                      {"textures/Armor/Leather/New/", ""},
                      {"textures/Armor/Leather/New/a.dds", "TEXTURES/ARMOR/leather/New/a.dds"}};
    // The old name a.NIF stays, but its content changes from "old" to the new member's name: one
    // file is replaced, not a second one added beside it.
    QTest::newRow("file differing in case only is replaced")
        << FolderTree{{"meshes/a.NIF", "old"}} << QStringList{"Meshes/A.nif"}
        << FolderTree{{"meshes/", ""}, {"meshes/a.NIF", "Meshes/A.nif"}};
    // The first member sets the name and the last one sets the content.
    QTest::newRow("two members differing in case: the later wins")
        << FolderTree{} << QStringList{"Textures/X.dds", "textures/x.DDS"}
        << FolderTree{{"Textures/", ""}, {"Textures/X.dds", "textures/x.DDS"}};
    // Three spellings of one new folder must end up in the first, "NewFolder", while Sub is new
    // and keeps the spelling it came with.
    QTest::newRow("folder made by an earlier member")
        << FolderTree{{"meshes/", ""}} << QStringList{"NewFolder/", "newfolder/b.nif", "NEWFOLDER/Sub/c.nif"}
        << FolderTree{{"meshes/", ""}, {"NewFolder/", ""}, {"NewFolder/b.nif", "newfolder/b.nif"},
                      {"NewFolder/Sub/", ""}, {"NewFolder/Sub/c.nif", "NEWFOLDER/Sub/c.nif"}};
    // Capitals sort before small letters, so "Textures/" is chosen over "textures/", which stays
    // empty. The row needs a file system that can hold both.
    QTest::newRow("existing entries differing in case: the first in sorted order")
        << FolderTree{{"textures/", ""}, {"Textures/", ""}} << QStringList{"TEXTURES/a.dds"}
        << FolderTree{{"textures/", ""}, {"Textures/", ""}, {"Textures/a.dds", "TEXTURES/a.dds"}};
    // Ü and ü must match as well, so comparing ASCII letters alone would not do.
    QTest::newRow("non-ASCII names")
        << FolderTree{{"Sound/Übung/", ""}} << QStringList{"sound/ÜBUNG/é.wav"}
        << FolderTree{{"Sound/", ""}, {"Sound/Übung/", ""}, {"Sound/Übung/é.wav", "sound/ÜBUNG/é.wav"}};
    QTest::newRow("hidden entries count")
        << FolderTree{{".Hidden/", ""}} << QStringList{".hidden/a.txt"}
        << FolderTree{{".Hidden/", ""}, {".Hidden/a.txt", ".hidden/a.txt"}};
}

void CaseMatchTest::takes_the_existing_spelling()
{
    QFETCH(FolderTree, existing);
    QFETCH(QStringList, members);
    QFETCH(FolderTree, result);

    QTemporaryDir game;
    const QString data = game.filePath(QStringLiteral("Data"));
    // Made by hand because planting an empty tree creates nothing, not even Data.
    QVERIFY(QDir().mkpath(data));
    plant(data, existing);
    // Created after the planting, so the existing names are there whenever it reads a folder.
    CaseMatcher matcher(data);
    extract(matcher, data, members);
    QCOMPARE(folder_tree(data), result);
}

void CaseMatchTest::spells_a_path_without_writing()
{
    QTemporaryDir game;
    const QString data = game.filePath(QStringLiteral("Data"));
    plant(data, FolderTree{{"textures/", ""}});
    CaseMatcher matcher(data);
    // These three calls depend on their order. The first finds "textures" on disk and settles on
    // "New", the second is held to "New" and settles on "B.dds", and the third is held to both,
    // though nothing was written.
    QCOMPARE(matcher.resolve({"Textures", "New", "a.dds"}), QStringList({"textures", "New", "a.dds"}));
    QCOMPARE(matcher.resolve({"TEXTURES", "new", "B.dds"}), QStringList({"textures", "New", "B.dds"}));
    QCOMPARE(matcher.resolve({"textures", "NEW", "b.DDS"}), QStringList({"textures", "New", "B.dds"}));
    QCOMPARE(matcher.resolve({}), QStringList());
    // With no folder on disk to match, the path comes back as it was given.
    QCOMPARE(CaseMatcher(game.filePath("missing")).resolve({"A", "b"}), QStringList({"A", "b"}));
}

void CaseMatchTest::reads_each_folder_once()
{
    QTemporaryDir game;
    const QString data = game.filePath(QStringLiteral("Data"));
    FolderTree existing;
    for (int i = 0; i < 50; ++i)
        existing.insert(QStringLiteral("textures/set%1/").arg(i), QByteArray());
    plant(data, existing);
    CaseMatcher matcher(data);
    // 4000 paths, but i % 2 leads into only two of the 50 set folders, and i % 7 into seven new
    // ones under Meshes.
    for (int i = 0; i < 2000; ++i) {
        matcher.resolve({"Textures", QStringLiteral("SET%1").arg(i % 2), QStringLiteral("f%1.dds").arg(i)});
        matcher.resolve({"Meshes", QStringLiteral("new%1").arg(i % 7), QStringLiteral("m%1.nif").arg(i)});
    }
    // Data, textures, set0 and set1; the new Meshes folders are never read.
    QCOMPARE(matcher.folders_read(), 4);
}

OZMAREL_TEST_MAIN(CaseMatchTest)

} // namespace tst_case_match

#include "tst_case_match.moc"
