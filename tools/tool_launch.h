#pragma once

#include "tools/proton.h"
#include "tools/tool_list.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace ozmarel {

// How a Windows tool is started in the game's prefix, the way Steam starts a
// program with Proton: "<proton> run <program> <arguments>", inside the Steam
// Linux Runtime's entry point when the build asks for one that is installed.
struct ToolLaunch {
    QString program;
    QStringList arguments;
    QString working_folder;
    QProcessEnvironment environment;
    QByteArray input; // written to the tool's standard input, then closed
};

// A Linux path as the prefix sees it, through its Z: drive (which is "/"):
// "/home/u/Data" gives "Z:\home\u\Data".
QString prefix_path(const QString &linux_path);

// The tool as Wine can start it. Wine cannot open a program, or start in a
// folder, whose path holds a character no Windows name may (a quote, a
// colon...): such a folder is reached through a link of ours, in our data
// folder, with a plain name. Fails when the program's own name holds one.
Result<Tool> reachable_in_prefix(const Tool &tool);

// The arguments ours come first with: for xEdit the game mode and the Data
// folder ("-fnv", "-D:Z:\...\Data", without a trailing backslash, which xEdit
// adds itself and would otherwise get doubled).
QStringList own_arguments(const Tool &tool, const QString &game_folder);

// The launch of tool with extra arguments after its own. The environment is
// the caller's with Steam's variables: the prefix, the Steam installation and
// the game's app id. The patcher runs from the game folder and gets a newline
// for its "press any key".
ToolLaunch tool_launch(const ProtonSetup &proton, const Tool &tool, const QString &game_folder,
                       const QStringList &extra_arguments = {},
                       const QProcessEnvironment &base = QProcessEnvironment::systemEnvironment());

} // namespace ozmarel
