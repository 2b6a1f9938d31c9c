/*
 * Runs the downloads list from a terminal: each command makes its own DownloadQueue, loads the
 * saved list and answers with an exit code. Downloading is event driven: the command collects the
 * ids it waits for in a set, starts the queue and spins a local event loop, whose handlers print
 * each result, take the id out and quit once the set is empty. The set and the success flag live
 * on the command's stack and the handlers share them by reference, so they are connected before
 * the queue starts. Installing is left to a callback, and the line is marked only after it
 * returned 0.
 */
#include "download_commands.h"

#include "command_output.h"
#include "credentials/api_key.h"
#include "downloads/download_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace ozmarel {

namespace {

struct DownloadArguments {
    QStringList sources;
    int parallel = 0; // 0: the list's own setting
    bool resume = false;
};

std::optional<DownloadArguments> download_arguments(QStringList args)
{
    DownloadArguments parsed;
    parsed.resume = args.removeAll(QStringLiteral("--resume")) > 0;
    const int at = args.indexOf(QStringLiteral("--parallel"));
    if (at >= 0) {
        bool number = false;
        // value() gives an empty string when --parallel is the last word. That fails to parse and
        // returns below, so the erase always has both elements to remove.
        parsed.parallel = args.value(at + 1).toInt(&number);
        if (!number || parsed.parallel < 1)
            return std::nullopt;
        args.erase(args.begin() + at, args.begin() + at + 2);
    }
    parsed.sources = args;
    // No sources is fine with --resume, which takes its work from the list itself.
    if (parsed.sources.isEmpty() && !parsed.resume)
        return std::nullopt;
    return parsed;
}

// Failed counts as unfinished, so --resume tries those lines again.
bool unfinished(const DownloadEntry &entry)
{
    return entry.state == DownloadState::Queued || entry.state == DownloadState::Downloading
        || entry.state == DownloadState::Paused || entry.state == DownloadState::Failed;
}

QString line_name(const DownloadEntry &entry)
{
    return entry.shown_name();
}

} // namespace

