#include "dialog_order.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>

namespace ozmarel {

namespace {

// A dialog that asks or tells something: any dialog but a progress dialog.
bool is_question(QObject *object)
{
    auto *dialog = qobject_cast<QDialog *>(object);
    return dialog && dialog->isWindow() && !qobject_cast<QProgressDialog *>(dialog);
}

} // namespace

void DialogOrder::watch_application()
{
    static QPointer<DialogOrder> watching;
    if (watching || !qApp)
        return;
    watching = new DialogOrder(qApp);
    qApp->installEventFilter(watching);
}

bool DialogOrder::may_show_progress()
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (is_question(window) && window->isVisible())
            return false;
    return true;
}

bool DialogOrder::eventFilter(QObject *watched, QEvent *event)
{
    // The Show event comes before the window is mapped: the progress
    // dialogs are gone before the question is seen.
    if (event->type() == QEvent::Show && is_question(watched))
        before_question(static_cast<QWidget *>(watched));
    return QObject::eventFilter(watched, event);
}

void DialogOrder::before_question(QWidget *question)
{
    for (QWidget *window : QApplication::topLevelWidgets())
        if (qobject_cast<QProgressDialog *>(window) && window->isVisible())
            window->hide();
    // Raised once shown, above any other window of ours it opened beside.
    QTimer::singleShot(0, question, [question] {
        if (!question->isVisible())
            return;
        question->raise();
        question->activateWindow();
    });
}

} // namespace ozmarel
