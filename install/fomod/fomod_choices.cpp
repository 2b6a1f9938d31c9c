/*
 * Converts an installer's choices between JSON text, Choices that go by name, and Picks that hold
 * positions in a ModuleConfig. On the way in, read_choices_json parses the text, apply_choice
 * looks up the names, walk_installer works out the state and refusal checks it. On the way out,
 * choices_of turns a state back into names and choices_json writes them. remember_choices and
 * remembered_choices keep that JSON in one file per mod. Picks and states hold positions, so they
 * must be used with the config they were made from.
 */
#include "install/fomod/fomod_choices.h"

#include "core/data_files.h"
#include "core/temporary_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>

namespace ozmarel::fomod {

namespace {

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString where(const GroupChoice &choice)
{
    return QStringLiteral("the group %1 of step %2").arg(quoted(choice.group), quoted(choice.step));
}

// Puts one choice into picks; the description of what does not match, or
// nothing when all of it does.
QString apply_choice(const ModuleConfig &config, const GroupChoice &choice, Picks &picks)
{
    // Two flags, so that the message can tell a missing step from a missing group. Names are
    // compared exactly, case included, and the search goes on after a match: when two steps share
    // a name, finding the group in either is enough.
    bool step_found = false;
    bool group_found = false;
    for (std::size_t s = 0; s < config.steps.size(); ++s) {
        if (config.steps[s].name != choice.step)
            continue;
        step_found = true;
        const auto &groups = config.steps[s].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].name != choice.group)
                continue;
            group_found = true;
            const auto &plugins = groups[g].plugins;
            // An empty plugin list is still stored, as a pick of nothing, which differs from a
            // group that has no entry in picks. With plugins A, B and C, the names C and A give
            // true, false, true; a name given twice changes nothing.
            std::vector<bool> picked(plugins.size(), false);
            for (const QString &name : choice.plugins) {
                const auto it = std::find_if(plugins.begin(), plugins.end(),
                                             [&name](const Plugin &plugin) { return plugin.name == name; });
                if (it == plugins.end()) {
                    // A group of the same name handled earlier may already be in picks at this
                    // point, so a caller that carries on after a mismatch has to discard what was
                    // written.
                    return QStringLiteral("The choices name the option %1 in %2, which that group does not offer")
                        .arg(quoted(name), where(choice));
                }
                picked[std::size_t(it - plugins.begin())] = true;
            }
            picks[{int(s), int(g)}] = picked;
        }
    }
    if (!step_found)
        return QStringLiteral("The choices name the step %1, which the installer does not have").arg(quoted(choice.step));
    if (!group_found)
        return QStringLiteral("The choices name %1, which the installer does not have").arg(where(choice));
    return {};
}

// A NotUsable plugin chosen, or a broken group rule, in a visible step.
QString refusal(const ModuleConfig &config, const Picks &picks, const InstallerState &state)
{
    // Needs the state walked from these same picks, because a plugin's type can depend on flags.
    // The positions come from apply_choice and index config and state alike.
    for (const auto &pick : picks) {
        const auto [s, g] = pick.first;
        if (!state.steps[std::size_t(s)].visible)
            continue;
        const GroupState &group = state.steps[std::size_t(s)].groups[std::size_t(g)];
        for (std::size_t p = 0; p < pick.second.size(); ++p) {
            if (pick.second[p] && group.plugins[p].type == PluginType::NotUsable) {
                const Step &step = config.steps[std::size_t(s)];
                return QStringLiteral("The choices name the option %1 in %2, which cannot be used here")
                    .arg(quoted(step.groups[std::size_t(g)].plugins[p].name),
                         where({step.name, step.groups[std::size_t(g)].name, {}}));
            }
        }
    }
    // Goes through the groups of the state rather than those in picks, so a visible group that the
    // choices do not name is checked as well.
    for (std::size_t s = 0; s < state.steps.size(); ++s) {
        if (!state.steps[s].visible)
            continue;
        for (std::size_t g = 0; g < state.steps[s].groups.size(); ++g) {
            if (state.steps[s].groups[g].rule_holds)
                continue;
            const Group &group = config.steps[s].groups[g];
            return QStringLiteral("The choices break the rule of %1 (%2): %3")
                .arg(where({config.steps[s].name, group.name, {}}), group_type_name(group.type),
                     group_rule_text(group.type));
        }
    }
    return {};
}

QString json_string(const QJsonObject &object, const char *name, bool &ok)
{
    const QJsonValue value = object.value(QLatin1String(name));
    // Can clear ok but not set it again, so one flag gathers the result of several calls. A
    // missing member is not a string either, and gives an empty text.
    ok = ok && value.isString();
    return value.toString();
}

// Any text as a file name: percent-encoded, and short enough for any file
// system, with a digest standing in for what is cut off.
QString file_name_for(const QString &mod_key)
{
    // Spaces are exempt from the encoding and stay readable. A slash is encoded, so a key cannot
    // add a folder level: "A/B mod" ends up as "A%2FB mod.json".
    QString name = QString::fromLatin1(QUrl::toPercentEncoding(mod_key, " "));
    // Dots are not encoded, so the prefix keeps a key such as ".." from giving a name with a
    // leading dot. It also gives an empty key a name.
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    if (name.size() > 160) {
        // Hashes the whole key, not the shortened name, so that long keys sharing their first 100
        // encoded characters still get different files. The result has 100 + 1 + 32 = 133
        // characters before the extension.
        const QByteArray digest = QCryptographicHash::hash(mod_key.toUtf8(), QCryptographicHash::Sha256).toHex();
        name = name.left(100) + QLatin1Char('-') + QString::fromLatin1(digest.left(32));
    }
    return name + QStringLiteral(".json");
}

} // namespace