int run_download_command(const QStringList &args, QTextStream &out)
{
    const auto parsed = download_arguments(args);
    if (!parsed)
        return 2;
    DownloadQueue queue;
    if (const Status loaded = queue.load(); !loaded)
        return failed(out, loaded.error());
    // Passed as a function, so the environment is read when the queue calls it and not here.
    queue.config = [] { return nexus_config_from_environment(environment_api_key); };
    if (parsed->parallel > 0)
        queue.set_parallel(parsed->parallel);
    bool all_landed = true;
    QSet<quint64> wanted;
    if (parsed->resume)
        for (DownloadEntry entry : queue.entries())
            if (unfinished(entry)) {
                // A line already marked Downloading is wanted too, but gets neither call below;
                // queued, paused and failed lines get both, without telling them apart.
                wanted.insert(entry.id);
                if (entry.state != DownloadState::Downloading)
                    queue.retry(entry.id), queue.resume(entry.id);
            }
    // Holds the set by reference: ids inserted below count as well, and an id stops being runnable
    // once a handler removes it.
    queue.runnable = [&wanted](const DownloadEntry &entry) { return wanted.contains(entry.id); };
    for (const QString &source : parsed->sources) {
        const auto added = queue.add(source);
        if (!added) {
            // One refused source does not stop the others; it only turns the exit code into 1.
            all_landed = false;
            failed(out, added.error());
            continue;
        }
        const DownloadEntry *entry = queue.entry(added->id);
        // A line that is finished already is reported at once and kept out of wanted, because the
        // loop would otherwise wait for a change that need not come.
        if (entry->finished()) {
            out << "Downloaded " << entry->name << " (" << entry->done << " bytes)" << Qt::endl;
            continue;
        }
        wanted.insert(added->id);
        queue.retry(added->id);
        queue.resume(added->id);
    }
    QEventLoop loop;
    // Judges a line only when the queue no longer runs it, so changes during a transfer pass by.
    // Removing the id afterwards means a line is reported once, however many changes follow.
    QObject::connect(&queue, &DownloadQueue::entry_changed, &queue, [&](int row) {
        const DownloadEntry &entry = queue.entries()[std::size_t(row)];
        if (!wanted.contains(entry.id) || queue.is_running(entry.id))
            return;
        if (entry.state == DownloadState::Downloaded) {
            out << "Downloaded " << entry.name << " (" << entry.done << " bytes)" << Qt::endl;
        } else if (entry.state == DownloadState::Failed || entry.waiting_for_link
                   || entry.state == DownloadState::Paused) {
            all_landed = false;
            failed(out, line_name(entry) + QStringLiteral(": ") + entry.reason);
        } else {
            return; // back in the queue, as after a rate limit
        }
        wanted.remove(entry.id);
        if (wanted.isEmpty())
            loop.quit();
    });
    // Recognises a rate limit by a valid paused_until together with the start of the status text.
    // If that wording changes, this test no longer matches and the run does not end here.
    QObject::connect(&queue, &DownloadQueue::status, &queue, [&](const QString &text) {
        if (!queue.paused_until().isValid() || !text.startsWith(QLatin1String("Status: The downloads wait")))
            return;
        // A rate limit holds the list for up to an hour: the lines stay queued for --resume.
        out << text << Qt::endl;
        for (const DownloadEntry &entry : queue.entries())
            if (wanted.contains(entry.id))
                failed(out, line_name(entry) + QStringLiteral(": not downloaded before the rate limit resets"));
        all_landed = false;
        loop.quit();
    });
    // Nothing to wait for: the sources were finished or refused, or --resume found no unfinished
    // line. With --resume on a list of finished lines the result is 0.
    if (wanted.isEmpty())
        return all_landed ? 0 : 1;
    // Lines that cannot start (no key for Nexus Mods, say) end the run too.
    const auto nothing_runs = [&] {
        // Ids still wanted at this point had no result of their own; the refusal text, if there is
        // one, serves as their reason.
        for (const DownloadEntry &entry : queue.entries())
            if (wanted.contains(entry.id))
                failed(out, line_name(entry) + QStringLiteral(": ")
                                + (queue.nexus_refusal().isEmpty() ? QStringLiteral("it could not start")
                                                                   : queue.nexus_refusal()));
        // wanted has to be read before it is cleared. When every line has been reported the set is
        // empty, so a late idle signal prints nothing and leaves the result as it was.
        all_landed = all_landed && wanted.isEmpty();
        wanted.clear();
        loop.quit();
    };
    QObject::connect(&queue, &DownloadQueue::idle, &queue, nothing_runs);
    if (const Status started = queue.start(); !started)
        return failed(out, started.error());
    // Quitting a QEventLoop before exec() has no effect, so a queue with nothing running is
    // settled here instead of entering a loop that might not end. If idle already came during
    // start, the second call finds an empty set.
    if (!queue.busy()) {
        nothing_runs();
        return all_landed ? 0 : 1;
    }
    loop.exec();
    return all_landed ? 0 : 1;
}

int run_downloads_command(const QStringList &args, QTextStream &out)
{
    if (!args.isEmpty())
        return 2;
    DownloadQueue queue;
    if (const Status loaded = queue.load(); !loaded)
        return failed(out, loaded.error());
    // A negative size means the total is not known and prints as "?", for example "1200/?".
    for (const DownloadEntry &entry : queue.entries())
        out << state_name(entry.state) << ' ' << line_name(entry) << ' ' << entry.done << '/'
            << (entry.size >= 0 ? QString::number(entry.size) : QStringLiteral("?")) << '\n';
    out.flush();
    return 0;
}

int run_install_download_command(const QStringList &args, QTextStream &out,
                                 const std::function<int(const QString &path, const DownloadEntry *line)> &install)
{
    if (args.size() != 1)
        return 2;
    DownloadQueue queue;
    if (const Status loaded = queue.load(); !loaded)
        return failed(out, loaded.error());
    const DownloadEntry *line = nullptr;
    for (const DownloadEntry &entry : queue.entries())
        if (entry.name == args[0] && entry.finished())
            line = &entry;
    // An archive without a finished line on the list can still be installed, if a file of that
    // name lies in the downloads folder. The name check below applies in both cases.
    const QString path = line ? line->path : QDir(queue.folder()).filePath(args[0]);
    if (!is_acceptable_file_name(args[0]) || !QFileInfo(path).isFile())
        return failed(out, QStringLiteral("%1 is not a downloaded archive on the downloads list or in %2")
                               .arg(args[0], queue.folder()));
    const quint64 id = line ? line->id : 0;
    // line points into the queue's own entries, so the id and a copy are taken before the callback
    // runs. The callback gets null for an archive without a line, and id 0 then skips the marking.
    const std::optional<DownloadEntry> copy = line ? std::optional<DownloadEntry>(*line) : std::nullopt;
    const int done = install(path, copy ? &*copy : nullptr);
    if (done == 0 && id)
        queue.mark_installed(id);
    return done;
}

} // namespace ozmarel
