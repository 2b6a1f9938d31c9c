#pragma once

#include "core/result.h"
#include "install/fomod/fomod_document.h"

#include <QHash>
#include <QString>

#include <functional>

namespace ozmarel::fomod {

// What conditions are tested against, apart from the installer's own flags.
struct ConditionContext {
    // A plugin or file by its name under Data: Active when the game's plugins
    // file lists it active (where that file is known), Inactive when it is in
    // Data but not active, Missing when absent. Unset: everything is Missing.
    std::function<FileState(const QString &file)> file_state;
    // The script extender's loader (nvse_loader.exe) is in the game folder.
    bool script_extender_loader = false;
};

// The condition flags set so far, by name; an unset flag reads as "".
using Flags = QHash<QString, QString>;

// Game and mod manager versions are not checked: they count as met.
bool condition_met(const Condition &condition, const Flags &flags, const ConditionContext &context);

// The plugin's type given the state so far.
PluginType plugin_type(const PluginTypeRule &rule, const Flags &flags, const ConditionContext &context);

// What the condition asks for that is not so, for people: "Foo.esp active;
// one of: Bar.esp present but inactive or Baz.esp absent".
QString unmet_description(const Condition &condition, const Flags &flags, const ConditionContext &context);

// The installer's moduleDependencies hold; otherwise a failure that says which
// do not.
Status check_module_dependencies(const ModuleConfig &config, const ConditionContext &context);

} // namespace ozmarel::fomod
