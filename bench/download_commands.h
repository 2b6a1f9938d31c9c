#pragma once

#include "core/result.h"

#include <QString>
#include <QStringList>

#include <functional>

class QTextStream;

namespace ozmarel {

struct DownloadEntry;

// "download SOURCE... [--parallel N] [--resume]": queues the sources and
// downloads them (and with --resume whatever the list holds unfinished),
// printing "Downloaded NAME (BYTES bytes)" or "Status: Error - ..." for each.
// 0 when every one landed and passed its check, 1 otherwise, 2 for bad usage.
int run_download_command(const QStringList &args, QTextStream &out);

// "downloads": "STATE NAME DONE/TOTAL" for each line of the list.
int run_downloads_command(const QStringList &args, QTextStream &out);

// "install-download NAME": install(PATH) for the downloaded archive NAME, then
// the line is marked installed when install returned 0.
int run_install_download_command(const QStringList &args, QTextStream &out,
                                 const std::function<int(const QString &path, const DownloadEntry *line)> &install);

} // namespace ozmarel
