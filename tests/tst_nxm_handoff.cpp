/*
 * Runs the nxm link hand-over across real processes: the window and its socket live here, and the
 * program under test is started as a child. The init() step gives each test a new game folder and
 * runtime directory, and start_app() passes that same directory on, so both sides look for the
 * socket in one place. A test routes canned answers with offer(), makes a RunningWindow, calls
 * listen() on its instance and then starts the program. A link received on the socket goes to
 * ModManager::install_link, and its outcome is read from the recorded boxes, the status line and
 * the game folder. Waits keep the event loop turning, because window, socket and child signals all
 * depend on it.
 */
#include "mod_manager.h"
#include "single_instance.h"
#include "support/folder_tree.h"
#include "support/game_fixture.h"
#include "support/https_service.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace tst_nxm_handoff {

using namespace ozmarel;

// One window for every installation: a browser starts the real program with an
// nxm link while this process runs the window, its socket and the service.

const int kWaitMs = 30000;

// Builds an archive with one member. Tests keep the returned bytes, since the same bytes are
// served as the download and later compared with the archive found in the game folder.
QByteArray zip_with(const QByteArray &name, const QByteArray &contents)
{
    ZipMember member;
    member.name = name;
    member.data = contents;
    return build_zip({member});
}

// The mod ID fills both %1 places, so link_to(42, 77) carries key=k3y-42 and a request can be
// traced to its link. The default expiry is worked out at each call, one hour ahead; a test that
// compares links has to keep the string instead of calling again.
QString link_to(int mod_id, int file_id, qint64 expires = QDateTime::currentSecsSinceEpoch() + 3600)
{
    return QStringLiteral("nxm://newvegas/mods/%1/files/%2?key=k3y-%1&expires=%3&user_id=5")
        .arg(mod_id)
        .arg(file_id)
        .arg(expires);
}

QByteArray mod_path(int mod_id)
{
    return "/v1/games/newvegas/mods/" + QByteArray::number(mod_id);
}

// A socket file nobody listens on any more, as a program killed mid-run leaves it.
bool leave_stale_socket(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because one byte must remain for the terminating
    // zero that the zeroed address supplies after the copy.
    if (encoded.size() >= int(sizeof(address.sun_path)))
        return false;
    memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file. As listen() is not called and close() does not remove the
    // file, what stays behind is a path that refuses connections.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound && QFileInfo::exists(path);
}

// The running window, with its boxes recorded instead of shown.
struct RunningWindow {
    ModManager window;
    QStringList boxes; // "Title|Text"
    SingleInstance instance;

    // The recorder captures this, so the object has to stay where it was made. The instance is
    // declared last and so destroyed first, which stops links from reaching a window that is
    // already gone. Listening is left to the tests, which check its result.
    explicit RunningWindow(const QString &game)
    {
        window.fnv_path = game;
        window.prompts.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        // Errors go through the same recorder, so boxes holds successes and failures in the order
        // they came, told apart by their title.
        window.prompts.critical = window.prompts.information;
        QObject::connect(&instance, &SingleInstance::link_received, &window, &ModManager::install_link);
        window.show();
    }
};

class NxmHandoffTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    std::unique_ptr<HttpsService> service_;
    // Replaced for each test; dropping the old object deletes its directory along with any socket
    // left inside.
    std::unique_ptr<QTemporaryDir> runtime_;
    QString game_;
    // Held by pointer so that the references start_app() returns stay valid when the vector grows:
    // one test still uses its second program after starting a third.
    std::vector<std::unique_ptr<QProcess>> apps_;

    // The real program, as a browser starts it, for the same user as the window.
    QProcess &start_app(const QStringList &arguments, bool platform_from_environment = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QDir::homePath());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        // Values inherited from this process or the tester's shell would otherwise reach the child
        // and change its API key, service address or display.
        for (const char *name : {"NEXUS_API_KEY", "OZMAREL_NEXUS_API_URL", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        // With false, no platform is set in the environment, and the test has to choose one
        // through the -platform argument.
        if (platform_from_environment)
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        apps_.push_back(std::make_unique<QProcess>());
        QProcess &app = *apps_.back();
        app.setProcessEnvironment(environment);
        app.start(qEnvironmentVariable("OZMAREL_APP"), arguments);
        return app;
    }

    // Waits with the event loop running, so the window keeps serving its socket.
    static bool ended(QProcess &app)
    {
        return QTest::qWaitFor([&app] { return app.state() == QProcess::NotRunning; }, kWaitMs);
    }

    // Reading empties both buffers, so a later call returns only what was written since.
    static QByteArray output_of(QProcess &app)
    {
        return app.readAllStandardOutput() + app.readAllStandardError();
    }

    // Mod mod_id, "Mod NAME", whose file file_id is served as body.
    void offer(int mod_id, int file_id, const QByteArray &name, const CannedAnswer &archive)
    {
        const QByteArray file = QByteArray::number(file_id);
        // The answers form a chain: the download_link answer for file 77 names /cdn/77 on this
        // same service, where the archive is routed below, so the download stays local.
        service_->route(mod_path(mod_id) + "/files/" + file + "/download_link.json",
                        CannedAnswer::json(R"([{"name": "CDN", "short_name": "CDN", "URI": ")" + service_->base()
                                           + "/cdn/" + file + R"("}])"));
        service_->route(mod_path(mod_id) + ".json",
                        CannedAnswer::json(R"({"name": ")" + name + R"(", "mod_id": )" + QByteArray::number(mod_id) + "}"));
        // The name is pasted into the JSON unescaped and must hold no quotes or backslashes. It
        // also becomes the archive's file name: "Better Guns" is later found as "Better Guns.zip".
        service_->route(mod_path(mod_id) + "/files.json",
                        CannedAnswer::json(R"({"files": [{"file_id": )" + file + R"(, "category_name": "MAIN", )"
                                           R"("is_primary": true, "file_name": ")" + name + R"(.zip", )"
                                           R"("uploaded_timestamp": 1}], "file_updates": []})"));
        service_->route("/cdn/" + file, archive);
    }

    // Fields other than the body keep their defaults; a test may change them afterwards, as the
    // slow download does with its pieces.
    static CannedAnswer plain(const QByteArray &body)
    {
        CannedAnswer answer;
        answer.body = body;
        return answer;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(qEnvironmentVariable("OZMAREL_APP")).isExecutable(),
                 "OZMAREL_APP must name the ozmarel program (CTest sets it)");
        // The certificates come first because the service is built from them. Both last for the
        // whole run, while init() only clears the service between tests.
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
        service_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(service_->start());
        serve_as_nexus(*service_, "handoff-test-key");
    }

    void init()
    {
        game_ = fresh_home() + QStringLiteral("/game");
        QVERIFY(QDir().mkpath(game_));
        runtime_ = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime_->isValid());
        // Set in this process as well, because default_socket_path() is asked here while the child
        // gets the directory from start_app().
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime_->path()));
        service_->clear();
    }

    // Runs after failed tests too, when a program may still be open. Each gets five seconds to end
    // on request before it is killed, and only then are the QProcess objects destroyed.
    void cleanup()
    {
        for (const auto &app : apps_) {
            if (app->state() == QProcess::NotRunning)
                continue;
            app->terminate();
            if (!app->waitForFinished(5000)) {
                app->kill();
                app->waitForFinished(5000);
            }
        }
        apps_.clear();
    }

    void a_second_program_hands_its_link_to_the_running_window()
    {
        const QByteArray zip = zip_with("guns.esp", "guns");
        offer(42, 77, "Better Guns", plain(zip));
        RunningWindow running(game_);
        // The socket must be there before the program starts, or the program would find no window
        // to take its link.
        QVERIFY(running.instance.listen());
        struct stat socket_mode {};
        QCOMPARE(::stat(QFile::encodeName(SingleInstance::default_socket_path()).constData(), &socket_mode), 0);
        // The mask keeps the bits for group and others: mode 0600 or 0700 gives 0, while 0640
        // would give 040 and fail.
        QCOMPARE(socket_mode.st_mode & 077, mode_t(0));
        const QString link = link_to(42, 77);

        QProcess &app = start_app({link});

        QVERIFY(ended(app));
        QVERIFY2(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0, output_of(app).constData());
        // The program's exit shows only that the link was handed over. The installation goes on in
        // this process, so its box has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(running.boxes,
                                  QStringList{"Success|Mod installed successfully!" + plugins_not_activated_note(game_)},
                                  kWaitMs);
        QCOMPARE(running.window.input->text(), link);
        QCOMPARE(running.window.status->text(), QStringLiteral("Status: Installed Better Guns!"));
        QCOMPARE(game_files(game_), (FolderTree{{"Better Guns.zip", zip}, {"Data/", {}}, {"Data/guns.esp", "guns"}}));
        QCOMPARE(running.window.mod_list.size(), std::size_t(1));
        // The first request must carry the key from the link. With no request at all, value(0)
        // gives an empty one and the comparison fails instead of reading past the list.
        QVERIFY(service_->requests().value(0).target.startsWith(
            mod_path(42) + "/files/77/download_link.json?key=k3y-42&expires="));
    }

    void a_second_program_without_a_link_opens_its_own_window()
    {
        RunningWindow running(game_);
        QVERIFY(running.instance.listen());
        QSignalSpy links(&running.instance, &SingleInstance::link_received);

        // Qt's own options still work; other arguments are no links and are ignored.
        QProcess &second = start_app({"-platform", "offscreen", "not-a-link", "/tmp/mod.zip"}, false);
        // Two seconds with the event loop running give the program time to exit, as one that had
        // handed over a link would.
        QTest::qWait(2000);
        QVERIFY2(second.state() == QProcess::Running, output_of(second).constData());

        // It left the socket to the running window, which still takes the next link.
        const QString expired = link_to(42, 77, 1000000000);
        // The expiry 1000000000 is 2001-09-09 01:46:40 UTC. Handing over an expired link still
        // ends with exit code 0; it is the window that reports the expiry.
        QProcess &third = start_app({expired});
        QVERIFY(ended(third));
        QVERIFY2(third.exitStatus() == QProcess::NormalExit && third.exitCode() == 0, output_of(third).constData());
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, kWaitMs);
        QCOMPARE(links.at(0).at(0).toString(), expired);
        QTRY_COMPARE_WITH_TIMEOUT(running.boxes.size(), 1, kWaitMs);
        QCOMPARE(running.boxes.at(0), QStringLiteral("Error|Failed to install mod: The nxm link expired at "
                                                     "2001-09-09 01:46:40 UTC: press the \"Mod Manager Download\" "
                                                     "button on the mod's Nexus Mods page again for a new link"));
        // The expiry is found from the link itself, before the service is asked anything.
        QVERIFY(service_->requests().isEmpty());
        QCOMPARE(second.state(), QProcess::Running);
    }

    void a_link_that_arrives_during_an_installation_waits_for_it()
    {
        // Long enough for any hand-over: it is cancelled once that is done.
        CannedAnswer slow = plain(QByteArray(600000, 'z'));
        // 600 pieces at 100 ms apart take about a minute, twice kWaitMs, so the download cannot
        // end by itself before the hand-over is done.
        slow.pieces = 600;
        slow.piece_interval_ms = 100;
        offer(7, 70, "Slow Mod", slow);
        const QByteArray zip = zip_with("quick.esp", "quick");
        offer(8, 80, "Quick Mod", plain(zip));
        RunningWindow running(game_);
        QVERIFY(running.instance.listen());

        // While the first download runs, a browser hands over the second link;
        // the first is cancelled only after that program has left.
        QProcess *second = nullptr;
        QString field_when_handed_over;
        QTimer step;
        step.setInterval(20);
        // The install_link() call below returns only when the first installation has ended, so the
        // steps in between are driven by a timer firing in the event loop that runs meanwhile.
        connect(&step, &QTimer::timeout, this, [&] {
            if (!second && running.window.status->text() == QLatin1String("Status: Downloading Slow Mod...")) {
                second = &start_app({link_to(8, 80)});
                return;
            }
            if (!second || second->state() != QProcess::NotRunning)
                return;
            // Taken before the first cancel click. It must still be the first link, which shows
            // that the second one did not touch the window while waiting.
            if (field_when_handed_over.isEmpty())
                field_when_handed_over = running.window.input->text();
            for (QProgressDialog *dialog : running.window.findChildren<QProgressDialog *>())
                for (QPushButton *button : dialog->findChildren<QPushButton *>())
                    if (dialog->isVisible() && button->text() == QLatin1String("Cancel"))
                        button->click();
        });
        step.start();

        const QString first = link_to(7, 70);
        running.window.install_link(first);

        QVERIFY(second);
        QVERIFY2(second->exitStatus() == QProcess::NormalExit && second->exitCode() == 0, output_of(*second).constData());
        QCOMPARE(field_when_handed_over, first);
        // The cancelled one is told on the status line only, as a cancel.
        QTRY_COMPARE_WITH_TIMEOUT(running.boxes.size(), 1, kWaitMs);
        QCOMPARE(running.boxes, QStringList({"Success|Mod installed successfully!" + plugins_not_activated_note(game_)}));
        QCOMPARE(running.window.mod_list.size(), std::size_t(1));
        QCOMPARE(running.window.mod_list[0].name(), QStringLiteral("Quick Mod"));
        // The folder holds the second mod alone: the cancelled download left neither an archive
        // nor a partial file.
        QCOMPARE(game_files(game_), (FolderTree{{"Quick Mod.zip", zip}, {"Data/", {}}, {"Data/quick.esp", "quick"}}));
    }

    void a_stale_socket_is_replaced()
    {
        const QString path = SingleInstance::default_socket_path();
        QVERIFY(leave_stale_socket(path));
        RunningWindow running(game_);

        // Binding to a path that exists fails, even if nobody listens there, so success means the
        // old file was replaced.
        QVERIFY(running.instance.listen());

        QSignalSpy links(&running.instance, &SingleInstance::link_received);
        // An expired link is enough to show that the new socket receives, and it starts no
        // download.
        QProcess &app = start_app({link_to(42, 77, 1000000000)});
        QVERIFY(ended(app));
        QVERIFY2(app.exitCode() == 0, output_of(app).constData());
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, kWaitMs);
    }

    void a_living_socket_is_left_alone()
    {
        SingleInstance first;
        QVERIFY(first.listen());
        SingleInstance second;

        QVERIFY(!second.listen());

        // The failed attempt must not have removed or taken over the path: a client connecting
        // there still reaches the first instance.
        QSignalSpy links(&first, &SingleInstance::link_received);
        QLocalSocket client;
        client.connectToServer(first.socket_path());
        client.write(link_to(1, 2).toUtf8() + '\n');
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, kWaitMs);
    }

    void the_socket_takes_only_links_data()
    {
        // The reply column is everything the client receives until the connection closes; an empty
        // one means it is closed without an answer.
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray link = link_to(42, 77).toUtf8();
        QTest::newRow("a link") << link + '\n' << QByteArray("taken\n");
        QTest::newRow("a link with spaces around") << "  " + link + " \n" << QByteArray("taken\n");
        // The socket judges only the form of a link, so one for another game is taken and left to
        // the receiver.
        QTest::newRow("a link for another game") << QByteArray("nxm://oblivion/mods/1/files/2?key=k&expires=1\n")
                                                 << QByteArray("taken\n");
        QTest::newRow("a malformed link") << QByteArray("nxm://newvegas/mods/42?key=k\n") << QByteArray("refused\n");
        QTest::newRow("a path") << QByteArray("/home/me/mod.zip\n") << QByteArray("refused\n");
        QTest::newRow("a mod ID") << QByteArray("42\n") << QByteArray("refused\n");
        // The length is given because the first byte is zero, at which a plain string would end.
        QTest::newRow("binary") << QByteArray("\x00\xff\x01nxm://\n", 10) << QByteArray("refused\n");
        QTest::newRow("more than 8 KiB") << "nxm://newvegas/mods/42/files/7?key=" + QByteArray(9000, 'k') + '\n'
                                         << QByteArray();
    }

    void the_socket_takes_only_links()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, reply);
        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy links(&instance, &SingleInstance::link_received);
        QLocalSocket client;
        QByteArray received;
        connect(&client, &QLocalSocket::readyRead, this, [&] { received += client.readAll(); });
        client.connectToServer(instance.socket_path());

        client.write(sent);

        // The client does not hang up itself, so reaching this state means the instance has
        // answered and closed the connection.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, kWaitMs);
        received += client.readAll();
        QCOMPARE(received, reply);
        if (reply != "taken\n") {
            // Lets a signal that is still queued arrive before the count is checked to be zero.
            QCoreApplication::processEvents();
            QCOMPARE(links.count(), 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, kWaitMs);
        // The link is passed on without its surrounding spaces and line end, so the row with
        // spaces yields the bare link.
        QCOMPARE(links.at(0).at(0).toString(), QString::fromUtf8(sent).trimmed());
    }
};

OZMAREL_WINDOW_TEST_MAIN(NxmHandoffTest)

} // namespace tst_nxm_handoff

#include "tst_nxm_handoff.moc"
