// Drives the program's own keyring code from the command line, so a test can
// show that a key outlives the process that stored it.
//   keyring_probe COMMAND...   with COMMAND one of available, store=KEY, read, delete
// The commands run in order in one process; each prints one line: "ok", the key
// read (or "(none)"), or "failed: " and the keyring's reason. Exit 0 when every
// command succeeded, 1 otherwise.
#include "credentials/keyring_qtkeychain.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace ozmarel;

namespace {

QString outcome(const Status &status)
{
    return status ? QStringLiteral("ok") : QStringLiteral("failed: ") + status.error();
}

QString run(Keyring &keyring, const QString &command)
{
    if (command == QLatin1String("available"))
        return outcome(keyring.available());
    if (command.startsWith(QLatin1String("store=")))
        return outcome(keyring.write(command.mid(int(qstrlen("store="))).toUtf8()));
    if (command == QLatin1String("delete"))
        return outcome(keyring.remove());
    if (command == QLatin1String("read")) {
        const auto stored = keyring.read();
        if (!stored)
            return QStringLiteral("failed: ") + stored.error();
        return stored->has_value() ? QString::fromUtf8(stored->value()) : QStringLiteral("(none)");
    }
    return QStringLiteral("failed: unknown command \"%1\"").arg(command);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList commands = app.arguments().mid(1);
    if (commands.isEmpty()) {
        std::fprintf(stderr, "usage: keyring_probe available|store=KEY|read|delete...\n");
        return 2;
    }
    QtKeychainKeyring keyring;
    bool all_ok = true;
    for (const QString &command : commands) {
        const QString line = run(keyring, command);
        all_ok = all_ok && !line.startsWith(QLatin1String("failed: "));
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    }
    return all_ok ? 0 : 1;
}
