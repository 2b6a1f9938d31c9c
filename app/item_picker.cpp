/*
 * Narrows a list of names as the user types and hands back the one chosen. Each change of the
 * search text hides the rows that do not match and, when the current row is hidden or missing,
 * moves to the first match; the OK button follows what picked() would return. pick_item() runs the
 * dialog modally and reads picked() once it closes, so an empty string stands for a cancel.
 */
#include "item_picker.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ozmarel {

ItemPickerDialog::ItemPickerDialog(const QString &title, const QString &label, const QStringList &items,
                                   QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *text = new QLabel(label);
    text->setWordWrap(true);
    layout->addWidget(text);
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Search"));
    search->setClearButtonEnabled(true);
    text->setBuddy(search);
    layout->addWidget(search);
    list = new QListWidget;
    list->addItems(items);
    layout->addWidget(list, 1);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(search, &QLineEdit::textChanged, this, &ItemPickerDialog::show_matching);
    connect(list, &QListWidget::currentRowChanged, this, &ItemPickerDialog::update_ok);
    connect(list, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // Key presses reach eventFilter() before the field handles them, so the arrows can act on the
    // list while the focus stays in the field.
    search->installEventFilter(this);
    // Run once by hand, as no text has changed yet: it makes the first name current, or leaves OK
    // disabled for an empty list.
    show_matching();
    resize(420, 480);
}

// The first name that matches becomes the current one, so Return picks it.
void ItemPickerDialog::show_matching()
{
    // Trims the ends and folds inner runs of whitespace: "  iron   sword " looks for "iron sword".
    const QString wanted = search->text().simplified();
    QListWidgetItem *first = nullptr;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        const bool match = wanted.isEmpty() || item->text().contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!match);
        if (match && !first)
            first = item;
    }
    QListWidgetItem *current = list->currentItem();
    // A current row that still matches keeps its place. With no match, first is null, which clears
    // the current item and so disables OK.
    if (!current || current->isHidden())
        list->setCurrentItem(first);
    // An unchanged current row sends no signal, as with an empty list at the start, so OK is set
    // here too.
    update_ok();
}

void ItemPickerDialog::update_ok()
{
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!picked().isEmpty());
}

QString ItemPickerDialog::picked() const
{
    // Hiding a row does not stop it from being current, so a hidden one counts as no choice.
    const QListWidgetItem *current = list->currentItem();
    return current && !current->isHidden() ? current->text() : QString();
}

// Up and Down in the search field move through the names that match.
bool ItemPickerDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            QKeyEvent copy(QEvent::KeyPress, key, static_cast<QKeyEvent *>(event)->modifiers());
            QCoreApplication::sendEvent(list, &copy);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QString pick_item(QWidget *parent, const QString &title, const QString &label, const QStringList &items)
{
    ItemPickerDialog dialog(title, label, items, parent);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.picked();
}

} // namespace ozmarel
