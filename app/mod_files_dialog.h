#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QTableWidget;

namespace ozmarel {

// A read-only table under column headings, with a Close button: the files of a
// mod and how each stands. Every text is shown whole: each column is as wide
// as its longest text, and each cell's tooltip holds its text.
class ModFilesDialog : public QDialog {
    Q_OBJECT

public:
    ModFilesDialog(QWidget *parent, const QString &title, const QStringList &columns, const QList<QStringList> &rows);

    QTableWidget *table() const { return table_; }

private:
    QSize fitting_size() const;

    QTableWidget *table_;
};

} // namespace ozmarel
