/*
 * Builds the tools of a game folder by scanning it anew on each call and merging in the player's
 * choices, which live in one JSON file. The choices are not cached in memory, so that file is the
 * state the functions share. An edit checks the name against the merged list, loads the raw
 * choices, changes them and writes the whole file back. Found tools are tracked by path and added
 * ones by name, so the edits handle the two differently.
 */
#include "tools/tool_list.h"

#include "core/data_files.h"
#include "core/paths.h"
#include "core/temporary_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace ozmarel {

namespace {

constexpr int kToolsFormat = 1;

// Different spellings of one folder share an entry: "/g/FNV/" and "/g/./FNV" both give "/g/FNV".
// Symbolic links are not resolved.
QString game_key(const QString &game_folder)
{
    return QDir::cleanPath(game_folder);
}

QJsonArray texts_array(const QStringList &texts)
{
    QJsonArray array;
    for (const QString &text : texts)
        array.append(text);
    return array;
}

// A missing or non-array value gives an empty list, and entries that are not strings are skipped.
QStringList texts_of(const QJsonValue &value)
{
    QStringList texts;
    for (const QJsonValue &text : value.toArray())
        if (text.isString())
            texts << text.toString();
    return texts;
}

QJsonObject tool_json(const Tool &tool)
{
    return {{QStringLiteral("name"), tool.name},
            {QStringLiteral("path"), tool.path},
            {QStringLiteral("arguments"), texts_array(tool.arguments)},
            {QStringLiteral("working folder"), tool.working_folder}};
}

QJsonObject choices_json(const ToolChoices &choices)
{
    QJsonArray added;
    for (const Tool &tool : choices.added)
        added.append(tool_json(tool));
    QJsonObject renamed;
    for (auto name = choices.renamed.cbegin(); name != choices.renamed.cend(); ++name)
        renamed.insert(name.key(), name.value());
    return {{QStringLiteral("added"), added},
            {QStringLiteral("renamed"), renamed},
            {QStringLiteral("removed"), texts_array(choices.removed)}};
}

// Missing parts of the object read as empty. An added tool lacking a name or a path is dropped;
// found is not stored, so it keeps its default of false.
ToolChoices choices_from(const QJsonObject &object)
{
    ToolChoices choices;
    for (const QJsonValue &value : object.value(QStringLiteral("added")).toArray()) {
        const QJsonObject tool = value.toObject();
        Tool added;
        added.name = tool.value(QStringLiteral("name")).toString();
        added.path = tool.value(QStringLiteral("path")).toString();
        added.arguments = texts_of(tool.value(QStringLiteral("arguments")));
        added.working_folder = tool.value(QStringLiteral("working folder")).toString();
        if (!added.name.isEmpty() && !added.path.isEmpty())
            choices.added.push_back(added);
    }
    const QJsonObject renamed = object.value(QStringLiteral("renamed")).toObject();
    for (auto name = renamed.begin(); name != renamed.end(); ++name)
        if (name.value().isString())
            choices.renamed.insert(name.key(), name.value().toString());
    choices.removed = texts_of(object.value(QStringLiteral("removed")));
    return choices;
}

QJsonObject read_all()
{
    const QJsonObject file = read_json_object(tools_file());
    // A missing "format" reads as 0, which differs from 1, so such a file counts as holding no
    // choices.
    if (file.value(QStringLiteral("format")).toInt() != kToolsFormat)
        return {};
    return file.value(QStringLiteral("game folders")).toObject();
}

bool names_exe(const QString &path)
{
    return path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive);
}

// Compares the trimmed name: "  " is refused, and " geck " clashes with "GECK". The callers must
// store the trimmed form too.
Status check_new_name(const std::vector<Tool> &tools, const QString &name)
{
    if (name.trimmed().isEmpty())
        return Failure{QStringLiteral("A tool needs a name")};
    if (find_tool(tools, name.trimmed()))
        return Failure{QStringLiteral("There is a tool named %1 already").arg(name.trimmed())};
    return success();
}

} // namespace

// Goes by the file name, so renaming a tool in the list does not change its kind.
// "FNVEditQuickAutoClean.exe" is XEdit, while "FNVpatch.exe" starts with "fnv" but has no "edit"
// and falls through to the patcher test.
ToolKind Tool::kind() const
{
    const QString file = QFileInfo(path).fileName().toLower();
    if (file.contains(QLatin1String("edit")) && (file.startsWith(QLatin1String("fnv")) || file.startsWith(QLatin1String("xedit"))))
        return ToolKind::XEdit;
    if (file == QLatin1String("fnvpatch.exe") || file == QLatin1String("falloutnvpatch.exe"))
        return ToolKind::Patcher;
    return ToolKind::Other;
}

const QStringList &known_tool_names()
{
    static const QStringList names{
        QStringLiteral("FNVEdit.exe"),   QStringLiteral("xEdit.exe"),      QStringLiteral("FNVpatch.exe"),
        QStringLiteral("FalloutNVpatch.exe"), QStringLiteral("GECK.exe"), QStringLiteral("BSAOpt.exe"),
        QStringLiteral("BSArch.exe"),    QStringLiteral("FNVEditQuickAutoClean.exe"),
    };
    return names;
}

