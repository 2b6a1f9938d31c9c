/*
 * Runs the main window against a local HTTPS service and checks what the downloads queue, its tab
 * and the game folder show afterwards. For each test, init makes a fresh home, a game folder with
 * Data and a new service. The test then registers canned answers, builds a Window and feeds it
 * links, addresses or button clicks. Downloads advance only while the event loop turns, so the
 * tests wait with the QTRY macros and then compare the queue's entries with the view. Routes and a
 * saved list file have to be in place before the step that uses them.
 */
#include "download_actions.h"
#include "download_list_model.h"
#include "downloads_tab.h"
#include "game_tab.h"
#include "mod_manager.h"
#include "downloads/download_queue.h"
#include "support/event_loop_watch.h"
#include "support/folder_tree.h"
#include "support/https_service.h"
#include "support/window_test_main.h"
#include "support/zip_builder.h"

#include <QCheckBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>

#include <memory>

namespace tst_downloads_tab {

using namespace ozmarel;

// The Downloads tab in the window: links from the browser become lines
// without a dialog, the archives are installed in the order their links came,
// the buttons act on the selected lines, and a long list with downloads
// running keeps the window responsive.

const int kWaitMs = 30000;
const QByteArray kKey = "tab-test-key-4411";

// Builds an archive with a single member, so a test can recognise an installed mod by one file
// name under Data.
QByteArray zip_with(const QByteArray &name, const QByteArray &contents)
{
    ZipMember member;
    member.name = name;
    member.data = contents;
    return build_zip({member});
}

// The expiry is set an hour ahead of the present, so the link is still valid whenever the test
// runs. The first arg() fills both places marked %1: link_to(2, 20) names mod 2 and file 20, and
// the link's key carries the 2 as well.
QString link_to(int mod_id, int file_id)
{
    return QStringLiteral("nxm://newvegas/mods/%1/files/%2?key=link-%1-abcdef&expires=%3&user_id=5")
        .arg(mod_id)
        .arg(file_id)
        .arg(QDateTime::currentSecsSinceEpoch() + 3600);
}

QByteArray mod_path(int mod_id)
{
    return "/v1/games/newvegas/mods/" + QByteArray::number(mod_id);
}

// Sets the body alone; callers that need a slow or resumable answer change pieces,
// piece_interval_ms or ranges on the result before routing it.
CannedAnswer plain(const QByteArray &body)
{
    CannedAnswer answer;
    answer.body = body;
    return answer;
}

// The window, its boxes recorded: a box is a failure here unless a test expects one.
struct Window {
    ModManager window;
    QStringList boxes;

    explicit Window(const QString &game)
    {
        window.fnv_path = game;
        // The handler captures this, so a Window has to stay at the address where it was built.
        // Title and text are joined with a bar into one entry, and comparing boxes with an empty
        // list proves that nothing popped up.
        window.prompts.information = [this](QWidget *, const QString &title, const QString &text) {
            boxes << title + QLatin1Char('|') + text;
        };
        window.prompts.critical = window.prompts.information;
        // Reports success without opening anything, so no test starts a real browser.
        window.tab_downloads->open_url = [](const QUrl &) { return true; };
        window.show();
    }

    DownloadQueue &queue() { return window.downloads->queue(); }
    // Gives one line per entry in the queue's own order, such as "installed First.zip". One
    // comparison thus checks state, name, count and order together.
    QStringList states()
    {
        QStringList lines;
        for (const DownloadEntry &entry : queue().entries())
            lines << state_name(entry.state) + QLatin1Char(' ') + entry.shown_name();
        return lines;
    }
};

class DownloadsTabTest : public QObject {
    Q_OBJECT

    TestCertificates certificates_;
    // Replaced for each test, so routes and recorded requests don't carry over from one test to
    // the next.
    std::unique_ptr<HttpsService> service_;
    QString game_;

