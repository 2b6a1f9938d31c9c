#pragma once

#include "install/fomod/fomod_archive.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// A mod archive in memory for the installer code: entry names as an archive
// gives them, their bytes, and what each read asked for.
struct FakeFomodArchive {
    QMap<QString, QByteArray> files; // entry name -> contents
    QStringList folders;             // folder entries, each ending in "/"
    // Entries that claim to hold more than their bytes, as a damaged or hostile
    // archive's directory may.
    QMap<QString, qint64> declared_sizes;
    // Gives an entry whole even beyond the bound, as a careless reader would.
    bool ignores_bound = false;
    // Every read: the entry and the most bytes it was asked for.
    QList<QPair<QString, qint64>> reads;

    void add(const QString &entry, const QByteArray &bytes = QByteArray("x")) { files.insert(entry, bytes); }
    QStringList entries() const;
    ozmarel::fomod::EntryReader reader();
};

// A ModuleConfig.xml: body inside <config>, after an XML declaration.
QByteArray module_config(const QString &body);

// Pieces of ModuleConfig.xml, so a test shows only what it is about. Names are
// escaped; the pieces passed in are XML already. Orders default to Explicit.
namespace fomod_xml {
QString file(const QString &source, const QString &attributes = {});
QString folder(const QString &source, const QString &attributes = {});
QString flags(const QList<QPair<QString, QString>> &name_values);
QString plugin(const QString &name, const QString &type, const QString &files = {}, const QString &flags = {},
               const QString &image = {});
QString dependent_plugin(const QString &name, const QString &default_type, const QString &patterns,
                         const QString &files = {});
QString pattern(const QString &dependencies, const QString &type);
QString group(const QString &name, const QString &type, const QString &plugins, const QString &order = "Explicit");
QString step(const QString &name, const QString &groups, const QString &visible = {},
             const QString &order = "Explicit");
QString steps(const QString &steps, const QString &order = "Explicit");
} // namespace fomod_xml
