#pragma once

#include <QString>
#include <QStringList>

// ozmarel-bench, as CTest names it in OZMAREL_BENCH, run to its end.
struct Run {
    int exit_code;
    QString output; // standard output and error together
};

QString bench_path();
Run bench(const QStringList &args);
