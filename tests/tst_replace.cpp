/*
 * Installs a mod, changes its archive and installs it again, then compares the whole game folder,
 * the mod list in memory and the saved list with what the user's answer should lead to. Setup
 * prepares a home with a game and two installed mods, and its install() answers the reinstall
 * question by itself. Expected folders are written as trees laid over one another by with().
 * Several tests end by uninstalling the mod, because that alone shows whether the game's own files
 * can still be brought back.
 */
#include "install/installer.h"
#include "install/profile.h"
#include "install/replace.h"
#include "install/uninstall.h"
#include "settings/settings_file.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_tree.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>

namespace tst_replace {

using namespace ozmarel;

// The game before any mod: its sky texture is the one the mods replace.
const FolderTree kGame{{"FalloutNV.exe", "game exe"},
                       {"Data/", {}},
                       {"Data/FalloutNV.esm", "vanilla esm"},
                       {"Data/textures/", {}},
                       {"Data/textures/sky.dds", "vanilla sky"}};

// The versions share A.esp and the sky texture, and each has one file of its own, so a replacement
// has to overwrite, remove and add. The failing rows further down pick members of kVersion2 by
// index, so their order counts.
const QList<ZipMember> kVersion1{{"A.esp", "A1"}, {"textures/sky.dds", "A1 sky"}, {"textures/old/a1.dds", "A1 only"}};
const QList<ZipMember> kVersion2{{"A.esp", "A2"}, {"textures/sky.dds", "A2 sky"}, {"meshes/a2/new.nif", "A2 new"}};
const QList<ZipMember> kModB{{"B.esp", "B"}};

// Works on its own copy of tree and lays added over it: a path found in both gets the content from
// added. Putting "A1 sky" over kGame, for example, still leaves five entries, with "vanilla sky"
// gone.
FolderTree with(FolderTree tree, const FolderTree &added)
{
    for (auto it = added.cbegin(); it != added.cend(); ++it)
        tree.insert(it.key(), it.value());
    return tree;
}

// These trees are built from one another and from kGame. Namespace-scope objects like these are
// initialized from top to bottom within a source file, so a tree has to stay below those it uses.
const FolderTree kWithB = with(kGame, {{"Data/B.esp", "B"}});
const FolderTree kWithVersion1 = with(kWithB, {{"Data/A.esp", "A1"},
                                               {"Data/textures/sky.dds", "A1 sky"},
                                               {"Data/textures/old/", {}},
                                               {"Data/textures/old/a1.dds", "A1 only"}});
// Built on kWithB and not on kWithVersion1: after a replacement the folder textures/old/ must be
// gone along with its file.
const FolderTree kWithVersion2 = with(kWithB, {{"Data/A.esp", "A2"},
                                               {"Data/textures/sky.dds", "A2 sky"},
                                               {"Data/meshes/", {}},
                                               {"Data/meshes/a2/", {}},
                                               {"Data/meshes/a2/new.nif", "A2 new"}});

// A game with A.zip's first version installed, then B.zip; A.zip then holds
// what the test writes into it.
struct Setup {
    // Has to stay the first member, because members are initialized in the order of their
    // declaration: game is a path below home, and config_file_path() gives a path in the home that
    // fresh_home() has just made.
    QString home = fresh_home();
    QString game = home + QStringLiteral("/Games/FNV");
    Profile profile{config_file_path()};
    // The questions asked so far, in full, so that a test can check the wording and also that none
    // was asked.
    QStringList questions;
    // What install() replies to the question; a test that wants another reply sets it before the
    // call.
    ReinstallAnswer answer = ReinstallAnswer::Replace;

