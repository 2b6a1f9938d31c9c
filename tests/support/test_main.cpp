#include "support/test_main.h"

#include "install/archive_md5.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

QString fresh_home()
{
    // An archive's hash that goes on after its installation keeps it in the
    // home it began in, not in the next one.
    ozmarel::wait_for_archive_hashes();
    static QTemporaryDir root;
    static int count = 0;
    const QString home = root.path() + QStringLiteral("/home%1").arg(++count);
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    return home;
}

void prepare_test_environment()
{
    fresh_home();
    qunsetenv("NEXUS_API_KEY");
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("OZMAREL_NEXUS_API_URL");
}

namespace ozmarel::test {
namespace {

struct Suite {
    SuiteKind kind;
    MakeSuite make;
};

// Filled by the suites' static registrations, before main.
std::map<std::string, Suite> &suites()
{
    static std::map<std::string, Suite> all;
    return all;
}

} // namespace

bool register_suite(const char *source_file, SuiteKind kind, MakeSuite make)
{
    const std::string name = QFileInfo(QString::fromUtf8(source_file)).completeBaseName().toStdString();
    if (!suites().emplace(name, Suite{kind, make}).second) {
        std::fprintf(stderr, "two suites are named %s\n", name.c_str());
        std::abort();
    }
    return true;
}

MakeSuite find_suite(int argc, char *argv[], SuiteKind kind)
{
    if (argc > 1) {
        const auto found = suites().find(argv[1]);
        if (found != suites().end() && found->second.kind == kind)
            return found->second.make;
        std::fprintf(stderr, "no suite %s in this runner\n", argv[1]);
    }
    std::fprintf(stderr, "usage: %s SUITE [QtTest options]\nsuites:", argv[0]);
    for (const auto &[name, suite] : suites()) {
        if (suite.kind == kind)
            std::fprintf(stderr, " %s", name.c_str());
    }
    std::fprintf(stderr, "\n");
    return nullptr;
}

int run_suite(MakeSuite make, int argc, char *argv[])
{
    std::vector<char *> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    const std::unique_ptr<QObject> suite = make();
    const int failed = QTest::qExec(suite.get(), int(arguments.size()), arguments.data());
    // Qt's short animations (a line edit's clear button fades in 160 ms) belong
    // to no parent and delete themselves once they stop; a suite that ends
    // while one runs lets it stop, so that the leak checker sees none left.
    QTest::qWait(300);
    return failed;
}

} // namespace ozmarel::test
