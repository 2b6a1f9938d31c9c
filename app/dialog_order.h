#pragma once

#include <QObject>

class QWidget;

namespace ozmarel {

// Keeps the program's windows in an order a person can answer. Every
// question and box the program opens is a dialog, whichever code opens it;
// when one is about to show, every progress dialog closes first (a progress
// dialog is modal too, and one left on top hides the question under it, as
// after a download at 99 %), and once shown it is raised above every other
// window of ours. A progress dialog does not show again while a question
// is open (may_show_progress).
class DialogOrder : public QObject {
public:
    // Watches every dialog of the application; once, however often it is called.
    static void watch_application();

    // Whether a progress dialog may show now: no question or box is open.
    static bool may_show_progress();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using QObject::QObject;
    static void before_question(QWidget *question);
};

} // namespace ozmarel
