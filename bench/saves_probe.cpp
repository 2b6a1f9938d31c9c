// ozmarel-saves-probe: times the Saves tab's reading on a generated folder of
// COUNT saves (500 unless told), each with a 512 x 320 screenshot and 120
// plugins, against a load order of 255: listing every save as far as its
// plugin list and taking each one's plugin states (what the tab and the saves
// verb do on every reread), and reading one screenshot (what a selection
// does). The screenshots are holes in sparse files: the listing seeks past
// them, so only their size matters. Prints "name: seconds" lines, the best of
// five runs each.
//
//   ozmarel-saves-probe [COUNT]
#include "app/process_setup.h"
#include "game/save_list.h"
#include "support/save_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>

using namespace ozmarel;

namespace {

QStringList plugin_names(int count)
{
    QStringList names{QStringLiteral("FalloutNV.esm")};
    for (int i = 1; i < count; ++i)
        names << QStringLiteral("Plugin %1.esp").arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

// The save with its screenshot left as a hole.
bool write_sparse_save(const QString &path, const SaveContent &content)
{
    const QByteArray bytes = save_bytes(content);
    const auto header = read_save_header(bytes);
    if (!header)
        return false;
    const qint64 hole_start = header->screenshot_offset;
    const qint64 hole_end = hole_start + header->screenshot_size();
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes.left(int(hole_start))) == hole_start
           && file.seek(hole_end) && file.write(bytes.mid(int(hole_end))) == bytes.size() - hole_end;
}

LoadOrder load_order(const QStringList &names)
{
    LoadOrder order;
    for (const QString &name : names)
        order.plugins.push_back(Plugin{name, true});
    return order;
}

double best_of_five(const std::function<bool()> &work)
{
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return -1;
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

int main(int argc, char *argv[])
{
    apply_process_setup();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int count = args.isEmpty() ? 500 : args.first().toInt();
    QTemporaryDir root;
    SaveContent content;
    content.width = 512;
    content.height = 320;
    content.plugins = plugin_names(120);
    for (int i = 0; i < count; ++i)
        if (!write_sparse_save(root.filePath(QStringLiteral("Save %1.fos").arg(i)), content)) {
            QTextStream(stderr) << "cannot write the saves\n";
            return 1;
        }
    const LoadOrder order = load_order(plugin_names(255));
    const double listing = best_of_five([&] {
        const auto saves = list_saves(root.path());
        int lacking = 0;
        for (const SaveEntry &save : saves)
            lacking += save.header && lacks_plugins(save_plugin_states(save.header->plugins, order));
        return int(saves.size()) == count && lacking == 0;
    });
    const auto saves = list_saves(root.path());
    const double screenshot = best_of_five([&] {
        return !saves.empty() && saves.front().header
               && read_save_screenshot(saves.front().path, *saves.front().header).ok();
    });
    if (listing < 0 || screenshot < 0) {
        QTextStream(stderr) << "the saves could not be read\n";
        return 1;
    }
    QTextStream(stdout) << "saves_list_" << count << ": " << QString::number(listing, 'f', 6) << '\n'
                        << "saves_screenshot: " << QString::number(screenshot, 'f', 6) << '\n';
    return 0;
}
