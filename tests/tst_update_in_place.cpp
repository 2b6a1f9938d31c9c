/*
 * Runs a local HTTPS service in place of the Nexus Mods API and its download server, and checks
 * that a newer file replaces an installed mod's files, manifest and record while its row and
 * plugin state stay. The service starts once, while its answers, the game folder and the profile
 * are set up again before each test. A typical test installs version 1 with a second mod behind
 * it, puts up file 11, runs the update and compares the result with a snapshot taken before.
 * Answers have to be routed before the call that fetches them.
 */
#include "core/paths.h"
#include "game/plugins_command.h"
#include "install/installer.h"
#include "install/manifest.h"
#include "install/profile.h"
#include "install/update_mod.h"
#include "settings/settings_file.h"
#include "support/fake_fomod_archive.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/https_service.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QEventLoop>
#include <QProcess>

#include <memory>

namespace tst_update_in_place {

using namespace ozmarel;

// Updating an installed mod to its newer file on Nexus Mods, where it stands:
// directly for a premium account, or when the website's "Mod Manager Download"
// brings the newer file; and every failure on the way leaving the old version.

const QByteArray kKey = "update-key-5e2a";

// The rest brings its own separator: "/files.json" asks for the mod's files, while ".json" gives
// "/v1/games/newvegas/mods/42.json", the mod itself.
QByteArray mod_path(const QByteArray &rest)
{
    return "/v1/games/newvegas/mods/42" + rest;
}

// Mod 42's two files: 10 ("1.0", now an old version) and 11 ("2.0", the main file).
CannedAnswer files_answer()
{
    // The file_updates entry ties file 10 to its successor 11. Direct calls bring that knowledge
    // along in newer_file(), but an nxm link or the bench tool starts without it.
    return CannedAnswer::json(R"({"files": [
        {"file_id": 10, "name": "Guns", "version": "1.0", "category_id": 4, "file_name": "Guns-10.zip",
         "uploaded_timestamp": 100, "mod_version": "1.0"},
        {"file_id": 11, "name": "Guns", "version": "2.0", "category_id": 1, "file_name": "Guns-11.zip",
         "uploaded_timestamp": 200, "mod_version": "2.0"}],
        "file_updates": [{"old_file_id": 10, "new_file_id": 11, "uploaded_timestamp": 200}]})");
}

// Plain literals: Qt 5's moc misreads a raw string that starts or ends with a
// quote, and would then miss the namespace the test class is in.
QByteArray link_answer(const QByteArray &address)
{
    // The address is put in without escaping, so it must not contain a quote or a backslash.
    return "[{\"name\": \"CDN\", \"short_name\": \"cdn\", \"URI\": \"" + address + "\"}]";
}

const QList<ZipMember> kVersion1{{"Guns.esp", plugin_bytes(false)},
                                 {"textures/guns.dds", "guns 1"},
                                 {"textures/old.dds", "only in 1"}};
const QList<ZipMember> kVersion2{{"Guns.esp", plugin_bytes(false, {"FalloutNV.esm"})},
                                 {"textures/guns.dds", "guns 2"},
                                 {"meshes/new.nif", "new in 2"}};

// A FOMOD installer with one choice of colour, red by default.
QByteArray colour_installer()
{
    using namespace fomod_xml;
    // Both colours install to the same destination, so the content of textures/guns.dds alone
    // tells which one was chosen.
    return module_config(steps(step(
        "Look", group("Colour", "SelectExactlyOne",
                      plugin("Red", "Recommended", file("red/guns.dds", R"(destination="textures/guns.dds")"))
                          + plugin("Blue", "Optional", file("blue/guns.dds", R"(destination="textures/guns.dds")"))))));
}

// The version becomes part of the content, so "blue 2" proves both the choice and the new file.
// There is no plugin among the members, which install_version_1() has to allow for.
QList<ZipMember> with_installer(const QByteArray &version)
{
    return {{"fomod/ModuleConfig.xml", colour_installer()},
            {"red/guns.dds", "red " + version},
            {"blue/guns.dds", "blue " + version}};
}

// Picks the given colour whatever it is offered, and notes the previous choices it was handed if
// the caller wants them. The list is held by pointer, so it has to outlive the returned function.
ChooseFomod choosing(const QString &colour, QList<fomod::Choices> *offered = nullptr)
{
    return [colour, offered](const fomod::FomodInstaller &, const fomod::ConditionContext &,
                             const fomod::EntryReader &, const fomod::Choices &previous) {
        if (offered)
            *offered << previous;
        return Result<fomod::Choices>(fomod::Choices{{"Look", "Colour", {colour}}});
    };
}

class UpdateInPlaceTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // A pointer because the service needs the certificates, which initTestCase() makes first. It
    // then serves all tests of the class.
    std::unique_ptr<HttpsService> api_;
    FakeGame game_;
    std::unique_ptr<Profile> profile_;
    QStringList statuses_;

    QString game() const { return game_.game_folder; }

    // Sets no choose_fomod, which is the headless case: an installer with choices finds nobody to
    // ask unless the test adds a chooser.
    InstallHooks hooks()
    {
        InstallHooks hooks;
        hooks.status = [this](const QString &text) { statuses_ << text; };
        return hooks;
    }

    // Looks up profile_ when it is called, so it saves the list as the installer has left it by
    // then.
    std::function<Status()> save()
    {
        return [this] { return profile_->save(); };
    }

    // Serves file_id of mod 42 as an nxm link's download and as a premium one.
    void serve_file(int file_id, const QList<ZipMember> &members)
    {
        // Downloading takes two requests: the first answer names an address on this same service,
        // and the second fetches the archive from there. For file 11 that address ends in
        // "/cdn/11".
        const QByteArray cdn = "/cdn/" + QByteArray::number(file_id);
        api_->route(mod_path("/files/" + QByteArray::number(file_id) + "/download_link.json"),
                    CannedAnswer::json(link_answer(api_->base() + cdn)));
        CannedAnswer archive;
        archive.body = build_zip(members);
        api_->route(cdn, archive);
    }

    QString nxm_link(int file_id) const
    {
        // Expires an hour from now, counted in seconds, so the link cannot run out during a test.
        return QStringLiteral("nxm://newvegas/mods/42/files/%1?key=link-key-0001&expires=%2")
            .arg(file_id)
            .arg(QDateTime::currentSecsSinceEpoch() + 3600);
    }

    InstallReport install(const QString &source, InstallHooks with = {})
    {
        return install_mod_source(profile_->game_folder, source, profile_->mods, save(), with);
    }

    // What stands for the mod on row: its manifest's file ID and version, and its choices.
    QString origin_of_row(std::size_t row) const
    {
        // Gives "none" if the manifest cannot be read, if the row has none, or if it records no
        // origin; otherwise the file ID and version, as in "11 2.0".
        const auto manifest = manifest_of_row(game(), profile_->mods, row);
        if (!manifest || !manifest.value() || !manifest.value()->origin)
            return QStringLiteral("none");
        return manifest.value()->origin->file_id + QLatin1Char(' ') + manifest.value()->origin->file_version;
    }

    QStringList names() const
    {
        // Reads the settings file and not profile_->mods, so it proves that the change was saved
        // and not just made in memory.
        QStringList names;
        const auto saved = load_settings(config_file_path());
        for (const ModRecord &record : saved->mods)
            names << record.name();
        return names;
    }

    ModUpdate newer_file() const
    {
        // Stands for the result of an update check, so the direct tests need not run one.
        // checked_file_id is the installed file and file_id the one to fetch.
        ModUpdate update;
        update.state = UpdateState::UpdateAvailable;
        update.mod_id = QStringLiteral("42");
        update.checked_file_id = QStringLiteral("10");
        update.file_id = QStringLiteral("11");
        update.file_title = QStringLiteral("Guns");
        update.file_version = QStringLiteral("2.0");
        return update;
    }

    NexusConfig config() const
    {
        return {QUrl(QString::fromLatin1(api_->base())), kKey};
    }

    // Guns 1.0 from its nxm link, then Other.esp from a local archive, and
    // Guns.esp switched off, so its place and state show.
    void install_version_1(const QList<ZipMember> &members = kVersion1, InstallHooks with = {})
    {
        serve_file(10, members);
        const InstallReport first = install(nxm_link(10), with);
        QVERIFY2(first.installed(), qPrintable(first.ended.error()));
        const QString other = QDir::homePath() + QStringLiteral("/Other.zip");
        QVERIFY(write_zip(other, {{"Other.esp", plugin_bytes(false)}}));
        // Installed second, so the mod to update is row 0 with another behind it. An update that
        // removed the mod and added it at the end would change the order.
        QVERIFY(install(other).installed());
        // The archives with an installer bring no Guns.esp, so there is nothing to switch off for
        // them.
        if (folder_tree(game_.data_folder).contains(QStringLiteral("Guns.esp"))) {
            QString printed;
            QTextStream out(&printed);
            // Plugins are active after an installation, so switching this one off gives it a state
            // that an update could lose by treating it as new.
            QCOMPARE(run_plugins_command(game(), {QStringLiteral("--deactivate"), QStringLiteral("Guns.esp")}, out), 0);
        }
        statuses_.clear();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before all tests. The certificates come first because the service is built
        // from them.
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        api_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(api_->start());
    }

    void init()
    {
        const QString home = fresh_home();
        serve_as_nexus(*api_, kKey);
        // The routes go in after clear(), so each test starts from the same two answers, the mod
        // and its file list, and adds its own downloads.
        api_->clear();
        api_->route(mod_path(".json"), CannedAnswer::json(R"({"name": "Better Guns", "mod_id": 42})"));
        api_->route(mod_path("/files.json"), files_answer());
        game_ = make_fake_game(home);
        QVERIFY(write_file(game() + QStringLiteral("/FalloutNV.exe"), "exe"));
        QVERIFY(write_plugins(game_, {QStringLiteral("FalloutNV.esm|ma|0|")}));
        // Opened on the settings path of the new home. The game folder is set in memory here and
        // reaches the disk with the first save.
        profile_ = std::make_unique<Profile>(config_file_path());
        profile_->game_folder = game();
        statuses_.clear();
    }

    void a_premium_update_replaces_the_mod_where_it_stands()
    {
        install_version_1();
        const QString plugins_before = plugins_listing(game());
        // The star marks an active plugin, so Guns.esp is off and stands ahead of the active
        // Other.esp. Checking this first gives the later comparison something to lose.
        QVERIFY(plugins_before.contains(QStringLiteral("\n  Guns.esp\n* Other.esp\n")));
        serve_file(11, kVersion2);

        // Row 0 is the mod installed from file 10, which is also what newer_file() says was
        // checked.
        const InstallReport result =
            update_from_nexus(game(), profile_->mods, 0, config(), newer_file(), save(), hooks());

        QCOMPARE(result.ended.error(), QString());
        QCOMPARE(success_box_text(result), QStringLiteral("Updated Better Guns from 1.0 to 2.0"));
        QCOMPARE(statuses_, (QStringList{"Status: Downloading Better Guns...", "Status: Installing mod...",
                                         "Status: Updated Better Guns from 1.0 to 2.0"}));
        QCOMPARE(names(), (QStringList{"Better Guns", "Other.zip"}));
        QCOMPARE(origin_of_row(0), QStringLiteral("11 2.0"));
        const FolderTree data = folder_tree(game_.data_folder);
        QCOMPARE(data.value("textures/guns.dds"), QByteArray("guns 2"));
        QCOMPARE(data.value("meshes/new.nif"), QByteArray("new in 2"));
        // A file that the new version no longer has must go, or installing over the old one would
        // pass for an update.
        QVERIFY(!data.contains("textures/old.dds"));
        QCOMPARE(data.value("Guns.esp"), plugin_bytes(false, {"FalloutNV.esm"}));
        // Switched off and before Other.esp it was, and so it stays.
        QCOMPARE(plugins_listing(game()), plugins_before);
        // A premium account's link, asked without an nxm link's key.
        bool asked = false;
        // The whole request target is compared, so a request carrying a key and expiry from an nxm
        // link would not match.
        for (const LoggedRequest &request : api_->requests())
            asked = asked || request.target == mod_path("/files/11/download_link.json");
        QVERIFY(asked);
    }

    void a_failed_update_leaves_the_old_version_whole_data()
    {
        // Each row breaks a later step than the one before: getting the link, the transfer,
        // checking the archive's content, and the user's choice in the installer.
        QTest::addColumn<CannedAnswer>("link");
        QTest::addColumn<CannedAnswer>("archive");
        QTest::addColumn<QString>("description");

        const auto archive_of = [](const QList<ZipMember> &members) {
            CannedAnswer answer;
            answer.body = build_zip(members);
            return answer;
        };
        const CannedAnswer good_link = CannedAnswer::json(link_answer(api_->base() + "/cdn/11"));
        CannedAnswer refused = CannedAnswer::json(R"({"message": "Premium only"})");
        refused.status = 403;
        refused.reason = "Forbidden";
        QTest::newRow("link refused") << refused << archive_of(kVersion2) << QStringLiteral("premium");
        CannedAnswer broken = archive_of(kVersion2);
        // Ends the answer early, so the link is good and the transfer starts, but the archive
        // never arrives whole.
        broken.break_off_after = 40;
        QTest::newRow("download broken") << good_link << broken << QStringLiteral("download");
        QList<ZipMember> damaged = kVersion2;
        // Member 2 is meshes/new.nif, the last of the three. The two before it are sound, so the
        // damage shows in a file that the old version doesn't even have.
        damaged[2].crc = 0x1234;
        QTest::newRow("archive damaged") << good_link << archive_of(damaged) << QStringLiteral("CRC");
        // The expected text is taken from cancelled_by_user() itself, so the row keeps matching if
        // the wording changes.
        QTest::newRow("FOMOD cancelled") << good_link << archive_of(with_installer("2"))
                                         << cancelled_by_user().description;
    }

    void a_failed_update_leaves_the_old_version_whole()
    {
        QFETCH(CannedAnswer, link);
        QFETCH(CannedAnswer, archive);
        QFETCH(QString, description);
        install_version_1();
        // Taken after version 1 is in place, with Guns.esp already switched off, so the
        // comparisons below cover both the files and the plugin order.
        const FolderTree before = game_files(game());
        const QString plugins_before = plugins_listing(game());
        api_->route(mod_path("/files/11/download_link.json"), link);
        api_->route("/cdn/11", archive);
        InstallHooks cancelling = hooks();
        // Set for all rows, but it matters just for the archive that has an installer; the others
        // fail before or without a choice.
        cancelling.choose_fomod = [](const fomod::FomodInstaller &, const fomod::ConditionContext &,
                                     const fomod::EntryReader &, const fomod::Choices &) {
            return Result<fomod::Choices>(cancelled_by_user());
        };

        const InstallReport result =
            update_from_nexus(game(), profile_->mods, 0, config(), newer_file(), save(), cancelling);

        QVERIFY(!result.installed());
        // The failure has to count as one of an update under way, not as one that was never begun.
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QVERIFY2(result.ended.error().contains(description, Qt::CaseInsensitive), qPrintable(result.ended.error()));
        QVERIFY(error_box_text(result).startsWith(QStringLiteral("Failed to update Better Guns: ")));
        QCOMPARE(statuses_.last(), status_text(result.ended.failure())); // a cancel told as one
        // The archive a broken download left is not in the game folder either.
        FolderTree after = game_files(game());
        // Removing a name that isn't there does nothing, so the same line serves the rows in which
        // no archive was left behind.
        after.remove(QStringLiteral("Guns-11.zip"));
        QCOMPARE(after, before);
        QCOMPARE(plugins_listing(game()), plugins_before);
        QCOMPARE(names(), (QStringList{"Better Guns", "Other.zip"}));
        QCOMPARE(origin_of_row(0), QStringLiteral("10 1.0"));
    }

    // The website's "Mod Manager Download" of the newer file hands over its nxm link.
    void the_newer_files_nxm_link_updates_the_mod()
    {
        install_version_1();
        const QString plugins_before = plugins_listing(game());
        serve_file(11, kVersion2);

        // Nothing here says that this is an update: no row and no ModUpdate is passed. The
        // ordinary installation has to find out that file 11 succeeds the installed file 10;
        // otherwise the list would get a third entry.
        const InstallReport result = install(nxm_link(11), hooks());

        QCOMPARE(result.ended.error(), QString());
        QCOMPARE(success_box_text(result), QStringLiteral("Updated Better Guns from 1.0 to 2.0"));
        QCOMPARE(names(), (QStringList{"Better Guns", "Other.zip"}));
        QCOMPARE(origin_of_row(0), QStringLiteral("11 2.0"));
        QCOMPARE(folder_tree(game_.data_folder).value("textures/guns.dds"), QByteArray("guns 2"));
        QCOMPARE(plugins_listing(game()), plugins_before);
    }

    // Kept with the mod, not only under the installer's name: the update offers
    // them, and takes them when nobody is there to choose.
    void an_update_offers_the_choices_the_mod_was_installed_with_data()
    {
        QTest::addColumn<bool>("asking");
        QTest::newRow("wizard") << true;
        QTest::newRow("headless") << false;
    }

    void an_update_offers_the_choices_the_mod_was_installed_with()
    {
        QFETCH(bool, asking);
        InstallHooks blue;
        // Blue is not what the installer recommends, so a "blue 2" after the update can't come
        // from its defaults.
        blue.choose_fomod = choosing(QStringLiteral("Blue"));
        install_version_1(with_installer("1"), blue);
        QCOMPARE(folder_tree(game_.data_folder).value("textures/guns.dds"), QByteArray("blue 1"));
        // What is remembered under the installer's name is not what the update takes.
        QVERIFY(QDir(fomod::remembered_choices_folder()).removeRecursively());
        serve_file(11, with_installer("2"));
        QList<fomod::Choices> offered;
        InstallHooks update = hooks();
        // Without this the hooks have no chooser, and the choices kept with the mod have to be
        // applied unasked.
        if (asking)
            update.choose_fomod = choosing(QStringLiteral("Blue"), &offered);

        const InstallReport result = update_from_nexus(game(), profile_->mods, 0, config(), newer_file(), save(), update);

        QCOMPARE(result.ended.error(), QString());
        QCOMPARE(folder_tree(game_.data_folder).value("textures/guns.dds"), QByteArray("blue 2"));
        if (asking) {
            // One entry means that the chooser was asked once; its content must be the choice made
            // when version 1 was installed.
            QCOMPARE(offered.size(), 1);
            QCOMPARE(QString::fromUtf8(fomod::choices_json(offered[0])),
                     QString::fromUtf8(fomod::choices_json({{"Look", "Colour", {"Blue"}}})));
        }
        // And the next update offers them again.
        const auto manifest = manifest_of_row(game(), profile_->mods, 0);
        // Checks the new manifest: an update that used the choices but did not write them down
        // again would lose them for the one after it.
        QVERIFY(manifest && manifest.value() && manifest.value()->fomod_choices);
        QCOMPARE(manifest.value()->fomod_choices->front().plugins, QStringList{"Blue"});
    }

    void the_bench_tool_updates_a_row()
    {
        install_version_1();
        serve_file(11, kVersion2);
        // The tool is a process of its own and knows the profile just from the settings file, so
        // the file has to be up to date before it starts.
        QVERIFY(profile_->save());
        const QString pem = QDir::homePath() + QStringLiteral("/authority.pem");
        // Trust set up inside this process does not reach the child, so the authority's
        // certificate is handed over as a file.
        QVERIFY(write_file(pem, certificates_.authority.toPem()));

        QProcess bench;
        // Puts normal output and errors into one text, so the expected lines hold whichever of the
        // two the tool prints them to.
        bench.setProcessChannelMode(QProcess::MergedChannels);
        QEventLoop loop; // the service answers on this thread meanwhile
        connect(&bench, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        const auto run = [&](const QString &row) {
            bench.start(qEnvironmentVariable("OZMAREL_BENCH"),
                        {QStringLiteral("--ca-file"), pem, QStringLiteral("update"), row});
            // Runs until the tool has finished. A blocking wait would keep this thread from
            // answering the tool's requests, and both sides would wait for each other.
            loop.exec();
            return QString::fromUtf8(bench.readAll());
        };

        QCOMPARE(run(QStringLiteral("0")),
                 QStringLiteral("Status: Downloading Better Guns...\nStatus: Installing mod...\n"
                                "Status: Updated Better Guns from 1.0 to 2.0\n"));
        QCOMPARE(bench.exitCode(), 0);
        QCOMPARE(names(), (QStringList{"Better Guns", "Other.zip"}));
        QCOMPARE(folder_tree(game_.data_folder).value("textures/guns.dds"), QByteArray("guns 2"));

        // Now the newest file is installed.
        QCOMPARE(run(QStringLiteral("0")),
                 QStringLiteral("Status: Error - Better Guns is up to date: Nexus Mods has no newer file\n"));
        // The second run finds file 11 installed and nothing newer, which the tool reports as an
        // error, so scripts can tell it from an update done.
        QCOMPARE(bench.exitCode(), 1);
    }
};

// Named inside the namespace, where the class can be written without a qualifier; the moc output
// follows after the closing brace.
OZMAREL_TEST_MAIN(UpdateInPlaceTest)

} // namespace tst_update_in_place

#include "tst_update_in_place.moc"
