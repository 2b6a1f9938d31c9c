#pragma once

#include "app/process_setup.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Points HOME at a new empty folder for the rest of the test and returns it.
// Tests never see the real home folder: main() already moved HOME away.
QString fresh_home();

// What the test runner does before a suite: HOME in a temporary folder and no
// Nexus Mods settings inherited from the developer's environment.
void prepare_test_environment();

// Every tst_*.cpp is one QtTest class, registered under its file's name
// (tst_extract) by one of the macros below instead of QTEST_MAIN. The suites
// of a kind are linked into one runner (ozmarel_tests, or ozmarel_window_tests
// for those needing QApplication), which runs the suite its first argument
// names; CTest still runs each suite as a test of its own.
//
// A runner compiles a few suites as one file, so each suite keeps its names,
// its registration included, in a namespace named after its file:
//   namespace tst_extract { ... OZMAREL_TEST_MAIN(ExtractTest) }
//   #include "tst_extract.moc"
// A suite's own metatype is declared in the global namespace: the suite closes
// its namespace around Q_DECLARE_METATYPE and opens it again.
namespace ozmarel::test {

enum class SuiteKind { library, window };

using MakeSuite = std::unique_ptr<QObject> (*)();

// Adds a suite to the runner; returns a value only so a static can call it.
bool register_suite(const char *source_file, SuiteKind kind, MakeSuite make);

// The suite of this runner's kind that argv[1] names; when there is none,
// prints the runner's suites and returns null.
MakeSuite find_suite(int argc, char *argv[], SuiteKind kind);

// Runs the suite with argv[0] and the arguments after its name; the
// application object must already exist.
int run_suite(MakeSuite make, int argc, char *argv[]);

// A runner's main: the suite argv[1] names, inside an Application.
template <typename Application>
int run_named_suite(int argc, char *argv[], SuiteKind kind)
{
    const MakeSuite make = find_suite(argc, argv, kind);
    if (!make)
        return 2;
    apply_process_setup();
    prepare_test_environment();
    Application app(argc, argv);
    return run_suite(make, argc, argv);
}

} // namespace ozmarel::test

#define OZMAREL_REGISTER_SUITE(TestClass, kind)                                   \
    [[maybe_unused]] static const bool ozmarel_suite_registered =                 \
        ozmarel::test::register_suite(                                            \
            __FILE__, kind, [] { return std::unique_ptr<QObject>(new TestClass); });

// A suite of the library, run under QCoreApplication.
#define OZMAREL_TEST_MAIN(TestClass)                                              \
    OZMAREL_REGISTER_SUITE(TestClass, ozmarel::test::SuiteKind::library)
