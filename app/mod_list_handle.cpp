#include "mod_list_handle.h"

#include <QEvent>
#include <QListWidget>

namespace ozmarel {

namespace {

// Show comes before the first paint, so the list is never drawn empty.
class FillOnShow : public QObject {
public:
    FillOnShow(QListWidget *list, const ModListHandle &handle) : QObject(list), handle_(handle) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            handle_.settle();
        return QObject::eventFilter(watched, event);
    }

private:
    const ModListHandle &handle_;
};

} // namespace

void ModListHandle::attach(QListWidget *list, std::function<void()> fill)
{
    list_ = list;
    fill_ = std::move(fill);
    list_->installEventFilter(new FillOnShow(list_, *this));
}

QListWidget *ModListHandle::operator->() const
{
    settle();
    return list_;
}

void ModListHandle::settle() const
{
    if (due_)
        fill_now();
}

ModListHandle::operator QListWidget *() const
{
    return operator->();
}

void ModListHandle::refill()
{
    due_ = true;
    // Whoever kept the plain pointer from an earlier reach must see the change.
    if (filled_ || list_->isVisible())
        fill_now();
}

void ModListHandle::fill_now() const
{
    due_ = false;
    filled_ = true;
    fill_();
}

} // namespace ozmarel
