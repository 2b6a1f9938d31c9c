#include "install/archive_md5.h"
#include "mod_manager.h"
#include "nexus/nxm_link.h"
#include "process_setup.h"
#include "single_instance.h"

#include <QApplication>
#include <QTimer>

using namespace ozmarel;

int main(int argc, char *argv[])
{
    apply_process_setup();
    Profile settings = ModManager::read_settings_ahead();
    QApplication app(argc, argv);
    // A browser starts the program with the link a "Mod Manager Download" button opened.
    const QString link = nxm_link_argument(app.arguments());
    SingleInstance instance;
    if (!link.isEmpty() && instance.hand_off(link))
        return 0;
    instance.listen();

    ModManager window(std::move(settings));
    // A link from the browser becomes a line of the downloads list, never a dialog.
    QObject::connect(&instance, &SingleInstance::link_received, &window, &ModManager::queue_link);
    window.show();
    if (!link.isEmpty())
        QTimer::singleShot(0, &window, [&window, link] { window.queue_link(link); });
    const int code = app.exec();
    wait_for_archive_hashes();
    return code;
}
