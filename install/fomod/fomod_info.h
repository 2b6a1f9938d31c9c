#pragma once

#include <QByteArray>
#include <QString>

namespace ozmarel::fomod {

// What fomod/info.xml tells about the mod, for the wizard's header.
struct ModuleInfo {
    QString name;
    QString author;
    QString version;
    QString website;
    QString description;
};

// Reads info.xml, its element names in any case. A file that cannot be read
// gives what was read before the problem: the header is a courtesy, and the
// players' tools install such mods all the same.
ModuleInfo read_module_info(const QByteArray &bytes);

} // namespace ozmarel::fomod
