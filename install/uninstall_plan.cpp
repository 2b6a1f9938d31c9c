/*
 * Writes an uninstallation's plan as JSON into the game folder and reads it back, so that
 * interrupted work can be taken up again. Writing goes from save_plan() through plan_to_bytes() to
 * one object per step, and load_plans() takes the same way back. Each field written here has its
 * counterpart in the reading functions, and the two must change together. Content that does not
 * fit comes back as a Failure or is thrown by nlohmann's library; plan_from_bytes() turns both
 * into one message that names the file.
 */
#include "install/uninstall_plan.h"

namespace ozmarel {

using nlohmann::ordered_json;

namespace {

// Written into each plan; reading refuses a plan with any other number.
constexpr int kFormat = 1;
const QLatin1String kPlanEnding(".uninstall.json");
// Indexed by the value of UninstallStep::Action, and kReasons below by that of
// UninstallStep::Reason, so each table must keep its enum's order. The words stand in saved plans:
// renaming one makes an interrupted uninstallation unreadable.
const char *const kActions[] = {"remove", "restore", "hand-over", "keep", "gone"};
const char *const kReasons[] = {"changed", "overwritten", "backup missing"};

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString text(const ordered_json &value)
{
    return QString::fromStdString(value.get<std::string>());
}

// The position of json's word among names, or why it has none.
template <std::size_t N>
Result<int> index_of(const char *const (&names)[N], const ordered_json &json)
{
    // Throws when the value is not a string. "restore" among kActions gives 1, which step_from()
    // casts straight to the enum.
    const auto name = json.get<std::string>();
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return int(i);
    return Failure{QStringLiteral("unknown word ") + QString::fromStdString(name)};
}

ordered_json entry_json(const TreeEntry &entry)
{
    // A bare array without names: entry_from() takes the values by position, so the order here is
    // part of the format.
    return {entry.size, entry.device, entry.inode, entry.modified_ns, entry.changed_ns};
}

TreeEntry entry_from(const ordered_json &json)
{
    TreeEntry entry;
    // The kind is not stored. It can be assumed because step_json() writes an entry only for a
    // file.
    entry.kind = TreeEntry::File;
    entry.size = json.at(0).get<qint64>();
    entry.device = json.at(1).get<quint64>();
    entry.inode = json.at(2).get<quint64>();
    entry.modified_ns = json.at(3).get<qint64>();
    entry.changed_ns = json.at(4).get<qint64>();
    return entry;
}

ordered_json step_json(const UninstallStep &step)
{
    ordered_json json = {{"action", kActions[step.action]}, {"path", utf8(step.path)}};
    switch (step.action) {
    case UninstallStep::Remove:
    case UninstallStep::Restore:
        json["size"] = step.size;
        json["crc32"] = step.crc32;
        // A restore planned for a place where nothing stood has no file to describe. The field is
        // then left out, and reading leaves seen at its default.
        if (step.seen.kind == TreeEntry::File)
            json["seen"] = entry_json(step.seen);
        break;
    case UninstallStep::HandOver:
        json["heir"] = utf8(step.heir);
        json["with_backup"] = step.with_backup;
        json["winner"] = utf8(step.winner);
        break;
    case UninstallStep::Keep:
        // Keep is the only action whose reason is saved.
        json["reason"] = kReasons[step.reason];
        json["with_backup"] = step.with_backup;
        break;
    case UninstallStep::Gone:
        break;
    }
    return json;
}

// A step as plan_to_bytes wrote it. A missing field or one of the wrong type
// throws nlohmann's exception, which plan_from_bytes catches.
Result<UninstallStep> step_from(const ordered_json &json)
{
    UninstallStep step;
    const auto action = index_of(kActions, json.at("action"));
    if (!action)
        return action.failure();
    step.action = UninstallStep::Action(action.value());
    step.path = text(json.at("path"));
    // The steps delete and replace files at these paths, so a path that leaves the game folder
    // rejects the whole plan.
    if (!is_tree_path(step.path))
        return Failure{QStringLiteral("a path leads outside the game folder")};
    switch (step.action) {
    case UninstallStep::Remove:
    case UninstallStep::Restore:
        step.size = json.at("size").get<qint64>();
        step.crc32 = json.at("crc32").get<quint32>();
        if (json.contains("seen"))
            step.seen = entry_from(json.at("seen"));
        break;
    case UninstallStep::HandOver:
        step.heir = text(json.at("heir"));
        step.with_backup = json.at("with_backup").get<bool>();
        step.winner = text(json.at("winner"));
        break;
    case UninstallStep::Keep: {
        const auto reason = index_of(kReasons, json.at("reason"));
        if (!reason)
            return reason.failure();
        step.reason = UninstallStep::Reason(reason.value());
        step.with_backup = json.at("with_backup").get<bool>();
        break;
    }
    case UninstallStep::Gone:
        break;
    }
    return step;
}


} // namespace

QString plan_path(const QString &id)
{
    return manifests_folder() + QLatin1Char('/') + id + kPlanEnding;
}

QByteArray plan_to_bytes(const UninstallPlan &plan)
{
    ordered_json steps = ordered_json::array();
    for (const UninstallStep &step : plan.steps)
        steps.push_back(step_json(step));
    ordered_json handed = ordered_json::array();
    for (const FolderHandOver &hand_over : plan.folders_handed)
        handed.push_back({{"heir", utf8(hand_over.heir)}, {"folder", utf8(hand_over.folder)}});
    // ordered_json keeps the keys as listed here, where plain json would sort them. The phase is
    // the only progress recorded: "files" while the steps are carried out, "finish" afterwards.
    const ordered_json json = {
        {"format", kFormat},
        {"id", utf8(plan.id)},
        {"record", {{"name", plan.record.name}, {"file", plan.record.file}, {"date", plan.record.date}}},
        {"ordinal", plan.ordinal},
        {"equal_records", plan.equal_records},
        {"phase", plan.finishing ? "finish" : "files"},
        {"steps", std::move(steps)},
        {"folders_removed", texts_json(plan.folders_removed)},
        {"folders_handed", std::move(handed)},
        {"plugins", texts_json(plan.plugins)},
    };
    return json_text(json);
}

namespace {

// The plan plan_to_bytes wrote, or why it is not one; nlohmann's exceptions
// pass through to plan_from_bytes.
Result<UninstallPlan> plan_from_json(const ordered_json &json)
{
    // Checked before any other field, since a different format may give the rest another shape.
    if (json.at("format").get<int>() != kFormat)
        return Failure{QStringLiteral("written by a newer version of Ozmarel")};
    UninstallPlan plan;
    plan.id = text(json.at("id"));
    // The id becomes part of a file name in plan_path(), so it has to be a single path component.
    if (!is_tree_path(plan.id) || plan.id.contains(QLatin1Char('/')))
        return Failure{QStringLiteral("its name is not usable")};
    const ordered_json &record = json.at("record");
    plan.record.name = record.at("name").get<std::string>();
    plan.record.file = record.at("file");
    plan.record.date = record.at("date").get<std::string>();
    plan.ordinal = json.at("ordinal").get<int>();
    plan.equal_records = json.at("equal_records").get<int>();
    // Any word but "finish" means that the file steps still have to be gone through.
    plan.finishing = json.at("phase").get<std::string>() == "finish";
    for (const ordered_json &step_json : json.at("steps")) {
        auto step = step_from(step_json);
        if (!step)
            return step.failure();
        plan.steps.push_back(std::move(step.value()));
    }
    plan.folders_removed = texts_from(json.at("folders_removed"));
    for (const QString &folder : plan.folders_removed)
        if (!is_tree_path(folder))
            return Failure{QStringLiteral("a folder lies outside the game folder")};
    for (const ordered_json &hand_over : json.at("folders_handed"))
        plan.folders_handed.push_back({text(hand_over.at("heir")), text(hand_over.at("folder"))});
    plan.plugins = texts_from(json.at("plugins"));
    // Not stored, but true of each plan read back: being found on disk means its uninstallation
    // did not end. uninstall_question() words its first sentence by it.
    plan.resumed = true;
    return plan;
}

} // namespace

Result<UninstallPlan> plan_from_bytes(const QByteArray &bytes, const QString &shown_path)
{
    const auto damaged = [&shown_path](const QString &why) {
        return Failure{QStringLiteral("The plan of an interrupted uninstallation, %1, is damaged (%2)")
                           .arg(shown_path, why)};
    };
    try {
        auto plan = plan_from_json(ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size()));
        if (!plan)
            return damaged(plan.error());
        return plan;
    } catch (const ordered_json::exception &error) { // not JSON, or a field missing or of the wrong type
        return damaged(QString::fromUtf8(error.what()));
    }
}

