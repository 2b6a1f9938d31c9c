/*
 * Runs install_mod_source against two local HTTPS servers, one playing the Nexus Mods API and one
 * the download host, and checks the whole visible result. The helpers at the top build canned
 * answers, nxm links and expected log lines. Each install test sets routes, calls install() once,
 * then compares status texts, files in the game folder, mod records and the exact requests both
 * servers received. The servers and the environment variables naming the API are set up once,
 * before any test, while folder, records, statuses and request logs start afresh for every test
 * and data row. Failures that must leave no trace share verify_nothing_happened().
 */
#include "install/installer.h"
#include "nexus/nexus_client.h"
#include "core/paths.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <memory>

namespace tst_nexus_service {

using namespace ozmarel;

// Installing through the service's own API as its public documentation shows it:
// mod information without an archive address, the file list, the download link
// (given by mod ID to premium accounts, or with an nxm link's key to everyone).

using Json = nlohmann::ordered_json;

// Goes into the environment in initTestCase(). sent() expects exactly this value in the apikey
// header, and cleanup() fails a test whose status texts contain it.
const QByteArray kKey = "service-key-5b2e91";
// Its punctuation needs no percent-encoding in a URL, so the same bytes stand in the nxm link and
// in the expected request target, which is built by plain concatenation.
const QByteArray kLinkKey = "Lk-9_xYz.q~2";

// Common stem of the three API paths, so they stay in step. The default "42" matches the default
// mod_id in mod_info(); a test that changes one has to change the other.
QByteArray mod_path(const QByteArray &mod_id = "42")
{
    return "/v1/games/newvegas/mods/" + mod_id;
}

QByteArray info_path(const QByteArray &mod_id = "42")
{
    return mod_path(mod_id) + ".json";
}

QByteArray files_path(const QByteArray &mod_id = "42")
{
    return mod_path(mod_id) + "/files.json";
}

// The file ID comes first among the arguments although it follows the mod ID in the path:
// link_path("9") gives /v1/games/newvegas/mods/42/files/9/download_link.json.
QByteArray link_path(const QByteArray &file_id, const QByteArray &mod_id = "42")
{
    return mod_path(mod_id) + "/files/" + file_id + "/download_link.json";
}

QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// The service's information answer: no archive address, but its "mod_id".
CannedAnswer mod_info(const QString &name, int mod_id = 42)
{
    // The nested braces become a JSON object because every inner list is a pair that starts with a
    // string. One entry of another shape would turn the whole value into an array.
    return CannedAnswer::json(dumped({{"name", name.toStdString()},
                                      {"summary", "A mod for tests"},
                                      {"version", "1.2"},
                                      {"mod_id", mod_id},
                                      {"game_id", 130},
                                      {"domain_name", "newvegas"},
                                      {"available", true},
                                      {"author", "Tester"}}));
}

// Holds what the data rows vary about a file; files_answer() fills in the rest with fixed or
// derived values. Rows initialise it by position, so the order of the fields matters.
struct FileEntry {
    int file_id;
    QByteArray category;
    bool primary;
    // The age of a file rests on this number alone, because files_answer() gives every entry the
    // same uploaded_time text.
    qint64 uploaded;
    QByteArray file_name;
};
using FileEntries = QList<FileEntry>;

// Every category but MAIN gets category_id 3, so OPTIONAL, UPDATE and OLD_VERSION entries differ
// by category_name alone. The sizes are fixed numbers, not taken from the archive that a test
// serves.
CannedAnswer files_answer(const FileEntries &entries)
{
    // Starting from an explicit array makes an empty list dump as [], where a default-constructed
    // value would dump as null.
    Json files = Json::array();
    for (const FileEntry &entry : entries)
        files.push_back({{"id", {entry.file_id, 130}},
                         {"file_id", entry.file_id},
                         {"name", "File " + std::to_string(entry.file_id)},
                         {"version", "1.0"},
                         {"category_id", entry.category == "MAIN" ? 1 : 3},
                         {"category_name", entry.category.toStdString()},
                         {"is_primary", entry.primary},
                         {"size", 1},
                         {"size_kb", 1},
                         {"size_in_bytes", 1024},
                         {"file_name", entry.file_name.toStdString()},
                         {"uploaded_timestamp", entry.uploaded},
                         {"uploaded_time", "2024-01-01T00:00:00.000+00:00"},
                         {"mod_version", "1.0"},
                         {"description", "A file"}});
    return CannedAnswer::json(dumped({{"files", files}, {"file_updates", Json::array()}}));
}

// The answer is a list of download hosts, here with one entry. The explicit Json::array keeps the
// outer level a list even for a single object. The uri is the way the download host's address
// reaches the installer when a file is found through the API.
CannedAnswer link_answer(const QByteArray &uri)
{
    return CannedAnswer::json(dumped(Json::array({{{"name", "Nexus Global Content Delivery Network"},
                                                   {"short_name", "Nexus CDN"},
                                                   {"URI", uri.toStdString()}}})));
}

// Keeps the headers that CannedAnswer::json sets and appends the given ones. The expected
// descriptions quote the status and reason, as in "403 Forbidden", and not the message in the
// body.
CannedAnswer refusal(int status, const QByteArray &reason, const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    CannedAnswer answer = CannedAnswer::json(R"({"code": )" + QByteArray::number(status) + R"(, "message": "No"})");
    answer.status = status;
    answer.reason = reason;
    answer.headers += headers;
    return answer;
}

// Serves raw archive bytes and leaves status, reason and headers at the defaults of CannedAnswer.
CannedAnswer plain(const QByteArray &body)
{
    CannedAnswer answer;
    answer.body = body;
    return answer;
}

// Each request as "TARGET KEY APP": KEY is "key" for the API key (anything else
// fails the test) or "-"; APP is "NAME/VERSION" from the application headers or "-".
QStringList sent(const HttpsService &service)
{
    QStringList log;
    for (const LoggedRequest &request : service.requests()) {
        QString key = QStringLiteral("-");
        // A header that is present but different is told apart from a missing one: "wrong-key"
        // matches neither to_api() nor elsewhere(), so the comparison of the logs shows which of
        // the two went wrong.
        if (request.headers.contains("apikey"))
            key = request.headers.value("apikey") == kKey ? QStringLiteral("key") : QStringLiteral("wrong-key");
        QString app = QStringLiteral("-");
        // One of the two headers is enough to enter this branch. A request with just the name is
        // logged as "Ozmarel/" and so cannot pass for one without application headers.
        if (request.headers.contains("application-name") || request.headers.contains("application-version"))
            app = QString::fromLatin1(request.headers.value("application-name") + '/'
                                      + request.headers.value("application-version"));
        // The target includes the query, so tests that compare the log also pin down the
        // parameters sent and, as lists compare in order, the sequence of requests.
        log << QString::fromLatin1(request.target) + QLatin1Char(' ') + key + QLatin1Char(' ') + app;
    }
    return log;
}

// Expected log line for a request to the API, which has to carry the API key and both application
// headers. OZMAREL_VERSION must be a string literal, since it is joined to the text before it at
// compile time.
QString to_api(const QByteArray &target)
{
    return QString::fromLatin1(target) + QStringLiteral(" key Ozmarel/" OZMAREL_VERSION);
}

// Expected log line for a request to the download host: the API key and the application headers
// must not go to another origin.
QString elsewhere(const QByteArray &target)
{
    return QString::fromLatin1(target) + QStringLiteral(" - -");
}

// One hour ahead of the moment of the call. Two calls can return different seconds, so a test that
// needs the value again must reuse it or read it back from the link.
QString future_expiry()
{
    return QString::number(QDateTime::currentSecsSinceEpoch() + 3600);
}

QString link_to(const QString &mod_and_file, const QString &expires = future_expiry())
{
    return QStringLiteral("nxm://newvegas/mods/%1?key=%2&expires=%3&user_id=31337")
        .arg(mod_and_file, QString::fromLatin1(kLinkKey), expires);
}

// The problem has to be a phrase that continues "The nxm link", such as "has no key", without a
// full stop, because the semicolon follows it directly.
QString malformed(const QString &problem)
{
    return QStringLiteral("The nxm link %1; a Mod Manager Download link looks like "
                          "nxm://newvegas/mods/MOD_ID/files/FILE_ID?key=KEY&expires=TIME")
        .arg(problem);
}

// Starts in lower case because the descriptions append it after a colon or after "and".
const QString kButtonAgain = QStringLiteral("press the \"Mod Manager Download\" button on the mod's Nexus Mods page "
                                            "again for a new link");

} // namespace tst_nexus_service

