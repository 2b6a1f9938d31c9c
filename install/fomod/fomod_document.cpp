/*
 * Parses the bytes of an installer's XML description into a ModuleConfig by recursive descent.
 * read_module_config sets up the XmlInput, and ConfigReader goes through it once, with methods
 * that loop over an element's children and hand them on to further methods. A wrong value is
 * recorded with in_.fail() while the code continues with a fallback; read_module_config asks for
 * the failure at the end and then returns it instead of the config. Steps, groups and plugins are
 * sorted during the reading, so positions used elsewhere count in the sorted lists.
 */
#include "install/fomod/fomod_document.h"

#include "install/fomod/fomod_xml.h"

#include <algorithm>
#include <utility>

namespace ozmarel::fomod {

namespace {

// Real installers nest about fifteen levels; composite conditions add a few.
constexpr int kDeepestNesting = 64;

enum class Order { Ascending, Descending, Explicit };

// Pairs of spelling and value, searched from the top. Reading ignores case, but error messages and
// the functions that return a name give the spelling as it stands in the table.
template <typename E>
using NameTable = std::vector<std::pair<const char *, E>>;

const NameTable<PluginType> kPluginTypes = {
    {"Required", PluginType::Required},       {"Optional", PluginType::Optional},
    {"Recommended", PluginType::Recommended}, {"NotUsable", PluginType::NotUsable},
    {"CouldBeUsable", PluginType::CouldBeUsable},
};
const NameTable<GroupType> kGroupTypes = {
    {"SelectAtLeastOne", GroupType::SelectAtLeastOne}, {"SelectAtMostOne", GroupType::SelectAtMostOne},
    {"SelectExactlyOne", GroupType::SelectExactlyOne}, {"SelectAll", GroupType::SelectAll},
    {"SelectAny", GroupType::SelectAny},
};
const NameTable<FileState> kFileStates = {
    {"Active", FileState::Active}, {"Inactive", FileState::Inactive}, {"Missing", FileState::Missing}};
const NameTable<Order> kOrders = {
    {"Ascending", Order::Ascending}, {"Descending", Order::Descending}, {"Explicit", Order::Explicit}};
const NameTable<Condition::Kind> kOperators = {{"And", Condition::Kind::All}, {"Or", Condition::Kind::Any}};
const NameTable<bool> kBooleans = {{"true", true}, {"1", true}, {"false", false}, {"0", false}};

template <typename E>
QStringList names_of(const NameTable<E> &table)
{
    QStringList names;
    for (const auto &entry : table)
        names << QLatin1String(entry.first);
    return names;
}

// Sorts by name unless the installer lists things in its own order.
template <typename T>
void apply_order(std::vector<T> &items, Order order)
{
    if (order == Order::Explicit)
        return;
    // A stable sort keeps names that differ in case alone in document order, in either direction:
    // b, A, a becomes A, a, b ascending and b, A, a descending.
    std::stable_sort(items.begin(), items.end(), [order](const T &a, const T &b) {
        const int compared = a.name.compare(b.name, Qt::CaseInsensitive);
        return order == Order::Ascending ? compared < 0 : compared > 0;
    });
}

// A read method starts with the input on its own element and takes the attributes before it moves
// on to the children. A child has to be used up before the next call of next_child, by a nested
// read method, text() or skip(). read_file_item differs: it takes attributes and leaves the skip
// to read_files.
class ConfigReader {
public:
    explicit ConfigReader(XmlInput &in) : in_(in) {}

