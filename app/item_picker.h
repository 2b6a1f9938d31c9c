#pragma once

#include <QDialog>
#include <QStringList>

class QDialogButtonBox;
class QLineEdit;
class QListWidget;

namespace ozmarel {

// Picks one of a long list of names: typing in the search field keeps the
// names that hold what is typed (in any case), the arrow keys move through
// them from the field, and Return or a double-click picks one.
class ItemPickerDialog : public QDialog {
    Q_OBJECT

public:
    ItemPickerDialog(const QString &title, const QString &label, const QStringList &items, QWidget *parent = nullptr);

    QLineEdit *search = nullptr;
    QListWidget *list = nullptr;
    QDialogButtonBox *buttons = nullptr;

    // The name picked; empty when none is.
    QString picked() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show_matching();
    void update_ok();
};

// Opens the picker modally over parent: the name picked, or empty when cancelled.
QString pick_item(QWidget *parent, const QString &title, const QString &label, const QStringList &items);

} // namespace ozmarel
