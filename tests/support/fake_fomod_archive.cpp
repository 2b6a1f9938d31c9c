/*
 * Serves archive entries from memory through the callback the installer reads with, and builds
 * installer XML out of string fragments. The reader logs a request before it decides the answer,
 * so refused and missing entries show up in the log too. The XML helpers nest by plain
 * concatenation: file elements go into plugins, plugins into groups, groups into steps, and the
 * finished steps into the configuration body. Names are escaped and fragments are inserted
 * untouched, so a fragment passed where a name belongs would lose its markup.
 */
#include "support/fake_fomod_archive.h"

QStringList FakeFomodArchive::entries() const
{
    // Files come first in key order, because QMap sorts them, and then folders in the order they
    // were added.
    return QStringList(files.keys()) + folders;
}

ozmarel::fomod::EntryReader FakeFomodArchive::reader()
{
    // The callback holds a pointer to this struct, so the struct must outlive it and stay in
    // place. Entries changed after the call are seen by later reads.
    return [this](const QString &entry, qint64 max_bytes) -> ozmarel::Result<QByteArray> {
        reads.append({entry, max_bytes});
        if (!files.contains(entry))
            return ozmarel::Failure{QStringLiteral("no entry %1").arg(entry)};
        const qint64 size = declared_sizes.value(entry, files.value(entry).size());
        // A size equal to the bound is still accepted.
        if (size > max_bytes && !ignores_bound)
            return ozmarel::Failure{QStringLiteral("it holds %1 bytes, more than %2").arg(size).arg(max_bytes)};
        // A claim beyond the real contents is answered with filler, cut one byte past the bound,
        // which is enough to exceed it without building a huge array. With 3 real bytes, 5000
        // declared, a bound of 1000 and ignores_bound set, the caller gets 1001 bytes.
        if (size > files.value(entry).size())
            return QByteArray(int(std::min<qint64>(size, max_bytes + 1)), 'x');
        return files.value(entry);
    };
}

QByteArray module_config(const QString &body)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                           "<config xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">")
            + body + QStringLiteral("</config>\n"))
        .toUtf8();
}

namespace fomod_xml {

namespace {

QString quoted(const QString &text)
{
    // toHtmlEscaped also turns a double quote into &quot;, so the text cannot end the attribute
    // early.
    return QLatin1Char('"') + text.toHtmlEscaped() + QLatin1Char('"');
}

QString files_element(const QString &files)
{
    return files.isEmpty() ? QString() : QStringLiteral("<files>") + files + QStringLiteral("</files>");
}

} // namespace

QString file(const QString &source, const QString &attributes)
{
    // The attributes go in raw, so the caller must write them as finished name="value" pairs.
    return QStringLiteral("<file source=") + quoted(source) + QLatin1Char(' ') + attributes + QStringLiteral("/>");
}

QString folder(const QString &source, const QString &attributes)
{
    return QStringLiteral("<folder source=") + quoted(source) + QLatin1Char(' ') + attributes + QStringLiteral("/>");
}

QString flags(const QList<QPair<QString, QString>> &name_values)
{
    QString xml = QStringLiteral("<conditionFlags>");
    for (const auto &flag : name_values)
        xml += QStringLiteral("<flag name=") + quoted(flag.first) + QLatin1Char('>') + flag.second.toHtmlEscaped()
               + QStringLiteral("</flag>");
    return xml + QStringLiteral("</conditionFlags>");
}

QString plugin(const QString &name, const QString &type, const QString &files, const QString &flags,
               const QString &image)
{
    // The two optional parts differ: files is wrapped in its element here, while flags must
    // already be a complete conditionFlags element.
    return QStringLiteral("<plugin name=") + quoted(name) + QStringLiteral("><description>About ")
           + name.toHtmlEscaped() + QStringLiteral("</description>")
           + (image.isEmpty() ? QString() : QStringLiteral("<image path=") + quoted(image) + QStringLiteral("/>"))
           + files_element(files) + flags + QStringLiteral("<typeDescriptor><type name=") + quoted(type)
           + QStringLiteral("/></typeDescriptor></plugin>");
}

QString dependent_plugin(const QString &name, const QString &default_type, const QString &patterns,
                         const QString &files)
{
    return QStringLiteral("<plugin name=") + quoted(name) + QStringLiteral("><description/>") + files_element(files)
           + QStringLiteral("<typeDescriptor><dependencyType><defaultType name=") + quoted(default_type)
           + QStringLiteral("/><patterns>") + patterns
           + QStringLiteral("</patterns></dependencyType></typeDescriptor></plugin>");
}

QString pattern(const QString &dependencies, const QString &type)
{
    return QStringLiteral("<pattern>") + dependencies + QStringLiteral("<type name=") + quoted(type)
           + QStringLiteral("/></pattern>");
}

QString group(const QString &name, const QString &type, const QString &plugins, const QString &order)
{
    return QStringLiteral("<group name=") + quoted(name) + QStringLiteral(" type=") + quoted(type)
           + QStringLiteral("><plugins order=") + quoted(order) + QLatin1Char('>') + plugins
           + QStringLiteral("</plugins></group>");
}

QString step(const QString &name, const QString &groups, const QString &visible, const QString &order)
{
    // An empty condition leaves out the visible element altogether rather than writing an empty
    // one.
    return QStringLiteral("<installStep name=") + quoted(name) + QLatin1Char('>')
           + (visible.isEmpty() ? QString() : QStringLiteral("<visible>") + visible + QStringLiteral("</visible>"))
           + QStringLiteral("<optionalFileGroups order=") + quoted(order) + QLatin1Char('>') + groups
           + QStringLiteral("</optionalFileGroups></installStep>");
}

QString steps(const QString &steps, const QString &order)
{
    return QStringLiteral("<installSteps order=") + quoted(order) + QLatin1Char('>') + steps
           + QStringLiteral("</installSteps>");
}

} // namespace fomod_xml