Result<Choices> read_choices_json(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return Failure{QStringLiteral("The choices are not valid JSON: %1 (at character %2)")
                           .arg(error.errorString())
                           .arg(error.offset)};
    }
    if (!document.isArray())
        return Failure{QStringLiteral("The choices must be a JSON list of {\"step\", \"group\", \"plugins\"} objects")};
    Choices choices;
    const QJsonArray list = document.array();
    for (int i = 0; i < list.size(); ++i) {
        // toObject gives an empty object for a value of another kind, so the lines below can run
        // on a bad entry; ok carries the verdict to the check after the inner loop.
        const QJsonObject object = list[i].toObject();
        bool ok = list[i].isObject() && object.value(QLatin1String("plugins")).isArray();
        GroupChoice choice{json_string(object, "step", ok), json_string(object, "group", ok), {}};
        for (const QJsonValue plugin : object.value(QLatin1String("plugins")).toArray()) {
            ok = ok && plugin.isString();
            choice.plugins << plugin.toString();
        }
        if (!ok) {
            return Failure{QStringLiteral("Choice %1 is not an object with the text \"step\" and \"group\" "
                                          "and a list of texts \"plugins\"")
                               .arg(i + 1)};
        }
        choices.push_back(std::move(choice));
    }
    return choices;
}

QByteArray choices_json(const Choices &choices)
{
    QJsonArray list;
    for (const GroupChoice &choice : choices) {
        list.append(QJsonObject{{QStringLiteral("step"), choice.step},
                                {QStringLiteral("group"), choice.group},
                                {QStringLiteral("plugins"), QJsonArray::fromStringList(choice.plugins)}});
    }
    return QJsonDocument(list).toJson(QJsonDocument::Indented);
}

Result<Picks> picks_from_choices(const ModuleConfig &config, const Choices &choices)
{
    Picks picks;
    for (const GroupChoice &choice : choices) {
        const QString mismatch = apply_choice(config, choice, picks);
        if (!mismatch.isEmpty())
            return Failure{mismatch};
    }
    return picks;
}

Picks picks_from_remembered(const ModuleConfig &config, const Choices &choices)
{
    Picks picks;
    for (const GroupChoice &choice : choices) {
        // A scratch Picks for one choice, merged once the whole choice has matched. If one of
        // three remembered options is gone, the other two are dropped with it and the group counts
        // as not named.
        Picks one;
        if (apply_choice(config, choice, one).isEmpty()) {
            for (auto &pick : one)
                picks[pick.first] = std::move(pick.second);
        }
    }
    return picks;
}

Result<InstallerState> state_for_choices(const ModuleConfig &config, const Choices &choices,
                                         const ConditionContext &context)
{
    const auto picks = picks_from_choices(config, choices);
    if (!picks)
        return Failure{picks.error()};
    InstallerState state = walk_installer(config, picks.value(), context);
    const QString refused = refusal(config, picks.value(), state);
    if (!refused.isEmpty())
        return Failure{refused};
    return state;
}

Choices choices_of(const ModuleConfig &config, const InstallerState &state)
{
    Choices choices;
    for (std::size_t s = 0; s < state.steps.size(); ++s) {
        if (!state.steps[s].visible)
            continue;
        const Step &step = config.steps[s];
        for (std::size_t g = 0; g < step.groups.size(); ++g) {
            // A visible group with nothing selected is kept with an empty list. Left out, it would
            // take its defaults when the choices are applied again.
            GroupChoice choice{step.name, step.groups[g].name, {}};
            for (std::size_t p = 0; p < step.groups[g].plugins.size(); ++p) {
                if (state.steps[s].groups[g].plugins[p].selected)
                    choice.plugins << step.groups[g].plugins[p].name;
            }
            choices.push_back(std::move(choice));
        }
    }
    return choices;
}

QString remembered_choices_folder()
{
    return data_file(QStringLiteral("fomod-choices"));
}

QString remembered_choices_file(const QString &mod_key, const QString &folder)
{
    return folder + QLatin1Char('/') + file_name_for(mod_key);
}

Status remember_choices(const QString &mod_key, const Choices &choices, const QString &folder)
{
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("Cannot create the folder %1 for the installer choices").arg(folder)};
    const QString path = remembered_choices_file(mod_key, folder);
    if (const int code = replace_whole_file(path, choices_json(choices)))
        return Failure{QStringLiteral("Cannot save the installer choices in %1: %2").arg(path, qt_error_string(code))};
    return success();
}

std::optional<Choices> remembered_choices(const QString &mod_key, const QString &folder)
{
    QFile file(remembered_choices_file(mod_key, folder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads at most 1 MiB. A longer file is cut there, and a list that loses its closing bracket
    // no longer parses, so the mod counts as having no remembered choices.
    auto choices = read_choices_json(file.read(1024 * 1024));
    if (!choices)
        return std::nullopt;
    return std::move(choices.value());
}

} // namespace ozmarel::fomod
