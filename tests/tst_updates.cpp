/*
 * Tests how installed mods are tied to files on Nexus Mods and how newer files are found, with a
 * local HTTPS service giving canned answers. Free functions build the JSON answers, add_mod()
 * records mods in a temporary game folder, and check_lines() runs a check and turns it into one
 * line per mod. targets() lists what was asked, so tests fix both the findings and their cost in
 * requests. What one check leaves for the next is stored in the game folder, where checked_at()
 * can plant an earlier check. Home, folder, request log and records are renewed before each test,
 * while the service keeps running.
 */
#include "core/paths.h"
#include "install/archive_md5.h"
#include "install/game_tree.h"
#include "install/installer.h"
#include "install/manifest.h"
#include "install/update_check.h"
#include "install/update_state.h"
#include "nexus/nexus_client.h"
#include "nexus/nexus_queries.h"
#include "settings/settings_file.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/recorded_mods.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QEventLoop>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <memory>

namespace tst_updates {

using namespace ozmarel;

// Where installed mods came from on Nexus Mods, and whether newer files
// replaced them there, against a local stand-in for the service.

using Json = nlohmann::ordered_json;
using Headers = QList<QPair<QByteArray, QByteArray>>;

const QByteArray kKey = "updates-key-7c1d";
// In seconds, like the times of the checks, which count seconds since the epoch.
constexpr qint64 kDay = 24 * 60 * 60;

// The argument has no leading slash. The results serve both as routes and as the expected text of
// requests, so they must match to the character.
QByteArray game_path(const QByteArray &rest)
{
    return "/v1/games/newvegas/mods/" + rest;
}

QByteArray files_path(int mod_id)
{
    return game_path(QByteArray::number(mod_id) + "/files.json");
}

QByteArray md5_path(const QByteArray &md5)
{
    return game_path("md5_search/" + md5 + ".json");
}

// toHex() writes lowercase digits, the form in which the sum is compared with the kept one and
// placed in the search path.
QByteArray md5_hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// One file of a mod's list: its ID, category (1 main, 4 old, 6 deleted, 7
// archived ...), upload time and version; its name is "File ID".
struct File {
    int id;
    int category;
    qint64 uploaded;
    QByteArray version;
};
using Files = QList<File>;
using Chain = QList<QPair<int, int>>; // old file ID, new file ID

// The version is written twice, as version and as mod_version, so an origin read from such a file
// shows the same value in both.
Json file_json(const File &file)
{
    // names.at() throws for a category that is not in this table, so a test that uses another
    // category needs an entry here first.
    static const std::map<int, std::string> names{{1, "MAIN"}, {2, "UPDATE"}, {3, "OPTIONAL"},
                                                  {4, "OLD_VERSION"}, {6, "DELETED"}, {7, "ARCHIVED"}};
    return {{"file_id", file.id},
            {"name", "File " + std::to_string(file.id)},
            {"version", file.version.toStdString()},
            {"category_id", file.category},
            {"category_name", names.at(file.category)},
            {"is_primary", false},
            {"file_name", "File-" + std::to_string(file.id) + ".zip"},
            {"uploaded_timestamp", file.uploaded},
            {"mod_version", file.version.toStdString()}};
}

// Each pair of the chain becomes an entry of file_updates, in the order given. Its time is 1000
// plus the new file's ID, so an update to file 3 (1003) is later than one to file 2 (1002) even
// when it is listed first.
CannedAnswer files_answer(const Files &files, const Chain &chain = {})
{
    // Starting from Json::array() makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const File &file : files)
        list.push_back(file_json(file));
    Json updates = Json::array();
    for (const auto &[old_id, new_id] : chain)
        updates.push_back({{"old_file_id", old_id},
                           {"new_file_id", new_id},
                           {"old_file_name", "old"},
                           {"new_file_name", "new"},
                           {"uploaded_timestamp", 1000 + new_id},
                           {"uploaded_time", "2024-01-01T00:00:00.000+00:00"}});
    return CannedAnswer::json(dumped({{"files", list}, {"file_updates", updates}}));
}

// The domain can be changed so that a test can offer a match that belongs to another game.
Json md5_match(int mod_id, const File &file, const char *domain = "newvegas")
{
    return {{"mod", {{"mod_id", mod_id}, {"name", "Mod " + std::to_string(mod_id)}, {"domain_name", domain}}},
            {"file_details", file_json(file)}};
}

// Both times are fixed at 1, long before any planted check, so being in the list is what marks a
// mod as changed, not the times.
CannedAnswer updated_answer(const QList<int> &mod_ids)
{
    Json list = Json::array();
    for (int id : mod_ids)
        list.push_back({{"mod_id", id}, {"latest_file_update", 1}, {"latest_mod_activity", 1}});
    return CannedAnswer::json(dumped(list));
}

// The answer is taken by value: the headers are added to a copy, and several rows can start from
// the same answer.
CannedAnswer with_headers(CannedAnswer answer, const Headers &headers)
{
    answer.headers += headers;
    return answer;
}

} // namespace tst_updates