    ModuleConfig read_document()
    {
        ModuleConfig config;
        if (!in_.next_child()) {
            in_.fail(QStringLiteral("it holds no element"));
            return config;
        }
        if (!in_.is("config")) {
            in_.fail(QStringLiteral("its root element is <%1>, not <config>").arg(in_.element_name()));
            return config;
        }
        read_config(config);
        in_.finish();
        // Copied after the reading, since read_composite can set the member at any depth.
        config.checks_versions = checks_versions_;
        return config;
    }

private:
    // An enumeration's value in any case, with stray spaces around it.
    template <typename E>
    std::optional<E> enumeration(const QString &text, const NameTable<E> &table, const char *what)
    {
        const QString value = text.trimmed();
        for (const auto &entry : table) {
            if (value.compare(QLatin1String(entry.first), Qt::CaseInsensitive) == 0)
                return entry.second;
        }
        // An empty text also ends up here, so a missing attribute read through attribute_or_empty
        // is a failure. The fallbacks that callers add with value_or just let the code carry on;
        // the recorded failure still makes read_module_config reject the config.
        in_.fail(QStringLiteral("<%1> has the %2 \"%3\", which is none of %4")
                     .arg(in_.element_name(), QLatin1String(what), value,
                          names_of(table).join(QStringLiteral(", "))));
        return std::nullopt;
    }

    template <typename E>
    E enumeration_or(const char *attribute, const NameTable<E> &table, E fallback)
    {
        const auto text = in_.attribute(attribute);
        // An absent or blank attribute takes the fallback without a failure; a wrong word still
        // fails in enumeration.
        if (!text || text->trimmed().isEmpty())
            return fallback;
        return enumeration(*text, table, attribute).value_or(fallback);
    }

    void read_config(ModuleConfig &config)
    {
        // The sections may come in any order. One that occurs twice replaces what the first gave
        // instead of adding to it.
        while (in_.next_child()) {
            if (in_.is("moduleName")) {
                config.name = in_.text().trimmed();
            } else if (in_.is("moduleImage")) {
                const bool shown = enumeration_or("showImage", kBooleans, true);
                config.image = shown ? in_.attribute_or_empty("path").trimmed() : QString();
                in_.skip();
            } else if (in_.is("moduleDependencies")) {
                config.dependencies = read_composite();
            } else if (in_.is("requiredInstallFiles")) {
                config.required_files = read_files();
            } else if (in_.is("installSteps")) {
                config.steps = read_steps();
            } else if (in_.is("conditionalFileInstalls")) {
                config.conditional_installs = read_conditional_installs();
            } else {
                in_.skip();
            }
        }
    }

    // Serves moduleDependencies, visible and dependencies alike: the element itself carries the
    // operator, And when it has none, and its children are the tests. An Or element with a test A
    // and a nested And of B and C becomes Any(A, All(B, C)).
    Condition read_composite()
    {
        Condition composite;
        composite.kind = enumeration_or("operator", kOperators, Condition::Kind::All);
        while (in_.next_child()) {
            if (in_.is("dependencies")) {
                composite.children.push_back(read_composite());
                // The nested call has already read the child to its end, so the skip below must
                // not run for it.
                continue;
            }
            Condition test;
            if (in_.is("fileDependency")) {
                test.kind = Condition::Kind::File;
                test.name = in_.attribute_or_empty("file").trimmed();
                test.state = enumeration(in_.attribute_or_empty("state"), kFileStates, "state")
                                 .value_or(FileState::Active);
            } else if (in_.is("flagDependency")) {
                test.kind = Condition::Kind::Flag;
                // Neither name nor value is trimmed, and read_flags does not trim them either:
                // condition_met compares the two texts exactly.
                test.name = in_.attribute_or_empty("flag");
                test.value = in_.attribute_or_empty("value");
            } else if (in_.is("gameDependency") || in_.is("fommDependency")) {
                test.kind = in_.is("gameDependency") ? Condition::Kind::GameVersion
                                                     : Condition::Kind::ManagerVersion;
                test.value = in_.attribute_or_empty("version").trimmed();
                // Tells the users of the config that a version was asked for, because
                // condition_met counts such tests as met. nvseDependency leaves it alone, since
                // its loader is tested.
                checks_versions_ = true;
            } else if (in_.is("nvseDependency")) {
                test.kind = Condition::Kind::ScriptExtender;
                test.value = in_.attribute_or_empty("version").trimmed();
            } else {
                in_.fail(QStringLiteral("the condition <%1> is unknown")
                             .arg(in_.element_name()));
            }
            in_.skip();
            composite.children.push_back(std::move(test));
        }
        return composite;
    }

