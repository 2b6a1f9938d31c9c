// Saves the settings file TARGET over and over, alternating the records and game
// folder of the settings files FIRST and SECOND, until it is killed. After the
// first save it prints "saving" so whoever kills it knows the loop is running.
//   crash_safe_save_loop TARGET FIRST SECOND
#include "settings/settings_file.h"

#include <QFile>

#include <cstdio>

using namespace ozmarel;

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: crash_safe_save_loop TARGET FIRST SECOND\n");
        return 2;
    }
    const QString target = QFile::decodeName(argv[1]);
    const auto first = load_settings(QFile::decodeName(argv[2]));
    const auto second = load_settings(QFile::decodeName(argv[3]));
    if (!first || !second) {
        std::fprintf(stderr, "%s\n", qPrintable(first ? second.error() : first.error()));
        return 2;
    }
    for (bool told = false;; told = true) {
        for (const Settings *settings : {&first.value(), &second.value()}) {
            const Status saved = save_settings(target, settings->mods, settings->fnv_path);
            if (!saved) {
                std::fprintf(stderr, "%s\n", qPrintable(saved.error()));
                return 1;
            }
        }
        if (!told) {
            std::printf("saving\n");
            std::fflush(stdout);
        }
    }
}
