#include "archive/member_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ozmarel {

namespace {

// The member's bytes on their way in: removed again unless renamed into place.
class TemporaryFile {
public:
    ~TemporaryFile()
    {
        if (created_ && !renamed_)
            file_.remove();
    }

    // Created with O_EXCL and the default mode, so new files get the user's umask.
    Status create_in(const QString &folder, const QString &member_name)
    {
        for (int attempt = 0;; ++attempt) {
            file_.setFileName(folder + QStringLiteral("/.ozmarel-%1.part")
                                           .arg(QRandomGenerator::global()->generate64(), 16, 16,
                                                QLatin1Char('0')));
            created_ = file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
            if (created_)
                return success();
            if (attempt == 3 || !file_.exists())
                return Failure{QStringLiteral("Cannot write member '%1' into %2: %3")
                                   .arg(shown_member_name(member_name), folder, file_.errorString())};
        }
    }

    Status write(const char *bytes, qint64 count, const QString &target)
    {
        if (file_.write(bytes, count) == count)
            return success();
        return Failure{QStringLiteral("Cannot write %1: %2").arg(target, file_.errorString())};
    }

    Status rename_to(const QString &target, const QString &member_name)
    {
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            return Failure{QStringLiteral("Cannot write %1: %2").arg(target, file_.errorString())};
        if (std::rename(QFile::encodeName(file_.fileName()).constData(),
                        QFile::encodeName(target).constData())
            == 0) {
            renamed_ = true;
            return success();
        }
        if (errno == EISDIR)
            return Failure{member_label(member_name)
                           + QStringLiteral(" is a file, but a folder stands at %1").arg(target)};
        return Failure{QStringLiteral("Cannot write %1: %2")
                           .arg(target, QString::fromLocal8Bit(std::strerror(errno)))};
    }

private:
    QFile file_;
    bool created_ = false;
    bool renamed_ = false;
};

Failure size_mismatch(const QString &member_name, bool more)
{
    return Failure{member_label(member_name)
                   + QStringLiteral(" is damaged (it holds %1 data than the archive records)")
                         .arg(more ? QStringLiteral("more") : QStringLiteral("less"))};
}

} // namespace

Status write_member_file(MemberReader &reader, quint64 declared_size, const QString &target,
                         QByteArray &buffer, const QString &member_name, const WriteProgress &progress,
                         const std::function<Status()> &before_rename)
{
    TemporaryFile temporary;
    const Status created = temporary.create_in(QFileInfo(target).path(), member_name);
    if (!created)
        return created;
    quint64 total = 0;
    for (;;) {
        const auto filled = reader.read(buffer.data(), buffer.size());
        if (!filled)
            return filled.failure();
        if (filled.value() == 0)
            break;
        total += quint64(filled.value());
        if (total > declared_size)
            return size_mismatch(member_name, true);
        const Status written = temporary.write(buffer.constData(), filled.value(), target);
        if (!written)
            return written;
        progress.written += filled.value();
        progress.hooks.tell(ProgressStage::Extraction, member_name, progress.written, progress.total);
        if (progress.hooks.stop_requested())
            return cancelled_by_user();
    }
    if (total != declared_size)
        return size_mismatch(member_name, false);
    if (before_rename) {
        const Status ready = before_rename();
        if (!ready)
            return ready;
    }
    return temporary.rename_to(target, member_name);
}

} // namespace ozmarel
