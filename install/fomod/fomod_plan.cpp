#include "install/fomod/fomod_plan.h"

#include <algorithm>

namespace ozmarel::fomod {

namespace {

// Where an item stands in the order of writing: its priority, then whether it
// is required, a plugin's or conditional, then its place in the document.
struct PlannedItem {
    const FileItem *item = nullptr;
    int phase = 0;
};

bool written_before(const PlannedItem &a, const PlannedItem &b)
{
    if (a.item->priority != b.item->priority)
        return a.item->priority < b.item->priority;
    if (a.phase != b.phase)
        return a.phase < b.phase;
    return a.item->document_index < b.item->document_index;
}

std::vector<PlannedItem> items_to_install(const ModuleConfig &config, const InstallerState &state,
                                          const ConditionContext &context)
{
    std::vector<PlannedItem> items;
    for (const FileItem &item : config.required_files)
        items.push_back({&item, 0});
    for (std::size_t s = 0; s < config.steps.size(); ++s) {
        if (!state.steps[s].visible)
            continue;
        for (std::size_t g = 0; g < config.steps[s].groups.size(); ++g) {
            const Group &group = config.steps[s].groups[g];
            for (std::size_t p = 0; p < group.plugins.size(); ++p) {
                const PluginState &plugin = state.steps[s].groups[g].plugins[p];
                for (const FileItem &item : group.plugins[p].files) {
                    if (plugin.selected || item.always_install
                        || (item.install_if_usable && plugin.type != PluginType::NotUsable))
                        items.push_back({&item, 1});
                }
            }
        }
    }
    for (const ConditionalInstall &install : config.conditional_installs) {
        if (!condition_met(install.when, state.flags, context))
            continue;
        for (const FileItem &item : install.files)
            items.push_back({&item, 2});
    }
    std::stable_sort(items.begin(), items.end(), written_before);
    return items;
}

QString joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// A destination under Data, or a failure that names it.
Result<QString> data_path(const QString &written)
{
    const CleanPath clean = clean_path(written);
    if (clean.problem == CleanPath::Problem::Absolute) {
        return Failure{QStringLiteral("The installer names the absolute destination \"%1\"; "
                                      "it may only write inside the Data folder")
                           .arg(written)};
    }
    if (clean.problem == CleanPath::Problem::Escapes) {
        return Failure{QStringLiteral("The installer's destination \"%1\" would leave the Data folder").arg(written)};
    }
    return clean.path;
}

// An item's source as the archive holds it, and its destination under Data.
struct Resolved {
    QString entry;       // the file's entry, or the folder's path in the archive
    QString written;     // the destination as the installer writes it
    QString destination; // the same, cleaned
};

class Planner {
public:
    explicit Planner(const FomodInstaller &installer) : installer_(installer) {}

    Status add(const FileItem &item)
    {
        const auto resolved = resolve(item);
        if (!resolved)
            return resolved.failure();
        return item.folder ? add_folder(resolved.value()) : add_file(resolved.value());
    }

    // Fails, naming it, for a source the archive does not hold or a
    // destination outside Data.
    Result<Resolved> resolve(const FileItem &item) const
    {
        const QString source = item.source.trimmed();
        const auto path = installer_.archive_path(source);
        Resolved resolved;
        if (item.folder) {
            if (!path || !installer_.entries.has_folder(*path))
                return Failure{QStringLiteral("The installer names the folder \"%1\", which the archive does not hold")
                                   .arg(source)};
            resolved.entry = *path;
        } else {
            const auto entry = path ? installer_.entries.file(*path) : std::nullopt;
            if (!entry)
                return Failure{QStringLiteral("The installer names the file \"%1\", which the archive does not hold")
                                   .arg(source)};
            resolved.entry = *entry;
        }
        resolved.written = item.destination.value_or(source).trimmed();
        const auto destination = data_path(resolved.written);
        if (!destination)
            return destination.failure();
        resolved.destination = destination.value();
        return resolved;
    }

    std::vector<PlannedFile> take() { return std::move(files_); }

private:
    Status add_file(const Resolved &file)
    {
        // An empty destination, or one that ends in a separator, is a folder.
        const bool folder = file.destination.isEmpty() || file.written.endsWith(QLatin1Char('/'))
                            || file.written.endsWith(QLatin1Char('\\'));
        const QString name = clean_path(file.entry).path.section(QLatin1Char('/'), -1);
        return push(file.entry, folder ? joined(file.destination, name) : file.destination);
    }

    Status add_folder(const Resolved &folder)
    {
        for (const auto &file : installer_.entries.files_under(folder.entry)) {
            const Status pushed = push(file.first, joined(folder.destination, file.second));
            if (!pushed)
                return pushed;
        }
        return success();
    }

    Status push(const QString &entry, const QString &destination)
    {
        if (files_.size() >= kMostPlannedFiles) {
            return Failure{QStringLiteral("The installer would write more than %1 files; it is refused")
                               .arg(kMostPlannedFiles)};
        }
        files_.push_back({entry, destination});
        return success();
    }

    const FomodInstaller &installer_;
    std::vector<PlannedFile> files_;
};

} // namespace

Result<std::vector<PlannedFile>> plan_files(const FomodInstaller &installer, const InstallerState &state,
                                            const ConditionContext &context)
{
    Planner planner(installer);
    for (const PlannedItem &planned : items_to_install(installer.config, state, context)) {
        const Status added = planner.add(*planned.item);
        if (!added)
            return Failure{added.error()};
    }
    return planner.take();
}

Status check_every_source(const FomodInstaller &installer)
{
    const Planner planner(installer);
    const ModuleConfig &config = installer.config;
    std::vector<const FileItem *> items;
    for (const FileItem &item : config.required_files)
        items.push_back(&item);
    for (const Step &step : config.steps)
        for (const Group &group : step.groups)
            for (const Plugin &plugin : group.plugins)
                for (const FileItem &item : plugin.files)
                    items.push_back(&item);
    for (const ConditionalInstall &install : config.conditional_installs)
        for (const FileItem &item : install.files)
            items.push_back(&item);
    for (const FileItem *item : items) {
        if (const auto resolved = planner.resolve(*item); !resolved)
            return resolved.failure();
    }
    return success();
}

} // namespace ozmarel::fomod
