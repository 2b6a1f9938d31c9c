#pragma once

#include "credentials/api_key.h"
#include "install/update_check.h"
#include "nexus/nexus_client.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QPushButton;
class QBoxLayout;

namespace ozmarel {

class ModManager;

// "Check for Updates" on the Installed Mods tab, and "Identify on Nexus Mods"
// and "Update" on a line's context menu. The lines' update marks are made with
// the rest of each line (mod_list_lines.h).
class UpdateActions : public QObject {
    Q_OBJECT

public:
    UpdateActions(ModManager &window, QBoxLayout *button_row);

    // Seam for the browser: opens a mod's files page for an account that gets no direct download.
    std::function<bool(const QUrl &url)> open_url;

    QPushButton *check_button() const { return check_button_; }

    // Checks every mod (what "Check for Updates" does).
    void check_for_updates();
    // Identifies the mod on row by its archive (what "Identify on Nexus Mods" does).
    void identify_row(int row);
    // Adds this class's actions for the line on row to its context menu.
    void add_to_menu(QMenu *menu, int row);
    // The files page of the mod on row, when it is from Nexus Mods.
    QUrl files_page(int row) const;
    // What "Update" on row does: for a premium account, downloads the newer
    // file and updates the mod in place; for any other, opens the mod's files
    // page, so the website's "Mod Manager Download" brings the new file.
    void update_row(int row);

private:
    // What the last check found for the mod on row, as its line shows it.
    const ModUpdate *found(int row) const;
    Result<NexusConfig> config(KeyPurpose purpose);
    // Whether the service says the key's account is premium; nothing when it
    // refused the key (and that was told).
    std::optional<bool> account_is_premium(const NexusConfig &config, const QString &what);
    void update_directly(int row, const NexusConfig &config);
    void open_files_page(int row);
    void failed(const QString &what, const Failure &failure, int requests);

    ModManager &window_;
    QPushButton *check_button_ = nullptr;
};

} // namespace ozmarel
