/*
 * Installs mods by number against four local servers that give canned answers, then compares the
 * status lines, failure texts, logged requests and files left in the game folder with what is
 * expected. A test usually calls offer() for the mod information and serve() for the other
 * addresses, then install(), or download_with_limit() to go below the installer. Test rows hold
 * placeholders such as "@api", which at() turns into base addresses. initTestCase() must have
 * started the servers before that, while init() and cleanup() give every row its own folder,
 * variables and empty logs. cleanup() also looks for the API key in the collected texts and in the
 * contents of the files written.
 */
#include "credentials/api_key.h"
#include "install/installer.h"
#include "nexus/nexus_client.h"
#include "nexus/nexus_http.h"
#include "nexus/nexus_info.h"
#include "core/paths.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace tst_nexus {

using namespace ozmarel;

// init() puts this value in the environment, key_log() compares request headers with it, and
// cleanup() searches texts and files for it. It has to be a string that no expected text or
// archive contains by chance.
const QByteArray kKey = "test-key-6f1d0c9a2b";

// One canned answer at "@service/path"; see NexusTest::at for the services.
struct Route {
    // Starts with a placeholder and must go on with a path, because serve() cuts the expanded
    // address at the first slash after the host.
    QByteArray where;
    // Header values and the body may hold placeholders too; serve() expands them before it
    // registers the answer.
    CannedAnswer answer;
};
using Routes = QList<Route>;

// Both the registered routes and the expected request logs are built with this, so they agree on
// the address. For "42" it gives "/v1/games/newvegas/mods/42.json".
QByteArray info_path(const QByteArray &mod_id)
{
    return "/v1/games/newvegas/mods/" + mod_id + ".json";
}

// dump() does the escaping, so a name with a quote or a NUL character still gives valid JSON. It
// also throws on text that is not UTF-8, which is why the charset test builds its body by hand.
QByteArray mod_json(const QString &name, const QByteArray &download_url)
{
    const nlohmann::ordered_json object = {{"name", name.toStdString()},
                                           {"download_url", download_url.toStdString()}};
    return QByteArray::fromStdString(object.dump());
}

// Fields other than the body keep their CannedAnswer defaults; callers change the status, headers
// or pacing on the returned copy.
CannedAnswer plain(const QByteArray &body)
{
    CannedAnswer answer;
    answer.body = body;
    return answer;
}

// The count is in body bytes, while the full length is still announced: 1500 with a 4000 byte body
// leads to "broke off after 1500 of 4000 bytes". With 0 the client gets the head and nothing of
// the body.
CannedAnswer broken_off(const QByteArray &body, int after)
{
    CannedAnswer answer = plain(body);
    answer.break_off_after = after;
    return answer;
}

// Unlike broken_off(), the connection stays open but silent after this many body bytes, so it
// takes the client's own inactivity limit to end the request.
CannedAnswer stalled(const QByteArray &body, int after)
{
    CannedAnswer answer = plain(body);
    answer.stall_after = after;
    return answer;
}

// The location may be absolute, relative or start with a placeholder. A placeholder is expanded by
// serve(), so such an answer has to be registered through serve().
CannedAnswer moved(int status, const QByteArray &location)
{
    return CannedAnswer::redirect(status, location);
}

// Numbered lines make a lost, repeated or swapped piece change the content, and the same size
// gives the same bytes again, so a test can rebuild the expected file. For size 20 the loop adds
// two lines of 15 bytes and left() cuts the 30 bytes to 20.
QByteArray sample_bytes(int size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += "archive line " + QByteArray::number(i) + '\n';
    return bytes.left(size);
}

// Each request as "TARGET key", "TARGET -" (no key) or "TARGET wrong key".
QStringList key_log(const HttpsService &service)
{
    QStringList log;
    for (const LoggedRequest &request : service.requests()) {
        const QString target = QString::fromLatin1(request.target);
        // A missing header and a header with an empty value differ here: the first is logged as
        // "-", the second as "wrong key". Header names are looked up in lower case.
        if (!request.headers.contains("apikey"))
            log << target + QStringLiteral(" -");
        else
            log << target + (request.headers.value("apikey") == kKey ? QStringLiteral(" key") : QStringLiteral(" wrong key"));
    }
    return log;
}

// Sets an environment variable for one test and puts back what was there.
class ScopedVariable {
public:
    // The old state is read in the initializer list, before the body sets the new value. Saving it
    // after qputenv() would make the destructor put back the test's own value.
    ScopedVariable(const char *name, const QByteArray &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        // A variable that did not exist is removed again instead of being set to an empty text,
        // since code can tell the two apart.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Kept as a pointer without a copy, so the name must outlive this object; a string constant
    // does.
    const char *name_;
    // qgetenv() gives an empty result both for an unset and for an empty variable, so this flag is
    // needed to tell them apart.
    bool had_;
    QByteArray old_;
};

using OptionalKey = std::optional<QByteArray>;

} // namespace tst_nexus

// These declarations have to stand in the global namespace, which is why tst_nexus is closed and
// reopened around them. Without them addColumn and QFETCH could not carry the two types.
Q_DECLARE_METATYPE(tst_nexus::Routes)
Q_DECLARE_METATYPE(tst_nexus::OptionalKey)

namespace tst_nexus {

// Qt Test runs the private slots as tests, takes the rows for a test from the slot of the same
// name ending in "_data", and calls init() and cleanup() around every row. The servers live for
// the whole run, while the other state below is renewed for each row.
class NexusTest : public QObject {
    Q_OBJECT

    TestCertificates trusted_;
    // Its authority is not passed to trust_in_this_process(), so a TLS connection to the server
    // that uses it fails in the handshake.
    TestCertificates untrusted_certificates_;
    // Created in initTestCase(), because the certificates must exist first. It answers both "@api"
    // and "@localhost", so requests under either host name end up in one log.
    std::unique_ptr<HttpsService> api_;
    std::unique_ptr<HttpsService> other_;
    std::unique_ptr<HttpsService> untrusted_;
    // Built without certificates, which makes it answer http instead of https.
    std::unique_ptr<HttpsService> plain_;

    // Replaced for every row; dropping the old QTemporaryDir deletes its folder, so files of one
    // row do not reach the next.
    std::unique_ptr<QTemporaryDir> game_;
    // Held in optionals so that init() can set the variables and cleanup() can put the old values
    // back at a chosen moment instead of when the test object is destroyed.
    std::optional<ScopedVariable> api_url_variable_;
    std::optional<ScopedVariable> key_variable_;
    // Passed to each install() of a test and emptied in init(), so a test that installs twice sees
    // the records of both runs.
    std::vector<ModRecord> records_;
    // install() empties this first and so leaves the lines of the last install;
    // download_with_limit() adds to what is there.
    QStringList statuses_;
    // Failure texts gathered for the key check in cleanup(). They are kept across several installs
    // within one test, so all of them are checked.
    QStringList descriptions_;

