#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// Points HOME at a new empty folder for the rest of the test and returns it.
// Tests never see the real home folder: main() already moved HOME away.
QString fresh_home();

// Runs a QtTest suite with HOME in a temporary folder and no Nexus Mods settings
// inherited from the developer's environment.
#define OZMAREL_TEST_MAIN(TestClass)                                  \
    int main(int argc, char *argv[])                                  \
    {                                                                 \
        fresh_home();                                                 \
        qunsetenv("NEXUS_API_KEY");                                   \
        qunsetenv("OZMAREL_NEXUS_API_URL");                           \
        QApplication app(argc, argv);                                 \
        TestClass suite;                                              \
        return QTest::qExec(&suite, argc, argv);                      \
    }
