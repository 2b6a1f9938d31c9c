#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

namespace ozmarel {

// What an installation did to the load order.
struct PluginActivation {
    QStringList activated; // the new plugins, now active, in load order
    QStringList refused;   // why each new plugin that could not be activated was not
};

// After an installation wrote plugins to Data: written names the plugin files
// it wrote, order_before every plugin in Data before it, in load order (what
// plugin_load_order(game_folder) gave before the installation started). The
// new plugins (written, not in order_before) go to the end of their group,
// masters after the existing masters, and are activated, except those whose
// masters are not in Data ("X needs Y, which is not installed", among
// refused): the game does not start with them active. Plugins written over
// keep their place and state; everything is saved. Fails, saying why, when the
// plugins file cannot be found or written; the installation itself stands.
Result<PluginActivation> activate_new_plugins(const QString &game_folder, const QStringList &written,
                                              const QStringList &order_before);

// Every plugin in the game's Data folder, in load order.
QStringList plugin_load_order(const QString &game_folder);

// Takes the named plugins off plugins.txt and loadorder.txt, for a removal of
// their files. Nothing to do when there is no plugins file.
Status remove_from_plugins_file(const QString &game_folder, const QStringList &names);

} // namespace ozmarel