    // Registers the answers for one file of one mod: the download link, the mod's details, its
    // file list and the archive. With mod 1 and file 10, the link answer points at /cdn/10. That
    // path holds the file id alone, so two offers within a test need different file ids.
    void offer(int mod_id, int file_id, const QByteArray &file_name, const CannedAnswer &archive)
    {
        const QByteArray file = QByteArray::number(file_id);
        service_->route(mod_path(mod_id) + "/files/" + file + "/download_link.json",
                        CannedAnswer::json(R"([{"URI": ")" + service_->base("localhost") + "/cdn/" + file + R"("}])"));
        service_->route(mod_path(mod_id) + ".json",
                        CannedAnswer::json(R"({"name": "Mod )" + QByteArray::number(mod_id) + R"(", "mod_id": )"
                                           + QByteArray::number(mod_id) + "}"));
        // The size in the listing is taken from the archive body, so it agrees with the bytes
        // served.
        service_->route(mod_path(mod_id) + "/files.json",
                        CannedAnswer::json(R"({"files": [{"file_id": )" + file + R"(, "category_name": "MAIN", )"
                                           R"("is_primary": true, "file_name": ")" + file_name + R"(", )"
                                           R"("size_in_bytes": )" + QByteArray::number(archive.body.size())
                                           + R"(, "uploaded_timestamp": 1}], "file_updates": []})"));
        service_->route("/cdn/" + file, archive);
    }

    // A list file of lines downloaded, plus running ones, as a guide's list leaves it.
    void write_list(int downloaded, const QStringList &running)
    {
        QJsonArray entries;
        // Ids count from 1, while mod ids and sizes count from 1000: the first line is id 1,
        // "Archive 0.7z", size 1000. The paths lie under a folder that is not created here.
        for (int i = 0; i < downloaded; ++i)
            entries.append(QJsonObject{{"id", QString::number(i + 1)},
                                       {"source", QStringLiteral("%1").arg(1000 + i)},
                                       {"name", QStringLiteral("Archive %1.7z").arg(i)},
                                       {"path", game_ + QStringLiteral("/nowhere/Archive %1.7z").arg(i)},
                                       {"mod_id", QString::number(1000 + i)},
                                       {"size", 1000 + i},
                                       {"state", "downloaded"}});
        // Ids carry on after the downloaded lines; with 497 of those, the queued ones get 498, 499
        // and 500.
        for (int i = 0; i < running.size(); ++i)
            entries.append(QJsonObject{{"id", QString::number(downloaded + i + 1)},
                                       {"source", running[i]},
                                       {"state", "queued"}});
        const QString path = DownloadQueue::default_queue_file();
        // Opening a file for writing does not create missing folders, and the home is new for each
        // test.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"format", 1}, {"entries", entries}}).toJson());
    }

private Q_SLOTS:
    // A failed check here stops the whole run, since no service could be started without
    // certificates.
    void initTestCase()
    {
        certificates_ = TestCertificates::make_trusted();
        QVERIFY2(certificates_.error.isEmpty(), qPrintable(certificates_.error));
    }

    void init()
    {
        game_ = fresh_home() + QStringLiteral("/game");
        QVERIFY(QDir().mkpath(game_ + QStringLiteral("/Data")));
        service_ = std::make_unique<HttpsService>(certificates_);
        QVERIFY(service_->start());
        serve_as_nexus(*service_, kKey);
    }

    // Environment variables outlive a test, so they are cleared here along with the service.
    void cleanup()
    {
        service_.reset();
        qunsetenv("NEXUS_API_KEY");
        qunsetenv("OZMAREL_NEXUS_API_URL");
    }

