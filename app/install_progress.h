#pragma once

#include "core/progress.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QProgressDialog;
class QWidget;

namespace ozmarel {

// The progress dialog of a long download or extraction. It appears only once a
// step has run for about half a second, so small installations never flash it,
// and it closes by itself when the step ends. Its Cancel button asks the step to
// stop.
class InstallProgress : public QObject {
public:
    explicit InstallProgress(QWidget *window);
    ~InstallProgress() override;

    // Hooks for the installation; they stay valid while this object lives.
    ProgressHooks hooks();

    // Closes the dialog; the next report starts a new step.
    void finish_step();

    QProgressDialog *dialog() const;

private:
    void report(ProgressStage stage, const QString &item, qint64 done, qint64 total);
    void show_dialog();
    void update_dialog();
    QString describe(ProgressStage stage, const QString &item, qint64 done, qint64 total) const;

    QWidget *window_;
    QPointer<QProgressDialog> dialog_;
    bool cancelled_ = false;
    bool in_step_ = false;
    ProgressStage stage_ = ProgressStage::Download;
    QString label_;
    int value_ = 0;
    int maximum_ = 0;
    QElapsedTimer step_time_;
    QTimer show_timer_; // shows the dialog even while a stalled step reports nothing
};

// "12.3 MiB" and the like.
QString byte_size_text(qint64 bytes);

} // namespace ozmarel
