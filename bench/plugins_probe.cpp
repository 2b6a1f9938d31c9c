// ozmarel-plugins-probe: times the Plugins tab's and the plugins command's
// work on a generated game with many plugins: reading Data and plugins.txt
// and listing the load order, and one move saved; or, with --sort, Sort on a
// scrambled order with 100 rules: the headers read and the sort, and then the
// same with the order saved.
// Prints "name: seconds" lines, the best of five runs each.
//
//   ozmarel-plugins-probe [COUNT]
//   ozmarel-plugins-probe --sort [COUNT]
#include "app/process_setup.h"
#include "game/load_order_actions.h"
#include "game/load_order_rules.h"
#include "game/plugins_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ozmarel;

namespace {

QByteArray le(quint32 value, int size)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes.left(size);
}

QByteArray subrecord(const QByteArray &type, const QByteArray &data)
{
    return type + le(quint32(data.size()), 2) + data;
}

QByteArray plugin(bool master, const QStringList &masters)
{
    QByteArray data = subrecord("HEDR", QByteArray(12, '\0')) + subrecord("CNAM", "probe\0");
    for (const QString &name : masters)
        data += subrecord("MAST", name.toLatin1() + '\0') + subrecord("DATA", QByteArray(8, '\0'));
    return "TES4" + le(quint32(data.size()), 4) + le(master ? 1 : 0, 4) + QByteArray(12, '\0') + data
           + QByteArray(4096, '\0'); // some records after the header, never read
}

bool write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every tenth plugin a master; each plugin needs the master before it and
// FalloutNV.esm; the first 250 plugins active.
QString make_game(const QString &root, int count)
{
    const QString game = root + QStringLiteral("/lib/steamapps/common/Fallout New Vegas");
    const QString prefix = root + QStringLiteral("/lib/steamapps/compatdata/22380/pfx/drive_c/users/steamuser/"
                                                 "AppData/Local/FalloutNV");
    QDir().mkpath(game + QStringLiteral("/Data"));
    QDir().mkpath(prefix);
    QByteArray listed;
    QString last_master = kGameMaster;
    for (int i = 0; i < count; ++i) {
        const bool master = i % 10 == 0;
        const QString name = i == 0 ? kGameMaster
                                    : QStringLiteral("Plugin %1.%2").arg(i, 4, 10, QLatin1Char('0'))
                                          .arg(master ? QStringLiteral("esm") : QStringLiteral("esp"));
        const QStringList masters = i == 0 ? QStringList() : QStringList{kGameMaster, last_master};
        if (!write(game + QStringLiteral("/Data/") + name, plugin(master, masters)))
            return {};
        if (master)
            last_master = name;
        if (i < 250)
            listed += name.toLatin1() + "\r\n";
    }
    return write(prefix + QStringLiteral("/plugins.txt"), listed) ? game : QString();
}

template <typename Work>
double best_of_five(const Work &work)
{
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

QString plugin_name(int i)
{
    return QStringLiteral("Plugin %1.esp").arg(i, 4, 10, QLatin1Char('0'));
}

// Gives the plugins' files modification times in an order far from sorted,
// the same on every call.
bool scramble(const QString &game, int count)
{
    const QString data = game + QStringLiteral("/Data/");
    const QStringList names = QDir(data).entryList(QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); ++i) {
        const qint64 minute = (qint64(i) * 7919) % count;
        struct timespec times[2] = {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(1000000000 + 60 * minute);
        if (::utimensat(AT_FDCWD, QFile::encodeName(data + names[i]).constData(), times, 0) != 0)
            return false;
    }
    return true;
}

// Sort on 1,000 plugins with about 2,000 master links (each needs
// FalloutNV.esm and the master before it) and 100 rules between plugins
// without the master flag, each after one with a higher number: the headers
// and the rules read and the order sorted; then the same with the order saved,
// as the button does it (a time set on almost every plugin).
int time_sort(const QString &game, int count)
{
    QList<LoadAfterRule> rules;
    for (int i = 1; rules.size() < 100 && i + 37 < count; i += 3)
        if (i % 10 != 0 && (i + 37) % 10 != 0)
            rules.append({plugin_name(i), plugin_name(i + 37)});
    if (!write_load_after_rules(game, rules))
        return 1;
    bool sorted = true;
    double best = std::numeric_limits<double>::max(), best_saved = best;
    for (int run = 0; run < 5 && sorted; ++run) {
        sorted = scramble(game, count);
        QElapsedTimer timer;
        timer.start();
        auto plugins = open_game_plugins(game);
        const auto kept = read_load_after_rules(game);
        LoadOrder order = plugins->order;
        const auto outcome = sort_load_order(order, kept.value());
        best = std::min(best, timer.nsecsElapsed() / 1e9);
        sorted = sorted && outcome && outcome->changed;
        timer.restart();
        plugins = open_game_plugins(game);
        const auto saved = sort_game_plugins(plugins.value(), game);
        best_saved = std::min(best_saved, timer.nsecsElapsed() / 1e9);
        sorted = sorted && saved && saved->changed && scramble(game, count);
    }
    QTextStream(stdout) << "plugins_sort_" << count << ": " << QString::number(best, 'f', 6) << '\n'
                        << "plugins_sort_and_save_" << count << ": " << QString::number(best_saved, 'f', 6) << '\n';
    return sorted ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    ozmarel::apply_process_setup();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool sort = !args.isEmpty() && args.first() == QLatin1String("--sort");
    if (sort)
        args.removeFirst();
    const int count = args.isEmpty() ? 1000 : args.first().toInt();
    QTemporaryDir root;
    // The rules file goes to the data folder: keep it out of the user's.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + QStringLiteral("/data")));
    const QString game = make_game(root.path(), count);
    if (game.isEmpty() || count < 2) {
        QTextStream(stderr) << "cannot make a game with " << count << " plugins\n";
        return 1;
    }
    if (sort)
        return time_sort(game, count);
    QString text;
    const double listing = best_of_five([&] {
        text.clear();
        QTextStream out(&text);
        run_plugins_command(game, {}, out);
    });
    const QString last = plugin_name(count - 1);
    bool moved = true;
    const double move = best_of_five([&] {
        QString ignored;
        QTextStream out(&ignored);
        moved = moved && run_plugins_command(game, {"--move", last, QString::number(count / 10 + 1)}, out) == 0;
        moved = moved && run_plugins_command(game, {"--move", last, QString::number(count - 1)}, out) == 0;
    });
    QTextStream out(stdout);
    out << "plugins_list_" << count << ": " << QString::number(listing, 'f', 6) << '\n'
        << "plugins_move_twice_" << count << ": " << QString::number(move, 'f', 6) << '\n';
    return moved && text.count(QLatin1Char('\n')) == count + 1 ? 0 : 1;
}
