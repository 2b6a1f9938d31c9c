// ozmarel-archives-probe: times reading the file lists of the archives a
// generated game loads: its own 21 archives, with about as many files as the
// game's, and 200 mods' archives beside their active plugins. First with no
// lists kept (every archive read), then with the lists kept in the game folder.
// Prints "name: seconds" lines, the best of five runs each.
#include "app/process_setup.h"
#include "game/bsa_file.h"
#include "install/archive_conflicts.h"
#include "install/archive_lists.h"
#include "install/conflicts.h"
#include "install/game_tree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>

using namespace ozmarel;

namespace {

bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A plugin's header, as much of it as the load order reads.
QByteArray plugin(bool master)
{
    QByteArray hedr("HEDR\x0c\x00", 6);
    hedr += QByteArray(12, '\0');
    QByteArray bytes("TES4", 4);
    const int size = hedr.size();
    bytes += QByteArray(reinterpret_cast<const char *>(&size), 4);
    bytes += master ? QByteArray("\x01\x00\x00\x00", 4) : QByteArray(4, '\0');
    return bytes + QByteArray(12, '\0') + hedr;
}

// An archive of count files spread over folders of 100, named as a game's are.
QByteArray archive(const QByteArray &kind, int count)
{
    QList<BsaFolder> folders;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0)
            folders.append({kind + "\\set" + QByteArray::number(i / 100) + "\\group", {}});
        folders.last().files.append({"item" + QByteArray::number(i) + (kind == "sound" ? ".ogg" : ".dds"), {}});
    }
    return bsa_bytes(folders);
}

struct Archive {
    const char *name;
    const char *kind;
    int files;
};

// The game's own archives, with about the number of files each holds; the
// DLCs' load beside their plugins.
const Archive kGame[] = {
    {"Fallout - Textures.bsa", "textures", 9000}, {"Fallout - Textures2.bsa", "textures", 9000},
    {"Fallout - Meshes.bsa", "meshes", 22000},    {"Fallout - Voices1.bsa", "sound", 60000},
    {"Fallout - Sound.bsa", "sound", 10000},      {"Fallout - Misc.bsa", "misc", 2000},
    {"Update.bsa", "textures", 1500},             {"DeadMoney - Main.bsa", "meshes", 3000},
    {"DeadMoney - Sounds.bsa", "sound", 4000},     {"HonestHearts - Main.bsa", "meshes", 3000},
    {"HonestHearts - Sounds.bsa", "sound", 4000},  {"OldWorldBlues - Main.bsa", "meshes", 3000},
    {"OldWorldBlues - Sounds.bsa", "sound", 4000}, {"LonesomeRoad - Main.bsa", "meshes", 3000},
    {"LonesomeRoad - Sounds.bsa", "sound", 4000},  {"GunRunnersArsenal - Main.bsa", "meshes", 2000},
    {"GunRunnersArsenal - Sounds.bsa", "sound", 500}, {"ClassicPack - Main.bsa", "meshes", 60},
    {"MercenaryPack - Main.bsa", "meshes", 60},    {"TribalPack - Main.bsa", "meshes", 60},
    {"CaravanPack - Main.bsa", "meshes", 60}};
const char *const kMasters[] = {"FalloutNV.esm",         "DeadMoney.esm",   "HonestHearts.esm",
                                "OldWorldBlues.esm",     "LonesomeRoad.esm", "GunRunnersArsenal.esm",
                                "ClassicPack.esm",       "MercenaryPack.esm", "TribalPack.esm",
                                "CaravanPack.esm"};
constexpr int kMods = 200;
constexpr int kModFiles = 200;

// The game in a Steam library under root, Fallout.ini and plugins.txt in its
// Proton prefix; the game folder, or "" when it could not be written.
QString make_game(const QString &root)
{
    const QString game = root + QStringLiteral("/lib/steamapps/common/Fallout New Vegas");
    const QString user = root + QStringLiteral("/lib/steamapps/compatdata/22380/pfx/drive_c/users/steamuser");
    QByteArray listed;
    bool written = true;
    for (const char *master : kMasters) {
        written = written && write(game + QStringLiteral("/Data/") + QLatin1String(master), plugin(true));
        listed += QByteArray(master) + "\r\n";
    }
    for (const Archive &made : kGame)
        written = written && write(game + QStringLiteral("/Data/") + QLatin1String(made.name), archive(made.kind, made.files));
    for (int i = 0; i < kMods; ++i) {
        const QString name = QStringLiteral("Mod %1").arg(i, 3, 10, QLatin1Char('0'));
        written = written && write(game + QStringLiteral("/Data/") + name + QStringLiteral(".esp"), plugin(false))
                  && write(game + QStringLiteral("/Data/") + name + QStringLiteral(".bsa"), archive("textures", kModFiles));
        listed += name.toLatin1() + ".esp\r\n";
    }
    written = written && write(user + QStringLiteral("/AppData/Local/FalloutNV/plugins.txt"), listed)
              && write(user + QStringLiteral("/Documents/My Games/FalloutNV/Fallout.ini"),
                       "[Archive]\r\nSArchiveList=Fallout - Textures.bsa, Fallout - Textures2.bsa, "
                       "Fallout - Meshes.bsa, Fallout - Voices1.bsa, Fallout - Sound.bsa, Fallout - Misc.bsa, "
                       "Update.bsa\r\n");
    return written ? game : QString();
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

} // namespace

int main(int argc, char *argv[])
{
    ozmarel::apply_process_setup();
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString game = make_game(root.path());
    if (game.isEmpty()) {
        QTextStream(stderr) << "cannot make the game\n";
        return 1;
    }
    const QString kept = game + QLatin1Char('/') + ArchiveLists::path();
    int listed = 0;
    const auto read_all = [&] {
        const auto lines = loaded_archive_lines(game);
        listed = lines ? int(lines->size()) : -1;
    };
    const double cold = best_of_five([&] {
        QFile::remove(kept);
        read_all();
    });
    const bool cold_right = listed == int(std::size(kGame)) + kMods;
    read_all(); // keeps the lists
    const double cached = best_of_five(read_all);
    // What a look at the Installed Mods lines adds for the archives: the lists
    // and which archives hold each of their files.
    const std::vector<Manifest> none;
    const FileHolders holders(none, {});
    GameTree tree(game);
    const double conflicts = best_of_five([&] { (void)ArchiveFiles::read(tree, holders); });
    QTextStream(stdout) << "archive_lists_" << listed << "_cold: " << QString::number(cold, 'f', 6) << '\n'
                        << "archive_lists_" << listed << "_cached: " << QString::number(cached, 'f', 6) << '\n'
                        << "archive_holders_" << listed << ": " << QString::number(conflicts, 'f', 6) << '\n';
    if (!cold_right || listed != int(std::size(kGame)) + kMods) {
        QTextStream(stderr) << "the game loads " << listed << " archives, not " << std::size(kGame) + kMods << '\n';
        return 1;
    }
    return 0;
}
