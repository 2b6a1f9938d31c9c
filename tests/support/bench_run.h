#pragma once

#include <QString>
#include <QStringList>

// ozmarel-bench run as a script runs it: the program CTest names in
// OZMAREL_BENCH, under the test's HOME, its output and errors together.
struct BenchRun {
    int exit_code = -1;
    QString output;
};

// The program itself, for a test that starts it on its own.
QString bench_path();
BenchRun bench(const QStringList &args);
