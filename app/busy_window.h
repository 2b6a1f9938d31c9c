#pragma once

#include <QElapsedTimer>
#include <QObject>

class QWidget;

namespace ozmarel {

// Holds a window busy while a long operation runs on the GUI thread: the window
// keeps painting (keep_painted pumps the event loop), but every input event aimed
// at it is dropped, not queued, so clicks made meanwhile are never acted on later.
class BusyWindow : public QObject {
public:
    explicit BusyWindow(QWidget *window);
    ~BusyWindow() override;

    // Lets Qt repaint; cheap enough to call once per archive member.
    void keep_painted();
    // Repaints right away, for a status text that must be seen.
    void paint_now();
    // Whether any window is held busy now: what it shows is being changed.
    static bool any_held() { return held_ > 0; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static inline int held_ = 0;
    QWidget *window_;
    QElapsedTimer since_paint_;
};

} // namespace ozmarel
