#include "downloads/part_transfer.h"

#include "core/temporary_file.h"
#include "nexus/curl_get.h"
#include "nexus/nexus_refusals.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ozmarel {

namespace {

struct PartFile {
    explicit PartFile(const QString &path)
        : descriptor(::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666))
    {
    }
    ~PartFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    qint64 size() const
    {
        struct stat info;
        return ::fstat(descriptor, &info) == 0 ? qint64(info.st_size) : -1;
    }

    const int descriptor;
};

// "bytes 100-199/1000": its first byte and the whole size (-1 for "*").
bool read_content_range(const QByteArray &value, qint64 &first, qint64 &whole)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const int dash = text.indexOf('-');
    const int slash = text.indexOf('/');
    if (slash < 0)
        return false;
    bool ok_whole = false;
    whole = text.mid(slash + 1) == "*" ? -1 : text.mid(slash + 1).toLongLong(&ok_whole);
    if (text.mid(6, 1) == "*")
        return true;
    bool ok_first = false;
    first = text.mid(6, dash - 6).toLongLong(&ok_first);
    return ok_first && dash > 0;
}

struct Run {
    const TransferJob &job;
    TransferShare &share;
    PartFile &part;
    qint64 offset = 0;    // bytes in the file when the answer began
    qint64 received = 0;  // of this answer
    qint64 announced = -1; // the whole archive's size as the server or the service said
    bool complete_already = false;
    int status = 0; // of the answer's head: a head refused ends the transfer without one
    QString refusal;
    QString note;
    int write_error = 0;

    bool restart_from_zero()
    {
        if (::ftruncate(part.descriptor, 0) != 0) {
            refusal = QStringLiteral("Could not empty %1: %2").arg(job.part_path, qt_error_string(errno));
            return false;
        }
        offset = 0;
        share.done = 0;
        return true;
    }

    bool take_head(const HttpAnswer &head)
    {
        status = head.status;
        bool known = false;
        const qint64 length = header_value(head, "Content-Length").trimmed().toLongLong(&known);
        qint64 first = 0;
        qint64 whole = -1;
        if (head.status == 206) {
            if (!read_content_range(header_value(head, "Content-Range"), first, whole) || first != offset) {
                refusal = QStringLiteral("The server answered the range from byte %1 with another range").arg(offset);
                return false;
            }
            announced = whole >= 0 ? whole : (known ? offset + length : -1);
        } else if (head.status == 416 && offset > 0
                   && read_content_range(header_value(head, "Content-Range"), first, whole) && whole == offset) {
            complete_already = true;
            announced = whole;
            return false;
        } else if (head.status >= 200 && head.status < 300) {
            if (offset > 0) {
                note = QStringLiteral("the server does not continue downloads, so it started over");
                if (!restart_from_zero())
                    return false;
            }
            announced = known ? length : -1;
        } else {
            refusal = QStringLiteral("The download server answered %1").arg(status_line(head));
            return false;
        }
        if (job.expected >= 0 && announced >= 0 && announced != job.expected) {
            refusal = QStringLiteral("The server announced %1 bytes, but Nexus Mods gave the file's size as %2")
                          .arg(announced)
                          .arg(job.expected);
            return false;
        }
        if (announced < 0)
            announced = job.expected;
        share.total = announced;
        return true;
    }

    bool take(const QByteArray &piece)
    {
        if (announced >= 0 && offset + received + piece.size() > announced) {
            refusal = QStringLiteral("The server sent more than the %1 bytes it announced; the download was refused")
                          .arg(announced);
            return false;
        }
        write_error = job.write ? job.write(part.descriptor, piece.constData(), piece.size())
                                : write_whole(part.descriptor, piece.constData(), piece.size());
        if (write_error)
            return false;
        received += piece.size();
        share.done = offset + received;
        return true;
    }
};

TransferOutcome ended(TransferEnd end, const QString &reason, const Run &run)
{
    TransferOutcome outcome;
    outcome.end = end;
    outcome.reason = reason;
    outcome.note = run.note;
    outcome.size = run.announced;
    return outcome;
}

} // namespace

qint64 free_bytes(const QString &folder)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

QString disk_full_text(const QString &path, qint64 needed)
{
    const QString folder = QFileInfo(path).absolutePath();
    return QStringLiteral("The disk is full: %1 needs %2 more bytes, and %3 bytes are free in %4; the partial file "
                          "is kept, and Retry continues it once there is room")
        .arg(QFileInfo(path).fileName())
        .arg(needed < 0 ? QStringLiteral("some") : QString::number(needed))
        .arg(free_bytes(folder))
        .arg(folder);
}