    Setup()
    {
        // A key ending in "/" is a folder without content, and the rest are files.
        for (auto it = kGame.cbegin(); it != kGame.cend(); ++it)
            it.key().endsWith(QLatin1Char('/')) ? QDir().mkpath(game + QLatin1Char('/') + it.key())
                                                : write_file(game + QLatin1Char('/') + it.key(), it.value());
        profile.game_folder = game;
        write_zip(archive(QStringLiteral("A")), kVersion1);
        write_zip(archive(QStringLiteral("B")), kModB);
        // A goes in before B and so gets row 0, which the tests rely on when they replace or
        // uninstall by row.
        install(QStringLiteral("A"));
        install(QStringLiteral("B"));
    }

    QString archive(const QString &name) const { return home + QStringLiteral("/Mods/") + name + QStringLiteral(".zip"); }

    // Other hooks that a test passes in are kept; ask_reinstall alone is overwritten, to note the
    // question and give back answer. The saving callback writes the profile to disk, which is what
    // saved_names() reads later.
    InstallReport install(const QString &name, InstallHooks hooks = {})
    {
        hooks.ask_reinstall = [this](const QString &mod_name) {
            questions << reinstall_question(mod_name);
            return answer;
        };
        return install_mod_source(profile.game_folder, archive(name), profile.mods, [this] { return profile.save(); },
                                  hooks);
    }

    QStringList names() const
    {
        QStringList names;
        for (const ModRecord &record : profile.mods)
            names << record.name();
        return names;
    }

    // Reads the list back from the settings file, where names() looks at the one in memory. A
    // change that was made but not saved therefore shows here.
    QStringList saved_names() const
    {
        QStringList names;
        const auto saved = load_settings(config_file_path());
        for (const ModRecord &record : saved->mods)
            names << record.name();
        return names;
    }

    // row is a place in profile.mods as it stands now. A failed plan is handed back before
    // perform_uninstall is called.
    Result<UninstallOutcome> uninstall(int row)
    {
        const auto plan = plan_uninstall(game, profile.mods, std::size_t(row));
        if (!plan)
            return plan.failure();
        return perform_uninstall(game, plan.value(), profile.mods, [this] { return profile.save(); });
    }
};

// Installing an archive again: the question, and Replace, which updates the
// mod in place or, failing, leaves its old version as it was.
class ReplaceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void replace_updates_the_mod_in_place()
    {
        Setup setup;
        QCOMPARE(game_files(setup.game), kWithVersion1);
        QCOMPARE(setup.questions, QStringList()); // B.zip was new
        // Overwrites the first version's archive under the same path and name, so the next
        // installation is of a mod already in the list.
        QVERIFY(write_zip(setup.archive(QStringLiteral("A")), kVersion2));

        const InstallReport result = setup.install(QStringLiteral("A"));

        QCOMPARE(setup.questions,
                 QStringList{QStringLiteral("A.zip is already installed. Replace it, or install it again beside it?")});
        QCOMPARE(result.ended.error(), QString());
        QVERIFY(result.installed());
        QCOMPARE(game_files(setup.game), kWithVersion2);
        // A.zip must stay ahead of B.zip: taking the old record out and adding the new one at the
        // end would swap them.
        QCOMPARE(setup.names(), (QStringList{"A.zip", "B.zip"}));
        QCOMPARE(setup.saved_names(), (QStringList{"A.zip", "B.zip"}));
        // Then what any installation says of its plugins.
        const QString text = success_box_text(result);
        QVERIFY2(text.startsWith(QStringLiteral("Mod replaced successfully!\n\nThe old version's files were taken "
                                                "out, and A.zip keeps its place in the list.\n")),
                 qPrintable(text));

        // The new version's uninstallation brings back the game's own sky.
        const auto uninstalled = setup.uninstall(0);
        // Row 0 is still A. Version 2's sky took the place of "A1 sky", yet "vanilla sky" is what
        // has to return, so the replacement must hold on to the game's own file and not save the
        // old version's in its stead.
        QVERIFY2(uninstalled, qPrintable(uninstalled.error()));
        QCOMPARE(game_files(setup.game), kWithB);
        QCOMPARE(setup.names(), QStringList{"B.zip"});
    }

