#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QTableWidget;

namespace ozmarel {

// A read-only table under column headings, with a Close button: the files of a
// mod and how each stands.
class ModFilesDialog : public QDialog {
    Q_OBJECT

public:
    ModFilesDialog(QWidget *parent, const QString &title, const QStringList &columns, const QList<QStringList> &rows);

    QTableWidget *table() const { return table_; }

private:
    QTableWidget *table_;
};

} // namespace ozmarel
