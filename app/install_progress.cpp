#include "install_progress.h"

#include "dialog_order.h"

#include <QProgressDialog>

namespace ozmarel {

namespace {

constexpr qint64 kShowAfterMs = 500;
constexpr int kScale = 1000; // the dialog counts in int: show per mille of the total

} // namespace

QString byte_size_text(qint64 bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0)
        return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

InstallProgress::InstallProgress(QWidget *window) : window_(window)
{
    show_timer_.setSingleShot(true);
    show_timer_.setInterval(int(kShowAfterMs));
    connect(&show_timer_, &QTimer::timeout, this, &InstallProgress::show_dialog);
}

InstallProgress::~InstallProgress()
{
    delete dialog_;
}

ProgressHooks InstallProgress::hooks()
{
    ProgressHooks hooks;
    hooks.report = [this](ProgressStage stage, const QString &item, qint64 done, qint64 total) {
        report(stage, item, done, total);
    };
    hooks.cancelled = [this] { return cancelled_; };
    return hooks;
}

void InstallProgress::finish_step()
{
    in_step_ = false;
    show_timer_.stop();
    if (dialog_)
        dialog_->hide();
}

void InstallProgress::report(ProgressStage stage, const QString &item, qint64 done, qint64 total)
{
    if (!in_step_ || stage != stage_) {
        finish_step();
        in_step_ = true;
        stage_ = stage;
        step_time_.start();
        show_timer_.start();
    }
    label_ = describe(stage, item, done, total);
    maximum_ = total > 0 ? kScale : 0; // no maximum: a busy indicator
    value_ = total > 0 ? int(qBound<qint64>(0, done * kScale / total, kScale - 1)) : 0;
    if (step_time_.elapsed() >= kShowAfterMs)
        show_dialog();
}

void InstallProgress::show_dialog()
{
    if (!DialogOrder::may_show_progress())
        return; // the next report after the question shows it again
    if (!dialog_) {
        dialog_ = new QProgressDialog(window_);
        dialog_->setWindowTitle(QStringLiteral("Installing"));
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setMinimumWidth(460);
        connect(dialog_, &QProgressDialog::canceled, this, [this] { cancelled_ = true; });
    }
    update_dialog();
    if (!dialog_->isVisible())
        dialog_->show();
}

void InstallProgress::update_dialog()
{
    dialog_->setLabelText(label_);
    dialog_->setMaximum(maximum_);
    dialog_->setValue(value_);
}

QString InstallProgress::describe(ProgressStage stage, const QString &item, qint64 done, qint64 total) const
{
    const QString amount = total > 0 ? byte_size_text(done) + QStringLiteral(" of ") + byte_size_text(total)
                                     : byte_size_text(done);
    if (stage == ProgressStage::Extraction)
        return QStringLiteral("Extracting %1\n%2").arg(item, amount);
    const double seconds = qMax<qint64>(step_time_.elapsed(), 1) / 1000.0;
    return QStringLiteral("Downloading %1\n%2 (%3/s)")
        .arg(item, amount, byte_size_text(qint64(done / seconds)));
}

QProgressDialog *InstallProgress::dialog() const
{
    return dialog_;
}

} // namespace ozmarel
