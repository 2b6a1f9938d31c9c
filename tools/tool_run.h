#pragma once

#include "tools/tool_launch.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

namespace ozmarel {

// One tool running in the prefix, off the caller's thread: the process and its
// children form a process group of their own, so Cancel ends them all; the
// output goes to a log file rather than a pipe, which the prefix's wineserver
// would keep open for seconds after the tool ended.
class ToolRun : public QObject {
    Q_OBJECT
public:
    explicit ToolRun(QObject *parent = nullptr);
    ~ToolRun() override;

    // Starts launch with its output in log_path (made anew). False, with
    // error() set, when it could not be started.
    bool start(const ToolLaunch &launch, const QString &log_path);
    // Ends the tool and every process of its group: politely, then for good.
    void cancel();
    bool running() const;
    // The tool's process group: its process id, once started.
    qint64 process_group() const { return group_; }

    const QString &error() const { return error_; }
    const QString &log_path() const { return log_path_; }

Q_SIGNALS:
    // exit_code is the tool's (Proton passes it on); cancelled when cancel() ended it.
    void finished(int exit_code, bool cancelled);
    // It could not be started, or died of a signal no one sent; error() says how.
    void failed(const QString &description);

private:
    void on_finished(int exit_code, QProcess::ExitStatus status);
    void signal_group(int signal);

    class GroupProcess;
    GroupProcess *process_;
    QTimer kill_timer_;
    QString error_;
    QString log_path_;
    qint64 group_ = 0;
    bool cancelled_ = false;
};

// The log file of a tool's last run, in our data folder.
QString tool_log_path(const QString &tool_name);

} // namespace ozmarel
