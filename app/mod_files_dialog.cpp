#include "mod_files_dialog.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace ozmarel {

ModFilesDialog::ModFilesDialog(QWidget *parent, const QString &title, const QStringList &columns,
                               const QList<QStringList> &rows)
    : QDialog(parent), table_(new QTableWidget(rows.size(), columns.size(), this))
{
    setWindowTitle(title);
    table_->setHorizontalHeaderLabels(columns);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideNone);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < rows.size(); ++row)
        for (int column = 0; column < columns.size() && column < rows[row].size(); ++column) {
            auto *item = new QTableWidgetItem(rows[row][column]);
            item->setToolTip(rows[row][column]); // the whole text, whatever the column's width
            table_->setItem(row, column, item);
        }
    // Each column as wide as its longest text; a scroll bar where they do not fit.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    table_->resizeColumnsToContents();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
    resize(fitting_size());
}

// Wide enough for every column where the screen allows, and at least as large
// as the dialog always was.
QSize ModFilesDialog::fitting_size() const
{
    int width = table_->verticalScrollBar()->sizeHint().width() + 2 * table_->frameWidth();
    for (int column = 0; column < table_->columnCount(); ++column)
        width += table_->columnWidth(column);
    width += layout()->contentsMargins().left() + layout()->contentsMargins().right();
    const QRect screen = (parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    return QSize(qBound(700, width, std::max(700, screen.width() * 9 / 10)), 450);
}

} // namespace ozmarel
