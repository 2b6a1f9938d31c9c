#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <future>

namespace ozmarel {

// The MD5 of a file in hex, as Nexus Mods names archives by; empty when it
// cannot be read or stop was set.
QByteArray file_md5(const QString &path, const std::atomic<bool> *stop = nullptr);

// Hashes a local archive on a thread of its own while the installation reads it:
// both read the same pages from the disk cache, and the installation never waits
// for a pass of its own over a large archive.
class ArchiveHasher {
public:
    explicit ArchiveHasher(const QString &path);
    // Stops the hashing when its result was not asked for.
    ~ArchiveHasher();
    ArchiveHasher(const ArchiveHasher &) = delete;
    ArchiveHasher &operator=(const ArchiveHasher &) = delete;

    // Waits for the hash; empty when the archive could not be read.
    QByteArray md5();

private:
    std::atomic<bool> stop_{false};
    std::future<QByteArray> result_;
};

} // namespace ozmarel
