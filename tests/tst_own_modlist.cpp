/*
 * Checks that a setup can be written as a JSON modlist, read back and installed elsewhere. Some
 * tests call the library directly; others run the bench program as a process that finds its game
 * through the settings file of the current home, so a new home decides which game the next command
 * acts on. World puts a game with two known mods on disk for the export tests. The round trip
 * serves archives over HTTPS from the test process itself, exports a setup from one home and
 * installs it in a second.
 */
#include "install/game_tree.h"
#include "install/manifest.h"
#include "install/own_modlist.h"
#include "install/setup_files.h"
#include "settings/settings_file.h"
#include "support/bench_run.h"
#include "support/fake_fomod_archive.h"
#include "support/game_fixture.h"
#include "support/game_setup.h"
#include "support/https_service.h"
#include "support/recorded_mods.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

namespace tst_own_modlist {

using namespace ozmarel;
using Json = nlohmann::ordered_json;

// Fixed values, not sums of real files. The export test expects this one back although Alpha's
// archive holds 1234 letters a, so the MD5 must come from the mod's record and not from hashing
// the archive.
const QByteArray kAlphaMd5 = "0123456789abcdef0123456789abcdef";
// Also the key that ties Beta to the second entry of kDownloads, which is where its size and URL
// come from.
const QByteArray kBetaMd5 = "fedcba9876543210fedcba9876543210";

// A home whose game has two mods from Nexus Mods: Alpha, installed from an
// archive that is still there, and Beta, installed with FOMOD choices, kept
// apart and switched off; three plugins, two of them active; and a profile
// with INI files of its own.
struct World {
    // Members are initialised in the order they are declared, and both game and alpha_archive are
    // built from home, so home has to stay first.
    QString home = fresh_home();
    FakeGame game = make_fake_game(home);
    // Filled by make(), which also saves it to the settings; the tests hand the same records to
    // the export or save them again.
    std::vector<ModRecord> records;
    QString alpha_archive = home + QStringLiteral("/Alpha-11-1-0.zip");

    // Used both to write Beta's manifest and to check the export, so the two cannot drift apart.
    fomod::Choices beta_choices() const
    {
        return {{QStringLiteral("Main"), QStringLiteral("Textures"), {QStringLiteral("2K"), QStringLiteral("Extra")}}};
    }

