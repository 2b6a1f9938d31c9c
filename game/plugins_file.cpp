#include "game/plugins_file.h"

#include "game/windows_1252.h"
#include "core/temporary_file.h"

#include <QFile>

namespace ozmarel {

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

} // namespace

PluginsFile parse_plugins_file(const QByteArray &bytes)
{
    PluginsFile file;
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith('#')) {
            file.comments << line;
            continue;
        }
        const QString name = from_windows_1252(line).trimmed();
        if (!name.isEmpty())
            file.active << name;
    }
    return file;
}

Result<PluginsFile> read_plugins_file(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return PluginsFile{};
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("Cannot read the plugins file %1: %2").arg(path, file.errorString())};
    return parse_plugins_file(file.readAll());
}

Result<QByteArray> plugins_file_bytes(const PluginsFile &file)
{
    if (file.active.size() > kMostActivePlugins)
        return Failure{QStringLiteral("At most %1 plugins can be active, not %2")
                           .arg(kMostActivePlugins)
                           .arg(file.active.size())};
    QByteArray bytes;
    for (const QByteArray &comment : file.comments)
        bytes += comment + kLineEnd;
    for (const QString &name : file.active) {
        const auto encoded = to_windows_1252(name);
        if (!encoded)
            return Failure{QStringLiteral("%1 cannot be active: the game reads plugin names in "
                                          "Windows-1252, which cannot write this name")
                               .arg(name)};
        bytes += *encoded + kLineEnd;
    }
    return bytes;
}

Status write_plugins_file(const QString &path, const PluginsFile &file)
{
    const auto bytes = plugins_file_bytes(file);
    if (!bytes)
        return bytes.failure();
    return replace_file(path, bytes.value());
}

QByteArray load_order_file_bytes(const QStringList &names)
{
    QByteArray bytes;
    for (const QString &name : names)
        bytes += name.toUtf8() + kLineEnd;
    return bytes;
}

Status write_load_order_file(const QString &path, const QStringList &names)
{
    return replace_file(path, load_order_file_bytes(names));
}

Status replace_file(const QString &path, const QByteArray &bytes)
{
    if (const int code = replace_file_itself(path, bytes))
        return Failure{QStringLiteral("Cannot write %1: %2").arg(path, qt_error_string(code))};
    return success();
}

} // namespace ozmarel
