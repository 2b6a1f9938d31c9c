// ozmarel-downloads-tab-probe: opens the window on a downloads list of 500
// lines, three of them downloading from the address given, and prints the
// longest wait between 5 ms timer ticks while they run, for bench/run.
//
//     ozmarel-downloads-tab-probe CA_PEM ADDRESS
//
// HOME (or XDG_DATA_HOME) must point at a folder of the run's own: the list
// file is written where the program keeps it.
#include "app/process_setup.h"
#include "download_actions.h"
#include "download_list_model.h"
#include "downloads/download_queue.h"
#include "downloads_tab.h"
#include "mod_manager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

using namespace ozmarel;

namespace {

// The total includes the running lines: 500 - 3 = 497 downloaded ones. The failure text and the
// printed result names spell out 500 themselves, so they have to change with it.
const int kLines = 500;
const int kRunning = 3;
const qint64 kMeasureMs = 3000;
// A run whose downloads end sooner than this is reported as a failure instead of giving a figure
// from too few ticks.
const qint64 kShortestMeasureMs = 1000;

// Adds the file's certificates to the ones already accepted, in the process-wide default
// configuration. It has to run before the window exists, so that connections made from that
// default accept the test server. False when the file holds no certificate.
bool trust_authority(const QString &pem_file)
{
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(pem_file, QSsl::Pem);
    if (extra.isEmpty())
        return false;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(config.caCertificates() + extra);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

// Downloaded lines as a guide's list leaves them, then the ones still to come.
bool write_list(const QString &address)
{
    const QString folder = QDir::homePath() + QStringLiteral("/nowhere");
    QJsonArray entries;
    // Ids run from 1 to 497 here and from 498 to 500 in the loop below, so none occurs twice.
    for (int i = 0; i < kLines - kRunning; ++i)
        entries.append(QJsonObject{{"id", QString::number(i + 1)},
                                   {"source", QString::number(1000 + i)},
                                   {"name", QStringLiteral("Archive %1.7z").arg(i)},
                                   {"path", folder + QStringLiteral("/Archive %1.7z").arg(i)},
                                   {"mod_id", QString::number(1000 + i)},
                                   {"size", 1000 + i},
                                   {"state", "downloaded"}});
    // These lines carry only an address and a state; name, path and size are left out.
    for (int i = 0; i < kRunning; ++i)
        entries.append(QJsonObject{{"id", QString::number(kLines - kRunning + i + 1)},
                                   {"source", address + QStringLiteral("/run%1.zip").arg(i)},
                                   {"state", "queued"}});
    // This is the queue's default file, so it must be written before ModManager is made and loads
    // its list.
    const QString path = DownloadQueue::default_queue_file();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(QJsonObject{{"format", 1}, {"entries", entries}}).toJson()) > 0;
}

int fail(const char *why)
{
    std::fprintf(stderr, "%s\n", why);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    apply_process_setup();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 2)
        return fail("usage: ozmarel-downloads-tab-probe CA_PEM ADDRESS");
    if (!trust_authority(args[0]))
        return fail("no certificate in the CA file");
    if (!write_list(args[1]))
        return fail("the downloads list could not be written");

    ModManager window;
    window.show();
    auto *tabs = qobject_cast<QTabWidget *>(window.centralWidget());
    tabs->setCurrentWidget(window.tab_downloads);
    DownloadQueue &queue = window.downloads->queue();
    // Shows that the written list was really read; measuring a shorter list would give a figure
    // that means nothing.
    if (window.tab_downloads->view->model()->rowCount() != kLines)
        return fail("the tab does not list 500 lines");
    QElapsedTimer started;
    started.start();
    // Nothing in this function starts the downloads, so events are processed until the queue turns
    // busy, for 30 seconds at most.
    while (!queue.busy() && started.elapsed() < 30000)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!queue.busy())
        return fail("no download started within 30 seconds");
    // Sorts by a column whose values change while lines download, so the measurement includes a
    // sorted view.
    window.tab_downloads->view->sortByColumn(DownloadListModel::Progress, Qt::AscendingOrder);

    QElapsedTimer since_tick, measuring;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // restart() gives the time since the previous tick, so anything that blocks the event loop
        // shows up as a long gap. Ticks at 5, 10 and 42 ms give gaps of 5, 5 and 32, and longest
        // becomes 32.
        longest = qMax(longest, since_tick.restart());
        if (measuring.elapsed() >= kMeasureMs || !queue.busy())
            app.quit();
    });
    // Both clocks start before the timer, because its handler reads them on the first tick.
    since_tick.start();
    measuring.start();
    tick.start();
    app.exec();
    const qint64 measured = measuring.elapsed();
    if (measured < kShortestMeasureMs)
        return fail("the downloads ended before a second was measured");
    std::printf("downloads_tab_500_longest_wait_ms: %lld\n", static_cast<long long>(longest));
    std::printf("downloads_tab_500_measured_seconds: %.3f\n", double(measured) / 1000.0);
    // _Exit runs no destructors and need not flush stdio, so without this the printed figures
    // could be lost.
    std::fflush(stdout);
    // Tearing the window down with downloads running is not what is measured.
    std::_Exit(0);
}
