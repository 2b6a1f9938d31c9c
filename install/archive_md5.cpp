#include "install/archive_md5.h"

#include <QCryptographicHash>
#include <QFile>

namespace ozmarel {

QByteArray file_md5(const QString &path, const std::atomic<bool> *stop)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QByteArray();
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            return QByteArray();
        if (got == 0)
            return md5.result().toHex();
        md5.addData(chunk.constData(), int(got));
    }
}

ArchiveHasher::ArchiveHasher(const QString &path)
    : result_(std::async(std::launch::async, [this, path] { return file_md5(path, &stop_); }))
{
}

ArchiveHasher::~ArchiveHasher()
{
    stop_ = true;
    if (result_.valid())
        result_.wait();
}

QByteArray ArchiveHasher::md5()
{
    return result_.valid() ? result_.get() : QByteArray();
}

} // namespace ozmarel
