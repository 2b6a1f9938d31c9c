#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace ozmarel {

// The whole-order options of the plugins command:
//   --sort                      sorts the load order
//   --rule NAME --after OTHER   keeps a rule that NAME loads after OTHER
//   --unrule NAME --after OTHER forgets that rule
//   --import FILE               applies a loadorder.txt or plugins.txt
//   --export FILE               writes one (plugins.txt when FILE is named so)
bool is_load_order_command(const QStringList &args);

// Runs one of them on the game in game_folder. After a change it prints the
// load order as print_load_order does (--export prints nothing); what else
// there is to know (plugins kept in place, names not installed, plugins moved)
// goes to notes, one line each. A failure prints "Status: Error - " and its
// description, saves nothing and returns 1.
int run_load_order_command(const QString &game_folder, const QStringList &args, QTextStream &out,
                           QTextStream *notes);

} // namespace ozmarel
