#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

// Points HOME at a new empty folder for the rest of the test and returns it.
// Tests never see the real home folder: main() already moved HOME away.
QString fresh_home();

// What every suite's main() does before its tests: HOME in a temporary folder
// and no Nexus Mods settings inherited from the developer's environment.
void prepare_test_environment();

// Runs a QtTest suite of the library, without Widgets.
#define OZMAREL_TEST_MAIN(TestClass)                                  \
    int main(int argc, char *argv[])                                  \
    {                                                                 \
        prepare_test_environment();                                   \
        QCoreApplication app(argc, argv);                             \
        TestClass suite;                                              \
        return QTest::qExec(&suite, argc, argv);                      \
    }
