#include "install/fomod/fomod_json.h"

#include "install/fomod/fomod_choices.h"

namespace ozmarel::fomod {

namespace {

// A JSON string. The plan is written by hand so its members keep their order
// and a plan of many files is never built as a document first.
QByteArray json_string(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('"');
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\') + QString(c);
        else if (code == '\n')
            escaped += QLatin1String("\\n");
        else if (code == '\t')
            escaped += QLatin1String("\\t");
        else if (code == '\r')
            escaped += QLatin1String("\\r");
        else if (code < 0x20)
            escaped += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    escaped += QLatin1Char('"');
    return escaped.toUtf8();
}

void append_plugins(QByteArray &out, const Group &group, const GroupState &state)
{
    for (std::size_t p = 0; p < group.plugins.size(); ++p) {
        out += p == 0 ? "\n" : ",\n";
        out += "        {\"name\": " + json_string(group.plugins[p].name);
        out += ", \"type\": " + json_string(plugin_type_name(state.plugins[p].type));
        out += state.plugins[p].selected ? ", \"selected\": true}" : ", \"selected\": false}";
    }
}

void append_steps(QByteArray &out, const ModuleConfig &config, const InstallerState &state)
{
    bool first_step = true;
    for (std::size_t s = 0; s < config.steps.size(); ++s) {
        if (!state.steps[s].visible)
            continue;
        out += first_step ? "\n" : ",\n";
        first_step = false;
        out += "    {\"name\": " + json_string(config.steps[s].name) + ", \"groups\": [";
        const auto &groups = config.steps[s].groups;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            out += g == 0 ? "\n" : ",\n";
            out += "      {\"name\": " + json_string(groups[g].name);
            out += ", \"type\": " + json_string(group_type_name(groups[g].type)) + ", \"plugins\": [";
            append_plugins(out, groups[g], state.steps[s].groups[g]);
            out += groups[g].plugins.empty() ? "]}" : "\n      ]}";
        }
        out += groups.empty() ? "]}" : "\n    ]}";
    }
    if (!first_step)
        out += "\n  ";
}

} // namespace

QByteArray plan_json(const FomodInstaller &installer, const InstallerState &state,
                     const std::vector<PlannedFile> &files)
{
    QByteArray out;
    out.reserve(int(files.size()) * 96 + 4096);
    out += "{\n  \"module\": " + json_string(installer.module_name()) + ",\n  \"steps\": [";
    append_steps(out, installer.config, state);
    out += "],\n  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out += i == 0 ? "\n    {\"source\": " : ",\n    {\"source\": ";
        out += json_string(files[i].source) + ", \"destination\": " + json_string(files[i].destination) + '}';
    }
    out += files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

Result<QByteArray> fomod_plan_json(const QStringList &entries, const EntryReader &read,
                                   const ConditionContext &context, const std::optional<QByteArray> &choices_json)
{
    const auto installer = load_fomod(entries, read);
    if (!installer)
        return Failure{installer.error()};
    const Status met = check_module_dependencies(installer->config, context);
    if (!met)
        return Failure{met.error()};
    Choices choices;
    if (choices_json) {
        auto read_choices = read_choices_json(*choices_json);
        if (!read_choices)
            return Failure{read_choices.error()};
        choices = std::move(read_choices.value());
    }
    const auto state = state_for_choices(installer->config, choices, context);
    if (!state)
        return Failure{state.error()};
    const auto files = plan_files(installer.value(), state.value(), context);
    if (!files)
        return Failure{files.error()};
    return plan_json(installer.value(), state.value(), files.value());
}

} // namespace ozmarel::fomod