// Q_DECLARE_METATYPE has to stand outside any namespace, which is why tst_updates is closed before
// it and opened again after it. The declarations let both list types be used as columns of test
// data.
Q_DECLARE_METATYPE(tst_updates::Files)
Q_DECLARE_METATYPE(tst_updates::Chain)

namespace tst_updates {

class UpdatesTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    std::unique_ptr<HttpsService> api_;
    // Held by pointer so that init() can put a new folder in its place; the old one is deleted
    // from disk along with its object.
    std::unique_ptr<QTemporaryDir> game_;
    // A check returns its findings in the order of these records, so a row number means the same
    // mod in both.
    std::vector<ModRecord> records_;

    QString game() const { return game_->path(); }

    // Gives the requests in the order they arrived, each as path and query. One sent without the
    // right key gets a suffix, so it fails a comparison that is otherwise only about paths.
    QStringList targets() const
    {
        QStringList sent;
        // Every request carries the key: they all go to the API's own origin.
        for (const LoggedRequest &request : api_->requests())
            sent << QString::fromLatin1(request.target)
                        + (request.headers.value("apikey") == kKey ? QString() : QStringLiteral(" without the key"));
        return sent;
    }

    // Hands address and key to the queries directly; the environment variables set in
    // initTestCase() are not needed on this way.
    NexusConfig config() const
    {
        NexusConfig config;
        config.api_base = QUrl(QString::fromLatin1(api_->base()));
        config.api_key = kKey;
        return config;
    }

    // QVERIFY returns from the function it stands in, so this helper has to return void, and a
    // failure here marks the test as failed without ending the test function.
    void add_mod(const QString &name, const std::optional<NexusOrigin> &origin, const QByteArray &md5 = {},
                 const QString &archive = {})
    {
        QVERIFY(add_recorded_mod(game(), records_, name, origin, md5, archive));
    }

    // The last check made at last_check, finding every mod of the list up to date.
    void checked_at(qint64 last_check)
    {
        // Writes the state of an earlier check without sending a request. It goes through the
        // manifests in the game folder, so the mods have to be added before it is called.
        GameTree tree(game());
        UpdatesKept kept;
        kept.last_check = last_check;
        const auto manifests = load_manifests(tree);
        QVERIFY(manifests);
        for (const Manifest &manifest : manifests.value()) {
            ModUpdate update;
            update.state = UpdateState::UpToDate;
            // The finding names the file it was made for: for a mod with file 30 installed that is
            // "30", and for a mod without an origin it is empty.
            update.checked_file_id = manifest.origin ? manifest.origin->file_id : QString();
            // Findings are stored under the manifest's ID, not under the mod's name or row.
            kept.mods[manifest.id] = update;
        }
        QVERIFY(save_updates_kept(tree, kept));
    }

    // A failed check gives a single line, its error text; otherwise there is a line such as "Mod:
    // up to date" for each record. The check itself goes back through the reference so that tests
    // can read its request count, and the time is a parameter so that a second check can be placed
    // later without waiting.
    QStringList check_lines(Result<UpdateCheck> &check, qint64 now = QDateTime::currentSecsSinceEpoch())
    {
        NexusQueries queries(config());
        check = check_for_updates(game(), records_, queries, now);
        QStringList lines;
        if (!check)
            return {check.error()};
        for (std::size_t row = 0; row < records_.size(); ++row)
            lines << records_[row].name() + QStringLiteral(": ") + update_text(check->mods[row]);
        return lines;
    }