    QString game_folder() const { return game_->path(); }

    // "@api", "@localhost" (the API's server under another host name), "@other"
    // (another port), "@untrusted" (a certificate nobody trusts) and "@plain"
    // (a plain http server) stand for those base addresses.
    QByteArray at(QByteArray text) const
    {
        // Works on the copy taken by value and replaces placeholders anywhere in the text, so one
        // inside a JSON body or a Location header is found as well. The bases include the port,
        // which is known once the servers have started.
        text.replace("@api", api_->base());
        text.replace("@localhost", api_->base("localhost"));
        text.replace("@other", other_->base());
        text.replace("@untrusted", untrusted_->base());
        text.replace("@plain", plain_->base());
        return text;
    }

    void serve(const Routes &routes)
    {
        // Taken by value, since the headers, the body and the address are expanded in place while
        // the caller's list stays unchanged.
        for (Route route : routes) {
            for (auto &header : route.answer.headers)
                header.second = at(header.second);
            route.answer.body = at(route.answer.body);
            const QByteArray address = at(route.where);
            const int path_start = address.indexOf('/', int(qstrlen("https://")));
            // The API server is the fallback because "@localhost" expands to an address that
            // matches none of the bases compared below, although the API server is the one that
            // answers it.
            HttpsService *service = api_.get();
            for (HttpsService *candidate : {other_.get(), untrusted_.get(), plain_.get()})
                if (address.startsWith(candidate->base()))
                    service = candidate;
            service->route(address.mid(path_start), route.answer);
        }
    }

    // Mod 42, named name, to be downloaded from download_url.
    void offer(const QString &name, const QByteArray &download_url, const QByteArray &mod_id = "42")
    {
        // Registers on the API server directly, so the placeholder in download_url is expanded
        // here and not by serve(). A later serve() with the same path takes the place of this
        // answer, which is why tests call offer() first.
        api_->route(info_path(mod_id), CannedAnswer::json(mod_json(name, at(download_url))));
    }

    InstallReport install(const QString &source)
    {
        // Cleared at the start so that a test can compare the whole list with the lines of this
        // one run.
        statuses_.clear();
        InstallHooks hooks;
        hooks.status = [this](const QString &text) { statuses_ << text; };
        InstallReport result =
            install_mod_source(game_folder(), source, records_, [] { return success(); }, hooks);
        // Added after failed and successful installs alike, so cleanup() sees the text in both
        // cases.
        descriptions_ << result.ended.error();
        return result;
    }

    // Calls the download step without the installer, because the inactivity limit can be set on
    // the configuration here. The rest of the configuration comes from the variables that init()
    // set. The result carries either the archive path or the failure text.
    Result<NexusDownload> download_with_limit(int inactivity_limit_ms)
    {
        auto config = nexus_config_from_environment(environment_api_key);
        if (!config)
            return config.failure();
        config->inactivity_limit_ms = inactivity_limit_ms;
        auto download = download_nexus_mod(config.value(), QStringLiteral("42"), game_folder(),
                                           [this](const QString &text) { statuses_ << text; });
        if (!download)
            descriptions_ << download.error();
        return download;
    }

    QByteArray zip_with(const QByteArray &file_name, const QByteArray &contents)
    {
        ZipMember member;
        member.name = file_name;
        member.data = contents;
        return build_zip({member});
    }

    // The form in which the installer reports a failure as a status line; tests compare it with
    // the text in the result to show that both say the same.
    static QString error_status(const QString &description)
    {
        return QStringLiteral("Status: Error - ") + description;
    }

private Q_SLOTS:
    // Runs once before all tests. The certificates come first, then the services that use them. A
    // failed QVERIFY here makes Qt Test skip the tests, so none runs without its servers.
    void initTestCase()
    {
        trusted_ = TestCertificates::make();
        QVERIFY2(trusted_.error.isEmpty(), qPrintable(trusted_.error));
        // A second call makes a separate authority. Giving untrusted_ the first set would let its
        // handshakes succeed and defeat the certificate tests.
        untrusted_certificates_ = TestCertificates::make();
        QVERIFY2(untrusted_certificates_.error.isEmpty(), qPrintable(untrusted_certificates_.error));
        // Covers the certificates of api_ and other_, which share the first set, and has to happen
        // before a client connects to them.
        trust_in_this_process(trusted_.authority);
        api_ = std::make_unique<HttpsService>(trusted_);
        other_ = std::make_unique<HttpsService>(trusted_);
        untrusted_ = std::make_unique<HttpsService>(untrusted_certificates_);
        plain_ = std::make_unique<HttpsService>();
        QVERIFY(plain_->start());
        QVERIFY(api_->start());
        QVERIFY(other_->start());
        QVERIFY(untrusted_->start());
    }

    void init()
    {
        fresh_home();
        game_ = std::make_unique<QTemporaryDir>();
        QVERIFY(game_->isValid());
        // Points the client at the local API server. The test of bad setups and the certificate
        // test overwrite this with qputenv(), and the saved value is still put back in cleanup().
        api_url_variable_.emplace(NEXUS_API_BASE_VARIABLE, api_->base());
        key_variable_.emplace(NEXUS_API_KEY, kKey);
        // Tests count requests from zero, and the leading zeros test expects a 404 for mod 42,
        // which earlier tests had offered. Both need the servers to hold nothing from the row
        // before.
        for (HttpsService *service : {api_.get(), other_.get(), untrusted_.get(), plain_.get()})
            service->clear();
        records_.clear();
        statuses_.clear();
        descriptions_.clear();
    }

    void cleanup()
    {
        // Done before the checks, because QVERIFY2 returns from the function at the first failure
        // and would skip whatever came after it.
        key_variable_.reset();
        api_url_variable_.reset();
        for (const QString &text : statuses_ + descriptions_)
            QVERIFY2(!text.contains(QString::fromLatin1(kKey)), qPrintable(text));
        // Looks at the contents of every file that the test left in the game folder; the path is
        // used to name the file in the failure message.
        const FolderTree written = folder_tree(game_folder());
        for (auto file = written.begin(); file != written.end(); ++file)
            QVERIFY2(!file.value().contains(kKey), qPrintable(file.key()));
    }