    // As Uninstall keeps it; the files the new version wrote again are not told.
    void a_changed_file_of_the_old_version_stays_and_is_told()
    {
        Setup setup;
        // Version 2 has no a1.dds, so nothing writes the file again, and the edit makes it differ
        // from what was installed.
        QVERIFY(write_file(setup.game + QStringLiteral("/Data/textures/old/a1.dds"), "edited"));
        QVERIFY(write_zip(setup.archive(QStringLiteral("A")), kVersion2));

        const InstallReport result = setup.install(QStringLiteral("A"));

        QVERIFY(result.installed());
        // The edited file keeps its folder too: textures/old/ can go just when it is empty.
        QCOMPARE(game_files(setup.game),
                 with(kWithVersion2, {{"Data/textures/old/", {}}, {"Data/textures/old/a1.dds", "edited"}}));
        // value(1) gives an empty text when the list is shorter, so a missing line shows as a
        // failed comparison. A.esp and sky.dds must not be named here, although they were
        // replaced.
        QCOMPARE(result.details.value(1), QStringLiteral("Left in place from the old version, as Uninstall would: "
                                                         "Data/textures/old/a1.dds (changed since the installation)"));
    }

    void beside_installs_a_second_line()
    {
        Setup setup;
        setup.answer = ReinstallAnswer::Beside;
        QVERIFY(write_zip(setup.archive(QStringLiteral("A")), kVersion2));

        const InstallReport result = setup.install(QStringLiteral("A"));

        QVERIFY(result.installed());
        QCOMPARE(setup.questions.size(), 1);
        QCOMPARE(setup.names(), (QStringList{"A.zip", "B.zip", "A.zip"}));
        // The second installation lies over the first: shared files have version 2's content, and
        // a1.dds stays because nothing was taken out.
        QCOMPARE(game_files(setup.game), with(kWithVersion1, kWithVersion2));
    }

    void cancel_installs_nothing()
    {
        Setup setup;
        setup.answer = ReinstallAnswer::Cancel;
        // With version 2 in the archive, a file written in spite of the answer would show up in
        // game_files below.
        QVERIFY(write_zip(setup.archive(QStringLiteral("A")), kVersion2));

        const InstallReport result = setup.install(QStringLiteral("A"));

        QCOMPARE(setup.questions.size(), 1);
        QVERIFY(!result.installed());
        // The kind sets a cancelled installation apart from one that went wrong, and the text is
        // the one cancelled_by_user() gives everywhere.
        QCOMPARE(result.ended.kind(), FailureKind::Cancelled);
        QCOMPARE(result.ended.error(), cancelled_by_user().description);
        QCOMPARE(game_files(setup.game), kWithVersion1);
        QCOMPARE(setup.names(), (QStringList{"A.zip", "B.zip"}));
    }

    // As a Nexus Mods update calls it: the new version may be named otherwise.
    void replace_takes_the_new_name()
    {
        // Calls replace_installed_mod directly with row 0 as the mod to replace, so no question
        // comes up and the new archive may have another name and path.
        Setup setup;
        QVERIFY(write_zip(setup.archive(QStringLiteral("A 2")), kVersion2));

        const InstallReport result =
            replace_installed_mod(setup.game, setup.profile.mods, 0, QStringLiteral("A 2.zip"),
                                  setup.archive(QStringLiteral("A 2")), [&] { return setup.profile.save(); }, {});

        QVERIFY(result.installed());
        QCOMPARE(game_files(setup.game), kWithVersion2);
        QCOMPARE(setup.saved_names(), (QStringList{"A 2.zip", "B.zip"}));
        // The archive's path is a member of its own in the record, and has to change along with
        // the name.
        QCOMPARE(QString::fromStdString(setup.profile.mods[0].json()["file"]), setup.archive(QStringLiteral("A 2")));
    }

