#pragma once

#include "core/result.h"
#include "install/fomod/fomod_selection.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Choices by name, as a file gives them and as they are remembered between two
// installations of a mod:
//   [{"step": NAME, "group": NAME, "plugins": [NAME, ...]}, ...]
namespace ozmarel::fomod {

struct GroupChoice {
    QString step;
    QString group;
    QStringList plugins;
};
using Choices = std::vector<GroupChoice>;

Result<Choices> read_choices_json(const QByteArray &json);
QByteArray choices_json(const Choices &choices);

// Every step and group named exists, and every plugin named is in its group;
// otherwise a failure that names what does not. A group named twice takes the
// later choice; one named for a step that is hidden counts for nothing.
Result<Picks> picks_from_choices(const ModuleConfig &config, const Choices &choices);

// As picks_from_choices, but passes over what no longer matches: remembered
// choices may come from an older version of the installer.
Picks picks_from_remembered(const ModuleConfig &config, const Choices &choices);

// The state the choices lead to. Fails when one chooses a NotUsable plugin or
// breaks its group's rule; groups not named take their defaults, and Required
// plugins are selected whether named or not.
Result<InstallerState> state_for_choices(const ModuleConfig &config, const Choices &choices,
                                         const ConditionContext &context);

// What is selected in each visible group, by name.
Choices choices_of(const ModuleConfig &config, const InstallerState &state);

// The program's own data folder for remembered choices, under the XDG data
// home; never the settings file.
QString remembered_choices_folder();
// The file of one mod's choices; mod_key is any text that names the mod.
QString remembered_choices_file(const QString &mod_key, const QString &folder = remembered_choices_folder());

// Keeps the choices a mod was installed with, replacing the file whole.
Status remember_choices(const QString &mod_key, const Choices &choices,
                        const QString &folder = remembered_choices_folder());
// The choices the mod was last installed with; nothing when none were kept or
// the file cannot be read.
std::optional<Choices> remembered_choices(const QString &mod_key,
                                          const QString &folder = remembered_choices_folder());

} // namespace ozmarel::fomod