    // Returns false at the first step that fails and leaves behind what was made so far, so a test
    // has to check the result before it uses the home.
    bool make()
    {
        // The 1234 bytes matter: no entry of kDownloads has Alpha's MD5, so the size in the export
        // can only be that of this file.
        QFile archive(alpha_archive);
        if (!archive.open(QIODevice::WriteOnly) || archive.write(QByteArray(1234, 'a')) != 1234)
            return false;
        // QFile buffers what is written; closing it puts the full 1234 bytes on disk before
        // anything else looks at the file.
        archive.close();
        // Beta gets no archive path, so its size and URL in the list can come only from the
        // download entries passed to the export.
        if (!add_recorded_mod(game.game_folder, records, QStringLiteral("Alpha"), nexus_origin(11, 110), kAlphaMd5,
                              alpha_archive)
            || !add_recorded_mod(game.game_folder, records, QStringLiteral("Beta"), nexus_origin(22, 220), kBetaMd5))
            return false;
        GameTree tree(game.game_folder);
        auto manifests = load_manifests(tree);
        // The code below takes index 0 for Alpha and index 1 for Beta, the order they were added
        // in, so a wrong count must stop here.
        if (!manifests || manifests.value().size() != 2)
            return false;
        // This is a copy: the changes to it count for nothing until save_manifest writes them
        // back.
        Manifest beta = manifests.value()[1];
        beta.kept = true;
        beta.fomod_choices = beta_choices();
        // The kept folder is made by hand, and empty, because the manifest now says that Beta is
        // kept apart while nothing here has moved its files.
        if (!save_manifest(tree, beta) || !QDir().mkpath(game.game_folder + QLatin1Char('/') + kept_folder(beta.id)))
            return false;
        ProfileSet profiles;
        profiles.current = kDefaultProfile;
        ModProfile current;
        current.name = kDefaultProfile;
        // The list must give the mods in this order, and Beta's false must come out as a mod that
        // is switched off, not as one left out.
        current.mods = {{manifests.value()[0].id, true}, {beta.id, false}};
        current.keeps_ini = true;
        profiles.profiles.push_back(current);
        if (!save_profiles(tree, profiles))
            return false;
        // Display's iSize W stands twice, as 1920 and, in a second [Display], as 800; the export
        // must keep 1920. The iSize W under General is a separate key with the value 5, and the
        // comment line must not come out as a key.
        write_game_ini(game, "[Display]\r\niSize W=1920\r\n; a comment\r\n[General]\r\nsLanguage=ENGLISH\r\n"
                             "iSize W=5\r\n[Display]\r\niSize W=800\r\n");
        // The third field orders the plugins, so the rows are deliberately out of order: 0, 2, 1
        // gives FalloutNV.esm, First.esp, Second.esp. First.esp lacks the flag a and is the
        // inactive one.
        return write_plugins(game, {QStringLiteral("FalloutNV.esm|ma|0|"), QStringLiteral("Second.esp|a|2|"),
                                    QStringLiteral("First.esp||1|")})
            && save_settings(config_file_path(), records, game.game_folder).ok();
    }
};

// What the download queue would say of Beta's archive, and of another.
const std::vector<KnownArchive> kDownloads = {
    {"00000000000000000000000000000000", QStringLiteral("/elsewhere/Other.zip"), 99,
     QStringLiteral("https://example.org/Other.zip"), QStringLiteral("Other.zip")},
    {kBetaMd5, QStringLiteral("/downloads/Beta.7z"), 4321, QStringLiteral("https://example.org/Beta.7z"),
     QStringLiteral("Beta.7z")}};

// Starts from an empty list with the marker and version 1, then sets one member: "format_version"
// replaces what is there, while "ini" is added. A refusal can then be put down to that one member.
QByteArray with_member(const char *name, const Json &value)
{
    Json json = {{"format", "ozmarel-modlist"}, {"format_version", 1}, {"name", "List"}, {"mods", Json::array()}};
    json[name] = value;
    return QByteArray::fromStdString(json.dump());
}

// Json::array says outright that the mod is wrapped in an array; with plain braces around a single
// value, compilers differ on whether they wrap it or copy it.
QByteArray with_mod(const Json &mod) { return with_member("mods", Json::array({mod})); }

// ozmarel-bench run while this process's event loop serves the archives.
BenchRun served_bench(const QStringList &args)
{
    QProcess process;
    // Errors and normal output arrive as one text, so a failed check can print everything the
    // bench said.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(bench_path(), args);
    BenchRun run;
    // qWaitFor keeps the event loop turning, which the HTTPS service in this process needs to
    // answer. A blocking wait would leave the bench waiting for a server that cannot run. After
    // 120000 ms the result goes back without the process's exit code or output.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 120000))
        return run;
    run.exit_code = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// A home whose settings name an empty game of its own, FalloutNV.esm alone in Data.
FakeGame empty_game(const QString &home)
{
    // QVERIFY returns from its function without a value, so it cannot be used in one that returns
    // a FakeGame; qFatal ends the run instead. The home must be the one made last, since the
    // settings are saved for the current home.
    const FakeGame game = make_fake_game(home);
    if (!write_plugins(game, {QStringLiteral("FalloutNV.esm|ma|0|")})
        || !save_settings(config_file_path(), {}, game.game_folder))
        qFatal("cannot make a game in %s", qPrintable(home));
    return game;
}

// What the two settings share: the mods on and off in order, and the load order.
QString setup_listing(const FakeGame &game)
{
    // The plugins file's own path is each home's.
    return bench({QStringLiteral("mods")}).output + plugins_listing(game.game_folder).section(QLatin1Char('\n'), 1);
}

// The slots that need a game start from a home of their own, so none depends on what another left
// behind.
class OwnModlistTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exportHoldsTheCurrentProfile()
    {
        World world;
        QVERIFY(world.make());
        // Calls the library in this process, with kDownloads standing in for the queue, so fields
        // of the list can be checked without going through the JSON.
        const auto list = current_setup_modlist(world.game.game_folder, world.records, kDownloads);
        QVERIFY2(list, qPrintable(list.error()));
        QCOMPARE(list->name, kDefaultProfile);
        // A wrong count ends the test here, before mods[0] and mods[1] are read.
        QCOMPARE(list->mods.size(), std::size_t(2));

        const ModlistMod &alpha = list->mods[0];
        QCOMPARE(alpha.name, QStringLiteral("Alpha"));
        QVERIFY(alpha.enabled);
        QCOMPARE(alpha.source.nexus_game, QStringLiteral("newvegas"));
        QCOMPARE(alpha.source.nexus_mod_id, QStringLiteral("11"));
        QCOMPARE(alpha.source.nexus_file_id, QStringLiteral("110"));
        QCOMPARE(alpha.source.md5, kAlphaMd5);
        QCOMPARE(alpha.source.size, qint64(1234));
        QCOMPARE(alpha.source.file_name, QStringLiteral("Alpha-11-1-0.zip"));
        // The entry for Other.zip has a URL but another MD5; it must not be lent to Alpha.
        QVERIFY(alpha.source.url.isEmpty());
        QVERIFY(!alpha.fomod_choices);

        const ModlistMod &beta = list->mods[1];
        QCOMPARE(beta.name, QStringLiteral("Beta"));
        QVERIFY(!beta.enabled);
        QCOMPARE(beta.source.nexus_mod_id, QStringLiteral("22"));
        QCOMPARE(beta.source.nexus_file_id, QStringLiteral("220"));
        QCOMPARE(beta.source.md5, kBetaMd5);
        // Found by MD5 in the second download entry; taking the first entry would give 99.
        QCOMPARE(beta.source.size, qint64(4321));
        QCOMPARE(beta.source.url, QStringLiteral("https://example.org/Beta.7z"));
        QVERIFY(beta.fomod_choices);
        // Comparing the JSON forms covers the step, the group and both plugins in one check.
        QCOMPARE(fomod::choices_json(*beta.fomod_choices), fomod::choices_json(world.beta_choices()));

        QCOMPARE(list->load_order,
                 QStringList({QStringLiteral("FalloutNV.esm"), QStringLiteral("First.esp"), QStringLiteral("Second.esp")}));
        // First.esp is missing here but present in the load order above, so a reader of the list
        // can place an inactive plugin too.
        QCOMPARE(list->active, QStringList({QStringLiteral("FalloutNV.esm"), QStringLiteral("Second.esp")}));

        // The first of a key that stands twice counts, as for the game.
        QCOMPARE(list->ini.keys(), QStringList({QStringLiteral("Fallout.ini")}));
        const std::vector<ModlistIniKey> &keys = list->ini.value(QStringLiteral("Fallout.ini"));
        // Of the four key lines in the file three remain, in the order they first appear.
        QCOMPARE(keys.size(), std::size_t(3));
        QCOMPARE(keys[0].section + '|' + keys[0].key + '|' + keys[0].value, QStringLiteral("Display|iSize W|1920"));
        QCOMPARE(keys[1].section + '|' + keys[1].key + '|' + keys[1].value, QStringLiteral("General|sLanguage|ENGLISH"));
        QCOMPARE(keys[2].section + '|' + keys[2].key + '|' + keys[2].value, QStringLiteral("General|iSize W|5"));

        // What is written reads back the same.
        const auto read = read_own_modlist(own_modlist_bytes(list.value()));
        QVERIFY2(read, qPrintable(read.error()));
        // Comparing the bytes written before and after reading covers the whole list, including
        // fields this test does not name.
        QCOMPARE(own_modlist_bytes(read.value()), own_modlist_bytes(list.value()));
        QVERIFY(read->mods_without_source().isEmpty());
    }

    void benchExportsTheListAtomically()
    {
        World world;
        QVERIFY(world.make());
        const QString path = world.home + QStringLiteral("/shared/list.json");
        // A new folder of its own, so that the check of its contents below finds nothing but what
        // the export put there.
        QVERIFY(QDir().mkpath(world.home + QStringLiteral("/shared")));
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("export"), path});
        QCOMPARE(run.output, QStringLiteral("Status: Exported modlist Default (2 mods) to %1\n").arg(path));
        QCOMPARE(run.exit_code, 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Json json = Json::parse(file.readAll().toStdString());
        QCOMPARE(json["format"], Json("ozmarel-modlist"));
        QCOMPARE(json["format_version"], Json(1));
        QCOMPARE(json["mods"][0]["source"]["nexus"]["mod_id"], Json("11"));
        QCOMPARE(json["mods"][1]["enabled"], Json(false));
        QCOMPARE(json["mods"][1]["fomod_choices"][0]["plugins"], Json({"2K", "Extra"}));
        QCOMPARE(json["plugins"]["active"], Json({"FalloutNV.esm", "Second.esp"}));
        // Nothing but the list is left in the folder.
        QCOMPARE(QDir(world.home + QStringLiteral("/shared")).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("list.json")});

