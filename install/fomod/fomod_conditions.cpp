/*
 * Evaluates an installer's condition trees and puts into words what is not met. condition_met is
 * where a tree is judged; plugin_type, unmet_description and check_module_dependencies build on
 * it, so a change there reaches plugin types and messages alike. Nothing is kept between calls:
 * flags and context are passed in, and the same condition can give another result once a flag
 * changes.
 */
#include "install/fomod/fomod_conditions.h"

#include <QStringList>

namespace ozmarel::fomod {

namespace {

FileState state_of(const QString &file, const ConditionContext &context)
{
    // Calling an empty std::function throws, so an unset one has to be caught here.
    return context.file_state ? context.file_state(file) : FileState::Missing;
}

// What a single test asks for, met or not.
QString describe_test(const Condition &test)
{
    switch (test.kind) {
    case Condition::Kind::File:
        switch (test.state) {
        case FileState::Active:
            return test.name + QStringLiteral(" active");
        case FileState::Inactive:
            return test.name + QStringLiteral(" present but inactive");
        case FileState::Missing:
            return test.name + QStringLiteral(" absent");
        }
        break;
    case Condition::Kind::Flag:
        return QStringLiteral("the installer option %1 set to \"%2\"").arg(test.name, test.value);
    case Condition::Kind::ScriptExtender:
        return QStringLiteral("the script extender (nvse_loader.exe in the game folder)");
    case Condition::Kind::GameVersion:
        return QStringLiteral("game version %1").arg(test.value);
    case Condition::Kind::ManagerVersion:
        return QStringLiteral("mod manager version %1").arg(test.value);
    case Condition::Kind::All:
    case Condition::Kind::Any:
        break;
    }
    return {};
}

QString describe_all(const Condition &condition)
{
    if (condition.kind != Condition::Kind::All && condition.kind != Condition::Kind::Any)
        return describe_test(condition);
    // Takes no flags, since it names the parts whether they are met or not. An Any inside an All
    // reads "A and one of: B or C"; no brackets mark the nesting.
    QStringList parts;
    for (const Condition &child : condition.children)
        parts << describe_all(child);
    if (condition.kind == Condition::Kind::Any)
        return QStringLiteral("one of: ") + parts.join(QStringLiteral(" or "));
    return parts.join(QStringLiteral(" and "));
}

} // namespace

bool condition_met(const Condition &condition, const Flags &flags, const ConditionContext &context)
{
    switch (condition.kind) {
    case Condition::Kind::All:
        for (const Condition &child : condition.children) {
            if (!condition_met(child, flags, context))
                return false;
        }
        return true;
    case Condition::Kind::Any:
        for (const Condition &child : condition.children) {
            if (condition_met(child, flags, context))
                return true;
        }
        // An Any without children counts as met, just as an All without children does.
        return condition.children.empty();
    case Condition::Kind::File:
        return state_of(condition.name, context) == condition.state;
    case Condition::Kind::Flag:
        // An unset flag gives a null string, which compares equal to an empty one, so a test for
        // "" is met until the flag is set to some text.
        return flags.value(condition.name) == condition.value;
    case Condition::Kind::ScriptExtender:
        return context.script_extender_loader;
    case Condition::Kind::GameVersion:
    case Condition::Kind::ManagerVersion:
        return true;
    }
    return false;
}

PluginType plugin_type(const PluginTypeRule &rule, const Flags &flags, const ConditionContext &context)
{
    // The first pattern that is met decides, so the order of the patterns matters: one whose
    // condition is empty hides those after it.
    for (const TypePattern &pattern : rule.patterns) {
        if (condition_met(pattern.when, flags, context))
            return pattern.type;
    }
    return rule.default_type;
}

QString unmet_description(const Condition &condition, const Flags &flags, const ConditionContext &context)
{
    if (condition_met(condition, flags, context))
        return {};
    // In an unmet Any no child is met, so the full list of alternatives is also the list of what
    // is missing.
    if (condition.kind == Condition::Kind::Any)
        return describe_all(condition);
    if (condition.kind != Condition::Kind::All)
        return describe_test(condition);
    QStringList unmet;
    // Recurses so that met children are left out: with A met and B and C not, the text is "B; C".
    for (const Condition &child : condition.children) {
        const QString part = unmet_description(child, flags, context);
        if (!part.isEmpty())
            unmet << part;
    }
    return unmet.join(QStringLiteral("; "));
}

Status check_module_dependencies(const ModuleConfig &config, const ConditionContext &context)
{
    // The empty braces stand for no flags at all, so a flag test among the module's requirements
    // is met just when it asks for an empty value.
    if (!config.dependencies || condition_met(*config.dependencies, {}, context))
        return success();
    return Failure{QStringLiteral("The mod's requirements are not met: it needs ")
                   + unmet_description(*config.dependencies, {}, context)};
}

} // namespace ozmarel::fomod
