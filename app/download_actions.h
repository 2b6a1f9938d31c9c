#pragma once

#include "downloads/download_entry.h"

#include <QObject>
#include <QSet>
#include <QString>

namespace ozmarel {

class DownloadQueue;
class DownloadsTab;
class ModManager;

// The window's side of the downloads list: nxm links handed over become lines
// at once, without a dialog; the archives that come in are installed one at
// a time in the order their links came, when "Install when downloaded" is on;
// the Install tab's mod-ID route lists the archive it wrote.
class DownloadActions : public QObject {
    Q_OBJECT

public:
    // Belongs to its tab, which the window owns.
    explicit DownloadActions(ModManager &window);

    DownloadQueue &queue() { return *queue_; }
    DownloadsTab *tab() const { return tab_; }

    // A line for the link, or the line that has its archive already; raises the window.
    void queue_link(const QString &link);
    // Lists the archive an installation by mod ID or nxm link wrote into the game folder.
    void list_installed_archive(const QString &path, const QString &mod_name, const QString &source);
    // Installs the archive of a downloaded line as "Install Mod" installs a
    // local one; true when it was installed.
    bool install_entry(const DownloadEntry &entry);
    // Installs the next archive whose turn it is, if any and if no installation runs.
    void install_in_order();

private:
    ModManager &window_;
    DownloadQueue *queue_ = nullptr;
    DownloadsTab *tab_ = nullptr;
    // The lines to install when downloaded: those that came while the window ran, or were on their way before.
    QSet<quint64> to_install_;
    bool installing_ = false;
};

} // namespace ozmarel