    std::vector<FileItem> read_files()
    {
        std::vector<FileItem> files;
        while (in_.next_child()) {
            if (in_.is("file") || in_.is("folder"))
                files.push_back(read_file_item());
            in_.skip();
        }
        return files;
    }

    FileItem read_file_item()
    {
        FileItem item;
        item.folder = in_.is("folder");
        const auto source = in_.attribute("source");
        // A missing source is a failure, an empty one is not. The destination stays optional, so
        // that absent and empty can be told apart.
        if (!source)
            in_.fail(QStringLiteral("a <%1> names no source").arg(in_.element_name()));
        item.source = source.value_or(QString());
        item.destination = in_.attribute("destination");
        item.always_install = enumeration_or("alwaysInstall", kBooleans, false);
        item.install_if_usable = enumeration_or("installIfUsable", kBooleans, false);
        const QString priority = in_.attribute_or_empty("priority").trimmed();
        // Starts as true because an empty priority counts as 0 and does not reach toLongLong. A
        // text such as "1.5", or a number beyond 64 bits, turns it false.
        bool whole_number = true;
        item.priority = priority.isEmpty() ? 0 : priority.toLongLong(&whole_number);
        if (!whole_number)
            in_.fail(QStringLiteral("the priority \"%1\" of %2 is not a whole number").arg(priority, item.source));
        // One counter runs through required files, plugin files and conditional installs, in
        // document order. It is taken before the plugins are sorted: after two required files with
        // 0 and 1, the next file read gets 2, wherever its plugin ends up.
        item.document_index = next_index_++;
        return item;
    }

    std::vector<Step> read_steps()
    {
        const Order order = enumeration_or("order", kOrders, Order::Ascending);
        std::vector<Step> steps;
        while (in_.next_child()) {
            if (in_.is("installStep"))
                steps.push_back(read_step());
            else
                in_.skip();
        }
        apply_order(steps, order);
        return steps;
    }

    Step read_step()
    {
        Step step;
        step.name = in_.attribute_or_empty("name");
        while (in_.next_child()) {
            if (in_.is("visible"))
                step.visible = read_composite();
            else if (in_.is("optionalFileGroups"))
                step.groups = read_groups();
            else
                in_.skip();
        }
        return step;
    }

    std::vector<Group> read_groups()
    {
        const Order order = enumeration_or("order", kOrders, Order::Ascending);
        std::vector<Group> groups;
        while (in_.next_child()) {
            if (in_.is("group"))
                groups.push_back(read_group());
            else
                in_.skip();
        }
        apply_order(groups, order);
        return groups;
    }

    Group read_group()
    {
        Group group;
        group.name = in_.attribute_or_empty("name");
        // Unlike the order of a list, the type has no default: a group without one makes the
        // reading fail.
        group.type = enumeration(in_.attribute_or_empty("type"), kGroupTypes, "type").value_or(GroupType::SelectAny);
        while (in_.next_child()) {
            if (in_.is("plugins"))
                group.plugins = read_plugins();
            else
                in_.skip();
        }
        return group;
    }

    std::vector<Plugin> read_plugins()
    {
        const Order order = enumeration_or("order", kOrders, Order::Ascending);
        std::vector<Plugin> plugins;
        while (in_.next_child()) {
            if (in_.is("plugin"))
                plugins.push_back(read_plugin());
            else
                in_.skip();
        }
        apply_order(plugins, order);
        return plugins;
    }

    Plugin read_plugin()
    {
        Plugin plugin;
        plugin.name = in_.attribute_or_empty("name");
        while (in_.next_child()) {
            if (in_.is("description")) {
                plugin.description = in_.text().trimmed();
            } else if (in_.is("image")) {
                plugin.image = in_.attribute_or_empty("path").trimmed();
                in_.skip();
            } else if (in_.is("files")) {
                plugin.files = read_files();
            } else if (in_.is("conditionFlags")) {
                read_flags(plugin.flags);
            } else if (in_.is("typeDescriptor")) {
                plugin.type = read_type_descriptor();
            } else {
                in_.skip();
            }
        }
        return plugin;
    }

