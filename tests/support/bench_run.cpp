#include "support/bench_run.h"

#include <QProcess>
#include <QtGlobal>

QString bench_path()
{
    return qEnvironmentVariable("OZMAREL_BENCH");
}

BenchRun bench(const QStringList &args)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(bench_path(), args);
    if (!process.waitForFinished(120000))
        qFatal("ozmarel-bench did not finish");
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}
