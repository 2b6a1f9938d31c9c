/*
 * Starts flock as a child process, then polls the child's command name under /proc until it shows
 * the lock is held.
 */
#include "support/folder_holder.h"

#include <QFile>
#include <QtTest>

namespace {

// An upper bound only: the holder is usually there within milliseconds.
const int kHolderStartMs = 60000;

QByteArray command_of(qint64 process)
{
    // The kernel ends the name with a newline, hence the trim; a process already gone gives an
    // empty name.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(process));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

} // namespace

bool hold_folder(QProcess &holder, const QString &folder)
{
    holder.start(QStringLiteral("flock"), {QStringLiteral("--no-fork"), folder, QStringLiteral("sleep"), QStringLiteral("30")});
    if (!holder.waitForStarted())
        return false;
    return QTest::qWaitFor([&] { return holder.state() == QProcess::Running && command_of(holder.processId()) == "sleep"; },
                           kHolderStartMs);
}
