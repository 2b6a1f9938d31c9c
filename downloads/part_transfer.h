#pragma once

#include "core/result.h"
#include "nexus/nexus_http.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>

namespace ozmarel {

// Writes count bytes at the descriptor's end; 0 or the errno. Tests put a
// full disk here.
using PartWriter = std::function<int(int descriptor, const char *bytes, qint64 count)>;

// What the transfer's thread and the queue's share while it runs.
struct TransferShare {
    std::atomic<qint64> done{0};   // bytes in the .part file
    std::atomic<qint64> total{-1}; // the whole archive's size once known
    std::atomic<bool> stop{false}; // pause or cancel: the .part file stays
};

struct TransferJob {
    QUrl url;
    KeyHolder key;
    int inactivity_limit_ms = 30000;
    QString part_path;
    qint64 expected = -1; // the size the service gave, -1 when it gave none
    PartWriter write;     // empty: write_whole
};

enum class TransferEnd {
    Complete,    // the .part file holds the whole archive as announced
    Stopped,     // share.stop was set; the .part file keeps what arrived
    Failed,      // reason says why; the .part file keeps what arrived
    LinkExpired, // the download address was refused (403, 410): ask for another
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Failed;
    QString reason;
    QString note; // "started over": the server did not continue where the file stopped
    qint64 size = -1;
};

// Continues the download into part_path from the bytes it holds, with a Range
// request; a server that answers 200 instead of 206 gets the file from the
// start. Refuses more bytes than the server or the service announced.
TransferOutcome transfer_to_part(const TransferJob &job, TransferShare &share);

// Checks a whole .part file against the size and, when given, the MD5 (hex),
// and renames it to path; a file that fails the check is renamed to
// rejected_path instead, so it is never installed.
Status land_archive(const QString &part_path, const QString &path, const QString &rejected_path, qint64 size,
                    const QByteArray &md5);

// "NAME needs N more bytes, M are free on FOLDER's disk".
QString disk_full_text(const QString &path, qint64 needed);
qint64 free_bytes(const QString &folder);

} // namespace ozmarel
