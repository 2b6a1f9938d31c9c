#pragma once

#include "support/test_main.h"

#include <QApplication>

// Runs a QtTest suite of the window, on the offscreen platform CTest sets.
#define OZMAREL_WINDOW_TEST_MAIN(TestClass)                           \
    int main(int argc, char *argv[])                                  \
    {                                                                 \
        prepare_test_environment();                                   \
        QApplication app(argc, argv);                                 \
        TestClass suite;                                              \
        return QTest::qExec(&suite, argc, argv);                      \
    }