    void is_the_tab_after_game()
    {
        Window w(game_);
        auto *tabs = qobject_cast<QTabWidget *>(w.window.centralWidget());
        QCOMPARE(tabs->tabText(tabs->indexOf(w.window.tab_game) + 1), QStringLiteral("Downloads"));
        QVERIFY(w.window.tab_downloads->install_when_downloaded->isChecked());
        QCOMPARE(w.window.tab_downloads->folder_label->text(),
                 QStringLiteral("Downloads folder: ") + QDir::homePath() + QStringLiteral("/.local/share/ozmarel/downloads/newvegas"));
    }

    void links_become_lines_at_once_and_install_in_their_order()
    {
        // Twenty pieces at 40 ms spread the first archive over roughly 800 ms, while the second is
        // sent without such a delay. The second can therefore be complete while the first is still
        // arriving, which is what makes the install order worth checking.
        CannedAnswer slow = plain(zip_with("first.esp", "first"));
        slow.pieces = 20;
        slow.piece_interval_ms = 40;
        offer(1, 10, "First.zip", slow);
        offer(2, 20, "Second.zip", plain(zip_with("second.esp", "second")));
        Window w(game_);

        w.window.queue_link(link_to(1, 10));
        w.window.queue_link(link_to(2, 20));
        w.window.queue_link(link_to(2, 20)); // the same archive again: not a second line

        // No wait comes before these two checks: the lines have to exist as soon as queue_link
        // returns, before either download is done.
        QCOMPARE(w.queue().entries().size(), std::size_t(2));
        QCOMPARE(w.window.tab_downloads->view->model()->rowCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(w.states(), QStringList({"installed First.zip", "installed Second.zip"}), kWaitMs);
        QCOMPARE(w.boxes, QStringList());
        QCOMPARE(w.window.mod_list.size(), std::size_t(2));
        // Installed in the order the links came, though the second arrived first.
        QCOMPARE(w.window.mod_list[0].name(), QStringLiteral("Mod 1"));
        QCOMPARE(w.window.mod_list[1].name(), QStringLiteral("Mod 2"));
        QVERIFY(QFileInfo::exists(game_ + QStringLiteral("/Data/first.esp")));
        QVERIFY(QFileInfo::exists(game_ + QStringLiteral("/Data/second.esp")));
        // The archives stay in the downloads folder, for a reinstall.
        QVERIFY(QFileInfo::exists(w.queue().folder() + QStringLiteral("/Second.zip")));
    }

    // The program a browser starts with a link, when no window runs yet: the
    // link becomes a line of its downloads list. (That program does not trust
    // this test's certificate authority, so its download itself fails.)
    void the_program_started_with_a_link_puts_it_on_the_list()
    {
        QTemporaryDir runtime;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(qEnvironmentVariable("OZMAREL_APP"), {link_to(3, 30)});

        // Each poll builds a new queue and loads it from disk, because the list is written by
        // another process. The size is tested before the first entry is read, and a failed load
        // just leads to another try until the time runs out.
        const bool listed = QTest::qWaitFor([] {
            DownloadQueue queue;
            return queue.load() && queue.entries().size() == 1 && queue.entries()[0].mod_id == QLatin1String("3")
                && queue.entries()[0].file_id == QLatin1String("30");
        }, kWaitMs);
        // The results are kept and checked only after the program has ended. A failing QVERIFY
        // returns at once, which would otherwise leave the process running.
        const bool running = app.state() == QProcess::Running;
        app.terminate();
        QVERIFY(app.waitForFinished(kWaitMs));
        QVERIFY(listed);
        QVERIFY(running);
    }

    void a_bad_link_is_told_on_the_status_line_only()
    {
        Window w(game_);
        // The expiry lies far in the future, so the wrong game is the reason for the refusal and
        // not an outdated link.
        w.window.queue_link(QStringLiteral("nxm://skyrim/mods/1/files/2?key=abc&expires=99999999999"));
        QCOMPARE(w.queue().entries().size(), std::size_t(0));
        QVERIFY2(w.window.status->text().startsWith(QLatin1String("Status: Error - The nxm link is for the game \"skyrim\"")),
                 qPrintable(w.window.status->text()));
        QCOMPARE(w.window.tab_downloads->message->text(), w.window.status->text());
        QCOMPARE(w.boxes, QStringList());
    }

    void the_buttons_act_on_the_selected_lines()
    {
        // 400000 bytes in 400 pieces make 1000 bytes every 50 ms, about 20 seconds in all. That
        // leaves time to pause, resume and cancel before the download could finish.
        CannedAnswer slow = plain(QByteArray(400000, 'z'));
        slow.ranges = true;
        slow.pieces = 400;
        slow.piece_interval_ms = 50;
        service_->route("/files/Slow.zip", slow);
        service_->route("/files/Quick.zip", plain(zip_with("quick.esp", "quick")));
        Window w(game_);
        // With automatic installing off, Quick.zip stays merely downloaded until the Install
        // button is clicked further down.
        w.window.tab_downloads->install_when_downloaded->setChecked(false);
        DownloadsTab &tab = *w.window.tab_downloads;
        QVERIFY(w.queue().add(QString::fromLatin1(service_->base() + "/files/Slow.zip")));
        QVERIFY(w.queue().add(QString::fromLatin1(service_->base() + "/files/Quick.zip")));
        // Some bytes of the slow file must have arrived before the pause, or there would be
        // nothing to continue from and no range request to look for.
        QTRY_VERIFY_WITH_TIMEOUT(w.queue().entries()[0].done > 0 && w.queue().entries()[1].finished(), kWaitMs);

        tab.select_rows({0});
        QCOMPARE(tab.pause_button->text(), QStringLiteral("Pause"));
        QVERIFY(!tab.install_button->isEnabled());
        tab.pause_button->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.states().value(0), QStringLiteral("paused Slow.zip"), kWaitMs);
        QCOMPARE(tab.pause_button->text(), QStringLiteral("Resume"));
        tab.pause_button->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.queue().is_running(w.queue().entries()[0].id), kWaitMs);
        // A range header on the latest request shows that the resumed download continues its
        // partial file instead of starting over.
        QTRY_COMPARE_WITH_TIMEOUT(service_->requests().last().headers.value("range").left(6), QByteArray("bytes="), kWaitMs);
        tab.cancel_button->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.states().value(0), QStringLiteral("failed Slow.zip"), kWaitMs);
        QVERIFY(!QFileInfo::exists(w.queue().entries()[0].part_path()));
        QVERIFY(tab.retry_button->isEnabled());

