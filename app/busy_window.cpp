#include "busy_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>

namespace ozmarel {

BusyWindow::BusyWindow(QWidget *window) : window_(window)
{
    ++held_;
    qApp->installEventFilter(this);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    since_paint_.start();
}

BusyWindow::~BusyWindow()
{
    --held_;
    QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
}

void BusyWindow::keep_painted()
{
    if (since_paint_.elapsed() < 50)
        return;
    paint_now();
}

void BusyWindow::paint_now()
{
    QCoreApplication::processEvents();
    since_paint_.restart();
}

namespace {

bool is_user_input(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::Close:
        return true;
    default:
        return false;
    }
}

} // namespace

bool BusyWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (!is_user_input(event->type()) || !watched->isWidgetType())
        return false;
    if (static_cast<QWidget *>(watched)->window() != window_)
        return false;
    event->ignore(); // a refused close keeps the window open
    return true;
}

} // namespace ozmarel