    void installs_a_mod_by_id_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("archive");
        QTest::newRow("plain name") << "Better Guns" << "Better Guns.zip";
        QTest::newRow("name with a slash") << "Armor/Weapons Pack" << "Armor_Weapons Pack.zip";
        QTest::newRow("name starting with a slash") << "/etc/passwd" << "_etc_passwd.zip";
        // The slashes become underscores and the dots stay: ".._.._Mods.zip" is one file name and
        // no longer a path that leaves the folder.
        QTest::newRow("name climbing up") << "../../Mods" << ".._.._Mods.zip";
    }

    void installs_a_mod_by_id()
    {
        QFETCH(QString, name);
        QFETCH(QString, archive);
        const QByteArray zip = zip_with("guns.ini", "hello");
        offer(name, "@api/files/mod.zip");
        serve({{"@api/files/mod.zip", plain(zip)}});

        const InstallReport result = install(QStringLiteral("42"));

        // The status lines show the name as Nexus Mods gave it; the underscores appear in the file
        // name alone.
        QCOMPARE(statuses_, QStringList({QStringLiteral("Status: Downloading ") + name + QStringLiteral("..."),
                                         QStringLiteral("Status: Installing mod..."),
                                         QStringLiteral("Status: Installed ") + name + QStringLiteral("!")}));
        QVERIFY(result.installed());
        // The archive stays in the game folder, byte for byte as served, beside the extracted Data
        // folder. Folders appear as keys that end in a slash, with empty contents.
        QCOMPARE(game_files(game_folder()),
                 FolderTree({{archive, zip}, {QStringLiteral("Data/"), {}}, {QStringLiteral("Data/guns.ini"), "hello"}}));
        QCOMPARE(records_.size(), std::size_t(1));
        QCOMPARE(records_[0].name(), name);
        // The record holds the full path of the archive, built from the altered file name and not
        // from the mod's name.
        QCOMPARE(QString::fromStdString(records_[0].json().at("file").get<std::string>()),
                 join_path(game_folder(), archive));
        // Exactly two requests, in this order. Both carry the key because the download lies on the
        // same origin as the API.
        QCOMPARE(key_log(*api_), QStringList({QString::fromLatin1(info_path("42")) + QStringLiteral(" key"),
                                               QStringLiteral("/files/mod.zip key")}));
    }

    void installing_the_same_id_again_replaces_the_archive()
    {
        const QByteArray first = zip_with("guns.ini", "first");
        const QByteArray second = zip_with("guns.ini", "second, longer");
        offer(QStringLiteral("Twice"), "@api/files/twice.zip");
        serve({{"@api/files/twice.zip", plain(first)}});
        QVERIFY(install(QStringLiteral("42")).installed());
        // Replaces the answer for the archive; the mod information from offer() stays in place for
        // the second install.
        serve({{"@api/files/twice.zip", plain(second)}});

        QVERIFY(install(QStringLiteral("42")).installed());

        QCOMPARE(game_files(game_folder()),
                 FolderTree({{QStringLiteral("Twice.zip"), second},
                             {QStringLiteral("Data/"), {}},
                             {QStringLiteral("Data/guns.ini"), "second, longer"}}));
        // A repeated install adds a second record with the same name, although the archive and the
        // extracted file are replaced on disk.
        QCOMPARE(records_.size(), std::size_t(2));
        QCOMPARE(records_[0].name(), QStringLiteral("Twice"));
        QCOMPARE(records_[1].name(), QStringLiteral("Twice"));
    }