        tab.select_rows({1});
        QVERIFY(tab.install_button->isEnabled());
        tab.install_button->click();
        // Compared without waiting, so the click must have carried the installation through before
        // it returns.
        QCOMPARE(w.states().value(1), QStringLiteral("installed Quick.zip"));
        QVERIFY(QFileInfo::exists(game_ + QStringLiteral("/Data/quick.esp")));

        // Copied now because the entry is gone from the queue after the removal.
        const QString archive = w.queue().entries()[1].path;
        // Picks the choice at index 1 for this exact question, and the archive is expected to be
        // deleted with the line. Any other wording gets an empty answer, so a changed question
        // makes the checks below fail.
        w.window.prompts.choose = [](QWidget *, const QString &, const QString &label, const QStringList &items) {
            return label == QLatin1String("Remove Quick.zip from the downloads list?") ? std::optional<int>(1)
                                                                                         : std::optional<int>();
        };
        tab.remove_button->click();
        QCOMPARE(w.states(), QStringList({"failed Slow.zip"}));
        QVERIFY(!QFileInfo::exists(archive));
        QCOMPARE(tab.message->text(), QStringLiteral("Status: Removed Quick.zip from the downloads list"));
    }

    void sorting_leaves_the_lists_order_alone()
    {
        write_list(3, {});
        Window w(game_);
        QTableView *view = w.window.tab_downloads->view;
        // The sizes are 1000, 1001 and 1002, so descending order puts Archive 2 on top while the
        // queue still begins with Archive 0.
        view->sortByColumn(DownloadListModel::Size, Qt::DescendingOrder);
        QCOMPARE(view->model()->index(0, DownloadListModel::Name).data().toString(), QStringLiteral("Archive 2.7z"));
        QCOMPARE(w.queue().entries().front().name, QStringLiteral("Archive 0.7z"));
        // Row 0 here means the first line of the queue, not the top of the sorted view: it selects
        // id 1, Archive 0, which the view now shows last.
        w.window.tab_downloads->select_rows({0});
        QCOMPARE(w.window.tab_downloads->selected_ids(), QList<quint64>{1});
    }

    void the_mod_id_route_is_listed_where_it_wrote_its_archive()
    {
        const QByteArray zip = zip_with("byid.esp", "by id");
        service_->route(mod_path(42) + ".json",
                        CannedAnswer::json(R"({"name": "By ID", "download_url": ")" + service_->base() + R"(/byid"})"));
        service_->route("/byid", plain(zip));
        Window w(game_);
        w.window.input->setText(QStringLiteral("42"));
        w.window.install_mod();
        // Read straight after install_mod, so this route has to finish its download and
        // installation before returning. The archive is named after the mod and lies in the game
        // folder, not in the downloads folder.
        QCOMPARE(w.window.status->text(), QStringLiteral("Status: Installed By ID!"));
        QCOMPARE(w.states(), QStringList({"installed By ID.zip"}));
        QCOMPARE(w.queue().entries()[0].path, game_ + QStringLiteral("/By ID.zip"));
        QCOMPARE(w.queue().entries()[0].mod_id, QStringLiteral("42"));
        QCOMPARE(w.queue().entries()[0].size, qint64(zip.size()));
    }

    void five_hundred_lines_with_three_running_keep_the_window_responsive()
    {
        // 300 pieces at 10 ms keep each download going for about 3 seconds, longer than the 2
        // seconds measured below.
        CannedAnswer slow = plain(QByteArray(3000000, 'q'));
        slow.pieces = 300;
        slow.piece_interval_ms = 10;
        service_->route("/files/Run.zip", slow);
        // The differing query makes three distinct sources out of one route.
        const QString address = QString::fromLatin1(service_->base()) + QStringLiteral("/files/Run.zip?");
        write_list(497, {address + QLatin1Char('1'), address + QLatin1Char('2'), address + QLatin1Char('3')});
        Window w(game_);
        auto *tabs = qobject_cast<QTabWidget *>(w.window.centralWidget());
        tabs->setCurrentWidget(w.window.tab_downloads);
        QCOMPARE(w.window.tab_downloads->view->model()->rowCount(), 500);
        QTRY_VERIFY_WITH_TIMEOUT(w.queue().busy(), kWaitMs);
        // Sorts by the column whose values change while downloads run, so the measurement includes
        // that work.
        w.window.tab_downloads->view->sortByColumn(DownloadListModel::Progress, Qt::AscendingOrder);

        EventLoopWatch watch(5);
        watch.start();
        // qWait keeps the event loop turning; a plain sleep would block the very loop being
        // measured.
        QTest::qWait(2000);
        watch.stop();
        const qint64 longest = watch.longest_ms();

        // If the downloads had already ended, the figure would describe an idle window and prove
        // nothing.
        QVERIFY(w.queue().busy());
        qInfo("the longest wait between ticks: %lld ms", longest);
        // A blocked loop waits seconds; bench/run's probe holds the figure to its 50 ms
        // goal, where a loaded test machine cannot make it fail.
        QVERIFY2(longest < 500, qPrintable(QStringLiteral("the event loop waited %1 ms").arg(longest)));
    }
};

OZMAREL_WINDOW_TEST_MAIN(DownloadsTabTest)

} // namespace tst_downloads_tab

#include "tst_downloads_tab.moc"
