#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

namespace ozmarel {

// The MD5 of a file in hex, as Nexus Mods names archives by; empty when it
// cannot be read or stop was set.
QByteArray file_md5(const QString &path, const std::atomic<bool> *stop = nullptr);

// The MD5 of the archive an installation came from, when its hash ended after
// the installation was recorded (ArchiveHasher); empty otherwise. Kept in the
// data folder, so it outlives the archive.
QByteArray kept_archive_md5(const QString &installation_id);

// Hashes a local archive on a thread of its own, at idle priority, while the
// installation finishes: the extraction has just read the same pages into the
// disk cache, and the player never waits for the hash.
class ArchiveHasher {
public:
    explicit ArchiveHasher(const QString &path);
    // Stops the hashing, unless it was let finish.
    ~ArchiveHasher();
    ArchiveHasher(const ArchiveHasher &) = delete;
    ArchiveHasher &operator=(const ArchiveHasher &) = delete;

    // The installation succeeded: the hash when it has ended (empty when the
    // archive could not be read); else empty, and the hash goes on after this
    // object, to be kept for the installation (kept_archive_md5).
    QByteArray md5_now_or_kept_for(const QString &installation_id);

    struct Job;

private:
    std::shared_ptr<Job> job_;
};

// Waits for the hashes let finish. Every main calls it before it returns, so
// that no hash is cut short by the end of the process.
void wait_for_archive_hashes();

} // namespace ozmarel