// The macro specialises a template of the global namespace, so the test namespace closes before it
// and opens again after it. It makes the list usable as a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(tst_nexus_service::FileEntries)

namespace tst_nexus_service {

// Qt Test calls initTestCase() once, then init(), the test and cleanup() for each test function
// and each of its data rows. A slot whose name ends in _data supplies the rows for the slot of the
// same name without that ending.
class NexusServiceTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // Held by pointer because the server is built from certificates that exist only once
    // initTestCase() has made them.
    std::unique_ptr<HttpsService> api_;
    std::unique_ptr<HttpsService> cdn_; // the download host: another origin
    // init() assigns a new folder here for each test, which destroys the previous one and removes
    // it from disk.
    std::unique_ptr<QTemporaryDir> game_;
    // Passed to install_mod_source() on each install; a successful run leaves one record here and
    // a failed one must leave none.
    std::vector<ModRecord> records_;
    // Filled by the status hook during install() and read afterwards by the tests and by
    // cleanup().
    QStringList statuses_;

    QString game_folder() const { return game_->path(); }

    // Makes an absolute address on the download host by plain joining; the callers pass paths with
    // a leading slash.
    QByteArray cdn(const QByteArray &path) const { return cdn_->base() + path; }

    // Clears the statuses first so that the list holds this run alone. The callback passed after
    // the records reports success every time, so an expected failure has to come from the download
    // or the archive. The status hook captures this object and is used within the call.
    InstallReport install(const QString &source)
    {
        statuses_.clear();
        InstallHooks hooks;
        hooks.status = [this](const QString &text) { statuses_ << text; };
        return install_mod_source(game_folder(), source, records_, [] { return success(); }, hooks);
    }

