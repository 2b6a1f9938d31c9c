#pragma once

#include "archive/member_crc.h"
#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace ozmarel {

// One extracted file on its way to its target: a temporary file of its own
// beside the target, the bytes written to it, the CRC-32 checked, then closed
// and renamed over the target; or, on any failure or when abandoned, removed,
// so the target stays as it was. Every extracted file lands through this,
// whichever thread writes it: how files land (their mode, times, flushing) is
// decided here alone.
class FileLanding {
public:
    FileLanding() = default;
    FileLanding(FileLanding &&other) noexcept;
    FileLanding &operator=(FileLanding &&other) noexcept;
    FileLanding(const FileLanding &) = delete;
    FileLanding &operator=(const FileLanding &) = delete;
    // A file not landed is removed.
    ~FileLanding() { abandon(); }

    // Creates the temporary file beside target. member_name names the file in
    // failures; with expected_crc, the bytes written are checked against it.
    Status begin(const QString &target, const QString &member_name,
                 std::optional<quint32> expected_crc = std::nullopt);
    // Lands the file at staged, which holds the whole checked member already,
    // at target: land() moves it there (copies it where the two lie on
    // different file systems), abandon() removes it.
    void adopt(const QString &staged, const QString &target, const QString &member_name);
    // Appends count bytes.
    Status write(const char *bytes, qint64 count);
    // Every byte is written: checks the CRC-32 and closes the file.
    Status close();
    // Closes the file if it is still open, runs before_rename when given (it
    // may move the old target away, now that the new file is whole and its
    // CRC-32 matched), and renames the file over its target.
    Status land(const std::function<Status()> &before_rename = {});
    // Removes the temporary file, if there is one.
    void abandon();

private:
    Status fail(Failure failure);
    int move_adopted();

    int descriptor_ = -1;
    QByteArray temporary_; // empty while there is none
    QString target_;
    QString member_name_;
    std::optional<MemberCrc> crc_;
    bool adopted_ = false; // temporary_ is a staged file, moved rather than written
};

} // namespace ozmarel
