#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace ozmarel {

// Rereads what a tab shows whenever the tab is shown, and whenever its window
// comes back to the front while the tab is visible, so that what other
// programs changed meanwhile (the game's launcher, another mod manager) shows
// up. Owned by the tab.
class RereadWhenShown : public QObject {
public:
    RereadWhenShown(QWidget *tab, std::function<void()> reread);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *tab_;
    QWidget *window_ = nullptr;
    std::function<void()> reread_;
};

} // namespace ozmarel
