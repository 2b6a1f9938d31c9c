#include "support/test_main.h"

#include <QDir>

QString fresh_home()
{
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
    qunsetenv("OZMAREL_NEXUS_API_URL");
}
