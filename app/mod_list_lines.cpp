#include "mod_list_lines.h"

#include <QApplication>
#include <QListWidget>
#include <QStyle>

namespace ozmarel {

namespace {

// The colour of a line whose mod loses files to another mod.
const QColor kOverwrittenColour(0xb3, 0x59, 0x00);

void apply_line(QListWidgetItem *item, const ModLine &line, const QIcon &warning, const QIcon &update,
                const QFont &bold)
{
    // The checkbox first: every change below is heard as a change of the
    // line, and none may find the checkbox other than the line says.
    item->setCheckState(line.checked ? Qt::Checked : Qt::Unchecked);
    item->setText(line.text);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (line.checkable)
        flags |= Qt::ItemIsUserCheckable;
    item->setFlags(flags);
    item->setToolTip(line.tooltip);
    item->setIcon(line.update_available ? update : line.overwritten ? warning : QIcon());
    item->setData(Qt::ForegroundRole, line.overwritten ? QVariant(QBrush(kOverwrittenColour)) : QVariant());
    item->setData(Qt::FontRole, line.update_available ? QVariant(bold) : QVariant());
}

struct Marks {
    QIcon warning;
    QIcon update;
    QFont bold;
    explicit Marks(QWidget *list)
        : warning(list->style()->standardIcon(QStyle::SP_MessageBoxWarning)),
          update(list->style()->standardIcon(QStyle::SP_ArrowUp)), bold(list->font())
    {
        bold.setBold(true);
    }
};

} // namespace

void fill_list(QListWidget *list, const std::vector<ModLine> &lines)
{
    const Marks marks(list);
    list->clear();
    for (const ModLine &line : lines) {
        // Made whole before it joins the list, so nobody hears it half-made.
        auto *item = new QListWidgetItem;
        apply_line(item, line, marks.warning, marks.update, marks.bold);
        list->addItem(item);
    }
}

void refresh_list(QListWidget *list, const std::vector<ModLine> &lines)
{
    const Marks marks(list);
    for (int row = 0; row < list->count() && row < int(lines.size()); ++row)
        apply_line(list->item(row), lines[std::size_t(row)], marks.warning, marks.update, marks.bold);
}

} // namespace ozmarel