    void asks_for_the_id_without_leading_zeros_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("mod_id");
        QTest::newRow("plain") << "42" << QByteArray("42");
        QTest::newRow("leading zeros") << "0042" << QByteArray("42");
        QTest::newRow("spaces around") << " 42 " << QByteArray("42");
        // Stripping the zeros has to leave one digit, or the request would have an empty id.
        QTest::newRow("all zeros") << "000" << QByteArray("0");
        // These 30 significant digits do not fit in a 64-bit integer, so the id has to be handled
        // as text from the source up to the request.
        QTest::newRow("longer than any integer")
            << "000123456789012345678901234567890" << QByteArray("123456789012345678901234567890");
    }

    void asks_for_the_id_without_leading_zeros()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, mod_id);

        const InstallReport result = install(source);

        // No mod is offered, so the server answers 404. The log and the failure text then show
        // which id was asked for: "0042" must give the path for "42".
        QCOMPARE(key_log(*api_), QStringList(QString::fromLatin1(info_path(mod_id)) + QStringLiteral(" key")));
        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(result.ended.error(),
                 QStringLiteral("Nexus Mods answered 404 Not Found for mod ") + QString::fromLatin1(mod_id));
    }

    void other_sources_take_the_local_route_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("letter after digits") << "12a";
        // Spaces are dropped at the ends of a source, as " 42 " shows in the test before, but a
        // space between digits makes it something other than an id.
        QTest::newRow("space between digits") << "1 2";
        QTest::newRow("minus sign") << "-5";
        QTest::newRow("plus sign") << "+5";
        // Unicode counts these characters as digits and QChar::isDigit() accepts them. An id is
        // made of ASCII digits, so this row and the next must not turn into mod 42.
        QTest::newRow("fullwidth digits") << QStringLiteral("\uFF14\uFF12");
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0664\u0662");
    }

    void other_sources_take_the_local_route()
    {
        QFETCH(QString, source);
        // Mod 42 is available, so a source wrongly read as that id would show up as a request in
        // the log.
        offer(QStringLiteral("Never"), "@api/files/never.zip");

        const InstallReport result = install(source);

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QVERIFY(api_->requests().isEmpty());
        // The first line is already the installing one, with no "Downloading" line before it.
        QCOMPARE(statuses_.value(0), QStringLiteral("Status: Installing mod..."));
    }

    void information_failures_data()
    {
        QTest::addColumn<CannedAnswer>("answer");
        QTest::addColumn<QString>("description");
        const auto json = [](const QByteArray &body) { return CannedAnswer::json(body); };
        // Keeps the JSON answer and changes its status line, so these rows show that the status
        // decides before the body is parsed: the 500 row has "oops" as its body and still reports
        // the status.
        const auto status = [](int code, const QByteArray &reason, const QByteArray &body) {
            CannedAnswer answer = CannedAnswer::json(body);
            answer.status = code;
            answer.reason = reason;
            return answer;
        };
        // A JSON string with its quotes, to be joined into the bodies below; serve() expands the
        // placeholder inside it.
        const QByteArray url = "\"@api/files/mod.zip\"";
        QTest::newRow("no download_url") << json(R"({"name": "Mod"})") << "'download_url'";
        QTest::newRow("no name") << json(R"({"download_url": )" + url + "}") << "'name'";
        // With both fields absent, download_url is the one reported. A missing field, a null and a
        // value of the wrong type all give the same text, which is just the field's name in
        // quotes.
        QTest::newRow("neither") << json("{}") << "'download_url'";
        QTest::newRow("download_url a number") << json(R"({"download_url": 5, "name": "Mod"})") << "'download_url'";
        QTest::newRow("download_url null") << json(R"({"name": "Mod", "download_url": null})") << "'download_url'";
        QTest::newRow("name null") << json(R"({"download_url": )" + url + R"(, "name": null})") << "'name'";
        QTest::newRow("name a list") << json(R"({"download_url": )" + url + R"(, "name": ["Mod"]})") << "'name'";
        QTest::newRow("404") << status(404, "Not Found", R"({"message": "No Mod found"})")
                             << "Nexus Mods answered 404 Not Found for mod 42";
        QTest::newRow("500") << status(500, "Internal Server Error", "oops")
                             << "Nexus Mods answered 500 Internal Server Error for mod 42";
        QTest::newRow("401") << status(401, "Unauthorized", R"({"message": "Please provide a valid API Key"})")
                             << "Nexus Mods answered 401 Unauthorized for mod 42";
        QTest::newRow("429") << status(429, "Too Many Requests", "{}")
                             << "Nexus Mods answered 429 Too Many Requests for mod 42";
        // An empty reason leaves no gap or trailing space after the number.
        QTest::newRow("599 without reason") << status(599, "", "{}") << "Nexus Mods answered 599 for mod 42";
        QTest::newRow("HTML page") << json("<html><body>Maintenance</body></html>")
                                   << "The mod information from Nexus Mods is not valid JSON (at byte 1)";
        // Positions count from 1, so an empty body fails at byte 1, just past its end.
        QTest::newRow("empty body") << json("")
                                    << "The mod information from Nexus Mods is not valid JSON (at byte 1)";
        // The body has 20 bytes: the brace, 14 for the quoted field name, the colon, a space and 3
        // for "x". The missing brace is noticed at byte 21, one past the end.
        QTest::newRow("cut-off JSON") << json(R"({"download_url": "x")")
                                      << "The mod information from Nexus Mods is not valid JSON (at byte 21)";
        // The right fields are there, but inside a list; the top level itself has to be an object.
        QTest::newRow("array") << json("[{\"download_url\": " + url + ", \"name\": \"Mod\"}]")
                               << "The mod information from Nexus Mods is not a JSON object";
        QTest::newRow("string") << json(R"("Mod")") << "The mod information from Nexus Mods is not a JSON object";
    }

    void information_failures()
    {
        QFETCH(CannedAnswer, answer);
        QFETCH(QString, description);
        // The archive is served as well, so a client that carried on after bad information would
        // be caught by the request count and by the empty folder expected below.
        serve({{"@api/files/mod.zip", plain("archive")}, {"@api" + info_path("42"), answer}});

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(result.ended.error(), description);
        QCOMPARE(statuses_, QStringList(error_status(description)));
        QCOMPARE(api_->requests().size(), 1);
        QCOMPARE(folder_tree(game_folder()), FolderTree());
    }

    void information_is_read_in_its_declared_charset_data()
    {
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("name_bytes");
        // The single byte E9 is "é" in Latin-1 but is not valid UTF-8 at this place, so the row
        // passes only if the declared charset is used.
        QTest::newRow("Latin-1") << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("Caf\xe9");
        QTest::newRow("quoted, any case") << QByteArray("application/json;Charset=\"latin1\"") << QByteArray("Caf\xe9");
        QTest::newRow("UTF-8 declared") << QByteArray("application/json; charset=utf-8") << QByteArray("Caf\xc3\xa9");
        QTest::newRow("none declared") << QByteArray("application/json") << QByteArray("Caf\xc3\xa9");
        // A charset name that is not known falls back to UTF-8, as does a missing one.
        QTest::newRow("unknown charset") << QByteArray("application/json; charset=x-no-such") << QByteArray("Caf\xc3\xa9");
    }

    void information_is_read_in_its_declared_charset()
    {
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, name_bytes);
        // Joined from raw bytes instead of going through mod_json(), whose dump() would throw on
        // the Latin-1 byte.
        CannedAnswer answer = plain("{\"name\": \"" + name_bytes + "\", \"download_url\": \"@api/files/x.zip\"}");
        answer.headers = {{"Content-Type", content_type}};
        serve({{"@api" + info_path("42"), answer}, {"@api/files/x.zip", plain("archive")}});

        install(QStringLiteral("42"));

        QCOMPARE(statuses_.value(0), QStringLiteral("Status: Downloading Caf\u00e9..."));
        // The served bytes are not a zip, so the install itself cannot succeed and its result is
        // not looked at. The name of the saved file is enough to show how the bytes were decoded.
        QCOMPARE(folder_tree(game_folder()).keys(), QStringList(QStringLiteral("Caf\u00e9.zip")));
    }

    void parses_information_in_any_charset_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("name");
        // Byte 80 is the euro sign in Windows-1252 and a control character in Latin-1, so the row
        // tells the two charsets apart.
        QTest::newRow("Windows-1252 euro sign") << QByteArray("{\"download_url\":\"u\",\"name\":\"\x80\"}")
                                                << QByteArray("windows-1252") << QStringLiteral("\u20ac");
        // The byte order mark in front must be skipped, or the JSON would not start with its
        // brace.
        QTest::newRow("UTF-8 with BOM") << QByteArray("\xef\xbb\xbf{\"download_url\":\"u\",\"name\":\"\xe2\x82\xac\"}")
                                        << QByteArray() << QStringLiteral("\u20ac");
        const QString text = QStringLiteral("{\"download_url\":\"u\",\"name\":\"\u20ac\"}");
        // utf16() gives the characters in the machine's own byte order, two bytes each, so the
        // label UTF-16LE fits on little-endian machines.
        QTest::newRow("UTF-16LE") << QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2)
                                  << QByteArray("UTF-16LE") << QStringLiteral("\u20ac");
        // The JSON escape yields a real NUL inside the name. The expected name has three
        // characters; handling it as a C string would cut it to "a".
        QTest::newRow("escaped NUL") << QByteArray("{\"download_url\":\"u\",\"name\":\"a\\u0000b\"}") << QByteArray()
                                     << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    }

    void parses_information_in_any_charset()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, charset);
        QFETCH(QString, name);

        const auto information = parse_mod_information(body, charset);

        // Must come before the fields are read, since a failed result has no information to look
        // at; QVERIFY2 returns from the test in that case.
        QVERIFY2(information.ok(), qPrintable(information.error()));
        QCOMPARE(information->name, name);
        QCOMPARE(information->download_url, QStringLiteral("u"));
    }

    void finds_the_declared_charset_data()
    {
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("none") << QByteArray("application/json") << QByteArray();
        QTest::newRow("plain") << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("ISO-8859-1");
        QTest::newRow("quoted") << QByteArray("text/json;charset=\"utf-8\"") << QByteArray("utf-8");
        // The parameter's name is matched in any case, other parameters are passed over, and
        // spaces around the equals sign and at the end are dropped. The value itself keeps its
        // spelling, as "ISO-8859-1" does above.
        QTest::newRow("after another parameter, spaced")
            << QByteArray("application/json; q=1; CHARSET = latin1 ") << QByteArray("latin1");
        QTest::newRow("no header") << QByteArray() << QByteArray();
    }

    void finds_the_declared_charset()
    {
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, charset);
        // QByteArray compares null and empty as equal, so a header without a charset may give
        // either.
        QCOMPARE(declared_charset(content_type), charset);
    }

    // For the archive, unlike for the mod information, a 404 status does not end the download: the
    // page is saved under the archive's name and the failure comes when it is extracted.
    void an_error_page_is_saved_and_extraction_fails()
    {
        const QByteArray page = "<html><body><h1>404 Not Found</h1></body></html>";
        CannedAnswer answer = plain(page);
        answer.status = 404;
        answer.reason = "Not Found";
        answer.headers = {{"Content-Type", "text/html"}};
        offer(QStringLiteral("Gone Mod"), "@api/files/gone.zip");
        serve({{"@api/files/gone.zip", answer}});

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(statuses_.mid(0, 2), QStringList({QStringLiteral("Status: Downloading Gone Mod..."),
                                                   QStringLiteral("Status: Installing mod...")}));
        QCOMPARE(statuses_.size(), 3);
        // The text of an extraction failure is not fixed here; the test demands that the last
        // status and the result carry the same one.
        QCOMPARE(statuses_[2], error_status(result.ended.error()));
        QCOMPARE(folder_tree(game_folder()), FolderTree({{QStringLiteral("Gone Mod.zip"), page}}));
        QVERIFY(records_.empty());
    }

    void failed_downloads_leave_the_older_archive_data()
    {
        QTest::addColumn<QByteArray>("download_url");
        QTest::addColumn<Routes>("routes");
        QTest::addColumn<QString>("description_start");
        // Requests after the one for the mod information, counted on the API, other and plain
        // servers together.
        QTest::addColumn<int>("download_requests");
        const QByteArray body = sample_bytes(4000);
        const QString failed = QStringLiteral("The download of Mod failed: ");
        const QString not_http = QStringLiteral("The download address Nexus Mods gave for Mod is not an http or https address");
        QTest::newRow("broken off mid-body")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", broken_off(body, 1500)}}
            << failed + QStringLiteral("the connection broke off after 1500 of 4000 bytes") << 1;
        QTest::newRow("broken off after the head")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", broken_off(body, 0)}}
            << failed + QStringLiteral("the connection broke off after 0 of 4000 bytes") << 1;
        // The byte count belongs to the final answer alone, so the redirect before it adds nothing
        // to the 10.
        QTest::newRow("broken off after a redirect")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(302, "/f/b")}, {"@api/f/b", broken_off(body, 10)}}
            << failed + QStringLiteral("the connection broke off after 10 of 4000 bytes") << 2;
        // The handshake fails before a request is sent, hence 0 requests. The details in the
        // brackets come from the TLS library, so only the start of the text is given.
        QTest::newRow("untrusted certificate")
            << QByteArray("@untrusted/f/a") << Routes{{"@untrusted/f/a", plain(body)}}
            << failed + QStringLiteral("SSL handshake failed (") << 0;
        QTest::newRow("redirect to an untrusted certificate")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(302, "@untrusted/f/a")}, {"@untrusted/f/a", plain(body)}}
            << failed + QStringLiteral("SSL handshake failed (") << 1;
        // The one request is the redirect itself; the plain server holds an answer but must not be
        // asked for it.
        QTest::newRow("redirect from https to http")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(301, "@plain/f/b")}, {"@plain/f/b", plain(body)}}
            << failed + QStringLiteral("a redirect from https to plain http") << 1;
        QTest::newRow("redirect to a file")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(302, "file:///etc/passwd")}}
            << failed + QStringLiteral("a redirect to \"file:///etc/passwd\" was refused") << 1;
        // Eleven redirects lead from /f/0 to /f/11. The requests for /f/0 to /f/10 make 11; the
        // eleventh redirect is then refused, so the body at /f/11 is not fetched.
        Routes loop;
        for (int i = 0; i < 11; ++i)
            loop << Route{"@api/f/" + QByteArray::number(i), moved(307, "/f/" + QByteArray::number(i + 1))};
        loop << Route{"@api/f/11", plain(body)};
        QTest::newRow("eleven redirects")
            << QByteArray("@api/f/0") << loop << failed + QStringLiteral("it was redirected more than 10 times") << 11;
        // A loop is not detected as such but runs into the same limit: the first request and ten
        // followed redirects make 11.
        QTest::newRow("redirect loop")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(302, "/f/a")}}
            << failed + QStringLiteral("it was redirected more than 10 times") << 11;
        // For this row and the four after it the address is turned down before any download
        // request, as the count of 0 shows. An address without a scheme is not completed from the
        // API's address.
        QTest::newRow("file URL") << QByteArray("file:///etc/passwd") << Routes{} << not_http << 0;
        QTest::newRow("ftp URL") << QByteArray("ftp://127.0.0.1/mod.zip") << Routes{} << not_http << 0;
        QTest::newRow("data URL") << QByteArray("data:application/zip;base64,UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==")
                                  << Routes{} << not_http << 0;
        QTest::newRow("no scheme") << QByteArray("//127.0.0.1/mod.zip") << Routes{} << not_http << 0;
        QTest::newRow("empty") << QByteArray() << Routes{} << not_http << 0;
    }

    void failed_downloads_leave_the_older_archive()
    {
        QFETCH(QByteArray, download_url);
        QFETCH(Routes, routes);
        QFETCH(QString, description_start);
        QFETCH(int, download_requests);
        const FolderTree before{{QStringLiteral("Mod.zip"), "older archive"}};
        // Stands for an archive from an earlier install. It must keep its contents, so a download
        // may replace it only after it has arrived whole.
        QVERIFY(write_file(join_path(game_folder(), QStringLiteral("Mod.zip")), "older archive"));
        offer(QStringLiteral("Mod"), download_url);
        serve(routes);

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QVERIFY2(result.ended.error().startsWith(description_start), qPrintable(result.ended.error()));
        // Two lines and no "Installing mod..." between them: extraction must not start after a
        // failed download.
        QCOMPARE(statuses_,
                 QStringList({QStringLiteral("Status: Downloading Mod..."), error_status(result.ended.error())}));
        QCOMPARE(folder_tree(game_folder()), before);
        // One is taken off for the mod information request. The server with the other certificates
        // is left out, since its handshakes fail before a request arrives.
        QCOMPARE(api_->requests().size() + other_->requests().size() + plain_->requests().size() - 1,
                 download_requests);
    }

    void an_archive_path_taken_by_a_folder_fails_cleanly()
    {
        // The inner folder keeps "Mod.zip" from being empty, so it can be neither overwritten by a
        // file nor removed like an empty folder.
        QVERIFY(QDir(game_folder()).mkpath(QStringLiteral("Mod.zip/inside")));
        offer(QStringLiteral("Mod"), "@api/f/a");
        serve({{"@api/f/a", plain(sample_bytes(3000))}});

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        const QString archive = join_path(game_folder(), QStringLiteral("Mod.zip"));
        // The operating system's reason follows the colon and is not compared, as its wording can
        // differ.
        QVERIFY2(result.ended.error().startsWith(QStringLiteral("Could not write ") + archive + QStringLiteral(": ")),
                 qPrintable(result.ended.error()));
        // The whole tree is compared, so a partly written or temporary file left beside the folder
        // would fail the test.
        QCOMPARE(folder_tree(game_folder()),
                 FolderTree({{QStringLiteral("Mod.zip/"), {}}, {QStringLiteral("Mod.zip/inside/"), {}}}));
    }

    void untrusted_api_certificate_fails_before_anything_is_written()
    {
        qputenv(NEXUS_API_BASE_VARIABLE, untrusted_->base());
        // Valid information and an archive stand ready, so the certificate is the one thing that
        // can stop the install. These go straight to route(), so at() has to be called here for
        // the address inside the JSON.
        untrusted_->route(info_path("42"), CannedAnswer::json(mod_json(QStringLiteral("Mod"), at("@untrusted/f/a"))));
        untrusted_->route("/f/a", plain("archive"));

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QVERIFY2(result.ended.error().startsWith(
                     QStringLiteral("Could not get the information for mod 42 from Nexus Mods: ")),
                 qPrintable(result.ended.error()));
        // The connection ends in the handshake, so no HTTP request, and with it no key header,
        // reaches the server.
        QVERIFY(untrusted_->requests().isEmpty());
        QCOMPARE(folder_tree(game_folder()), FolderTree());
    }

    void refuses_to_start_without_a_usable_setup_data()
    {
        QTest::addColumn<OptionalKey>("key");
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QString>("description");
        const QString no_key = QStringLiteral("No Nexus Mods API key: set the NEXUS_API_KEY environment variable "
                                              "to the key from your Nexus Mods account settings");
        const auto bad_base = [](const QString &base) {
            return QStringLiteral("OZMAREL_NEXUS_API_URL must be an https address with a host and an optional port, "
                                  "such as https://api.nexusmods.com; it is \"%1\"")
                .arg(base);
        };
        // An empty optional means that the variable is unset, while the next rows set it to an
        // empty or blank text. All three give the same message.
        QTest::newRow("no key") << OptionalKey() << QByteArray("@api") << no_key;
        QTest::newRow("empty key") << OptionalKey("") << QByteArray("@api") << no_key;
        QTest::newRow("blank key") << OptionalKey("  ") << QByteArray("@api") << no_key;
        // Sent as it is, the line break would end the key's header and start another one, so the
        // key has to be refused before a request is made.
        QTest::newRow("key with a line break")
            << OptionalKey(kKey + "\r\nX-Other: 1") << QByteArray("@api")
            << QStringLiteral("The NEXUS_API_KEY environment variable holds a character no API key has (such as a line break)");
        // A description that starts with "@" stands for the bad address message with that address
        // filled in. The test builds the full text after expanding the placeholder.
        QTest::newRow("http base") << OptionalKey(kKey) << QByteArray("@plain")
                                   << "@plain";
        QTest::newRow("ftp base") << OptionalKey(kKey) << QByteArray("ftp://127.0.0.1")
                                  << bad_base(QStringLiteral("ftp://127.0.0.1"));
        QTest::newRow("base with a path") << OptionalKey(kKey) << QByteArray("@api/v1")
                                          << "@api/v1";
        QTest::newRow("base with a user") << OptionalKey(kKey) << QByteArray("https://me@127.0.0.1")
                                          << bad_base(QStringLiteral("https://me@127.0.0.1"));
        QTest::newRow("no host") << OptionalKey(kKey) << QByteArray("https://")
                                 << bad_base(QStringLiteral("https://"));
        QTest::newRow("not an address") << OptionalKey(kKey) << QByteArray("api.nexusmods.com")
                                        << bad_base(QStringLiteral("api.nexusmods.com"));
    }

    void refuses_to_start_without_a_usable_setup()
    {
        QFETCH(OptionalKey, key);
        QFETCH(QByteArray, base);
        QFETCH(QString, description);
        if (description.startsWith(QLatin1Char('@')))
            description = QStringLiteral("OZMAREL_NEXUS_API_URL must be an https address with a host and an optional "
                                         "port, such as https://api.nexusmods.com; it is \"%1\"")
                              .arg(QString::fromLatin1(at(description.toLatin1())));
        // init() has already set a key, so the unset case needs an explicit removal; otherwise the
        // row would run with the normal key.
        if (key)
            qputenv(NEXUS_API_KEY, *key);
        else
            qunsetenv(NEXUS_API_KEY);
        qputenv(NEXUS_API_BASE_VARIABLE, at(base));
        offer(QStringLiteral("Mod"), "@api/f/a");
        serve({{"@api/f/a", plain("archive")}});

        const InstallReport result = install(QStringLiteral("42"));

        QVERIFY(!result.installed());
        QVERIFY(result.ended.kind() != FailureKind::NotStarted);
        QCOMPARE(result.ended.error(), description);
        QCOMPARE(statuses_, QStringList(error_status(description)));
        // Neither server may be asked anything: the setup is checked before the first request,
        // even where the base points at a server that would answer.
        QVERIFY(api_->requests().isEmpty());
        QVERIFY(plain_->requests().isEmpty());
        QCOMPARE(folder_tree(game_folder()), FolderTree());
    }

    void gzip_encoded_download_lands_decoded()
    {
        const QByteArray body = sample_bytes(20000);
        CannedAnswer answer = plain(body);
        // Sends the body gzip encoded while the expected file below holds the plain bytes, so the
        // client has to undo the encoding before it writes.
        answer.gzip = true;
        offer(QStringLiteral("Packed"), "@api/f/packed.zip");
        serve({{"@api/f/packed.zip", answer}});

        install(QStringLiteral("42"));

        QCOMPARE(statuses_.value(1), QStringLiteral("Status: Installing mod..."));
        QCOMPARE(folder_tree(game_folder()), FolderTree({{QStringLiteral("Packed.zip"), body}}));
        // Index 0 is the request for the mod information and index 1 the download, which must
        // itself have offered gzip.
        QVERIFY(api_->requests().value(1).headers.value("accept-encoding").contains("gzip"));
    }

    // Every row lists the expected requests per server, in order. The key goes along when scheme,
    // host and port match the API base, and this is decided anew for each address in a chain.
    void follows_redirects_data()
    {
        QTest::addColumn<QByteArray>("download_url");
        QTest::addColumn<Routes>("routes");
        QTest::addColumn<QStringList>("api_log");
        QTest::addColumn<QStringList>("other_log");
        QTest::addColumn<QStringList>("plain_log");
        const QByteArray body = sample_bytes(3000);
        const QString info = QString::fromLatin1(info_path("42")) + QStringLiteral(" key");
        QTest::newRow("download on the API origin")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", plain(body)}}
            << QStringList{info, "/f/a key"} << QStringList{} << QStringList{};
        QTest::newRow("download on another port")
            << QByteArray("@other/f/a") << Routes{{"@other/f/a", plain(body)}}
            << QStringList{info} << QStringList{"/f/a -"} << QStringList{};
        // Reaches the same server and port, so it appears in the API's log, but the different host
        // name makes it another origin and the key is left out.
        QTest::newRow("download under another host name")
            << QByteArray("@localhost/f/a") << Routes{{"@api/f/a", plain(body)}}
            << QStringList{info, "/f/a -"} << QStringList{} << QStringList{};
        QTest::newRow("chain of every redirect status")
            << QByteArray("@api/f/1")
            << Routes{{"@api/f/1", moved(301, "@api/f/2")}, {"@api/f/2", moved(302, "3")},
                      {"@api/f/3", moved(303, "/f/4?x=1")}, {"@api/f/4", moved(307, "//127.0.0.1:" + QByteArray::number(api_->serverPort()) + "/f/5")},
                      {"@api/f/5", moved(308, "/f/6")}, {"@api/f/6", plain(body)}}
            << QStringList{info, "/f/1 key", "/f/2 key", "/f/3 key", "/f/4?x=1 key", "/f/5 key", "/f/6 key"}
            << QStringList{} << QStringList{};
        // The largest chain allowed: ten redirects from /r/0 to /r/10 make 11 download requests,
        // and the last one delivers the body. One redirect more is the "eleven redirects" failure
        // above.
        Routes ten;
        QStringList ten_log{info};
        for (int i = 0; i < 10; ++i) {
            ten << Route{"@api/r/" + QByteArray::number(i), moved(302, "/r/" + QByteArray::number(i + 1))};
            ten_log << QStringLiteral("/r/%1 key").arg(i);
        }
        ten << Route{"@api/r/10", plain(body)};
        ten_log << QStringLiteral("/r/10 key");
        QTest::newRow("ten redirects") << QByteArray("@api/r/0") << ten << ten_log << QStringList{} << QStringList{};
        QTest::newRow("redirect to another origin")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(302, "@other/f/b")}, {"@other/f/b", plain(body)}}
            << QStringList{info, "/f/a key"} << QStringList{"/f/b -"} << QStringList{};
        QTest::newRow("redirect to another host name")
            << QByteArray("@api/f/a") << Routes{{"@api/f/a", moved(307, "@localhost/f/b")}, {"@api/f/b", plain(body)}}
            << QStringList{info, "/f/a key", "/f/b -"} << QStringList{} << QStringList{};
        // The key is left out at the other server, sent again once the chain is back at the API
        // origin, and left out once more at the last stop.
        QTest::newRow("away and back to the API origin")
            << QByteArray("@other/f/a")
            << Routes{{"@other/f/a", moved(302, "@api/f/b")}, {"@api/f/b", moved(302, "@other/f/c")}, {"@other/f/c", plain(body)}}
            << QStringList{info, "/f/b key"} << QStringList{"/f/a -", "/f/c -"} << QStringList{};
        // An http address given by the mod information is accepted; what is refused elsewhere is a
        // redirect that leads from https down to http.
        QTest::newRow("download over plain http")
            << QByteArray("@plain/f/a") << Routes{{"@plain/f/a", plain(body)}}
            << QStringList{info} << QStringList{} << QStringList{"/f/a -"};
        QTest::newRow("from plain http up to the API origin")
            << QByteArray("@plain/f/a") << Routes{{"@plain/f/a", moved(302, "@api/f/b")}, {"@api/f/b", plain(body)}}
            << QStringList{info, "/f/b key"} << QStringList{} << QStringList{"/f/a -"};
    }

    void follows_redirects()
    {
        QFETCH(QByteArray, download_url);
        QFETCH(Routes, routes);
        QFETCH(QStringList, api_log);
        QFETCH(QStringList, other_log);
        QFETCH(QStringList, plain_log);
        offer(QStringLiteral("Mod"), download_url);
        serve(routes);

        install(QStringLiteral("42"));

        QCOMPARE(key_log(*api_), api_log);
        QCOMPARE(key_log(*other_), other_log);
        QCOMPARE(key_log(*plain_), plain_log);
        // The body is made again from the same size. It is not a zip, so the install's result is
        // not checked, just the saved bytes.
        QCOMPARE(folder_tree(game_folder()), FolderTree({{QStringLiteral("Mod.zip"), sample_bytes(3000)}}));
    }

    void names_become_files_directly_in_the_game_folder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("slash") << "Armor/Weapons" << "Armor_Weapons.zip";
        QTest::newRow("leading slash") << "/tmp/x" << "_tmp_x.zip";
        QTest::newRow("only a slash") << "/" << "_.zip";
        // One slash becomes an underscore, which gives ".._.."; with ".zip" added that is
        // ".._...zip".
        QTest::newRow("climbing") << "../.." << ".._...zip";
        // A NUL would end the file name in a system call, so it is replaced like a slash.
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << "a_b.zip";
        // An empty name, "." and ".." leave nothing usable as a file name, so the mod's id
        // supplies one. A lone slash has become "_" and does not need this.
        QTest::newRow("empty") << "" << "Nexus mod 42.zip";
        QTest::newRow("dot") << "." << "Nexus mod 42.zip";
        QTest::newRow("dot dot") << ".." << "Nexus mod 42.zip";
        // A backslash is an ordinary character in file names on Linux, so it stays; the expected
        // name relies on that.
        QTest::newRow("backslash kept") << "a\\b" << "a\\b.zip";
    }

    void names_become_files_directly_in_the_game_folder()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        offer(name, "@api/f/a");
        serve({{"@api/f/a", plain("archive bytes")}});

        install(QStringLiteral("42"));

        // The name is shown unchanged even when the file gets another one: an empty name gives
        // "Status: Downloading ...".
        QCOMPARE(statuses_.value(0), QStringLiteral("Status: Downloading ") + name + QStringLiteral("..."));
        QCOMPARE(folder_tree(game_folder()), FolderTree({{file, "archive bytes"}}));
    }

    void requests_without_progress_fail_data()
    {
        QTest::addColumn<Routes>("routes");
        QTest::addColumn<QString>("description");
        const QByteArray body = sample_bytes(4000);
        // This answer takes the place of the one from offer() for the same path. It stops after 5
        // bytes, so the information request is the one that runs into the limit.
        QTest::newRow("information stalls")
            << Routes{{"@api" + info_path("42"), stalled(mod_json(QStringLiteral("Mod"), "@api/f/a"), 5)}}
            << "Could not get the information for mod 42 from Nexus Mods: nothing arrived for 1 second";
        QTest::newRow("download stalls after its head")
            << Routes{{"@api/f/a", stalled(body, 0)}} << "The download of Mod failed: nothing arrived for 1 second";
        QTest::newRow("download stalls mid-body")
            << Routes{{"@api/f/a", stalled(body, 2000)}} << "The download of Mod failed: nothing arrived for 1 second";
    }

    void requests_without_progress_fail()
    {
        QFETCH(Routes, routes);
        QFETCH(QString, description);
        QVERIFY(write_file(join_path(game_folder(), QStringLiteral("Mod.zip")), "older archive"));
        offer(QStringLiteral("Mod"), "@api/f/a");
        // Has to follow offer(), or the normal information would replace the stalled answer of the
        // first row.
        serve(routes);

        // The limit of 1000 ms is what the expected texts call "1 second", and it keeps the wait
        // in these rows short.
        const auto download = download_with_limit(1000);

        QVERIFY(!download.ok());
        QCOMPARE(download.error(), description);
        QCOMPARE(folder_tree(game_folder()), FolderTree({{QStringLiteral("Mod.zip"), "older archive"}}));
    }

    void a_download_that_keeps_flowing_is_not_cut_off()
    {
        CannedAnswer answer = plain(sample_bytes(6000));
        // Six pieces with 400 ms between them need about 2000 ms, more than the limit of 1500 ms,
        // but no single gap comes near it. The limit must therefore measure the silence since the
        // last data and not the whole transfer.
        answer.pieces = 6;
        answer.piece_interval_ms = 400;
        offer(QStringLiteral("Slow"), "@api/f/slow");
        serve({{"@api/f/slow", answer}});

        const auto download = download_with_limit(1500);

        QVERIFY2(download.ok(), qPrintable(download.error()));
        QCOMPARE(download->archive_path, join_path(game_folder(), QStringLiteral("Slow.zip")));
        QCOMPARE(folder_tree(game_folder()), FolderTree({{QStringLiteral("Slow.zip"), sample_bytes(6000)}}));
    }

    // Three of the ranges the archive is sent to the disk in, and a part of a
    // fourth: every byte lands in the archive, in order.
    void a_large_download_is_written_whole()
    {
        // Three times 8 MiB and 123 bytes, 25165947 in all, so the size is not a multiple of 8 MiB
        // and the last part is a short one.
        const QByteArray body = sample_bytes(3 * 8 * 1024 * 1024 + 123);
        offer(QStringLiteral("Large"), "@api/f/large.zip");
        serve({{"@api/f/large.zip", plain(body)}});

        const auto download = download_with_limit(30000);

        QVERIFY2(download.ok(), qPrintable(download.error()));
        // Not QCOMPARE: a mismatch would print megabytes.
        QVERIFY(folder_tree(game_folder()) == FolderTree({{QStringLiteral("Large.zip"), body}}));
    }

    // Two addresses share an origin when scheme, host and port agree; the path and the query play
    // no part.
    void compares_origins_data()
    {
        QTest::addColumn<QUrl>("a");
        QTest::addColumn<QUrl>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("same") << QUrl("https://api.example.com") << QUrl("https://api.example.com/x?y") << true;
        // A missing port counts as the default of the scheme, 443 for https.
        QTest::newRow("default port spelled out") << QUrl("https://api.example.com") << QUrl("https://api.example.com:443/x") << true;
        QTest::newRow("host case") << QUrl("https://API.Example.com") << QUrl("https://api.example.com/x") << true;
        QTest::newRow("other port") << QUrl("https://api.example.com") << QUrl("https://api.example.com:8443/x") << false;
        QTest::newRow("plain http") << QUrl("https://api.example.com") << QUrl("http://api.example.com/x") << false;
        // The port is the same as the https default, so the scheme alone makes the difference.
        QTest::newRow("http on 443") << QUrl("https://api.example.com") << QUrl("http://api.example.com:443/x") << false;
        QTest::newRow("other host") << QUrl("https://api.example.com") << QUrl("https://files.example.com/x") << false;
        // The API host is just the beginning of this longer host name, so a comparison by prefix
        // would wrongly match.
        QTest::newRow("suffix host") << QUrl("https://api.example.com") << QUrl("https://api.example.com.evil.test/x") << false;
        // What stands before the "@" is a user name; the host of this address is evil.test.
        QTest::newRow("user part") << QUrl("https://api.example.com") << QUrl("https://api.example.com@evil.test/x") << false;
    }

    void compares_origins()
    {
        QFETCH(QUrl, a);
        QFETCH(QUrl, b);
        QFETCH(bool, same);
        QCOMPARE(same_origin(a, b), same);
        // Asked in both directions, since the answer must not depend on which address comes first.
        QCOMPARE(same_origin(b, a), same);
    }
};

OZMAREL_TEST_MAIN(NexusTest)

} // namespace tst_nexus

#include "tst_nexus.moc"
