#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

// A broken promise of the code under test: said on stderr, then abort() so that
// libFuzzer keeps the input that caused it.
[[noreturn]] inline void fuzz_finding(const QString &what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.toLocal8Bit().constData());
    std::abort();
}

inline void fuzz_expect(bool holds, const QString &what)
{
    if (!holds)
        fuzz_finding(what);
}
