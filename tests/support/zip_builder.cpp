#include "support/zip_builder.h"

#include "support/folder_tree.h"

// Implemented next; the extraction suite fills this in.
QByteArray build_zip(const QList<ZipMember> &)
{
    return QByteArray();
}

bool write_zip(const QString &path, const QList<ZipMember> &members)
{
    return write_file(path, build_zip(members));
}
