#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// What a FOMOD installer's fomod/ModuleConfig.xml says, read into plain data.
// Steps, groups and plugins are kept in the order the installer shows them
// (their "order" attribute already applied); files keep their document order
// in document_index.
namespace ozmarel::fomod {

enum class PluginType { Required, Optional, Recommended, NotUsable, CouldBeUsable };
enum class GroupType { SelectAtLeastOne, SelectAtMostOne, SelectExactlyOne, SelectAll, SelectAny };
enum class FileState { Active, Inactive, Missing };

// One node of a condition: a composite of others (And / Or), or a single test.
struct Condition {
    enum class Kind {
        All,            // <dependencies operator="And">
        Any,            // <dependencies operator="Or">
        File,           // <fileDependency file state>
        Flag,           // <flagDependency flag value>
        GameVersion,    // <gameDependency>: not checked, taken as met
        ManagerVersion, // <fommDependency>: not checked, taken as met
        ScriptExtender, // <nvseDependency>: the loader is in the game folder
    };
    Kind kind = Kind::All;
    QString name;  // the file or the flag
    QString value; // the flag's value, or the version asked for
    FileState state = FileState::Active;
    std::vector<Condition> children;
};

// A <file> or <folder> to install. Paths are as written, relative to the mod's
// root folder (source) and to Data (destination).
struct FileItem {
    QString source;
    std::optional<QString> destination; // nothing when the attribute is omitted
    bool folder = false;
    bool always_install = false;
    bool install_if_usable = false;
    qint64 priority = 0;
    int document_index = 0; // position among all file items of the document
};

struct TypePattern {
    Condition when;
    PluginType type = PluginType::Optional;
};

// A fixed type, or one that depends on conditions: the first pattern that holds
// gives it, else the default.
struct PluginTypeRule {
    PluginType default_type = PluginType::Optional;
    std::vector<TypePattern> patterns;
};

struct Plugin {
    QString name;
    QString description;
    QString image; // path relative to the mod's root; empty for none
    std::vector<FileItem> files;
    std::vector<std::pair<QString, QString>> flags; // set when the plugin is selected
    PluginTypeRule type;
};

struct Group {
    QString name;
    GroupType type = GroupType::SelectAny;
    std::vector<Plugin> plugins;
};

struct Step {
    QString name;
    std::optional<Condition> visible; // nothing: always visible
    std::vector<Group> groups;
};

struct ConditionalInstall {
    Condition when;
    std::vector<FileItem> files;
};

struct ModuleConfig {
    QString name;
    QString image; // the header image, relative to the mod's root; empty for none
    std::optional<Condition> dependencies;
    std::vector<FileItem> required_files;
    std::vector<Step> steps;
    std::vector<ConditionalInstall> conditional_installs;
    // Some condition checks a game or mod manager version, which is taken as met.
    bool checks_versions = false;
};

// Reads ModuleConfig.xml as the players' tools do: UTF-8 or UTF-16 with or
// without a byte order mark, whatever the declaration says, stray spaces in
// enumeration values, any case in element names. Refuses a document type
// declaration, an undeclared entity and nesting deeper than a real installer
// ever needs, each with a description that names the problem.
Result<ModuleConfig> read_module_config(const QByteArray &bytes);

// The names the schema uses, for the wizard and the printed plan.
QString plugin_type_name(PluginType type);
QString group_type_name(GroupType type);

} // namespace ozmarel::fomod
