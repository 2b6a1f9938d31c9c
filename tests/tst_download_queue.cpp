/*
 * Runs DownloadQueue, and the bench tool as a separate process, against an HTTPS service of the
 * test's own, then checks the list, the files on disk and the requests the service logged. A
 * typical test routes its answers, takes a queue from new_queue(), calls start() and add(), and
 * waits in wait_settled() until the line comes to rest. Tests of resuming then swap the route and
 * call retry() on the same line, so the first attempt has to settle before the swap. The home and
 * the service are new for each test; the certificates are shared by the whole run.
 */
#include "downloads/download_queue.h"
#include "support/bench_run.h"
#include "support/https_service.h"
#include "support/test_main.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace tst_download_queue {

using namespace ozmarel;
using Json = nlohmann::ordered_json;

// The downloads list against a local stand-in for Nexus Mods and its download
// servers: ranges and 206 answers, a server that ignores ranges, broken and
// slow connections, expired links, redirects to another origin.

const QByteArray kKey = "queue-key-77d1c0";
// The link's key differs from the account's, so a check on the list file or an error text can tell
// which of the two got out.
const QByteArray kLinkKey = "link-key-00af31";
// An upper limit, not a delay: the waits return as soon as their condition holds, so the large
// value costs time only when a test fails.
const int kWaitMs = 30000;

// Bytes that differ from position to position, so a piece in the wrong place shows.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes, so a block put 256 bytes off would go unseen. Adding i
    // / 251 shifts the sequence by one every 251 bytes: byte 0 is 0, while byte 256 is (1792 + 1)
    // & 0xff = 1.
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// A file that cannot be opened reads as empty bytes, so comparing it with real content fails
// without a separate check that it exists.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check in here marks the test as failed but returns only from this helper; the calling
// test runs on.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// The default expiry is worked out anew at each call, so a link made late in a slow test still has
// its full hour. Tests about expired links pass their own time.
QString nxm_link(int mod_id, int file_id, const QByteArray &game = "newvegas",
                 qint64 expires = QDateTime::currentSecsSinceEpoch() + 3600)
{
    return QStringLiteral("nxm://%1/mods/%2/files/%3?key=%4&expires=%5&user_id=7")
        .arg(QString::fromLatin1(game))
        .arg(mod_id)
        .arg(file_id)
        .arg(QString::fromLatin1(kLinkKey))
        .arg(expires);
}

QByteArray mod_path(int mod_id)
{
    return "/v1/games/newvegas/mods/" + QByteArray::number(mod_id);
}

QByteArray dumped(const Json &json)
{
    return QByteArray::fromStdString(json.dump());
}

// The starting point for archive answers: tests copy it and then set ranges, pieces,
// break_off_after and the like for the server they need.
CannedAnswer plain(const QByteArray &body)
{
    CannedAnswer answer;
    answer.headers = {{"Content-Type", "application/octet-stream"}};
    answer.body = body;
    return answer;
}

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name, and init() and cleanup() run around every row, so rows do not see each other's
// routes or files.
class DownloadQueueTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // Made in init() and dropped in cleanup(), so the request log starts empty and the exact
    // request counts in the tests hold.
    std::unique_ptr<HttpsService> service_;
    QString home_;

    // Spelled out by hand instead of asked from the queue, because one test compares it with the
    // queue's own default folder.
    QString folder() const { return home_ + QStringLiteral("/.local/share/ozmarel/downloads/newvegas"); }
    QString queue_file() const { return home_ + QStringLiteral("/.local/share/ozmarel/downloads.json"); }
    QByteArray address(const QByteArray &path, const QByteArray &host = "127.0.0.1") const
    {
        return service_->base(host) + path;
    }

    std::unique_ptr<DownloadQueue> new_queue()
    {
        auto queue = std::make_unique<DownloadQueue>();
        // QVERIFY leaves its function with a plain return, which a function returning a pointer
        // does not allow. The lambda, called at once, gives it a void function to return from.
        [&] { QVERIFY(queue->load()); }();
        // Lets a stalled connection fail after 3 seconds instead of holding up the run. The slow
        // routes must send their pieces closer together than this; the widest gap used is 100 ms.
        // The stall test also expects these 3 seconds in the error text.
        queue->inactivity_limit_ms = 3000;
        // The lambda reads service_ at the moment the queue calls it, so a queue must be gone
        // before cleanup() drops the service. The tests keep their queues in local variables,
        // which end before cleanup() runs.
        queue->config = [this] {
            NexusConfig config;
            config.api_base = QUrl(QString::fromLatin1(service_->base()));
            config.api_key = kKey;
            config.inactivity_limit_ms = 3000;
            return Result<NexusConfig>(config);
        };
        return queue;
    }

    // Tells whether a line will stay as it is without outside help. Queued counts only with
    // waiting_for_link set, since any other queued line may still be started. is_running() is
    // asked as well as the state, so a run that is still finishing is waited for. An unknown id is
    // never settled.
    static bool settled(const DownloadQueue &queue, quint64 id)
    {
        const DownloadEntry *entry = queue.entry(id);
        return entry && !queue.is_running(id) && entry->state != DownloadState::Downloading
            && (entry->state != DownloadState::Queued || entry->waiting_for_link);
    }

    // qWaitFor() keeps the event loop turning, which the queue needs to get anywhere. The result
    // is false if the line has not settled within kWaitMs.
    static bool wait_settled(const DownloadQueue &queue, quint64 id)
    {
        return QTest::qWaitFor([&] { return settled(queue, id); }, kWaitMs);
    }

    // File file_id of mod mod_id, served from /cdn/FILE as archive.
    void offer(int mod_id, int file_id, const QByteArray &file_name, const CannedAnswer &archive, qint64 size = -2)
    {
        const QByteArray file = QByteArray::number(file_id);
        Json entry = {{"file_id", file_id}, {"category_name", "MAIN"}, {"is_primary", true},
                      {"file_name", file_name.toStdString()}, {"uploaded_timestamp", 1}};
        // size has two special values: -2 reports the archive's real length and -1 leaves
        // size_in_bytes out. Anything else is reported as given, so 30000 for a body of 40000
        // bytes makes the API contradict the download server.
        if (size != -1)
            entry["size_in_bytes"] = size == -2 ? archive.body.size() : size;
        service_->route(mod_path(mod_id) + "/files/" + file + "/download_link.json",
                        CannedAnswer::json(dumped(Json::array({{{"name", "CDN"}, {"short_name", "CDN"},
                                                                {"URI", address("/cdn/" + file, "localhost").toStdString()}}}))));
        service_->route(mod_path(mod_id) + ".json",
                        CannedAnswer::json(dumped({{"name", "Mod " + std::to_string(mod_id)}, {"mod_id", mod_id}})));
        service_->route(mod_path(mod_id) + "/files.json",
                        CannedAnswer::json(dumped({{"files", Json::array({entry})}, {"file_updates", Json::array()}})));
        service_->route("/cdn/" + file, archive);
    }

    void premium(bool is_premium)
    {
        service_->route("/v1/users/validate.json",
                        CannedAnswer::json(dumped({{"user_id", 7}, {"is_premium", is_premium}})));
    }

    // Compares the path without its query, so a download_link.json request is found with or
    // without a key in it. The requests come back with their full target, which lets the callers
    // look for "key=" there.
    QList<LoggedRequest> requests_to(const QByteArray &path) const
    {
        QList<LoggedRequest> found;
        for (const LoggedRequest &request : service_->requests())
            if (request.target.split('?').value(0) == path)
                found << request;
        return found;
    }