    void a_failed_replace_leaves_the_old_version_whole_data()
    {
        // version2 is what the archive holds at the second installation. stop names the step at
        // which a hook cancels, and is empty where the archive or the game folder causes the
        // failure. planted lists files to put into the game folder beforehand.
        QTest::addColumn<QList<ZipMember>>("version2");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<FolderTree>("planted");

        // Content and name stay as they are; just the CRC is set to another value. As it is the
        // last of the three members, there are good ones ahead of it.
        ZipMember damaged = kVersion2[2];
        damaged.crc = 0x1234;
        QTest::newRow("damaged archive") << QList<ZipMember>{kVersion2[0], kVersion2[1], damaged} << QString()
                                         << FolderTree();
        QTest::newRow("cancelled extraction")
            << QList<ZipMember>{kVersion2[0], kVersion2[1], zip_member("meshes/a2/big.nif", QByteArray(3'000'000, 'b'), 0)}
            << QStringLiteral("extraction") << FolderTree();
        // Version 2 needs Data/meshes to be a folder, and here a file of that name is already
        // there.
        QTest::newRow("cannot write") << kVersion2 << QString() << FolderTree{{"Data/meshes", "a file in the way"}};
        using namespace fomod_xml;
        const QByteArray installer = module_config(
            steps(step("Options", group("Files", "SelectAny", plugin("New", "Optional", file("A.esp"))))));
        QTest::newRow("FOMOD cancelled")
            << QList<ZipMember>{{"fomod/ModuleConfig.xml", installer}, {"A.esp", "A2"}} << QStringLiteral("fomod")
            << FolderTree();
    }

    void a_failed_replace_leaves_the_old_version_whole()
    {
        QFETCH(QList<ZipMember>, version2);
        QFETCH(QString, stop);
        QFETCH(FolderTree, planted);
        Setup setup;
        // Written after Setup has installed both mods, so these files belong to neither. They must
        // outlast the failed replacement and the uninstallation, which is why both expected trees
        // include them.
        for (auto it = planted.cbegin(); it != planted.cend(); ++it)
            QVERIFY(write_file(setup.game + QLatin1Char('/') + it.key(), it.value()));
        QVERIFY(write_zip(setup.archive(QStringLiteral("A")), version2));
        InstallHooks hooks;
        // Cancelling waits until the member named big has started, so that extraction is already
        // under way. The hooks hold this flag by reference, so it is declared outside the block
        // and lives through the installation.
        bool big_started = false;
        if (stop == QLatin1String("extraction")) {
            hooks.extract.member_started = [&](const QString &name) { big_started = name.contains("big"); };
            hooks.extract.progress.cancelled = [&] { return big_started; };
        }
        if (stop == QLatin1String("fomod"))
            hooks.choose_fomod = [](const fomod::FomodInstaller &, const fomod::ConditionContext &,
                                    const fomod::EntryReader &, const fomod::Choices &) {
                // Stands for a user who gives up at the choices: the hook returns a cancelled
                // failure where the choices would be.
                return Result<fomod::Choices>(cancelled_by_user());
            };

        const InstallReport result = setup.install(QStringLiteral("A"), hooks);

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        // Nothing of version 2 may remain and nothing of version 1 may be lacking, folders
        // included.
        QCOMPARE(game_files(setup.game), with(kWithVersion1, planted));
        QCOMPARE(setup.names(), (QStringList{"A.zip", "B.zip"}));
        QCOMPARE(setup.saved_names(), (QStringList{"A.zip", "B.zip"}));
        // Only the first version's backup of the game's sky is kept.
        QCOMPARE(QDir(setup.game + QStringLiteral("/.ozmarel/backup")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                 1);

        // The old version is whole: its uninstallation brings back the game's own sky.
        const auto uninstalled = setup.uninstall(0);
        QVERIFY2(uninstalled, qPrintable(uninstalled.error()));
        QCOMPARE(game_files(setup.game), with(kWithB, planted));
    }
};

OZMAREL_TEST_MAIN(ReplaceTest)

} // namespace tst_replace

#include "tst_replace.moc"