std::vector<Tool> tools_in_game_folder(const QString &game_folder)
{
    std::vector<Tool> tools;
    // QDir takes an empty path for the current directory, which would then be scanned instead.
    if (game_folder.isEmpty())
        return tools;
    const QFileInfoList files = QDir(game_folder).entryInfoList(QDir::Files);
    // The outer loop runs over the known names, which fixes the order of the result. The break
    // keeps one file per known name, even where "geck.exe" and "GECK.exe" stand side by side.
    for (const QString &known : known_tool_names())
        for (const QFileInfo &file : files)
            if (file.fileName().compare(known, Qt::CaseInsensitive) == 0) {
                Tool tool;
                tool.name = file.completeBaseName();
                // This path is the key under which a rename or removal is stored and looked up
                // again.
                tool.path = file.filePath();
                tool.found = true;
                tools.push_back(tool);
                break;
            }
    return tools;
}

QString tools_file()
{
    return data_file(QStringLiteral("tools.json"));
}

// Has no failing path: an unknown folder gives empty choices. The callers here use the result
// unchecked, so a failure added later needs checks in each of them.
Result<ToolChoices> load_tool_choices(const QString &game_folder)
{
    return choices_from(read_all().value(game_key(game_folder)).toObject());
}

Status save_tool_choices(const QString &game_folder, const ToolChoices &choices)
{
    // The file is replaced whole, so the entries of the other game folders are read first and
    // carried over.
    QJsonObject folders = read_all();
    folders.insert(game_key(game_folder), choices_json(choices));
    const QJsonObject file{{QStringLiteral("format"), kToolsFormat}, {QStringLiteral("game folders"), folders}};
    const QString path = tools_file();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return Failure{QStringLiteral("Cannot make the folder %1").arg(QFileInfo(path).path())};
    // A code of 0 means success; another value is treated as an errno number and put into words.
    if (const int code = replace_whole_file(path, QJsonDocument(file).toJson()))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)))};
    return success();
}

std::vector<Tool> tool_list(const QString &game_folder)
{
    const auto choices = load_tool_choices(game_folder);
    std::vector<Tool> tools;
    for (Tool tool : tools_in_game_folder(game_folder)) {
        // Tested by path, before the rename, so a removal does not depend on the name shown.
        if (choices->removed.contains(tool.path))
            continue;
        tool.name = choices->renamed.value(tool.path, tool.name);
        tools.push_back(tool);
    }
    // A found tool wins over an added one of the same name. If "GECK" was added by hand and
    // GECK.exe later turns up in the game folder, the added entry stays in the file but is not
    // listed.
    for (const Tool &tool : choices->added)
        if (!find_tool(tools, tool.name))
            tools.push_back(tool);
    return tools;
}

// The pointer leads into tools, so it holds only while that vector lives unchanged; null means no
// match.
const Tool *find_tool(const std::vector<Tool> &tools, const QString &name)
{
    for (const Tool &tool : tools)
        if (tool.name.compare(name, Qt::CaseInsensitive) == 0)
            return &tool;
    return nullptr;
}

// All checks come before the choices are touched, so a refused tool leaves the file as it was.
Status add_tool(const QString &game_folder, const Tool &tool)
{
    if (const Status free = check_new_name(tool_list(game_folder), tool.name); !free)
        return free;
    if (!names_exe(tool.path) || !QFileInfo(tool.path).isFile())
        return Failure{QStringLiteral("%1 is not a Windows program (.exe)").arg(tool.path)};
    if (!tool.working_folder.isEmpty() && !QFileInfo(tool.working_folder).isDir())
        return Failure{QStringLiteral("The working folder %1 does not exist").arg(tool.working_folder)};
    auto choices = load_tool_choices(game_folder);
    Tool added = tool;
    added.name = tool.name.trimmed();
    // Made absolute so that the stored path does not depend on the directory the program was
    // started in.
    added.path = QFileInfo(tool.path).absoluteFilePath();
    added.found = false;
    choices->added.push_back(added);
    return save_tool_choices(game_folder, choices.value());
}

Status rename_tool(const QString &game_folder, const QString &old_name, const QString &new_name)
{
    const std::vector<Tool> tools = tool_list(game_folder);
    const Tool *tool = find_tool(tools, old_name);
    if (!tool)
        return Failure{QStringLiteral("There is no tool named %1").arg(old_name)};
    // A tool may keep its own name in another case: "geck" to "GECK" would otherwise clash with
    // itself.
    if (tool->name.compare(new_name.trimmed(), Qt::CaseInsensitive) != 0)
        if (const Status free = check_new_name(tools, new_name); !free)
            return free;
    auto choices = load_tool_choices(game_folder);
    if (tool->found)
        choices->renamed.insert(tool->path, new_name.trimmed());
    // Matches the listed spelling, tool->name, since old_name may differ from it in case.
    for (Tool &added : choices->added)
        if (added.name == tool->name)
            added.name = new_name.trimmed();
    return save_tool_choices(game_folder, choices.value());
}

Status remove_tool(const QString &game_folder, const QString &name)
{
    const std::vector<Tool> tools = tool_list(game_folder);
    const Tool *tool = find_tool(tools, name);
    if (!tool)
        return Failure{QStringLiteral("There is no tool named %1").arg(name)};
    auto choices = load_tool_choices(game_folder);
    // The program stays on disk; its path is noted so that the next scan leaves it out. Its custom
    // name is dropped as well.
    if (tool->found) {
        choices->removed << tool->path;
        choices->renamed.remove(tool->path);
    }
    auto &added = choices->added;
    // Runs for found tools too, so an added entry hidden behind the same spelling does not appear
    // in the removed tool's place.
    added.erase(std::remove_if(added.begin(), added.end(), [&](const Tool &each) { return each.name == tool->name; }),
                added.end());
    return save_tool_choices(game_folder, choices.value());
}

} // namespace ozmarel