private Q_SLOTS:
    // Making certificates once is enough, as no test changes them. A bench process that downloads
    // is handed the authority through --ca-file instead.
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
    }

    void init()
    {
        // The home comes first: the folder, the list file and the tool's settings are all looked
        // up below it.
        home_ = fresh_home();
        service_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(service_->start());
    }

    void cleanup() { service_.reset(); }

    void an_nxm_link_lands_checked_under_the_services_name()
    {
        const QByteArray archive = pattern(300000);
        offer(42, 77, "Better Guns-42-1-0.7z", plain(archive));
        auto queue = new_queue();
        QSignalSpy downloaded(queue.get(), &DownloadQueue::downloaded);
        QVERIFY(queue->start());

        const auto added = queue->add(nxm_link(42, 77));

        QVERIFY2(added, qPrintable(added ? QString() : added.error()));
        QVERIFY(wait_settled(*queue, added->id));
        // Taken as a copy, so the checks below work on one state of the line and do not depend on
        // a pointer into the queue's list.
        const DownloadEntry entry = *queue->entry(added->id);
        QCOMPARE(state_name(entry.state), QStringLiteral("downloaded"));
        QCOMPARE(entry.name, QStringLiteral("Better Guns-42-1-0.7z"));
        QCOMPARE(entry.path, folder() + QStringLiteral("/Better Guns-42-1-0.7z"));
        QCOMPARE(entry.mod_id + QLatin1Char('/') + entry.file_id, QStringLiteral("42/77"));
        QCOMPARE(entry.size, qint64(archive.size()));
        QCOMPARE(file_bytes(entry.path), archive);
        QVERIFY(!QFileInfo::exists(entry.part_path()));
        QCOMPARE(downloaded.count(), 1);
        // The list file has to be readable after a restart, yet neither the link's key nor the
        // account's may be written into it.
        QVERIFY(!file_bytes(queue_file()).contains(kLinkKey));
        QVERIFY(!file_bytes(queue_file()).contains(kKey));
        // The key went to the API only, never to the download server.
        for (const LoggedRequest &request : service_->requests())
            QCOMPARE(request.headers.contains("apikey"), request.target.startsWith("/v1/"));

        // The same link again, or the same archive in the folder, is not downloaded twice.
        const auto again = queue->add(nxm_link(42, 77));
        // A repeat is not an error: add() succeeds and hands back the id of the line already
        // there, with is_new false.
        QVERIFY(again);
        QCOMPARE(again->id, added->id);
        QVERIFY(!again->is_new);
        QCOMPARE(requests_to("/cdn/77").size(), 1);
    }

    void a_broken_download_goes_on_from_its_part_file_data()
    {
        QTest::addColumn<bool>("ranges");
        QTest::addColumn<bool>("stalls");
        // The text a line still carries after it succeeded: empty if the download was continued,
        // an explanation if it had to start over.
        QTest::addColumn<QString>("note");
        QTest::newRow("the server continues it") << true << false << QString();
        QTest::newRow("the server ignores ranges") << false << false
                                                   << QStringLiteral("the server does not continue downloads, so it "
                                                                     "started over");
        QTest::newRow("the connection stalls") << true << true << QString();
    }

    void a_broken_download_goes_on_from_its_part_file()
    {
        QFETCH(bool, ranges);
        QFETCH(bool, stalls);
        QFETCH(QString, note);
        const QByteArray archive = pattern(200000);
        // The first answer stops after 70000 of 200000 bytes. With break_off_after the connection
        // ends there; with stall_after it goes silent, and only the queue's inactivity limit ends
        // the attempt.
        CannedAnswer broken = plain(archive);
        broken.ranges = ranges;
        (stalls ? broken.stall_after : broken.break_off_after) = 70000;
        service_->route("/files/Mod.zip", broken);
        auto queue = new_queue();
        QVERIFY(queue->start());
        const auto added = queue->add(QString::fromLatin1(address("/files/Mod.zip")));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        const DownloadEntry failed = *queue->entry(added->id);
        QCOMPARE(failed.state, DownloadState::Failed);
        QVERIFY2(failed.reason.startsWith(stalls ? QLatin1String("The download broke off: nothing arrived for 3 seconds")
                                                 : QLatin1String("The download broke off")),
                 qPrintable(failed.reason));
        // The part file must hold exactly the first 70000 bytes and nothing else, because its
        // length becomes the offset of the next request. The final name must not exist yet, or a
        // broken archive could be taken for a whole one.
        QCOMPARE(file_bytes(failed.part_path()), archive.left(70000));
        QVERIFY(!QFileInfo::exists(failed.path));

        CannedAnswer whole = plain(archive);
        whole.ranges = ranges;
        // Replaces the broken answer before the retry, keeping the same setting for ranges, so
        // only the fault is gone.
        service_->route("/files/Mod.zip", whole);
        queue->retry(added->id);
        QVERIFY(wait_settled(*queue, added->id));

        const DownloadEntry done = *queue->entry(added->id);
        QCOMPARE(state_name(done.state), QStringLiteral("downloaded"));
        QCOMPARE(done.reason, note);
        QCOMPARE(file_bytes(done.path), archive);
        // The range is asked for in every row, since the queue learns only from the answer whether
        // the server honours it. If the whole file comes back, the part file has to be started
        // over: appending would give 70000 + 200000 = 270000 bytes.
        QCOMPARE(requests_to("/files/Mod.zip").last().headers.value("range"), QByteArray("bytes=70000-"));
    }

    void a_kill_then_resume_sends_only_the_missing_bytes()
    {
        // 3 MiB in 120 pieces, 15 ms apart, is about 26 KB a piece and 1.8 seconds in all. That
        // leaves room to kill the tool in the middle of the transfer.
        const QByteArray archive = pattern(3 << 20);
        CannedAnswer slow = plain(archive);
        slow.ranges = true;
        slow.pieces = 120;
        slow.piece_interval_ms = 15;
        service_->route("/files/Big.7z", slow);
        const QString pem = home_ + QStringLiteral("/authority.pem");
        write_bytes(pem, certificates_.authority.toPem());
        const QString part = folder() + QStringLiteral("/Big.7z.part");
        // Somewhere between a tenth and nine tenths of the way.
        const qint64 kill_after = archive.size() / 10 + QRandomGenerator::global()->bounded(archive.size() * 8 / 10);

        QProcess first;
        first.start(bench_path(), {QStringLiteral("--ca-file"), pem, QStringLiteral("download"),
                                   QString::fromLatin1(address("/files/Big.7z"))});
        // The size of the part file on disk is what the test goes by, as the tool's own state
        // cannot be seen from here.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(part).size() >= kill_after; }, kWaitMs));
        ::kill(pid_t(first.processId()), SIGKILL);
        // Wait for the process to be gone before measuring: until then it may still write. For the
        // same reason kept can be larger than kill_after.
        QVERIFY(first.waitForFinished(kWaitMs));
        const qint64 kept = QFileInfo(part).size();
        QVERIFY(kept > 0 && kept < archive.size());
        QCOMPARE(file_bytes(part), archive.left(int(kept)));

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        // No address is given this time, so the tool can know what to fetch only from the list the
        // killed run left on disk.
        second.start(bench_path(), {QStringLiteral("--ca-file"), pem, QStringLiteral("download"),
                                    QStringLiteral("--resume")});
        // Waits with qWaitFor() because waitForFinished() would block this process's event loop
        // while the tool is talking to the service in this process.
        QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs));

        QCOMPARE(QString::fromUtf8(second.readAll()), QStringLiteral("Downloaded Big.7z (%1 bytes)\n").arg(archive.size()));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(file_bytes(folder() + QStringLiteral("/Big.7z")), archive);
        // Two requests in all, the second starting right at the kept length: nothing is fetched
        // twice and there is no extra probing request.
        QCOMPARE(requests_to("/files/Big.7z").size(), 2);
        QCOMPARE(requests_to("/files/Big.7z").last().headers.value("range"), "bytes=" + QByteArray::number(kept) + '-');
        const BenchRun listed = bench({QStringLiteral("downloads")});
        QCOMPARE(listed.output, QStringLiteral("downloaded Big.7z %1/%1\n").arg(archive.size()));
    }

    void the_bench_tool_downloads_lists_and_installs()
    {
        ZipMember member;
        member.name = "bench.esp";
        member.data = "bench";
        // A real zip with one plugin in it, because this test goes on to install the archive and
        // looks for the unpacked file.
        const QByteArray zip = build_zip({member});
        service_->route("/files/Bench.zip", plain(zip));
        const QString game = home_ + QStringLiteral("/game");
        QDir().mkpath(game + QStringLiteral("/Data"));
        // The settings must be in place before the tool runs, as the game folder named here is
        // where install-download later puts bench.esp.
        write_bytes(home_ + QStringLiteral("/.config/ozmarel.json"),
                    "{\"mods\": [], \"fnv_path\": \"" + game.toUtf8() + "\"}");
        const QString pem = home_ + QStringLiteral("/authority.pem");
        write_bytes(pem, certificates_.authority.toPem());
        const QString source = QString::fromLatin1(address("/files/Bench.zip"));

        QProcess download;
        download.setProcessChannelMode(QProcess::MergedChannels);
        download.start(bench_path(), {QStringLiteral("--ca-file"), pem, QStringLiteral("download"), source,
                                      QStringLiteral("http://127.0.0.1/Plain.zip"), QStringLiteral("--parallel"),
                                      QStringLiteral("2")});
        QVERIFY(QTest::qWaitFor([&] { return download.state() == QProcess::NotRunning; }, kWaitMs));
        // One refused source does not stop the other: the error is printed, Bench.zip is still
        // downloaded, and the exit code of 1 tells that not everything worked. The comparison is
        // exact, so it also fixes the order of the two messages.
        QCOMPARE(QString::fromUtf8(download.readAll()),
                 QStringLiteral("Status: Error - \"http://127.0.0.1/Plain.zip\" is not an nxm link, a Nexus Mods mod ID "
                                "or an https address; only https addresses are downloaded\n"
                                "Downloaded Bench.zip (%1 bytes)\n")
                     .arg(zip.size()));
        QCOMPARE(download.exitCode(), 1);
        QCOMPARE(bench({QStringLiteral("downloads")}).output,
                 QStringLiteral("downloaded Bench.zip %1/%1\n").arg(zip.size()));

        // Installs by the name shown in the list, not by a path. A successful install also moves
        // the line from "downloaded" to "installed", which the listing below shows.
        const BenchRun installed = bench({QStringLiteral("install-download"), QStringLiteral("Bench.zip")});
        QVERIFY2(installed.exit_code == 0, qPrintable(installed.output));
        QVERIFY2(installed.output.contains(QStringLiteral("Status: Installed Bench.zip!")), qPrintable(installed.output));
        QCOMPARE(file_bytes(game + QStringLiteral("/Data/bench.esp")), QByteArray("bench"));
        QCOMPARE(bench({QStringLiteral("downloads")}).output,
                 QStringLiteral("installed Bench.zip %1/%1\n").arg(zip.size()));
        const BenchRun missing = bench({QStringLiteral("install-download"), QStringLiteral("Other.zip")});
        QCOMPARE(missing.exit_code, 1);
        QVERIFY2(missing.output.startsWith(QStringLiteral("Status: Error - Other.zip is not a downloaded archive")),
                 qPrintable(missing.output));
    }

    void a_restart_brings_back_every_line_as_it_was()
    {
        const QByteArray archive = pattern(50000);
        // 500 pieces of 100 bytes, 100 ms apart, take about 50 seconds. The slow lines therefore
        // cannot finish before they are paused or the queue is destroyed.
        CannedAnswer slow = plain(archive);
        slow.pieces = 500;
        slow.piece_interval_ms = 100;
        service_->route("/files/Slow.zip", slow);
        service_->route("/files/Done.zip", plain(archive));
        service_->route("/files/Gone.zip", CannedAnswer{404, "Not Found", {}, "gone"});
        QStringList before;
        {
            auto queue = new_queue();
            QVERIFY(queue->start());
            const auto done = queue->add(QString::fromLatin1(address("/files/Done.zip")));
            QVERIFY(done && wait_settled(*queue, done->id));
            // The query makes this another address, and so a new line, while the file name stays
            // Done.zip. As that name is taken by now, the line becomes "Done (2).zip".
            const auto installed = queue->add(QString::fromLatin1(address("/files/Done.zip?again")));
            const auto gone = queue->add(QString::fromLatin1(address("/files/Gone.zip")));
            QVERIFY(installed && gone);
            QVERIFY(wait_settled(*queue, installed->id) && wait_settled(*queue, gone->id));
            queue->mark_installed(installed->id);
            // The line paused has taken its place in the folder before the
            // second one of its name starts, which names itself after it.
            const auto paused = queue->add(QString::fromLatin1(address("/files/Slow.zip?paused")));
            QVERIFY(paused);
            QVERIFY(QTest::qWaitFor([&] { return !queue->entry(paused->id)->path.isEmpty(); }, kWaitMs));
            queue->pause(paused->id);
            // pause() need not take effect at once, so the state is waited for; otherwise the next
            // line could start while this one is still running.
            QVERIFY(QTest::qWaitFor([&] { return queue->entry(paused->id)->state == DownloadState::Paused; }, kWaitMs));
            const auto running = queue->add(QString::fromLatin1(address("/files/Slow.zip")));
            QVERIFY(running);
            // Some bytes must be on disk before the queue goes away, or the check below that done
            // is above zero would have nothing to find.
            QVERIFY(QTest::qWaitFor([&] { return QFileInfo(queue->entry(running->id)->part_path()).size() > 0; },
                                    kWaitMs));
            // Noted as the last step in the block, so the list holds the states right before the
            // queue is destroyed with one line still running.
            for (const DownloadEntry &entry : queue->entries())
                before << state_name(entry.state) + QLatin1Char(' ') + entry.name;
        } // as a kill would leave it: the running line stays "downloading"

        // This queue is loaded but never started, so nothing moves on and the states seen are
        // those read from the file. It needs no settings for the service either.
        auto again = std::make_unique<DownloadQueue>();
        QVERIFY(again->load());
        QStringList after;
        for (const DownloadEntry &entry : again->entries())
            after << state_name(entry.state) + QLatin1Char(' ') + entry.name;
        QCOMPARE(after, before);
        QCOMPARE(after, QStringList({"downloaded Done.zip", "installed Done (2).zip", "failed Gone.zip",
                                     "paused Slow.zip", "downloading Slow (2).zip"}));
        QCOMPARE(again->entries()[1].path, folder() + QStringLiteral("/Done (2).zip"));
        QVERIFY(again->entries()[4].done > 0);
        // done has to match the part file's real size, as a count that is too high or too low
        // would put the next piece in the wrong place.
        QCOMPARE(again->entries()[4].done, QFileInfo(again->entries()[4].part_path()).size());
        QCOMPARE(again->entries()[2].reason, QStringLiteral("The download server answered 404 Not Found"));
        const QJsonObject json = QJsonDocument::fromJson(file_bytes(queue_file())).object();
        QCOMPARE(json.value(QStringLiteral("format")).toInt(), 1);
    }

    void refused_sources_change_nothing_data()
    {
        QTest::addColumn<QString>("source");
        // Holds only the start of the expected message, as the test compares with startsWith().
        // The ftp row needs no more than the quoted address.
        QTest::addColumn<QString>("reason");
        QTest::newRow("a link for another game")
            << nxm_link(1, 2, "skyrim")
            << QStringLiteral("The nxm link is for the game \"skyrim\" on Nexus Mods, not for Fallout: New Vegas");
        // 1000000000 seconds after the epoch is 2001-09-09 01:46:40 UTC, the time the message has
        // to name.
        QTest::newRow("an expired link") << nxm_link(1, 2, "newvegas", 1000000000)
                                         << QStringLiteral("The nxm link expired at 2001-09-09 01:46:40 UTC");
        QTest::newRow("plain http") << QStringLiteral("http://127.0.0.1:1/Mod.zip")
                                    << QStringLiteral("\"http://127.0.0.1:1/Mod.zip\" is not an nxm link, a Nexus "
                                                      "Mods mod ID or an https address");
        QTest::newRow("ftp") << QStringLiteral("ftp://127.0.0.1/Mod.zip") << QStringLiteral("\"ftp://127.0.0.1/Mod.zip\"");
        // The scheme is fine here; the refusal comes from the last part of the path, which would
        // become the file's name on disk.
        QTest::newRow("a name with ..") << QStringLiteral("https://127.0.0.1:1/..") << QStringLiteral("The address named "
                                                                                                     "the file \"..\"");
    }

    void refused_sources_change_nothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        auto queue = new_queue();
        // Puts one line in the list, so there is a file to compare with afterwards. The queue is
        // never started, so nothing but the refused add() could change that file between the two
        // reads.
        QVERIFY(queue->add(QString::fromLatin1(address("/files/First.zip"))));
        const QByteArray list = file_bytes(queue_file());

        const auto added = queue->add(source);

        QVERIFY(!added);
        QVERIFY2(added.error().startsWith(reason), qPrintable(added.error()));
        QCOMPARE(queue->entries().size(), std::size_t(1));
        QCOMPARE(file_bytes(queue_file()), list);
    }

    void the_service_and_its_servers_are_held_to_their_word_data()
    {
        QTest::addColumn<QByteArray>("file_name");
        QTest::addColumn<CannedAnswer>("link_answer");
        QTest::addColumn<CannedAnswer>("archive");
        // Passed on to offer() as its size: -2 means the archive's true length, any other value in
        // these rows is a false claim by the API.
        QTest::addColumn<qint64>("service_size");
        QTest::addColumn<QString>("reason");
        // Left at its defaults it means that offer()'s own link answer stays in place; only a
        // status other than 200 replaces it.
        const CannedAnswer link; // the usual one
        const QByteArray body = pattern(40000);
        CannedAnswer unbounded = plain(body);
        // Without a length in the headers the excess cannot be seen beforehand. It has to be
        // caught while the bytes come in, once they pass the 30000 the API gave.
        unbounded.without_length = true;
        QTest::newRow("another account's link")
            << QByteArray("Mod.7z") << CannedAnswer{403, "Forbidden", {}, "{}"} << plain(body) << qint64(-2)
            << QStringLiteral("Nexus Mods refused the download for this nxm link (it answered 403 Forbidden): the "
                              "link belongs to another account than the API key");
        QTest::newRow("more bytes than announced")
            << QByteArray("Mod.7z") << link << unbounded << qint64(30000)
            << QStringLiteral("The server sent more than the 30000 bytes it announced; the download was refused");
        // Here the server does announce its length, so 40000 against 30000 can be refused from the
        // headers, with a message of its own.
        QTest::newRow("another size than the service's")
            << QByteArray("Mod.7z") << link << plain(body) << qint64(30000)
            << QStringLiteral("The server announced 40000 bytes, but Nexus Mods gave the file's size as 30000");
        QTest::newRow("a name with a slash") << QByteArray("../../.bashrc") << link << plain(body) << qint64(-2)
                                             << QStringLiteral("Nexus Mods named the file \"../../.bashrc\", which "
                                                               "holds \"/\" or \"..\" or is empty; it was refused");
        // Any ".." is refused, even inside a name such as this one, where it is not a step up to
        // the parent folder.
        QTest::newRow("a name with ..") << QByteArray("Mod..7z") << link << plain(body) << qint64(-2)
                                        << QStringLiteral("Nexus Mods named the file \"Mod..7z\"");
    }

    void the_service_and_its_servers_are_held_to_their_word()
    {
        QFETCH(QByteArray, file_name);
        QFETCH(CannedAnswer, link_answer);
        QFETCH(CannedAnswer, archive);
        QFETCH(qint64, service_size);
        QFETCH(QString, reason);
        offer(42, 77, file_name, archive, service_size);
        // Must come after offer(), which routes the same path and would otherwise put its good
        // answer back.
        if (link_answer.status != 200)
            service_->route(mod_path(42) + "/files/77/download_link.json", link_answer);
        auto queue = new_queue();
        QVERIFY(queue->start());

        const auto added = queue->add(nxm_link(42, 77));

        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        const DownloadEntry entry = *queue->entry(added->id);
        QCOMPARE(entry.state, DownloadState::Failed);
        QVERIFY2(entry.reason.startsWith(reason), qPrintable(entry.reason));
        QVERIFY(!entry.reason.contains(QString::fromLatin1(kLinkKey)));
        // Hidden files are listed too, so a dot file would be noticed. A part file under the
        // proper name may stay behind after a failure; a finished archive or any other name may
        // not.
        const QStringList left = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.isEmpty() || left == QStringList{QStringLiteral("Mod.7z.part")}, qPrintable(left.join(' ')));
    }

    void an_archive_that_fails_its_hash_is_kept_aside()
    {
        service_->route("/files/Mod.zip", plain(pattern(1000)));
        auto queue = new_queue();
        QVERIFY(queue->start());
        // 32 hexadecimal digits have the form of an MD5, so the value is accepted as a hash and
        // fails only when it is compared with the file's.
        const auto added = queue->add(QString::fromLatin1(address("/files/Mod.zip")), QByteArray(32, 'a'));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        const DownloadEntry entry = *queue->entry(added->id);
        QCOMPARE(entry.state, DownloadState::Failed);
        QVERIFY2(entry.reason.startsWith(QLatin1String("The downloaded archive failed its check: its MD5 is ")),
                 qPrintable(entry.reason));
        QVERIFY(!QFileInfo::exists(entry.path));
        // The bytes are kept whole under rejected_path() and not under the archive's own name, so
        // a failed archive cannot be mistaken for a good one.
        QCOMPARE(file_bytes(entry.rejected_path()), pattern(1000));
    }

    void an_expired_address_is_asked_again_data()
    {
        QTest::addColumn<bool>("is_premium");
        QTest::newRow("premium: through the API") << true;
        QTest::newRow("free: through the file's page") << false;
    }

    void an_expired_address_is_asked_again()
    {
        QFETCH(bool, is_premium);
        const QByteArray archive = pattern(120000);
        CannedAnswer broken = plain(archive);
        broken.ranges = true;
        // The first attempt leaves 50000 of 120000 bytes. Every later step has to keep them, since
        // the final request is expected to start there.
        broken.break_off_after = 50000;
        offer(42, 77, "Mod.7z", broken);
        premium(is_premium);
        auto queue = new_queue();
        QList<QUrl> opened;
        // Takes the place of opening a browser and records each address, so the test can check
        // which page the user would have been sent to.
        queue->open_page = [&opened](const QUrl &url) { opened << url; };
        QVERIFY(queue->start());
        // The link must still be good when it is added, or add() would refuse it, but run out soon
        // enough to wait for. Two seconds serve both.
        const qint64 expires = QDateTime::currentSecsSinceEpoch() + 2;
        const auto added = queue->add(nxm_link(42, 77, "newvegas", expires));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        QCOMPARE(queue->entry(added->id)->done, qint64(50000));

        // Later: the link has run out.
        CannedAnswer whole = plain(archive);
        whole.ranges = true;
        service_->route("/cdn/77", whole);
        // Strictly greater, so that the link is past its last second before retry() looks at it.
        QVERIFY(QTest::qWaitFor([&] { return QDateTime::currentSecsSinceEpoch() > expires; }, kWaitMs));
        // Counted before the retry, so the check for a free account can show that no further
        // request was made with the dead link.
        const int asked_before = requests_to(mod_path(42) + "/files/77/download_link.json").size();
        queue->retry(added->id);
        QVERIFY(wait_settled(*queue, added->id));
        // A free account cannot get a new address without a new link, so the line goes back to
        // Queued and waits, with the file's page opened once. A premium account skips this block,
        // because the API gave it a new address during the retry.
        if (!is_premium) {
            const DownloadEntry waiting = *queue->entry(added->id);
            QCOMPARE(waiting.state, DownloadState::Queued);
            QVERIFY(waiting.waiting_for_link);
            QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.nexusmods.com/newvegas/mods/42?tab=files&file_id=77"))});
            QCOMPARE(requests_to(mod_path(42) + "/files/77/download_link.json").size(), asked_before);
            // The website's button hands over a new link: the same line goes on.
            const auto renewed = queue->add(nxm_link(42, 77));
            QVERIFY(renewed);
            QCOMPARE(renewed->id, added->id);
            QVERIFY(wait_settled(*queue, added->id));
        }
        const DownloadEntry done = *queue->entry(added->id);
        QCOMPARE(state_name(done.state), QStringLiteral("downloaded"));
        QCOMPARE(file_bytes(done.path), archive);
        // The part file outlived both the failure and the wait for a new link, so the last request
        // starts at byte 50000 instead of zero.
        QCOMPARE(requests_to("/cdn/77").last().headers.value("range"), QByteArray("bytes=50000-"));
        const LoggedRequest asked = requests_to(mod_path(42) + "/files/77/download_link.json").last();
        // A premium account asks without the link; the new link's key goes along otherwise.
        QCOMPARE(asked.target.contains("key="), !is_premium);
        // The renewed link was matched to its old line by mod and file, although its expiry
        // differs, and did not add a second one.
        QCOMPARE(queue->entries().size(), std::size_t(1));
    }

    void a_refused_address_is_asked_again_and_resumes_data()
    {
        QTest::addColumn<bool>("is_premium");
        QTest::addColumn<int>("status");
        QTest::newRow("premium, 410") << true << 410;
        QTest::newRow("premium, 403") << true << 403;
        QTest::newRow("free, 410") << false << 410;
        QTest::newRow("free, 403") << false << 403;
    }

    // The link is still good, but the download server refuses the address it gave.
    void a_refused_address_is_asked_again_and_resumes()
    {
        QFETCH(bool, is_premium);
        QFETCH(int, status);
        const QByteArray archive = pattern(120000);
        CannedAnswer broken = plain(archive);
        broken.ranges = true;
        broken.break_off_after = 50000;
        offer(42, 77, "Mod.7z", broken);
        premium(is_premium);
        auto queue = new_queue();
        QList<QUrl> opened;
        queue->open_page = [&opened](const QUrl &url) { opened << url; };
        QVERIFY(queue->start());
        const auto added = queue->add(nxm_link(42, 77));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        QCOMPARE(queue->entry(added->id)->done, qint64(50000));

        CannedAnswer whole = plain(archive);
        whole.ranges = true;
        service_->route("/cdn/77", whole);
        // Answers the next request for the path and is then used up, after which the whole archive
        // is served. The refusal thus hits the retry's first request and not the one that follows.
        service_->route_once("/cdn/77", CannedAnswer{status, status == 410 ? "Gone" : "Forbidden", {}, "expired"});
        const QByteArray link_path = mod_path(42) + "/files/77/download_link.json";
        const int asked_before = requests_to(link_path).size();
        queue->retry(added->id);
        QVERIFY(wait_settled(*queue, added->id));
        if (is_premium) {
            // Two more requests: the retry first asks for an address, the download server refuses
            // it, and the queue asks once more. That last time it leaves the link's key out, as a
            // premium account does not need it.
            QCOMPARE(requests_to(link_path).size(), asked_before + 2);
            QVERIFY(!requests_to(link_path).last().target.contains("key="));
        } else {
            const DownloadEntry waiting = *queue->entry(added->id);
            QCOMPARE(waiting.state, DownloadState::Queued);
            QVERIFY(waiting.waiting_for_link);
            QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.nexusmods.com/newvegas/mods/42?tab=files&file_id=77"))});
            // Only one more request here: after the refusal a free account has nothing to ask
            // with, so the line waits for a new link although the old one has not expired.
            QCOMPARE(requests_to(link_path).size(), asked_before + 1);
            // The refusal has a body of its own, "expired". None of it may end up in the part
            // file, which must still be the first 50000 bytes.
            QCOMPARE(file_bytes(waiting.part_path()), archive.left(50000));
            const auto renewed = queue->add(nxm_link(42, 77));
            QVERIFY(renewed);
            QCOMPARE(renewed->id, added->id);
            QVERIFY(wait_settled(*queue, added->id));
        }
        const DownloadEntry done = *queue->entry(added->id);
        QCOMPARE(state_name(done.state), QStringLiteral("downloaded"));
        QCOMPARE(file_bytes(done.path), archive);
        const QList<LoggedRequest> fetched = requests_to("/cdn/77");
        // The refused request already carried the range, and the one after it repeats the same
        // offset, so the refusal cost no bytes.
        QCOMPARE(fetched.size(), 3); // broken off, refused, resumed
        QCOMPARE(fetched[1].headers.value("range"), QByteArray("bytes=50000-"));
        QCOMPARE(fetched[2].headers.value("range"), QByteArray("bytes=50000-"));
        QCOMPARE(queue->entries().size(), std::size_t(1));
    }

    void a_redirect_to_another_origin_goes_without_the_key()
    {
        const QByteArray archive = pattern(5000);
        // From the API's own origin to another one.
        offer(42, 77, "Mod.7z", plain(archive));
        // Replaces offer()'s link, which points to localhost, with one on 127.0.0.1. The first hop
        // thus stays on the API's origin, and only the redirect leaves it.
        service_->route(mod_path(42) + "/files/77/download_link.json",
                        CannedAnswer::json(dumped(Json::array({{{"URI", address("/cdn/77").toStdString()}}}))));
        service_->route("/cdn/77", CannedAnswer::redirect(302, address("/elsewhere/Mod.7z", "localhost")));
        service_->route("/elsewhere/Mod.7z", plain(archive));
        auto queue = new_queue();
        QVERIFY(queue->start());
        const auto added = queue->add(nxm_link(42, 77));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        QVERIFY2(queue->entry(added->id)->state == DownloadState::Downloaded, qPrintable(queue->entry(added->id)->reason));
        const QList<LoggedRequest> hops = requests_to("/elsewhere/Mod.7z");
        QCOMPARE(hops.size(), 1);
        // Both headers are checked on the hop after the redirect: an HTTP client that copies
        // headers along would hand them to the new origin.
        QVERIFY(!hops[0].headers.contains("apikey"));
        QVERIFY(!hops[0].headers.contains("application-name"));
    }

    void a_rate_limit_pauses_the_queue_until_it_resets()
    {
        offer(42, 77, "Mod.7z", plain(pattern(100)));
        // Retry-After counts in seconds: 600 of them are the 10 minutes that the status text names
        // further down.
        service_->route(mod_path(42) + "/files/77/download_link.json",
                        CannedAnswer{429, "Too Many Requests", {{"Retry-After", "600"}}, "{}"});
        auto queue = new_queue();
        QSignalSpy statuses(queue.get(), &DownloadQueue::status);
        QVERIFY(queue->start());
        const auto added = queue->add(nxm_link(42, 77));
        QVERIFY(added);
        // wait_settled() would not work here: the line goes back to Queued without waiting for a
        // link, which settled() does not accept. So the test waits for the pause itself.
        QTRY_VERIFY_WITH_TIMEOUT(queue->paused_until().isValid(), kWaitMs);
        QVERIFY(!queue->is_running(added->id));
        QCOMPARE(queue->entry(added->id)->state, DownloadState::Queued);
        const qint64 wait = QDateTime::currentDateTimeUtc().secsTo(queue->paused_until());
        // The end is fixed when the answer arrives and read a moment later, so up to ten seconds
        // may have passed; more than 600 would mean the limit was stretched.
        QVERIFY2(wait > 590 && wait <= 600, qPrintable(QString::number(wait)));
        QVERIFY(statuses.last().value(0).toString().startsWith(QLatin1String("Status: The downloads wait 10 minutes, until ")));
        // Another line waits too.
        QVERIFY(queue->add(QString::fromLatin1(address("/files/Other.zip"))));
        // This second line is a plain address that needs nothing from the API, yet it is held back
        // as well: the pause is for the whole queue. The short wait turns the event loop, so a
        // line about to start would have the chance to do so.
        QTest::qWait(200);
        QVERIFY(!queue->busy());
        // The queue is closed before the tool starts, because both work on the same list file.
        queue.reset();

        // The bench tool says so and leaves the lines queued for --resume.
        const QString pem = home_ + QStringLiteral("/authority.pem");
        write_bytes(pem, certificates_.authority.toPem());
        // The tool is a process of its own and cannot use new_queue()'s settings, so it gets the
        // key and the service's address through the environment. Both are removed afterwards, so
        // that tools started by later tests do not inherit them.
        qputenv("NEXUS_API_KEY", kKey);
        qputenv("OZMAREL_NEXUS_API_URL", service_->base());
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(bench_path(), {QStringLiteral("--ca-file"), pem, QStringLiteral("download"), QStringLiteral("--resume")});
        QVERIFY(QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, kWaitMs));
        qunsetenv("NEXUS_API_KEY");
        qunsetenv("OZMAREL_NEXUS_API_URL");
        const QString output = QString::fromUtf8(tool.readAll());
        QVERIFY2(output.contains(QLatin1String("Status: The downloads wait 10 minutes, until ")), qPrintable(output));
        QVERIFY2(output.contains(QLatin1String("Status: Error - mod 42, file 77: not downloaded before the rate limit "
                                               "resets\n")),
                 qPrintable(output));
        QCOMPARE(tool.exitCode(), 1);
        // Takes the first word of the output, the state of the first line listed. It is still
        // "queued" and not "failed", so a later --resume can pick it up.
        QCOMPARE(bench({QStringLiteral("downloads")}).output.section(QLatin1Char(' '), 0, 0), QStringLiteral("queued"));
    }

    void no_more_than_the_parallel_setting_run_at_once()
    {
        CannedAnswer slow = plain(pattern(20000));
        // Ten pieces at 40 ms make each file last about 0.4 seconds, long enough for downloads to
        // overlap and be counted together.
        slow.pieces = 10;
        slow.piece_interval_ms = 40;
        service_->route("/files/A.zip", slow);
        auto queue = new_queue();
        queue->set_parallel(2);
        int most = 0;
        // The running lines are counted at every sign of progress and the highest count is kept,
        // since a look at the end would find none running.
        connect(queue.get(), &DownloadQueue::progressed, this, [&] {
            int running = 0;
            for (const DownloadEntry &entry : queue->entries())
                running += queue->is_running(entry.id);
            most = qMax(most, running);
        });
        QVERIFY(queue->start());
        // The numbers in the query make five separate lines out of one address; without them,
        // add() could take the later ones for repeats. All five still want the name A.zip.
        for (int i = 0; i < 5; ++i)
            QVERIFY(queue->add(QString::fromLatin1(address("/files/A.zip?" + QByteArray::number(i)))));
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(queue->entries().begin(), queue->entries().end(),
                                             [](const DownloadEntry &entry) { return entry.finished(); }),
                                 kWaitMs);
        // Equal to 2, not just at most 2: the limit must be kept and also be used in full.
        QCOMPARE(most, 2);
        // The names are given out without a clash even while two lines run at once, so the fifth
        // line gets the number 5.
        QCOMPARE(queue->entries()[4].name, QStringLiteral("A (5).zip"));
    }

    void a_full_disk_fails_the_line_and_keeps_its_part_file_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::newRow("a 1 MiB file system") << true;
        QTest::newRow("a writer that finds no room") << false;
    }

    void a_full_disk_fails_the_line_and_keeps_its_part_file()
    {
        QFETCH(bool, mounted);
        const QString small = home_ + QStringLiteral("/small");
        QDir().mkpath(small);
        // The user is checked first, so mount() is not even tried without root. The row is then
        // skipped, and the other row still covers a writer that runs out of room.
        if (mounted && (::geteuid() != 0 || ::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0,
                                                    "size=1m") != 0))
            QSKIP("mounting a small file system needs root");
        // Unmounts in its destructor, so it also happens when a check fails and the test returns
        // early. It is declared before the queue and therefore destroyed after it, when the queue
        // has let go of its files. MNT_DETACH takes the folder away even if something still holds
        // it open.
        struct Unmount {
            QString path;
            bool on;
            ~Unmount()
            {
                if (on)
                    ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
            }
        } const unmount{small, mounted};
        const QByteArray archive = pattern(3 << 20);
        service_->route("/files/Huge.zip", plain(archive));
        auto queue = new_queue();
        // The folder is changed before anything is downloaded, so there are no archives to move
        // and the second argument is false.
        QVERIFY(queue->set_folder(small, false));
        if (!mounted)
            queue->write = [](int descriptor, const char *bytes, qint64 count) {
                // Seeking to the end gives the present size and also places the write there. A
                // piece that would take the file past 1000000 bytes is refused whole: 990000 +
                // 16384 is too much and gives ENOSPC. The writer answers 0 for success and an
                // errno value otherwise.
                if (::lseek(descriptor, 0, SEEK_END) + count > 1000000)
                    return ENOSPC;
                return ::write(descriptor, bytes, size_t(count)) == count ? 0 : errno;
            };
        QVERIFY(queue->start());
        const auto added = queue->add(QString::fromLatin1(address("/files/Huge.zip")));
        QVERIFY(added);
        QVERIFY(wait_settled(*queue, added->id));
        const DownloadEntry entry = *queue->entry(added->id);
        QCOMPARE(entry.state, DownloadState::Failed);
        QVERIFY2(entry.reason.startsWith(QStringLiteral("The disk is full: Huge.zip needs ")), qPrintable(entry.reason));
        QVERIFY2(entry.reason.contains(QStringLiteral(" bytes are free in %1; the partial file is kept").arg(small)),
                 qPrintable(entry.reason));
        const qint64 kept = QFileInfo(entry.part_path()).size();
        QVERIFY(kept > 0);
        // The message must count what is still missing, not the full size. With exactly 1000000
        // bytes kept, it would be 3145728 - 1000000 = 2145728 more.
        QVERIFY(entry.reason.contains(QString::number(archive.size() - kept) + QStringLiteral(" more bytes")));
        // The part file is all that may be left in the folder: no finished archive, and no hidden
        // leftover either.
        QCOMPARE(QDir(small).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Huge.zip.part")});
    }

    void the_downloads_folder_refuses_what_cannot_be_written_and_moves_its_archives()
    {
        service_->route("/files/Mod.zip", plain(pattern(1000)));
        auto queue = new_queue();
        QCOMPARE(queue->folder(), folder());
        QVERIFY(queue->start());
        const auto added = queue->add(QString::fromLatin1(address("/files/Mod.zip")));
        QVERIFY(added && wait_settled(*queue, added->id));

        // Mod.zip is a file, so no folder can be made below it. This fails for root as well, which
        // a folder without write permission would not.
        const Status refused = queue->set_folder(queue->entry(added->id)->path + QStringLiteral("/inner"), true);
        QVERIFY(!refused);
        QVERIFY2(refused.error().endsWith(QStringLiteral("; the downloads folder stays ") + folder()),
                 qPrintable(refused.error()));
        // A refused change must leave the old folder in use, so later downloads still have
        // somewhere to go.
        QCOMPARE(queue->folder(), folder());

        const QString moved = home_ + QStringLiteral("/archives");
        // With true the archives move along. The line's path has to change together with the file,
        // as a path left at the old place would point to nothing once the file is gone from there.
        QVERIFY(queue->set_folder(moved, true));
        QCOMPARE(queue->entry(added->id)->path, moved + QStringLiteral("/Mod.zip"));
        QCOMPARE(file_bytes(moved + QStringLiteral("/Mod.zip")), pattern(1000));
        QVERIFY(!QFileInfo::exists(folder() + QStringLiteral("/Mod.zip")));
    }
};

OZMAREL_TEST_MAIN(DownloadQueueTest)

} // namespace tst_download_queue

#include "tst_download_queue.moc"
