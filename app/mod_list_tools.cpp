/*
 * Makes the mod list searchable and adds renaming and moving to a line's menu. show_filtered()
 * runs on each change of the filter text and on each mod_lines_changed from the window, so the
 * hidden rows and the count follow both. The moves end in the window's mod_switch, which takes
 * rows counted from 0, while the user types positions counted from 1. A new name goes to
 * DisplayNames and leaves the record as it is; the lines are then worked out again, which also
 * runs the filter again.
 */
#include "mod_list_tools.h"

#include "mod_manager.h"
#include "mod_switch_actions.h"

#include "install/display_names.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

namespace ozmarel {

namespace {

QString mods_counted(int count)
{
    return count == 1 ? QStringLiteral("1 mod") : QStringLiteral("%1 mods").arg(count);
}

} // namespace

ModListTools::ModListTools(ModManager &window, QVBoxLayout *layout, QListWidget *list)
    : QObject(&window), window_(window)
{
    filter = new QLineEdit;
    filter->setPlaceholderText(QStringLiteral("Filter by name"));
    filter->setClearButtonEnabled(true);
    filter->setToolTip(QStringLiteral("Shows only the mods whose line holds this text (Ctrl+F)"));
    count = new QLabel;
    auto *row = new QHBoxLayout;
    row->addWidget(filter, 1);
    row->addWidget(count);
    // The list must already be in layout. If it stands at index 1, the filter row takes index 1
    // and the list moves to 2, right below it.
    layout->insertLayout(layout->indexOf(list), row);

    auto *find = new QShortcut(QKeySequence::Find, window_.tab_mods);
    // The shortcut works only while the focus is inside the mods tab, so Ctrl+F pressed on another
    // tab does not land in this field.
    find->setContext(Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, filter, [this] {
        filter->setFocus();
        filter->selectAll();
    });
    connect(filter, &QLineEdit::textChanged, this, &ModListTools::show_filtered);
    connect(&window_, &ModManager::mod_lines_changed, this, &ModListTools::show_filtered);
}

// Hides the lines the filter does not match and counts what there is.
void ModListTools::show_filtered()
{
    // Taking the plain pointer fills the list if that is still due, and the filling sends
    // mod_lines_changed, which runs this method once inside itself. It stops there, as the handle
    // clears its due mark before it fills.
    QListWidget *list = window_.mod_list_widget;
    const QString wanted = filter->text().simplified();
    int shown = 0;
    int on = 0;
    for (int row = 0; row < list->count(); ++row) {
        const ModLine *line = window_.mod_line(row);
        // A line may show a name of the player's own, so the record's name is tried as well: a
        // renamed mod is found under either. A row beyond the records has an empty name and is
        // judged by its text alone.
        const QString name = row < int(window_.mod_list.size()) ? window_.mod_list[std::size_t(row)].name() : QString();
        const bool match = wanted.isEmpty() || list->item(row)->text().contains(wanted, Qt::CaseInsensitive)
                           || name.contains(wanted, Qt::CaseInsensitive);
        list->setRowHidden(row, !match);
        shown += match ? 1 : 0;
        // Counted whether or not the line is shown, so the number switched on does not change with
        // the filter.
        on += line && line->checked ? 1 : 0;
    }
    // Nothing acts on a line out of sight: Uninstall, Files… and the moves wait for one shown.
    if (list->currentItem() && list->currentItem()->isHidden())
        list->setCurrentItem(nullptr);
    const QString mods = mods_counted(list->count());
    const QString switched = QStringLiteral("%1 switched on").arg(on);
    // With 3 mods, 2 of them on and 1 matching, this reads "Showing 1 of 3 mods, 2 switched on";
    // without a filter, "3 mods, 2 switched on".
    count->setText(wanted.isEmpty() ? QStringLiteral("%1, %2").arg(mods, switched)
                                    : QStringLiteral("Showing %1 of %2, %3").arg(shown).arg(mods, switched));
}

void ModListTools::add_to_menu(QMenu *menu, int row)
{
    // The last row as the menu opens: 4 for five mods, so row 4 cannot move to the bottom. With a
    // single mod it is 0 and all three moves are disabled.
    const int last = int(window_.mod_list.size()) - 1;
    menu->addSeparator();
    menu->addAction(QStringLiteral("Rename\u2026"), this, [this, row] { rename(row); });
    QAction *top = menu->addAction(QStringLiteral("Move to top"), this, [this, row] { move(row, 0); });
    QAction *bottom = menu->addAction(QStringLiteral("Move to bottom"), this, [this, row, last] { move(row, last); });
    QAction *position = menu->addAction(QStringLiteral("Move to position\u2026"), this,
                                        [this, row] { move_to_position(row); });
    top->setEnabled(row > 0);
    bottom->setEnabled(row < last);
    position->setEnabled(last > 0);
}

void ModListTools::move(int row, int position)
{
    window_.mod_switch->move_row(row, position);
}

void ModListTools::move_to_position(int row)
{
    const int count = int(window_.mod_list.size());
    if (row < 0 || row >= count)
        return;
    const auto answer = window_.prompts.text(&window_, QStringLiteral("Move to Position"),
                                             QStringLiteral("Position, from 1 (the top) to %1:").arg(count),
                                             QString::number(row + 1));
    if (!answer)
        return;
    bool number = false;
    const int position = answer->trimmed().toInt(&number);
    // Text that is no number leaves number false. For five mods, 0 and 6 are refused as well, and
    // nothing is moved.
    if (!number || position < 1 || position > count) {
        window_.report_on_mods_tab(error_status_prefix()
                                   + QStringLiteral("%1 is no position in the list, which has positions 1 to %2")
                                         .arg(answer->trimmed())
                                         .arg(count));
        return;
    }
    // Back to rows counted from 0: position 3 is row 2.
    move(row, position - 1);
}

void ModListTools::rename(int row)
{
    // A filling that is still due is done before the names change, as the handle expects.
    window_.mod_list_widget.settle();
    if (row < 0 || row >= int(window_.mod_list.size()))
        return;
    const ModRecord &record = window_.mod_list[std::size_t(row)];
    DisplayNames names = DisplayNames::read();
    // The prompt starts with the name now shown: the player's own if there is one, else the
    // record's.
    const QString before = names.of(record).isEmpty() ? record.name() : names.of(record);
    const auto answer = window_.prompts.text(
        &window_, QStringLiteral("Rename Mod"),
        QStringLiteral("Name shown in the list (empty for the mod's own name, %1):").arg(record.name()), before);
    // Comparing after simplified() means that extra spaces alone save nothing. An emptied field
    // differs from before and goes on, as that is how the mod gets its own name back.
    if (!answer || answer->simplified() == before)
        return;
    const Status saved = names.set(record, *answer);
    if (!saved) {
        window_.report_on_mods_tab(error_status_prefix() + saved.error());
        return;
    }
    window_.update_mod_lines();
    // Read back from names instead of taken from the answer: empty means that no name of the
    // player's own is left.
    const QString after = names.of(record);
    window_.report_on_mods_tab(after.isEmpty()
                                   ? QStringLiteral("Status: %1 shows its own name again").arg(record.name())
                                   : QStringLiteral("Status: Renamed %1 to %2").arg(before, after));
}

} // namespace ozmarel
