/*
 * Runs a tool as a child process in its own group and reports its end through signals. start()
 * blocks until the launch succeeds or fails, then the event loop brings the end to on_finished().
 * cancel() sends SIGTERM and arms a timer that sends SIGKILL 3 seconds later.
 */
#include "tools/tool_run.h"

#include "core/data_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace ozmarel {

// A QProcess whose child starts a session, and so a process group, of its own.
class ToolRun::GroupProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    // Runs in the child before the program is loaded. The new group's id equals the child's
    // process id, which start() stores in group_.
    void setupChildProcess() override { ::setsid(); }
};

ToolRun::ToolRun(QObject *parent) : QObject(parent), process_(new GroupProcess(this))
{
    kill_timer_.setSingleShot(true);
    kill_timer_.setInterval(3000);
    connect(&kill_timer_, &QTimer::timeout, this, [this] { signal_group(SIGKILL); });
    connect(process_, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ToolRun::on_finished);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors are left to on_finished(); a failed start brings no finished signal.
        if (error != QProcess::FailedToStart)
            return;
        error_ = QStringLiteral("Cannot start %1: %2").arg(process_->program(), process_->errorString());
        Q_EMIT failed(error_);
    });
}

ToolRun::~ToolRun()
{
    if (running()) {
        signal_group(SIGKILL);
        process_->waitForFinished(2000);
    }
}

bool ToolRun::start(const ToolLaunch &launch, const QString &log_path)
{
    error_.clear();
    cancelled_ = false;
    log_path_ = log_path;
    QDir().mkpath(QFileInfo(log_path).path());
    // The log is opened for appending, so the last run's text would otherwise remain.
    QFile::remove(log_path);
    process_->setProgram(launch.program);
    process_->setArguments(launch.arguments);
    process_->setWorkingDirectory(launch.working_folder);
    process_->setProcessEnvironment(launch.environment);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(log_path, QIODevice::Append);
    process_->start(QIODevice::ReadWrite);
    if (!process_->waitForStarted(-1)) {
        // The errorOccurred handler has usually filled this in already.
        if (error_.isEmpty())
            error_ = QStringLiteral("Cannot start %1: %2").arg(launch.program, process_->errorString());
        return false;
    }
    group_ = process_->processId();
    if (!launch.input.isEmpty())
        process_->write(launch.input);
    // Closes once the pending input is written, so a tool reading on meets end of file instead of
    // waiting.
    process_->closeWriteChannel();
    return true;
}

void ToolRun::cancel()
{
    if (!running())
        return;
    cancelled_ = true;
    signal_group(SIGTERM);
    kill_timer_.start();
}

bool ToolRun::running() const
{
    return process_->state() != QProcess::NotRunning;
}

void ToolRun::signal_group(int signal)
{
    // With group_ at 0, kill would signal our own process group.
    if (group_ > 0)
        ::kill(-pid_t(group_), signal);
}

void ToolRun::on_finished(int exit_code, QProcess::ExitStatus status)
{
    // Stopped first, so no late SIGKILL hits a reused group id.
    kill_timer_.stop();
    // What the tool left running in its group (a wine process, a child of its own) goes with it.
    if (cancelled_)
        signal_group(SIGKILL);
    // A cancelled tool that died of our signal still counts as finished, not failed.
    if (status == QProcess::CrashExit && !cancelled_) {
        error_ = QStringLiteral("%1 ended by a signal").arg(QFileInfo(process_->program()).fileName());
        Q_EMIT failed(error_);
        return;
    }
    Q_EMIT finished(exit_code, cancelled_);
}

QString tool_log_path(const QString &tool_name)
{
    QString file = tool_name;
    // "a/b:c" becomes "a_b_c", so a slash makes no subfolder; names differing only in replaced
    // characters share a log.
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9 ._-]")), QStringLiteral("_"));
    return data_file(QStringLiteral("tool-logs/%1.log").arg(file));
}

} // namespace ozmarel
