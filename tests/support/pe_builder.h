#pragma once

#include <QByteArray>
#include <QString>

// Small Windows programs (PE files) made by the tests: a header, one resource
// section and, when asked, a version resource.
struct PeShape {
    bool large_address_aware = false;
    bool version_resource = true;
    QString file_version = QStringLiteral("6.3.4"); // the FileVersion text; empty for none
    quint16 fixed_version[4] = {6, 3, 4, 0};
    bool pe32_plus = false;
    quint32 resource_address = 0x1000; // where the resource directory is said to be
};

QByteArray build_pe(const PeShape &shape);
