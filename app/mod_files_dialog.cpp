#include "mod_files_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace ozmarel {

ModFilesDialog::ModFilesDialog(QWidget *parent, const QString &title, const QStringList &columns,
                               const QList<QStringList> &rows)
    : QDialog(parent), table_(new QTableWidget(rows.size(), columns.size(), this))
{
    setWindowTitle(title);
    resize(700, 450);
    table_->setHorizontalHeaderLabels(columns);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < rows.size(); ++row)
        for (int column = 0; column < columns.size() && column < rows[row].size(); ++column)
            table_->setItem(row, column, new QTableWidgetItem(rows[row][column]));
    table_->resizeColumnToContents(0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);
}

} // namespace ozmarel