Result<std::vector<UninstallPlan>> load_plans(GameTree &tree)
{
    const auto names = tree.list(manifests_folder());
    if (!names)
        return names.failure();
    std::vector<UninstallPlan> plans;
    for (const auto &[name, kind] : names.value()) {
        // The folder holds other things besides plans, so only plain files with the plan ending
        // are read, and names that begin with a dot are passed over.
        if (kind != TreeEntry::File || !name.endsWith(kPlanEnding) || name.startsWith(QLatin1Char('.')))
            continue;
        const QString path = manifests_folder() + QLatin1Char('/') + name;
        const auto bytes = tree.read(path);
        if (!bytes)
            return bytes.failure();
        // One damaged plan fails the whole load. Skipping it would let plan_uninstall() draw up a
        // new plan over half-done work.
        auto plan = plan_from_bytes(bytes.value(), tree.absolute(path));
        if (!plan)
            return plan.failure();
        plans.push_back(std::move(plan.value()));
    }
    return plans;
}

Status save_plan(GameTree &tree, const UninstallPlan &plan)
{
    // The path depends on the id alone, so a mod has one plan file, and saving its plan again goes
    // to the same place.
    return tree.write_atomically(plan_path(plan.id), plan_to_bytes(plan));
}

} // namespace ozmarel
