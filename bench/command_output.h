#pragma once

#include "core/result.h"

#include <QTextStream>

namespace ozmarel {

// Prints a failure's status text ("Status: Error - ...") and gives the exit
// code of a command that failed.
inline int failed(QTextStream &out, const QString &description)
{
    out << error_status_prefix() << description << Qt::endl;
    return 1;
}

} // namespace ozmarel
