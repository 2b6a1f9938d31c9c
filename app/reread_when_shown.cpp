#include "reread_when_shown.h"

#include <QEvent>
#include <QWidget>

namespace ozmarel {

RereadWhenShown::RereadWhenShown(QWidget *tab, std::function<void()> reread)
    : QObject(tab), tab_(tab), reread_(std::move(reread))
{
    tab_->installEventFilter(this);
}

bool RereadWhenShown::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == tab_ && event->type() == QEvent::Show) {
        // The tab may have moved into another window since it was last shown.
        if (tab_->window() != window_) {
            if (window_)
                window_->removeEventFilter(this);
            window_ = tab_->window();
            window_->installEventFilter(this);
        }
        reread_();
    } else if (watched == window_ && event->type() == QEvent::WindowActivate && tab_->isVisible()) {
        reread_();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace ozmarel
