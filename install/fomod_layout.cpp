/*
 * Turns an archive that holds a FOMOD installer into a layout for extraction. Each stage works on
 * the result of the one before: find and read the installer, test it against the game folder, get
 * the choices, derive the state, plan the files. The first failure ends the run and is handed back
 * as it is. The finished plan, a list of files, is turned round into a lookup by archive entry,
 * from which the layout's placement function answers.
 */
#include "install/fomod_layout.h"

#include "archive/archive_reader.h"
#include "archive/data_root.h"
#include "install/installer_files.h"
#include "core/paths.h"
#include "install/fomod/fomod_game_state.h"
#include "install/fomod/fomod_plan.h"

#include <QHash>

namespace ozmarel {

namespace {

// Each entry's destinations, keeping for every destination only the plan's
// last word on it: the archive is read once, front to back, so order alone
// cannot decide who wins.
QHash<QString, QStringList> destinations_by_entry(const std::vector<fomod::PlannedFile> &plan)
{
    QHash<QString, int> winner; // folded destination -> index in plan
    // insert replaces the value, so the highest index stays: with "Textures/a.dds" at 0 and
    // "textures/A.dds" at 3, both fold to one key, 3 wins and item 0 is dropped below.
    for (int i = 0; i < int(plan.size()); ++i)
        winner.insert(plan[std::size_t(i)].destination.toCaseFolded(), i);
    QHash<QString, QStringList> destinations;
    // One entry may keep several destinations; one that lost them all gets no key and so no place.
    for (int i = 0; i < int(plan.size()); ++i)
        if (winner.value(plan[std::size_t(i)].destination.toCaseFolded()) == i)
            destinations[plan[std::size_t(i)].source] << plan[std::size_t(i)].destination;
    return destinations;
}

// An installer names each file it installs, so its plan is followed as it
// stands, but for a readme put straight into Data: the game never reads it,
// and it would stand among the plugins.
void leave_out_readmes(QHash<QString, QStringList> &destinations, InstallLayout &layout)
{
    for (auto entry = destinations.begin(); entry != destinations.end();) {
        QStringList &kept = entry.value();
        // Runs backwards so that removeAt does not shift the indices still to be visited.
        for (int i = kept.size(); i-- > 0;) {
            const QStringList components = member_path_components(kept[i]);
            if (components.size() == 1 && is_readme_file(components.first()))
                kept.removeAt(i);
        }
        // An entry that still goes somewhere else, such as a subfolder, is not reported as left
        // out.
        if (kept.isEmpty()) {
            layout.documents_left_out << entry.key();
            entry = destinations.erase(entry);
        } else {
            ++entry;
        }
    }
    // QHash has no fixed order; sorting keeps the list the same from run to run.
    layout.documents_left_out.sort();
}

InstallLayout plan_layout(const std::vector<fomod::PlannedFile> &plan, const QString &game_folder)
{
    InstallLayout layout;
    layout.targets = {ExtractionTarget{join_path(game_folder, QStringLiteral("Data")), QStringLiteral("Data")}};
    QHash<QString, QStringList> destinations = destinations_by_entry(plan);
    leave_out_readmes(destinations, layout);
    // The map is captured by value because the function outlives this call.
    layout.placement = [destinations](const ArchiveEntry &entry) {
        QList<EntryPlace> places;
        if (entry.kind != EntryKind::File)
            return places;
        for (const QString &destination : destinations.value(entry.name))
            places << EntryPlace{0, member_path_components(destination)};
        return places;
    };
    return layout;
}

Result<fomod::Choices> choices_for(const fomod::FomodInstaller &installer, const fomod::ConditionContext &context,
                                   const fomod::EntryReader &read, const ChooseFomod &choose)
{
    // No choices means that every group takes its defaults in state_for_choices.
    if (!choose)
        return fomod::Choices{};
    // Remembered choices are only offered to choose; what it returns is what counts.
    const fomod::Choices previous = fomod::remembered_choices(installer.module_name()).value_or(fomod::Choices{});
    return choose(installer, context, read, previous);
}

} // namespace

Result<std::optional<FomodLayout>> fomod_layout(ListedArchive &archive, const QString &game_folder,
                                                const ChooseFomod &choose)
{
    const QStringList names = layout_names(archive.entries());
    const auto location = fomod::detect_fomod(names);
    // No installer is a success holding nothing, which callers must tell apart from a failure.
    if (!location)
        return std::optional<FomodLayout>();
    const auto files = read_installer_files(archive, *location);
    if (!files)
        return files.failure();
    const fomod::EntryReader read = files.value();
    const auto installer = fomod::load_fomod(names, read);
    if (!installer)
        return installer.failure();
    // Built once and shared by all later stages, so they judge the same game state.
    const fomod::ConditionContext context =
        fomod::game_condition_context(game_folder, fomod::proton_plugins_file(game_folder));
    if (const Status met = fomod::check_module_dependencies(installer->config, context); !met)
        return met.failure();
    if (const Status whole = fomod::check_every_source(installer.value()); !whole)
        return whole.failure();
    const auto choices = choices_for(installer.value(), context, read, choose);
    if (!choices)
        return choices.failure();
    const auto state = fomod::state_for_choices(installer->config, choices.value(), context);
    if (!state)
        return state.failure();
    const auto plan = fomod::plan_files(installer.value(), state.value(), context);
    if (!plan)
        return plan.failure();
    return std::optional<FomodLayout>(
        FomodLayout{plan_layout(plan.value(), game_folder), installer->module_name(), choices.value()});
}

} // namespace ozmarel