    void read_flags(std::vector<std::pair<QString, QString>> &flags)
    {
        while (in_.next_child()) {
            if (!in_.is("flag")) {
                in_.skip();
                continue;
            }
            // Read into a variable first. As two arguments of one call, the text could be read
            // before the attribute, since C++ leaves that order open, and text() moves the input
            // on.
            QString name = in_.attribute_or_empty("name");
            flags.emplace_back(std::move(name), in_.text());
        }
    }

    PluginType read_type_name()
    {
        const auto type = enumeration(in_.attribute_or_empty("name"), kPluginTypes, "name");
        in_.skip();
        return type.value_or(PluginType::Optional);
    }

    PluginTypeRule read_type_descriptor()
    {
        PluginTypeRule rule;
        // If both a type and a dependencyType occur, the later one to give a type sets
        // default_type, while patterns already read stay in the rule.
        while (in_.next_child()) {
            if (in_.is("type"))
                rule.default_type = read_type_name();
            else if (in_.is("dependencyType"))
                read_dependency_type(rule);
            else
                in_.skip();
        }
        return rule;
    }

    void read_dependency_type(PluginTypeRule &rule)
    {
        while (in_.next_child()) {
            if (in_.is("defaultType")) {
                rule.default_type = read_type_name();
            } else if (in_.is("patterns")) {
                // Patterns keep their document order and are not sorted, because plugin_type takes
                // the first that is met. Several blocks of patterns add to the same list.
                while (in_.next_child()) {
                    if (in_.is("pattern"))
                        rule.patterns.push_back(read_type_pattern());
                    else
                        in_.skip();
                }
            } else {
                in_.skip();
            }
        }
    }

    TypePattern read_type_pattern()
    {
        TypePattern pattern;
        while (in_.next_child()) {
            if (in_.is("dependencies"))
                pattern.when = read_composite();
            else if (in_.is("type"))
                pattern.type = read_type_name();
            else
                in_.skip();
        }
        return pattern;
    }

    std::vector<ConditionalInstall> read_conditional_installs()
    {
        std::vector<ConditionalInstall> installs;
        while (in_.next_child()) {
            if (!in_.is("patterns")) {
                in_.skip();
                continue;
            }
            // The patterns of several blocks end up in one list, in document order.
            while (in_.next_child()) {
                if (in_.is("pattern"))
                    installs.push_back(read_conditional_install());
                else
                    in_.skip();
            }
        }
        return installs;
    }

    ConditionalInstall read_conditional_install()
    {
        ConditionalInstall install;
        while (in_.next_child()) {
            if (in_.is("dependencies"))
                install.when = read_composite();
            else if (in_.is("files"))
                install.files = read_files();
            else
                in_.skip();
        }
        return install;
    }

    // Held by reference, so the XmlInput must outlive the reader; read_module_config then finds
    // the recorded failures in its own object.
    XmlInput &in_;
    int next_index_ = 0;
    bool checks_versions_ = false;
};

} // namespace

Result<ModuleConfig> read_module_config(const QByteArray &bytes)
{
    // The nesting limit is handed over here because the read methods count no depth themselves,
    // although read_composite calls itself for nested conditions.
    XmlInput in(decode_xml_text(bytes), QStringLiteral("ModuleConfig.xml"), kDeepestNesting);
    ModuleConfig config = ConfigReader(in).read_document();
    // Asked before the config is handed out, since after a failure it may hold fallbacks in place
    // of real values.
    if (in.failed())
        return Failure{in.error()};
    return config;
}

QString plugin_type_name(PluginType type)
{
    // The reverse of the search in enumeration; a value that is not in the table gives an empty
    // text.
    for (const auto &entry : kPluginTypes) {
        if (entry.second == type)
            return QLatin1String(entry.first);
    }
    return {};
}

QString group_type_name(GroupType type)
{
    for (const auto &entry : kGroupTypes) {
        if (entry.second == type)
            return QLatin1String(entry.first);
    }
    return {};
}

} // namespace ozmarel::fomod