    QStringList check_lines()
    {
        // A Result has to hold something from the start, so it begins as a failure, which the
        // check then overwrites.
        Result<UpdateCheck> check = Failure{};
        return check_lines(check);
    }

    // Gives an empty Manifest unless exactly one was loaded, so front() is never called on an
    // empty list.
    Manifest only_manifest()
    {
        GameTree tree(game());
        const auto manifests = load_manifests(tree);
        if (!manifests || manifests->size() != 1)
            return {};
        return manifests->front();
    }

private Q_SLOTS:
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        api_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(api_->start());
        // The tests in this process mostly pass a NexusConfig, but the bench tool runs as a
        // process of its own and inherits these variables.
        qputenv(NEXUS_API_BASE_VARIABLE, api_->base());
        qputenv(NEXUS_API_KEY, kKey);
    }

    // Qt Test calls this before each test function and again before each row of its data, so a row
    // never sees mods, kept findings or requests from the row before.
    void init()
    {
        fresh_home();
        game_ = std::make_unique<QTemporaryDir>();
        QVERIFY(game_->isValid());
        api_->clear();
        records_.clear();
    }

    void an_nxm_installation_keeps_where_the_archive_came_from()
    {
        const QByteArray zip = build_zip({zip_member("guns.ini", "hello")});
        // The download link leads back to this service, so the archive is fetched from the route
        // /cdn/extra below.
        api_->route(game_path("42/files/77/download_link.json"),
                    CannedAnswer::json(dumped(Json::array({{{"URI", (api_->base() + "/cdn/extra").toStdString()}}}))));
        api_->route(game_path("42.json"), CannedAnswer::json(R"({"name": "Better Guns", "mod_id": 42})"));
        // The linked file 77 is an optional one beside main file 1. The origin has to describe the
        // file named in the link, not the mod's main file.
        api_->route(files_path(42), files_answer({{1, 1, 50, "1.0"}, {77, 3, 60, "2.5"}}));
        CannedAnswer archive;
        archive.body = zip;
        archive.pieces = 3;
        api_->route("/cdn/extra", archive);
        // The expiry is set an hour ahead of the present; a fixed time would lie in the past
        // sooner or later.
        const QString link = QStringLiteral("nxm://newvegas/mods/42/files/77?key=abcdefgh&expires=%1")
                                 .arg(QDateTime::currentSecsSinceEpoch() + 3600);

        InstallHooks hooks;
        const auto result = install_mod_source(game(), link, records_, [] { return success(); }, hooks);

        QVERIFY(result.installed());
        const Manifest manifest = only_manifest();
        // The hash is computed apart from the installation, and the manifest above was read before
        // this wait. The sum may thus be in that manifest or still be kept beside it, and the next
        // line accepts either place.
        wait_for_archive_hashes();
        QCOMPARE(manifest.archive_md5.isEmpty() ? kept_archive_md5(manifest.id) : manifest.archive_md5, md5_hex(zip));
        QVERIFY(manifest.origin);
        // The JSON type keeps its members in order, so the text can be compared as a whole. That
        // also fixes the types: mod 42 and file 77 are kept as strings, the upload time 60 as a
        // number.
        const Json kept = origin_json(*manifest.origin);
        QCOMPARE(QByteArray::fromStdString(kept.dump()),
                 QByteArray(R"({"game":"newvegas","mod_id":"42","file_id":"77","file_title":"File 77",)"
                            R"("file_name":"File-77.zip","file_version":"2.5","mod_version":"2.5","uploaded":60})"));
    }

    // Kept with the mod when the hash ended first, else apart once it ends:
    // either way it outlives the archive.
    void a_local_installation_keeps_its_archives_md5()
    {
        const QString archive = game() + QStringLiteral("/../local mod.zip");
        QVERIFY(write_zip(archive, {zip_member("a.esp", QByteArray(4'000'000, 'a'), 0)}));
        // Computed now, because the archive is deleted before the sum is needed.
        const QByteArray md5 = md5_hex(read_file(archive));

        const auto result = install_mod_source(game(), archive, records_, [] { return success(); }, {});

        QVERIFY(result.installed());
        QVERIFY(!only_manifest().origin);
        QVERIFY(api_->requests().isEmpty());
        wait_for_archive_hashes();
        // Deleted only after the hashing has ended. From here on the mod can be identified by the
        // kept sum alone, since the search route below answers for that value and no other.
        QVERIFY(QFile::remove(archive));
        api_->route(md5_path(md5), CannedAnswer::json(dumped(Json::array({md5_match(5, {50, 1, 1, "1"})}))));
        api_->route(files_path(5), files_answer({{50, 1, 1, "1"}}));
        NexusQueries queries(config());
        const auto identified = identify_mod(game(), records_, 0, queries);
        QVERIFY(identified);
        QVERIFY(identified->origin);
        QCOMPARE(identified->origin->mod_id, QStringLiteral("5"));
        // Wherever the sum was kept until now, identifying the mod leaves it in the manifest.
        QCOMPARE(only_manifest().archive_md5, md5);
    }

    void identification_by_md5_data()
    {
        QTest::addColumn<CannedAnswer>("answer");
        QTest::addColumn<QString>("mod_id"); // empty: not identified
        QTest::addColumn<QString>("line");
        QTest::newRow("found") << CannedAnswer::json(dumped(Json::array({md5_match(9, {90, 1, 500, "1.0"})})))
                               << "9" << "Mod: up to date";
        // A 404 from the search means that no file has this sum. The check has to take it as a
        // finding about the mod, not as a failure of the whole check.
        CannedAnswer none = CannedAnswer::json(R"({"code":404,"message":"No File found"})");
        none.status = 404;
        none.reason = "Not Found";
        QTest::newRow("not found") << none << "" << "Mod: not from Nexus Mods";
        // The earliest upload of the three is mod 3 at 100, but it belongs to another game. Of the
        // remaining two, mod 9 at 500 comes before mod 12 at 900, so 9 is chosen.
        QTest::newRow("several: the earliest upload of this game")
            << CannedAnswer::json(dumped(Json::array({md5_match(12, {120, 1, 900, "1.0"}),
                                                      md5_match(3, {30, 1, 100, "1.0"}, "fallout3"),
                                                      md5_match(9, {90, 1, 500, "1.0"})})))
            << "9" << "Mod: up to date";
    }

    void identification_by_md5()
    {
        QFETCH(CannedAnswer, answer);
        QFETCH(QString, mod_id);
        QFETCH(QString, line);
        // The sum is given directly, so no archive is needed; the value just has to agree with the
        // route.
        add_mod(QStringLiteral("Mod"), std::nullopt, "0123456789abcdef0123456789abcdef");
        api_->route(md5_path("0123456789abcdef0123456789abcdef"), answer);
        // Mod 12 has a file list as well, so a wrong choice among the matches would show up as a
        // wrong mod ID and not as a mod that was not found.
        api_->route(files_path(9), files_answer({{90, 1, 500, "1.0"}}));
        api_->route(files_path(12), files_answer({{120, 1, 900, "1.0"}}));

        QCOMPARE(check_lines(), QStringList(line));

        const Manifest manifest = only_manifest();
        QCOMPARE(manifest.origin ? manifest.origin->mod_id : QString(), mod_id);
        // One check does both steps: it searches by sum and, if that identifies the mod, asks for
        // its file list straight away. Without a match the search is the only request.
        QStringList expected{QString::fromLatin1(md5_path("0123456789abcdef0123456789abcdef"))};
        if (!mod_id.isEmpty())
            expected << QString::fromLatin1(files_path(mod_id.toInt()));
        QCOMPARE(targets(), expected);
    }

    void an_older_mod_is_identified_by_its_archive_while_it_is_there()
    {
        const QString archive = game() + QStringLiteral("/old.zip");
        QVERIFY(write_zip(archive, {zip_member("a.esp", "a")}));
        const QByteArray md5 = md5_hex(read_file(archive));
        // Neither mod has a stored sum or an origin. Kept can be hashed from its archive, while
        // the archive of Gone does not exist, which ends in the reason read below.
        add_mod(QStringLiteral("Kept"), std::nullopt, {}, archive);
        add_mod(QStringLiteral("Gone"), std::nullopt, {}, game() + QStringLiteral("/gone.zip"));
        api_->route(md5_path(md5), CannedAnswer::json(dumped(Json::array({md5_match(5, {50, 1, 1, "1"})}))));
        api_->route(files_path(5), files_answer({{50, 1, 1, "1"}}));

        QCOMPARE(check_lines(), QStringList({"Kept: up to date", "Gone: not from Nexus Mods"}));
        QCOMPARE(kept_updates(game(), records_)[1].reason,
                 QStringLiteral("its archive is gone, so it cannot be identified"));
        NexusQueries queries(config());
        const auto identified = identify_mod(game(), records_, 0, queries);
        QVERIFY(identified);
        QCOMPARE(identified->origin->mod_id, QStringLiteral("5"));
    }

    void follows_the_files_to_the_newest_data()
    {
        QTest::addColumn<int>("installed");
        QTest::addColumn<Files>("files");
        QTest::addColumn<Chain>("chain");
        QTest::addColumn<QString>("line");
        // File 2 was uploaded later, but it is an optional file and no chain leads to it, so it
        // does not replace file 1.
        QTest::newRow("the installed file is the newest")
            << 1 << Files{{1, 1, 100, "1.0"}, {2, 3, 200, "1.0"}} << Chain{} << "Mod: up to date";
        QTest::newRow("a chain of updates")
            << 1 << Files{{1, 4, 100, "1.0"}, {2, 4, 200, "1.1"}, {3, 1, 300, "1.2"}} << Chain{{1, 2}, {2, 3}}
            << "Mod: update to File 3 1.2";
        // The chain goes from 1 to 2 and back to 1. Following it has to stop there instead of
        // running on, and file 2 is what gets offered.
        QTest::newRow("a chain that loops ends where it started")
            << 1 << Files{{1, 1, 100, "1.0"}, {2, 1, 200, "1.1"}} << Chain{{1, 2}, {2, 1}} << "Mod: update to File 2 1.1";
        // File 3 is listed first but is later by both times, 300 against 200 for the upload and
        // 1003 against 1002 for the update, so the order in the list does not decide.
        QTest::newRow("of two updates of one file, the later")
            << 1 << Files{{1, 4, 100, "1.0"}, {2, 3, 200, "1.1"}, {3, 1, 300, "2.0"}} << Chain{{1, 3}, {1, 2}}
            << "Mod: update to File 3 2.0";
        // File 6 is newer still, 600 against 500, but it is optional; an old file is replaced by
        // the newest main file.
        QTest::newRow("an old file and a newer main file")
            << 1 << Files{{1, 4, 100, "1.0"}, {5, 1, 500, "2.0"}, {6, 3, 600, "2.1"}} << Chain{}
            << "Mod: update to File 5 2.0";
        QTest::newRow("a deleted file gives way to the newest main file")
            << 1 << Files{{1, 6, 100, "1.0"}, {4, 1, 400, "1.5"}, {5, 1, 500, "2.0"}} << Chain{}
            << "Mod: update to File 5 2.0";
        // The only main file was uploaded at 50, before the installed one at 100, so there is
        // nothing newer to offer.
        QTest::newRow("an archived file without a newer main file")
            << 1 << Files{{1, 7, 100, "1.0"}, {4, 1, 50, "0.9"}} << Chain{} << "Mod: up to date";
        // The installed file is optional and still current, so a newer main file is taken for a
        // different file, not for its successor.
        QTest::newRow("an optional file's old version is no main file's")
            << 1 << Files{{1, 3, 100, "1.0"}, {5, 1, 500, "2.0"}} << Chain{} << "Mod: up to date";
        // File 1 is missing from the list, so neither its category nor its time is known; the
        // newest main file is offered instead.
        QTest::newRow("a file no longer listed")
            << 1 << Files{{5, 1, 500, "2.0"}} << Chain{} << "Mod: update to File 5 2.0";
    }

    void follows_the_files_to_the_newest()
    {
        QFETCH(int, installed);
        QFETCH(Files, files);
        QFETCH(Chain, chain);
        QFETCH(QString, line);
        add_mod(QStringLiteral("Mod"), nexus_origin(42, installed));
        api_->route(files_path(42), files_answer(files, chain));

        Result<UpdateCheck> check = Failure{};
        QCOMPARE(check_lines(check), QStringList(line));
        QCOMPARE(check->requests, 1);
        QCOMPARE(targets(), QStringList(QString::fromLatin1(files_path(42))));
        // What the check found is kept for the window's lines.
        QCOMPARE(update_text(kept_updates(game(), records_)[0]), line.mid(5));
    }

    // Mod 7 has no route, and the service answers such a request as not found. That becomes the
    // finding for this one mod, and the check goes on to the next.
    void a_mod_the_service_no_longer_has()
    {
        add_mod(QStringLiteral("Hidden"), nexus_origin(7, 70));
        add_mod(QStringLiteral("Local"), std::nullopt);
        QCOMPARE(check_lines(), QStringList({"Hidden: not found on Nexus Mods", "Local: not from Nexus Mods"}));
    }

    void the_period_covers_the_time_since_the_last_check_data()
    {
        QTest::addColumn<qint64>("ago");
        QTest::addColumn<QString>("period");
        // The test turns -1 into a last check of 0, which stands for no check yet. The empty
        // period means that no list of changes can cover the gap.
        QTest::newRow("never") << qint64(-1) << "";
        QTest::newRow("an hour") << qint64(3600) << "1d";
        QTest::newRow("a day") << kDay << "1d";
        // The limits are inclusive: 86400 seconds still fit into "1d", and one second more needs
        // "1w".
        QTest::newRow("a day and a second") << kDay + 1 << "1w";
        QTest::newRow("a week") << 7 * kDay << "1w";
        QTest::newRow("eight days") << 8 * kDay << "1m";
        // A month counts as 28 days, its shortest length, so "1m" is used only where it is sure to
        // reach back to the last check. From 29 days on there is no period.
        QTest::newRow("the shortest month") << 28 * kDay << "1m";
        QTest::newRow("longer") << 29 * kDay << "";
    }

    void the_period_covers_the_time_since_the_last_check()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, period);
        const qint64 now = 1700000000;
        QCOMPARE(update_period(ago < 0 ? 0 : now - ago, now), period);
    }

    void a_check_a_day_after_the_last_asks_only_for_what_changed()
    {
        // The installed file's ID is ten times the mod's ID, so mod 3 has file 30, and its newer
        // file below is 31.
        for (int mod = 1; mod <= 200; ++mod)
            add_mod(QStringLiteral("Mod %1").arg(mod), nexus_origin(mod, mod * 10));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Twenty hours fit into one day, hence period=1d in the first request. The call has to
        // follow the loop, as it writes a finding for each mod already recorded.
        checked_at(now - 20 * 3600);
        const QList<int> changed{3, 50, 51, 120, 200};
        // Mod 999 has changed too but is not installed, so it must not cost a request.
        api_->route(game_path("updated.json"), updated_answer(changed + QList<int>{999}));
        for (int mod : changed)
            api_->route(files_path(mod), files_answer({{mod * 10, 4, 100, "1"}, {mod * 10 + 1, 1, 200, "2"}}));

        Result<UpdateCheck> check = Failure{};
        const QStringList lines = check_lines(check, now);

        QVERIFY(check->requests <= 7);
        // One request for the list of changes and five for the changed mods, instead of 200 file
        // lists.
        QCOMPARE(check->requests, 6);
        QCOMPARE(targets().first(), QString::fromLatin1(game_path("updated.json?period=1d")));
        for (int mod = 1; mod <= 200; ++mod)
            QCOMPARE(lines[mod - 1], QStringLiteral("Mod %1: ").arg(mod)
                                         + (changed.contains(mod) ? QStringLiteral("update to File %1 2").arg(mod * 10 + 1)
                                                                  : QStringLiteral("up to date")));
        // The next check remembers the findings and the time.
        api_->clear();
        // The file lists are gone from the service, and nothing is reported as changed. The five
        // updates can therefore only come from the kept findings, and the minute since the last
        // check again gives period=1d.
        api_->route(game_path("updated.json"), updated_answer({}));
        QCOMPARE(check_lines(check, now + 60), lines);
        QCOMPARE(targets(), QStringList(QString::fromLatin1(game_path("updated.json?period=1d"))));
    }

    void no_check_within_a_month_asks_for_every_mod()
    {
        add_mod(QStringLiteral("A"), nexus_origin(1, 10));
        add_mod(QStringLiteral("B"), nexus_origin(2, 20));
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // Forty days are more than the 28 a month is sure to cover, so the check asks for the file
        // list of each mod and leaves updated.json alone.
        checked_at(now - 40 * kDay);
        api_->route(files_path(1), files_answer({{10, 1, 1, "1"}}));
        api_->route(files_path(2), files_answer({{20, 1, 1, "1"}}));

        QCOMPARE(check_lines(), QStringList({"A: up to date", "B: up to date"}));
        QCOMPARE(targets(), QStringList({QString::fromLatin1(files_path(1)), QString::fromLatin1(files_path(2))}));
    }

    void the_service_limits_stop_the_check_data()
    {
        QTest::addColumn<CannedAnswer>("first");
        QTest::addColumn<QString>("description");
        // A good answer shared by two rows, so that it is the added headers alone that stop the
        // check.
        const CannedAnswer files = files_answer({{10, 1, 1, "1"}});
        QTest::newRow("hourly nearly used")
            << with_headers(files, {{"X-RL-Hourly-Remaining", "3"}, {"X-RL-Daily-Remaining", "2000"}})
            << "Stopped after 1 requests: Nexus Mods allows this account only 3 more requests this hour "
               "(X-RL-Hourly-Remaining), and the last 5 are kept for installing";
        // Header names are written in lowercase here and must be recognised all the same. The
        // limit includes the 5 itself: with five requests left the check stops already.
        QTest::newRow("daily nearly used")
            << with_headers(files, {{"x-rl-hourly-remaining", "90"}, {"x-rl-daily-remaining", "5"}})
            << "Stopped after 1 requests: Nexus Mods allows this account only 5 more requests today "
               "(X-RL-Daily-Remaining), and the last 5 are kept for installing";
        CannedAnswer refused = CannedAnswer::json(R"({"msg":"Too many requests"})");
        refused.status = 429;
        refused.reason = "Too Many Requests";
        // The header says that none remain, but the status 429 decides the message, which also
        // names the reset time.
        refused.headers = {{"X-RL-Hourly-Reset", "2024-05-01T13:00:00+00:00"}, {"X-RL-Hourly-Remaining", "0"}};
        QTest::newRow("429")
            << refused
            << "Nexus Mods' rate limit for this account was reached (it answered 429 Too Many Requests); the hourly "
               "limit resets at 2024-05-01T13:00:00+00:00 (X-RL-Hourly-Reset)";
    }

    void the_service_limits_stop_the_check()
    {
        QFETCH(CannedAnswer, first);
        QFETCH(QString, description);
        add_mod(QStringLiteral("A"), nexus_origin(1, 10));
        add_mod(QStringLiteral("B"), nexus_origin(2, 20));
        api_->route(files_path(1), first);
        // Mod B would get a good answer, so its absence from the requests shows that the check
        // stopped after mod A.
        api_->route(files_path(2), files_answer({{20, 1, 1, "1"}}));

        QCOMPARE(check_lines(), QStringList(description));
        QCOMPARE(targets(), QStringList(QString::fromLatin1(files_path(1))));
        // A stopped check writes nothing. Otherwise its time would count as the last check, and
        // the next one would ask only for changes since then although mod B was never looked at.
        QVERIFY(!QFileInfo::exists(game() + QStringLiteral("/.ozmarel/updates.json")));
    }

    void the_kept_state_reads_its_forms_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("failure");
        // A file without a format is read like format 1; the two rows differ in nothing else.
        QTest::newRow("the first form, without a format")
            << QByteArray(R"({"last_check": 1700000000, "mods": {"m1": {"state": "update", "mod_id": "7",)"
                          R"( "file_id": "11", "file_version": "1.1"}}})")
            << QString();
        QTest::newRow("format 1")
            << QByteArray(R"({"format": 1, "last_check": 1700000000, "mods": {"m1": {"state": "update",)"
                          R"( "mod_id": "7", "file_id": "11", "file_version": "1.1"}}})")
            << QString();
        QTest::newRow("a newer format")
            << QByteArray(R"({"format": 2, "last_check": 1700000000, "mods": {}, "more": []})")
            << QStringLiteral("written by a newer version of Ozmarel");
    }

    // What a check kept reads back in either form and is saved with its
    // format; one of a newer format is refused and left as it is.
    void the_kept_state_reads_its_forms()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, failure);
        const QString path = game() + QStringLiteral("/.ozmarel/updates.json");
        QVERIFY(write_file(path, file));
        GameTree tree(game());

        const auto kept = load_updates_kept(tree);

        if (!failure.isEmpty()) {
            QVERIFY(!kept);
            QVERIFY2(kept.error().contains(failure), qPrintable(kept.error()));
            // The refusal must not touch the file, so its bytes are compared with what was
            // written.
            QCOMPARE(read_file(path), file);
            return;
        }
        QVERIFY2(kept, qPrintable(kept.error()));
        QCOMPARE(kept->last_check, qint64(1700000000));
        QCOMPARE(kept->mods.at(QStringLiteral("m1")).state, UpdateState::UpdateAvailable);
        QCOMPARE(kept->mods.at(QStringLiteral("m1")).file_version, QStringLiteral("1.1"));
        // Saving what was read adds the format even when the file came without one, and the second
        // load shows that the finding survived the way out and back.
        QVERIFY(save_updates_kept(tree, kept.value()));
        const auto saved = nlohmann::json::parse(read_file(path).toStdString());
        QCOMPARE(saved.at("format").get<int>(), 1);
        const auto again = load_updates_kept(tree);
        QVERIFY(again);
        QCOMPARE(again->mods.at(QStringLiteral("m1")).file_id, QStringLiteral("11"));
    }

    void the_bench_tool_prints_a_line_per_mod()
    {
        const QString home = fresh_home();
        add_mod(QStringLiteral("Guns"), nexus_origin(1, 10));
        add_mod(QStringLiteral("Local"), std::nullopt);
        add_mod(QStringLiteral("Gone"), nexus_origin(3, 30));
        // The bench tool is a separate process and sees nothing of records_. It finds the mods
        // through these settings in the home folder and the manifests in the game folder.
        QVERIFY(save_settings(home + QStringLiteral("/.config/ozmarel.json"), records_, game()));
        api_->route(files_path(1), files_answer({{10, 4, 100, "1"}, {11, 1, 200, "1.1"}}));
        const QString pem = home + QStringLiteral("/authority.pem");
        QFile file(pem);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The tool has to trust the authority behind the service's certificate, so it is handed
        // over as a file; close() makes sure that the file is complete before the tool starts.
        file.write(certificates_.authority.toPem());
        file.close();

        QProcess bench;
        bench.setProcessChannelMode(QProcess::MergedChannels);
        // Waiting with waitForFinished() would block this thread, and the tool would get no
        // answers. The connection below stays in place for the second run.
        QEventLoop loop; // the service answers on this thread meanwhile
        connect(&bench, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, &QEventLoop::quit);
        bench.start(qEnvironmentVariable("OZMAREL_BENCH"), {QStringLiteral("--ca-file"), pem, QStringLiteral("updates")});
        loop.exec();

        // Guns and Gone cost one request each, while Local has no origin to ask about. Mod 3 has
        // no route, so Gone is reported as not found, yet its request is counted.
        QCOMPARE(QString::fromUtf8(bench.readAll()),
                 QStringLiteral("Guns: update to File 11 1.1\nLocal: not from Nexus Mods\n"
                                "Gone: not found on Nexus Mods\nrequests: 2\n"));
        QCOMPARE(bench.exitCode(), 0);

        // This replaces the earlier route for mod 1. One request left for the day is below the
        // five kept for installing, so the run stops after the first answer.
        api_->route(files_path(1), with_headers(files_answer({}), {{"X-RL-Daily-Remaining", "1"}}));
        // Without this the second run would build on the findings of the first and ask for recent
        // changes instead of the file list that carries the header.
        QVERIFY(QFile::remove(game() + QStringLiteral("/.ozmarel/updates.json")));
        bench.start(qEnvironmentVariable("OZMAREL_BENCH"), {QStringLiteral("--ca-file"), pem, QStringLiteral("updates")});
        loop.exec();
        QCOMPARE(QString::fromUtf8(bench.readAll()),
                 QStringLiteral("Status: Error - Stopped after 1 requests: Nexus Mods allows this account only 1 more "
                                "requests today (X-RL-Daily-Remaining), and the last 5 are kept for installing\n"));
        // A stopped check prints the error in place of the lines per mod and ends with 1, so a
        // calling script can tell the two apart.
        QCOMPARE(bench.exitCode(), 1);
    }
};

OZMAREL_TEST_MAIN(UpdatesTest)

} // namespace tst_updates

#include "tst_updates.moc"