TransferOutcome transfer_to_part(const TransferJob &job, TransferShare &share)
{
    PartFile part(job.part_path);
    Run run{job, share, part};
    if (part.descriptor < 0)
        return ended(TransferEnd::Failed,
                     QStringLiteral("Could not write %1: %2").arg(job.part_path, qt_error_string(errno)), run);
    run.offset = part.size();
    share.done = run.offset;
    if (job.expected >= 0 && run.offset > job.expected && !run.restart_from_zero())
        return ended(TransferEnd::Failed, run.refusal, run);
    if (job.expected >= 0 && run.offset == job.expected) {
        run.announced = job.expected;
        return ended(TransferEnd::Complete, QString(), run);
    }
    if (job.expected >= 0) {
        const qint64 free = free_bytes(QFileInfo(job.part_path).absolutePath());
        if (free >= 0 && free < job.expected - run.offset)
            return ended(TransferEnd::Failed, disk_full_text(job.part_path.chopped(5), job.expected - run.offset), run);
    }
    CurlExtras extras;
    extras.identity = true;
    if (run.offset > 0)
        extras.headers.append({"Range", "bytes=" + QByteArray::number(run.offset) + '-'});
    extras.on_head = [&run](const HttpAnswer &head) { return run.take_head(head); };
    TransferWatch watch;
    watch.cancelled = [&share] { return share.stop.load(); };
    const HttpAnswer answer = curl_get(job.url, job.key, job.inactivity_limit_ms,
                                       [&run](const QByteArray &piece) { return run.take(piece); }, watch, extras);
    if (run.complete_already)
        return ended(TransferEnd::Complete, QString(), run);
    if (answer.cancelled || share.stop)
        return ended(TransferEnd::Stopped, QString(), run);
    if (run.write_error == ENOSPC || run.write_error == EDQUOT)
        return ended(TransferEnd::Failed,
                     disk_full_text(job.part_path.chopped(5), run.announced < 0 ? -1 : run.announced - share.done), run);
    if (run.write_error)
        return ended(TransferEnd::Failed,
                     QStringLiteral("Could not write %1: %2").arg(job.part_path, qt_error_string(run.write_error)), run);
    const int status = run.status ? run.status : answer.status;
    if (status == 403 || status == 410)
        return ended(TransferEnd::LinkExpired, run.refusal, run);
    if (!run.refusal.isEmpty())
        return ended(TransferEnd::Failed, run.refusal, run);
    if (!answer.failure.isEmpty())
        return ended(TransferEnd::Failed, QStringLiteral("The download broke off: %1").arg(answer.failure), run);
    if (run.announced < 0)
        run.announced = part.size();
    if (part.size() != run.announced)
        return ended(TransferEnd::Failed,
                     QStringLiteral("The download ended after %1 of %2 bytes").arg(part.size()).arg(run.announced), run);
    return ended(TransferEnd::Complete, QString(), run);
}

Status land_archive(const QString &part_path, const QString &path, const QString &rejected_path, qint64 size,
                    const QByteArray &md5)
{
    const QFileInfo part(part_path);
    QString mismatch;
    if (size >= 0 && part.size() != size)
        mismatch = QStringLiteral("it has %1 bytes, not the %2 Nexus Mods gave").arg(part.size()).arg(size);
    if (mismatch.isEmpty() && !md5.isEmpty()) {
        QFile file(part_path);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            return Failure{QStringLiteral("Could not read %1: %2").arg(part_path, file.errorString())};
        if (hash.result().toHex() != md5.toLower())
            mismatch = QStringLiteral("its MD5 is %1, not %2").arg(QString::fromLatin1(hash.result().toHex()),
                                                                  QString::fromLatin1(md5.toLower()));
    }
    if (!mismatch.isEmpty()) {
        std::rename(QFile::encodeName(part_path).constData(), QFile::encodeName(rejected_path).constData());
        return Failure{QStringLiteral("The downloaded archive failed its check: %1; it is kept aside as %2 and will "
                                      "not be installed")
                           .arg(mismatch, QFileInfo(rejected_path).fileName())};
    }
    // Not rename_over, which removes what it could not rename: the bytes stay for another try.
    if (std::rename(QFile::encodeName(part_path).constData(), QFile::encodeName(path).constData()) != 0)
        return Failure{QStringLiteral("Could not put %1 in place: %2").arg(path, qt_error_string(errno))};
    return success();
}

} // namespace ozmarel