        // Saving without a game folder provokes the refusal; the folder is put back afterwards, so
        // that the last case fails for its path and not for the missing game.
        QVERIFY(save_settings(config_file_path(), world.records, std::nullopt).ok());
        const BenchRun no_game = bench({QStringLiteral("modlist"), QStringLiteral("export"), path});
        QCOMPARE(no_game.output, QStringLiteral("Status: Error - No FNV path set!\n"));
        QCOMPARE(no_game.exit_code, 1);
        QVERIFY(save_settings(config_file_path(), world.records, world.game.game_folder).ok());

        // The parent folders do not exist, and the export must report that instead of creating
        // them.
        const BenchRun nowhere =
            bench({QStringLiteral("modlist"), QStringLiteral("export"), world.home + QStringLiteral("/no/such/list.json")});
        QCOMPARE(nowhere.exit_code, 1);
        QVERIFY2(nowhere.output.startsWith(QStringLiteral("Status: Error - Cannot write ")), qPrintable(nowhere.output));
    }

    void anExportInstalledIntoAnEmptyGameGivesTheSameSetup()
    {
        const TestCertificates certificates = TestCertificates::make();
        QVERIFY2(certificates.error.isEmpty(), qPrintable(certificates.error));
        HttpsService service(certificates);
        QVERIFY(service.start());
        QStringList addresses;
        for (const char *name : {"Alpha", "Beta"}) {
            CannedAnswer answer;
            // For Alpha this gives alpha.esp and textures/Alpha.dds. The texture's content is just
            // the name, and its presence in Data later shows whether the mod is switched on.
            answer.body = build_zip({zip_member(QByteArray(name).toLower() + ".esp", plugin_bytes(false)),
                                     zip_member(QByteArray("textures/") + name + ".dds", name)});
            service.route(QByteArray("/files/") + name + ".zip", answer);
            addresses << QString::fromLatin1(service.base() + "/files/" + name + ".zip");
        }
        // Gamma has a FOMOD installer: its second choice is the one the list carries.
        using namespace fomod_xml;
        // The master in the header makes these bytes differ from those of the low variant. Both
        // variants install as gamma.esp, so the content alone tells which choice was followed.
        const QByteArray high = plugin_bytes(false, {QStringLiteral("FalloutNV.esm")});
        CannedAnswer gamma;
        gamma.body = build_zip(
            {zip_member("fomod/ModuleConfig.xml",
                        module_config(steps(step("Main", group("Version", "SelectExactlyOne",
                                                               plugin("Low", "Optional",
                                                                      file("low/gamma.esp", "destination=\"gamma.esp\""))
                                                                   + plugin("High", "Optional",
                                                                            file("high/gamma.esp",
                                                                                 "destination=\"gamma.esp\""))))))),
             zip_member("low/gamma.esp", plugin_bytes(false)), zip_member("high/gamma.esp", high)});
        service.route("/files/Gamma.zip", gamma);
        addresses << QString::fromLatin1(service.base() + "/files/Gamma.zip");

        const QString first = fresh_home();
        const FakeGame old_game = empty_game(first);
        // The service's certificate comes from an authority made for this test, so the bench must
        // be told to accept it. The file stays in the first home and is named by full path from
        // the second one as well.
        const QString pem = first + QStringLiteral("/authority.pem");
        QFile authority(pem);
        QVERIFY(authority.open(QIODevice::WriteOnly) && authority.write(certificates.authority.toPem()) > 0);
        authority.close();
        // Downloading needs served_bench because the service lives in this process; installing the
        // downloaded archives below needs no server, so plain bench does.
        const BenchRun downloaded = served_bench(QStringList{QStringLiteral("--ca-file"), pem, QStringLiteral("download")} + addresses);
        QVERIFY2(downloaded.exit_code == 0, qPrintable(downloaded.output));
        const QString choices = first + QStringLiteral("/choices.json");
        QFile chosen(choices);
        QVERIFY(chosen.open(QIODevice::WriteOnly)
                && chosen.write(R"([{"step": "Main", "group": "Version", "plugins": ["High"]}])") > 0);
        chosen.close();
        for (const char *name : {"Alpha.zip", "Beta.zip", "Gamma.zip"}) {
            // The same choices go with all three archives, though Gamma's is the one with an
            // installer that asks for them.
            const BenchRun installed = bench({QStringLiteral("install-download"), QString::fromLatin1(name),
                                              QStringLiteral("--choices"), choices});
            QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
        }
        // Mods count from 0 in the order installed, so 1 is Beta. With the move of gamma.esp to
        // position 1, just after FalloutNV.esm, and alpha.esp made inactive, the list has a
        // switch, an order and an active set to carry over.
        QCOMPARE(bench({QStringLiteral("disable"), QStringLiteral("1")}).exit_code, 0);
        QCOMPARE(bench({QStringLiteral("plugins"), QStringLiteral("--move"), QStringLiteral("gamma.esp"), QStringLiteral("1")}).exit_code, 0);
        QCOMPARE(bench({QStringLiteral("plugins"), QStringLiteral("--deactivate"), QStringLiteral("alpha.esp")}).exit_code, 0);
        // Has to be taken before the second home is made, because the bench lists the mods of
        // whichever home is current.
        const QString before = setup_listing(old_game);
        QVERIFY2(before.contains(QStringLiteral("  Beta.zip\n")), qPrintable(before));
        const QString list = first + QStringLiteral("/list.json");
        const BenchRun exported = bench({QStringLiteral("modlist"), QStringLiteral("export"), list});
        QCOMPARE(exported.exit_code, 0);

        // From here on the bench works on the second home. Nothing was downloaded there, so the
        // install has to fetch the archives from the URLs in the list, again with the service
        // running.
        const QString second = fresh_home();
        const FakeGame new_game = empty_game(second);
        const BenchRun installed =
            served_bench({QStringLiteral("--ca-file"), pem, QStringLiteral("modlist"), QStringLiteral("install"), list});
        QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
        QVERIFY2(installed.output.endsWith(QStringLiteral("Status: Installed modlist Default\n")), qPrintable(installed.output));
        QCOMPARE(setup_listing(new_game), before);
        QVERIFY(QFile::exists(new_game.data_folder + QStringLiteral("/textures/Alpha.dds")));
        QFile installed_gamma(new_game.data_folder + QStringLiteral("/gamma.esp"));
        QVERIFY(installed_gamma.open(QIODevice::ReadOnly));
        // Shows that the High choice travelled in the list, since no choices file is given to this
        // install.
        QCOMPARE(installed_gamma.readAll(), high);
        // Beta is in the list but switched off, so its files must not be in Data.
        QVERIFY(!QFile::exists(new_game.data_folder + QStringLiteral("/textures/Beta.dds")));

        // Into a game that has mods, the list's name is taken: another is asked for, before anything changes.
        const BenchRun again =
            served_bench({QStringLiteral("--ca-file"), pem, QStringLiteral("modlist"), QStringLiteral("install"), list});
        QCOMPARE(again.exit_code, 1);
        QCOMPARE(again.output, QStringLiteral("Status: Error - A profile named Default exists already; name another "
                                              "with --profile NAME\n"));
        const BenchRun beside = served_bench({QStringLiteral("--ca-file"), pem, QStringLiteral("modlist"),
                                              QStringLiteral("install"), list, QStringLiteral("--profile"),
                                              QStringLiteral("Shared")});
        QVERIFY2(beside.exit_code == 0, qPrintable(beside.output));
        // The first installation's mods stay, off in the new profile; the list's come after them.
        QCOMPARE(setup_listing(new_game), QString(before).replace(QStringLiteral("profile: Default\n"),
                                                                  QStringLiteral("profile: Shared\n  Alpha.zip\n"
                                                                                 "  Beta.zip\n  Gamma.zip\n")));
    }

    void anArchiveThatCannotBeHadChangesNothing()
    {
        const QString home = fresh_home();
        const FakeGame game = empty_game(home);
        const QString list = home + QStringLiteral("/list.json");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The MD5 has its full 32 digits, so the list itself is accepted. With neither URL nor
        // Nexus Mods IDs there is nowhere to fetch Gone.zip from, and the install must stop there.
        file.write(with_mod({{"name", "Gone"}, {"enabled", true},
                             {"source", {{"md5", std::string(32, 'a')}, {"size", 10}, {"file_name", "Gone.zip"}}}}));
        file.close();
        const QString before = setup_listing(game);
        const BenchRun run = bench({QStringLiteral("modlist"), QStringLiteral("install"), list});
        QCOMPARE(run.exit_code, 1);
        QVERIFY2(run.output.startsWith(QStringLiteral("Status: Error - The modlist's archives are missing from ")), qPrintable(run.output));
        QVERIFY2(run.output.endsWith(QStringLiteral(": Gone.zip\n")), qPrintable(run.output));
        QCOMPARE(setup_listing(game), before);
        // The failed install must not leave a new profile behind either.
        QCOMPARE(bench({QStringLiteral("profile"), QStringLiteral("list")}).output, QStringLiteral("* Default\n"));
    }

    void refusesWhatIsNotAListItReads_data()
    {
        // Each row gives bytes to refuse and a fragment that the message must contain, so a list
        // turned down for some other reason still fails the test.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("not JSON") << QByteArray("{\"format\": \"ozmarel-modlist\", \"mods\": [") << "damaged";
        QTest::newRow("no marker") << QByteArray("{\"name\": \"x\", \"mods\": []}") << "not an Ozmarel modlist";
        // Replaces the 1 that with_member sets, so the version is all that differs from a readable
        // list.
        QTest::newRow("a newer format") << with_member("format_version", 2) << "format version 2";
        QTest::newRow("mods not a list") << with_member("mods", "x") << "wrong kind";
        QTest::newRow("a mod without a name") << with_mod({{"enabled", true}}) << "has no \"name\"";
        QTest::newRow("an MD5 too short")
            << with_mod({{"name", "A"}, {"enabled", true}, {"source", {{"md5", "abc"}}}}) << "MD5";
        QTest::newRow("a negative size")
            << with_mod({{"name", "A"}, {"enabled", true}, {"source", {{"size", -5}}}}) << "size";
        QTest::newRow("an FTP address")
            << with_mod({{"name", "A"}, {"enabled", true}, {"source", {{"url", "ftp://x/a.zip"}}}}) << "URL";
        QTest::newRow("a file name that leaves the folder")
            << with_mod({{"name", "A"}, {"enabled", true}, {"source", {{"file_name", "../a.zip"}}}}) << "file name";
        QTest::newRow("a Nexus Mods ID of letters")
            << with_mod({{"name", "A"}, {"enabled", true}, {"source", {{"nexus", {{"mod_id", "x1"}}}}}}) << "number";
        QTest::newRow("damaged choices")
            << with_mod({{"name", "A"}, {"enabled", true}, {"fomod_choices", 5}}) << "FOMOD choices";
        QTest::newRow("an INI file of another program")
            << with_member("ini", {{"../evil.ini", Json::array()}}) << "may not set";
    }

    void refusesWhatIsNotAListItReads()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        const auto read = read_own_modlist(bytes);
        QVERIFY(!read);
        // The opening words are the same for all rows; the fragment after them tells the causes
        // apart.
        QVERIFY2(read.error().startsWith(QStringLiteral("Cannot read the modlist: ")), qPrintable(read.error()));
        QVERIFY2(read.error().contains(why), qPrintable(read.error()));
    }

    void namesTheModsWithoutSource()
    {
        // The second mod has no source member at all. The list must still be read, and the mod
        // named as one without a source even though it is switched off.
        const auto read = read_own_modlist(with_member(
            "mods", Json::array({{{"name", "Known"}, {"enabled", true}, {"source", {{"url", "https://example.org/a.zip"}}}},
                                 {{"name", "Hand made"}, {"enabled", false}}})));
        QVERIFY2(read, qPrintable(read.error()));
        QCOMPARE(read->mods_without_source(), QStringList{QStringLiteral("Hand made")});
        QVERIFY(looks_like_own_modlist(own_modlist_bytes(read.value())));
        // These are the bytes a zip archive begins with, so an archive must not be taken for a
        // list.
        QVERIFY(!looks_like_own_modlist("PK\x03\x04"));
    }
};

OZMAREL_TEST_MAIN(OwnModlistTest)

} // namespace tst_own_modlist

#include "tst_own_modlist.moc"