    // A single file at the top of the archive, which a successful install must place at
    // Data/guns.ini in the game folder.
    QByteArray guns_zip() const
    {
        ZipMember member;
        member.name = "guns.ini";
        member.data = "hello";
        return build_zip({member});
    }

    // The complete status sequence of a successful install, in order. The texts name the mod, not
    // the archive: "Better Guns" appears even where the file is called b.zip.
    static QStringList installed(const QString &name)
    {
        return {QStringLiteral("Status: Downloading ") + name + QStringLiteral("..."),
                QStringLiteral("Status: Installing mod..."), QStringLiteral("Status: Installed ") + name + QLatin1Char('!')};
    }

    // For failures that must come before any download. A failed check in here returns from this
    // helper and not from the calling test, so the caller's later checks still run, though the
    // test already counts as failed.
    void verify_nothing_happened(const InstallReport &result, const QString &description)
    {
        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(result.ended.error(), description);
        // The error is the one and only status: a "Downloading" line before it would mean that the
        // download had been announced too early.
        QCOMPARE(statuses_, QStringList(QStringLiteral("Status: Error - ") + description));
        QCOMPARE(game_files(game_folder()), FolderTree());
        QVERIFY(records_.empty());
        // Tests route the download host or leave it without routes, but in both cases no request
        // may reach it.
        QVERIFY(cdn_->requests().isEmpty());
    }

private Q_SLOTS:
    // If a check fails here, Qt Test runs none of the test functions, so they can rely on both
    // servers and the environment being ready.
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        api_ = std::make_unique<HttpsService>(certificates_);
        cdn_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(api_->start());
        QVERIFY(cdn_->start());
        // The environment names the API server alone. The download host becomes known to the
        // installer through the answers, as it would with the real service.
        qputenv(NEXUS_API_BASE_VARIABLE, api_->base());
        qputenv(NEXUS_API_KEY, kKey);
        // The version is part of every line to_api() expects, and has to consist of three numbers
        // joined by dots: 1.10.0 would pass, 1.2 would not.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(QStringLiteral(OZMAREL_VERSION)).hasMatch());
    }

    // The servers outlive the single test, so their request logs must be emptied here; otherwise
    // the comparisons of whole logs would see requests of earlier rows.
    void init()
    {
        fresh_home();
        game_ = std::make_unique<QTemporaryDir>();
        QVERIFY(game_->isValid());
        api_->clear();
        cdn_->clear();
        records_.clear();
        statuses_.clear();
    }

    // Runs after each test and row, so each status text of the last install, error descriptions
    // included, is searched for the API key and the key of the link.
    void cleanup()
    {
        for (const QString &text : statuses_) {
            QVERIFY2(!text.contains(QString::fromLatin1(kKey)), qPrintable(text));
            QVERIFY2(!text.contains(QString::fromLatin1(kLinkKey)), qPrintable(text));
        }
    }

    void installs_the_main_file_by_id_data()
    {
        QTest::addColumn<FileEntries>("files");
        // A plain literal streamed into a row is stored as a QString, so values for this column
        // have to be written as QByteArray explicitly, while the archive names can stay literals.
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<QString>("archive");
        // File 101 has the lowest timestamp, 1000, and still wins: the primary mark goes before
        // age.
        QTest::newRow("primary main file among newer ones")
            << FileEntries{{101, "MAIN", true, 1000, "Guns-42-1-0.zip"},
                           {102, "MAIN", false, 2000, "Guns-42-1-1.zip"},
                           {103, "OPTIONAL", false, 3000, "Guns Extra.zip"},
                           {104, "UPDATE", false, 4000, "Guns Patch.zip"}}
            << QByteArray("101") << "Guns-42-1-0.zip";
        // Among the main files the timestamps are 1000, 3000 and 2000, so 102 is chosen. File 104
        // is newer still at 5000 but is no main file and does not count.
        QTest::newRow("no primary file: the newest main file")
            << FileEntries{{101, "MAIN", false, 1000, "a.zip"},
                           {102, "MAIN", false, 3000, "b.zip"},
                           {103, "MAIN", false, 2000, "c.zip"},
                           {104, "OLD_VERSION", false, 5000, "d.zip"}}
            << QByteArray("102") << "b.zip";
        // File 201 is both primary and newer, yet 202 must be chosen: the category is decided
        // before the primary mark and the age.
        QTest::newRow("a primary optional file is no main file")
            << FileEntries{{201, "OPTIONAL", true, 9000, "optional.zip"}, {202, "MAIN", false, 1000, "main.zip"}}
            << QByteArray("202") << "main.zip";
        // Each slash turns into an underscore, so the name from the server becomes one file name
        // and the archive stays directly in the game folder.
        QTest::newRow("file name with folders")
            << FileEntries{{7, "MAIN", true, 1, "../../evil/x.zip"}} << QByteArray("7") << ".._.._evil_x.zip";
        // With an empty file name the archive is named after the mod, with .zip added.
        QTest::newRow("no file name") << FileEntries{{7, "MAIN", true, 1, ""}} << QByteArray("7") << "Better Guns.zip";
    }

    void installs_the_main_file_by_id()
    {
        QFETCH(FileEntries, files);
        QFETCH(QByteArray, chosen);
        QFETCH(QString, archive);
        const QByteArray zip = guns_zip();
        api_->route(info_path(), mod_info(QStringLiteral("Better Guns")));
        api_->route(files_path(), files_answer(files));
        // Only the expected file gets a download link. Choosing another file would ask for a path
        // without a route and also show up in the request log.
        api_->route(link_path(chosen), link_answer(cdn("/cdn/130/42/archive?md5=x&expires=1")));
        // The route is the bare path although the link has a query; the query is checked in the
        // log below, where it must arrive unchanged.
        cdn_->route("/cdn/130/42/archive", plain(zip));

        const InstallReport result = install(QStringLiteral("42"));

        QCOMPARE(statuses_, installed(QStringLiteral("Better Guns")));
        QVERIFY(result.installed());
        // The downloaded archive is kept beside the unpacked files, byte for byte. A name ending
        // in a slash stands for a folder and has no content.
        QCOMPARE(game_files(game_folder()),
                 FolderTree({{archive, zip}, {QStringLiteral("Data/"), {}}, {QStringLiteral("Data/guns.ini"), "hello"}}));
        QCOMPARE(records_.size(), std::size_t(1));
        QCOMPARE(records_[0].name(), QStringLiteral("Better Guns"));
        QCOMPARE(QString::fromStdString(records_[0].json().at("file").get<std::string>()),
                 join_path(game_folder(), archive));
        QCOMPARE(sent(*api_), QStringList({to_api(info_path()), to_api(files_path()), to_api(link_path(chosen))}));
        QCOMPARE(sent(*cdn_), QStringList(elsewhere("/cdn/130/42/archive?md5=x&expires=1")));
    }

    // File 1 is marked primary but is optional, so it must not be taken as a substitute. The log
    // ends after the file list: no download link may be requested.
    void a_mod_without_main_file_fails()
    {
        api_->route(info_path(), mod_info(QStringLiteral("Patches")));
        api_->route(files_path(), files_answer({{1, "OPTIONAL", true, 10, "o.zip"},
                                                {2, "UPDATE", false, 20, "u.zip"},
                                                {3, "OLD_VERSION", false, 30, "old.zip"},
                                                {4, "ARCHIVED", false, 40, "a.zip"}}));

        const InstallReport result = install(QStringLiteral("42"));

        verify_nothing_happened(result,
                                QStringLiteral("Nexus Mods lists no main file for Patches (mod 42), only optional, "
                                               "update, old or archived files, so there is no file to install by its "
                                               "ID; use the \"Mod Manager Download\" button of the file you want on "
                                               "the website"));
        QCOMPARE(sent(*api_), QStringList({to_api(info_path()), to_api(files_path())}));
    }

    // The first column names the request that is refused: "info", "files" or "link". refusals()
    // gives that one the answer of the row and leaves the others working.
    void refusals_data()
    {
        QTest::addColumn<QByteArray>("refused");
        QTest::addColumn<CannedAnswer>("answer");
        QTest::addColumn<QString>("description");
        const QString rate = QStringLiteral("Nexus Mods' rate limit for this account was reached (it answered 429 Too "
                                            "Many Requests); ");
        QTest::newRow("download link 403")
            << QByteArray("link") << refusal(403, "Forbidden")
            << QStringLiteral("Nexus Mods gives direct downloads by mod ID only to premium accounts (it answered 403 "
                              "Forbidden for the download link). Press the \"Mod Manager Download\" button on the "
                              "mod's files page (an nxm:// link), or download the archive on the website and install "
                              "it as a local file: both work for every account");
        QTest::newRow("download link 401")
            << QByteArray("link") << refusal(401, "Unauthorized")
            << QStringLiteral("Nexus Mods rejected the API key (it answered 401 Unauthorized): use the personal API "
                              "key from the API section of your Nexus Mods account settings");
        // Reset times are repeated as the server sent them, each with the name of its header, the
        // hourly one before the daily one.
        QTest::newRow("download link 429 with both resets")
            << QByteArray("link")
            << refusal(429, "Too Many Requests",
                       {{"X-RL-Hourly-Limit", "500"}, {"X-RL-Hourly-Remaining", "0"},
                        {"X-RL-Hourly-Reset", "2030-01-01T10:00:00+00:00"}, {"X-RL-Daily-Limit", "20000"},
                        {"X-RL-Daily-Remaining", "0"}, {"X-RL-Daily-Reset", "2030-01-02T00:00:00+00:00"}})
            << rate + QStringLiteral("the hourly limit resets at 2030-01-01T10:00:00+00:00 (X-RL-Hourly-Reset), the "
                                     "daily limit resets at 2030-01-02T00:00:00+00:00 (X-RL-Daily-Reset)");
        // A Retry-After value that is a number reads "in 120 seconds"; a date, as in the next row,
        // reads "after" followed by the date.
        QTest::newRow("download link 429 with Retry-After seconds")
            << QByteArray("link") << refusal(429, "Too Many Requests", {{"Retry-After", "120"}})
            << rate + QStringLiteral("try again in 120 seconds (Retry-After)");
        QTest::newRow("download link 429 with a Retry-After date")
            << QByteArray("link") << refusal(429, "Too Many Requests", {{"Retry-After", "Wed, 21 Oct 2030 07:28:00 GMT"}})
            << rate + QStringLiteral("try again after Wed, 21 Oct 2030 07:28:00 GMT (Retry-After)");
        QTest::newRow("download link 429 saying nothing")
            << QByteArray("link") << refusal(429, "Too Many Requests")
            << rate + QStringLiteral("it did not say when the limit resets, so try again later");
        QTest::newRow("download link 404")
            << QByteArray("link") << refusal(404, "Not Found")
            << QStringLiteral("Nexus Mods answered 404 Not Found for the download link of file 9 of mod 42");
        // The value ends in a carriage return that must not reach the message. It is also no date,
        // which shows that the text is passed on without being parsed.
        QTest::newRow("file list 429")
            << QByteArray("files") << refusal(429, "Too Many Requests", {{"X-RL-Daily-Reset", "tomorrow\r"}})
            << rate + QStringLiteral("the daily limit resets at tomorrow (X-RL-Daily-Reset)");
        QTest::newRow("file list 401")
            << QByteArray("files") << refusal(401, "Unauthorized")
            << QStringLiteral("Nexus Mods rejected the API key (it answered 401 Unauthorized): use the personal API "
                              "key from the API section of your Nexus Mods account settings");
        QTest::newRow("file list 500")
            << QByteArray("files") << refusal(500, "Internal Server Error")
            << QStringLiteral("Nexus Mods answered 500 Internal Server Error for the file list of mod 42");
        QTest::newRow("information 429 telling its reset")
            << QByteArray("info") << refusal(429, "Too Many Requests", {{"X-RL-Hourly-Reset", "2030-01-01T10:00:00Z"}})
            << rate + QStringLiteral("the hourly limit resets at 2030-01-01T10:00:00Z (X-RL-Hourly-Reset)");
    }

    // Sets up an install that would succeed, then spoils one step of it, so the refusal is the
    // sole reason for the failure.
    void refusals()
    {
        QFETCH(QByteArray, refused);
        QFETCH(CannedAnswer, answer);
        QFETCH(QString, description);
        const QList<QByteArray> asked{info_path(), files_path(), link_path("9")};
        const QList<QByteArray> steps{"info", "files", "link"};
        api_->route(info_path(), mod_info(QStringLiteral("Mod")));
        api_->route(files_path(), files_answer({{9, "MAIN", true, 1, "mod.zip"}}));
        api_->route(link_path("9"), link_answer(cdn("/cdn/mod.zip")));
        // Must come after the working routes, as it replaces one of them. The two lists are
        // parallel; a name missing from steps would give -1, which is no valid index into asked.
        api_->route(asked[steps.indexOf(refused)], answer);
        cdn_->route("/cdn/mod.zip", plain(guns_zip()));

        const InstallReport result = install(QStringLiteral("42"));

        verify_nothing_happened(result, description);
        QStringList expected;
        // Counts up to and including the refused step. For "files", index 1, the log must hold the
        // information and the file list but no download link request.
        for (int i = 0; i <= steps.indexOf(refused); ++i)
            expected << to_api(asked[i]);
        QCOMPARE(sent(*api_), expected);
    }

    // When the information already has a download_url, that address is used directly: one API
    // request, no file list, no download link. The archive then takes the name of the mod, "Old
    // Style.zip".
    void an_answer_with_download_url_keeps_its_route()
    {
        const QByteArray zip = guns_zip();
        api_->route(info_path(), CannedAnswer::json(dumped({{"name", "Old Style"},
                                                            {"mod_id", 42},
                                                            {"download_url", cdn("/old.zip").toStdString()}})));
        cdn_->route("/old.zip", plain(zip));

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(result.installed());
        QCOMPARE(statuses_, installed(QStringLiteral("Old Style")));
        QCOMPARE(folder_tree(game_folder()).value(QStringLiteral("Old Style.zip")), zip);
        QCOMPARE(sent(*api_), QStringList(to_api(info_path())));
        QCOMPARE(sent(*cdn_), QStringList(elsewhere("/old.zip")));
    }

    void an_archive_that_is_no_zip_stays_after_the_failure()
    {
        // The length is given because the literal contains a zero byte; without it the array would
        // end after six bytes. With the filler the body is 208 bytes long.
        const QByteArray seven_zip = QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + QByteArray(200, 'x');
        api_->route(info_path(), mod_info(QStringLiteral("Packed")));
        api_->route(files_path(), files_answer({{5, "MAIN", true, 1, "Packed-42-1-0.7z"}}));
        api_->route(link_path("5"), link_answer(cdn("/cdn/packed.7z")));
        cdn_->route("/cdn/packed.7z", plain(seven_zip));

        const InstallReport result = install(QStringLiteral("42"));

        const QString archive = join_path(game_folder(), QStringLiteral("Packed-42-1-0.7z"));
        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        // Compares just the beginning, so the detail in parentheses may change without breaking
        // the test.
        QVERIFY2(result.ended.error().startsWith(archive + QStringLiteral(" is a damaged 7z archive (")),
                 qPrintable(result.ended.error()));
        QCOMPARE(statuses_, QStringList({QStringLiteral("Status: Downloading Packed..."),
                                         QStringLiteral("Status: Installing mod..."),
                                         QStringLiteral("Status: Error - ") + result.ended.error()}));
        // Unlike the failures checked by verify_nothing_happened(), this one comes after the
        // download, so the archive remains, but no Data folder may appear.
        QCOMPARE(game_files(game_folder()), FolderTree({{QStringLiteral("Packed-42-1-0.7z"), seven_zip}}));
        QVERIFY(records_.empty());
    }

    void installs_from_an_nxm_link_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("archive");
        const QString expires = future_expiry();
        const QString query = QStringLiteral("?key=%1&expires=%2").arg(QString::fromLatin1(kLinkKey), expires);
        QTest::newRow("as the website writes it") << link_to(QStringLiteral("42/files/77"), expires) << "Extra.7z.zip";
        QTest::newRow("without user ID") << QStringLiteral("nxm://newvegas/mods/42/files/77") + query << "Extra.7z.zip";
        // Scheme and game match in any case, surrounding white space is dropped, and the IDs are
        // read as numbers: 0042 becomes 42 and 077 becomes 77 in the API path.
        QTest::newRow("upper case, leading zeros, spaces")
            << QStringLiteral("  NXM://NewVegas/mods/0042/files/077") + query + QStringLiteral("\n") << "Extra.7z.zip";
        // The file list served by the test has files 1 and 77, so there is no name for 78 and the
        // archive falls back to the name of the mod.
        QTest::newRow("a file the list does not show")
            << QStringLiteral("nxm://newvegas/mods/42/files/78") + query << "Better Guns.zip";
    }

    void installs_from_an_nxm_link()
    {
        QFETCH(QString, link);
        QFETCH(QString, archive);
        // Derived from the link so that the rows need no extra column. The question mark ties the
        // match to the end of the path; the row with "/077?" correctly gives 77.
        const QByteArray file_id = link.contains(QLatin1String("/78?")) ? "78" : "77";
        const QByteArray zip = guns_zip();
        api_->route(link_path(file_id), link_answer(cdn("/cdn/extra")));
        api_->route(info_path(), mod_info(QStringLiteral("Better Guns")));
        // The link's file is an optional one: the link, not the main file, decides.
        api_->route(files_path(), files_answer({{1, "MAIN", true, 1, "Main.zip"}, {77, "OPTIONAL", false, 2, "Extra.7z.zip"}}));
        cdn_->route("/cdn/extra", plain(zip));

        const InstallReport result = install(link);

        QCOMPARE(statuses_, installed(QStringLiteral("Better Guns")));
        QVERIFY(result.installed());
        QCOMPARE(game_files(game_folder()),
                 FolderTree({{archive, zip}, {QStringLiteral("Data/"), {}}, {QStringLiteral("Data/guns.ini"), "hello"}}));
        QCOMPARE(QString::fromStdString(records_.at(0).json().at("file").get<std::string>()),
                 join_path(game_folder(), archive));
        // The link is trimmed before parsing because one row has white space around it. The expiry
        // is read back from the link itself, since asking for the time again could give a later
        // second. The user ID is not passed on.
        const QByteArray with_key = link_path(file_id) + "?key=" + kLinkKey + "&expires="
                                  + QUrlQuery(QUrl(link.trimmed())).queryItemValue(QStringLiteral("expires")).toLatin1();
        // The download link is requested first here, ahead of information and file list, the
        // reverse of an install by mod ID. The API key goes along in its header even though the
        // link has its own key.
        QCOMPARE(sent(*api_), QStringList({to_api(with_key), to_api(info_path()), to_api(files_path())}));
        QCOMPARE(sent(*cdn_), QStringList(elsewhere("/cdn/extra")));
    }

    void nxm_links_that_cannot_work_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("description");
        // A complete query with a later expiry, so that a row using it fails for the fault in its
        // address and not for a missing key or an old link.
        const QString end = QStringLiteral("?key=abc&expires=") + future_expiry();
        QTest::newRow("another game")
            << QStringLiteral("nxm://skyrimspecialedition/mods/266/files/1000") + end
            << QStringLiteral("The nxm link is for the game \"skyrimspecialedition\" on Nexus Mods, not for Fallout: "
                              "New Vegas (\"newvegas\"); Ozmarel installs mods for Fallout: New Vegas only");
        // 1000000000 seconds after the start of 1970 is 2001-09-09 01:46:40 UTC, which the message
        // has to spell out.
        QTest::newRow("expired")
            << link_to(QStringLiteral("42/files/77"), QStringLiteral("1000000000"))
            << QStringLiteral("The nxm link expired at 2001-09-09 01:46:40 UTC: ") + kButtonAgain;
        QTest::newRow("no file ID") << QStringLiteral("nxm://newvegas/mods/42") + end << malformed(QStringLiteral("has no file ID"));
        QTest::newRow("empty file ID") << QStringLiteral("nxm://newvegas/mods/42/files/") + end
                                       << malformed(QStringLiteral("has no file ID"));
        QTest::newRow("no key") << QStringLiteral("nxm://newvegas/mods/42/files/7?expires=") + future_expiry()
                                << malformed(QStringLiteral("has no key"));
        QTest::newRow("empty key") << QStringLiteral("nxm://newvegas/mods/42/files/7?key=&expires=") + future_expiry()
                                   << malformed(QStringLiteral("has no key"));
        QTest::newRow("no expiry") << QStringLiteral("nxm://newvegas/mods/42/files/7?key=abc")
                                   << malformed(QStringLiteral("has no expiry time"));
        QTest::newRow("mod ID not a number") << QStringLiteral("nxm://newvegas/mods/4x2/files/7") + end
                                             << malformed(QStringLiteral("has the mod ID \"4x2\", which is not a number"));
        // The minus sign counts as a character that is no digit, so a negative ID gets the same
        // answer as letters.
        QTest::newRow("file ID not a number") << QStringLiteral("nxm://newvegas/mods/42/files/-7") + end
                                              << malformed(QStringLiteral("has the file ID \"-7\", which is not a number"));
        QTest::newRow("expiry not a number")
            << QStringLiteral("nxm://newvegas/mods/42/files/7?key=abc&expires=soon")
            << malformed(QStringLiteral("has the expiry time \"soon\", which is not a number of seconds"));
        QTest::newRow("user ID not a number") << QStringLiteral("nxm://newvegas/mods/42/files/7") + end + QStringLiteral("&user_id=me")
                                              << malformed(QStringLiteral("has the user ID \"me\", which is not a number"));
        QTest::newRow("more after the file ID") << QStringLiteral("nxm://newvegas/mods/42/files/7/x") + end
                                                << malformed(QStringLiteral("goes on after its file ID"));
        // This link has no query either, yet the message is about the mod: faults in the path are
        // reported before a missing key.
        QTest::newRow("no mod") << QStringLiteral("nxm://newvegas/") << malformed(QStringLiteral("names no mod"));
        QTest::newRow("no game") << QStringLiteral("nxm:///mods/42/files/7") + end << malformed(QStringLiteral("names no game"));
        QTest::newRow("nothing after the scheme") << QStringLiteral("nxm:") << malformed(QStringLiteral("is not a valid address"));
        QTest::newRow("no slashes") << QStringLiteral("nxm:newvegas/mods/42/files/7") + end
                                    << malformed(QStringLiteral("is not a valid address"));
        // An upper-case scheme is still recognised, so the text is treated as a broken nxm link
        // and not as the path of a local file.
        QTest::newRow("a path after the scheme") << QStringLiteral("NXM:/home/me/mod.zip")
                                                 << malformed(QStringLiteral("is not a valid address"));
        // White space around a link is dropped, but a space before the query is inside the address
        // and makes it invalid.
        QTest::newRow("space inside") << QStringLiteral("nxm://newvegas/mods/42/files/7 ") + end
                                      << malformed(QStringLiteral("is not a valid address"));
        QTest::newRow("a port") << QStringLiteral("nxm://newvegas:1/mods/42/files/7") + end
                                << malformed(QStringLiteral("has parts no Mod Manager Download link has"));
    }

    void nxm_links_that_cannot_work()
    {
        QFETCH(QString, link);
        QFETCH(QString, description);
        api_->route(info_path(), mod_info(QStringLiteral("Mod")));

        const InstallReport result = install(link);

        verify_nothing_happened(result, description);
        // These links have to be turned down from their text alone, before the API is contacted at
        // all.
        QVERIFY(api_->requests().isEmpty());
    }

    // The same status needs other words than for an install by mod ID: there 403 points to premium
    // accounts, here to the account of the link or to a link already used.
    void links_the_service_refuses_data()
    {
        QTest::addColumn<CannedAnswer>("answer");
        QTest::addColumn<QString>("description");
        QTest::newRow("410") << refusal(410, "Gone")
                             << QStringLiteral("The nxm link has expired (Nexus Mods answered 410 Gone): ") + kButtonAgain;
        QTest::newRow("403") << refusal(403, "Forbidden")
                             << QStringLiteral("Nexus Mods refused the download for this nxm link (it answered 403 "
                                               "Forbidden): the link belongs to another account than the API key, or "
                                               "was already used; log in to the account of the API key and ")
                                    + kButtonAgain;
    }

    void links_the_service_refuses()
    {
        QFETCH(CannedAnswer, answer);
        QFETCH(QString, description);
        api_->route(link_path("77"), answer);
        api_->route(info_path(), mod_info(QStringLiteral("Mod")));
        // Information and file list would answer, so an install that went on after the refusal
        // would show in the number of requests.
        api_->route(files_path(), files_answer({{77, "MAIN", true, 1, "m.zip"}}));

        const InstallReport result = install(link_to(QStringLiteral("42/files/77")));

        verify_nothing_happened(result, description);
        QCOMPARE(api_->requests().size(), 1);
        // The beginning is enough, because the expiry at the end depends on the time of the run.
        // The size check above returns from the test on a mismatch, so the first element exists
        // here.
        QVERIFY(api_->requests()[0].target.startsWith(link_path("77") + "?key="));
    }
};

OZMAREL_TEST_MAIN(NexusServiceTest)

} // namespace tst_nexus_service

#include "tst_nexus_service.moc"
