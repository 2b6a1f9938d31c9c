// ozmarel-modlist-probe HOME: times planning a Wabbajack list of 100,000
// directives and 300 archives, half of them in the downloads folder, as
// `ozmarel-bench modlist plan` does it: reading the .wabbajack and its JSON,
// checking every path, finding the archives by size and hash, counting the
// room. Writes the list to HOME/Big.wabbajack and the downloads under HOME
// (so bench/run can time the command on the same files), then prints
// "modlist_plan_100000_directives: SECONDS", the best of three runs after
// the first, which hashes the downloads.
#include "app/process_setup.h"
#include "downloads/download_queue.h"
#include "modlist/modlist_file.h"
#include "modlist/modlist_plan.h"
#include "support/modlist_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <limits>

using namespace ozmarel;
using Json = ModlistBuilder::Json;

namespace {

constexpr int kArchives = 300;
constexpr int kDirectives = 100000;

// Gives each archive its own content and size, so that a size picks out one candidate: index 0 has
// 9 + 1000 = 1009 bytes, index 27 has 10 + 1027 = 1037.
QByteArray archive_bytes(int index)
{
    return QByteArray("archive ") + QByteArray::number(index) + QByteArray(1000 + index, char('a' + index % 26));
}

bool write_list(const QString &path, const QString &downloads)
{
    ModlistBuilder list(QStringLiteral("Big List"));
    QStringList hashes;
    for (int i = 0; i < kArchives; ++i) {
        const QByteArray bytes = archive_bytes(i);
        const QString name = QStringLiteral("Archive %1.7z").arg(i);
        hashes << list.add_archive(name, bytes, ModlistBuilder::nexus_state(1000 + i, 5000 + i));
        // Only even indexes are written to disk, 150 of the 300; the odd ones are known to the
        // list alone and have to be planned as downloads.
        if (i % 2 == 0) {
            QFile file(downloads + QLatin1Char('/') + name);
            if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
                return false;
        }
    }
    // One hash serves as the content hash of every directive; only the archive each one takes from
    // varies.
    const std::string hash = hashes[0].toStdString();
    for (int i = 0; i < kDirectives; ++i) {
        // The running number keeps every target path different, while the folders repeat: i = 850
        // gives Mod 50, set 0 and file_850.dds.
        const std::string to = QStringLiteral("mods\\Mod %1\\textures\\armor\\set %2\\file_%3.dds")
                                   .arg(i % 800).arg(i % 17).arg(i).toStdString();
        const std::string from = hashes[i % kArchives].toStdString();
        // Of every 20 directives one is a patch, one is inline and 18 are plain copies: 5,000,
        // 5,000 and 90,000 in all.
        switch (i % 20) {
        case 0:
            list.add_directive(Json{{"$type", "PatchedFromArchive"}, {"ArchiveHashPath", {from, "Data\\x.esp"}},
                                    {"FromHash", hash}, {"Hash", hash}, {"PatchID", "p" + std::to_string(i)},
                                    {"Size", 4096}, {"To", to}});
            break;
        case 1:
            list.add_directive(Json{{"$type", "InlineFile"}, {"Hash", hash}, {"SourceDataID", "i" + std::to_string(i)},
                                    {"Size", 100}, {"To", to}});
            break;
        default:
            list.add_directive(Json{{"$type", "FromArchive"},
                                    {"ArchiveHashPath", {from, "Data\\textures.bsa", "textures\\f.dds"}},
                                    {"Hash", hash}, {"Size", 65536}, {"To", to}});
        }
    }
    return list.write(path);
}

} // namespace

int main(int argc, char *argv[])
{
    apply_process_setup();
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: ozmarel-modlist-probe HOME\n";
        return 2;
    }
    const QString home = QFile::decodeName(argv[1]);
    // Set before the default folder and cache file are asked for, so that both lie under the given
    // HOME. XDG_DATA_HOME is removed because it would take precedence.
    qputenv("HOME", QFile::encodeName(home));
    qunsetenv("XDG_DATA_HOME");
    const QString downloads = DownloadQueue::default_folder();
    const QString path = home + QStringLiteral("/Big.wabbajack");
    if (!QDir().mkpath(downloads) || !write_list(path, downloads)) {
        QTextStream(stderr) << "cannot write the list\n";
        return 1;
    }
    double best = std::numeric_limits<double>::max();
    // Run 0 hashes the downloads and saves the cache, and is not counted; runs 1 to 3 are. Times
    // of 2.1, 0.5, 0.4 and 0.45 seconds give 0.4.
    for (int run = 0; run < 4; ++run) {
        QElapsedTimer timer;
        timer.start();
        const auto list = ModlistFile::open(path);
        if (!list) {
            QTextStream(stderr) << list.error() << '\n';
            return 1;
        }
        // Made anew in each run, as a separate command would do, so later runs rely on the cache
        // file saved by the one before.
        DownloadHashes hashes(downloads, DownloadHashes::default_cache_file());
        const auto plan = plan_modlist(list.value()->document(), hashes, PlanPlaces{downloads, home});
        // Expects 301 lines: one for each archive and the closing "needs" line. An "unsupported"
        // line would make it 302 and fail the probe. Saving the hashes and building the lines
        // happen before the timer is read, so they are part of the measured time.
        if (!plan || plan->refusal || !hashes.save() || plan_lines(list.value()->document(), plan.value()).size() != kArchives + 1) {
            QTextStream(stderr) << "the plan failed\n";
            return 1;
        }
        if (run > 0)
            best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    QTextStream(stdout) << "modlist_plan_100000_directives: " << best << '\n';
    return 0;
}
