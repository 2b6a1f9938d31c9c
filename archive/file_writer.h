#pragma once

#include "archive/file_landing.h"
#include "archive/member_reader.h"
#include "core/result.h"

#include <QSet>
#include <QString>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ozmarel {

// Lands an extraction's files on a thread of its own, so that the file
// system's work (creating, writing, closing and renaming each file) runs while
// the caller decodes the next bytes.
//
// How the two threads keep order: every request the caller makes goes into
// one queue, and the writing thread carries them out strictly in that order,
// each file through a FileLanding, so the files land in the caller's order.
// The first failure is latched: from then on nothing more lands (the files
// after it are removed, the ones before it stay), and the caller learns of it
// from failure() or drain(). A file on its way is not yet on disk, and one
// whose CRC-32 the writing thread checks may still turn out damaged: before
// the caller looks at a path on disk, before_looking_at() lets what it needs
// land first. Memory stays bounded: the caller fills a few fixed buffers,
// small files one after the other in the same buffer, and a buffer comes back
// once the writing thread wrote what is in it.
class BackgroundFileWriter {
public:
    BackgroundFileWriter();
    // Carries out what was requested (a file not committed is removed), then stops.
    ~BackgroundFileWriter();

    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    // Starts the next file, to land at target. member_name names it in
    // failures. With expected_crc, its bytes are checked against it on the
    // writing thread before it lands. before_rename, when given, runs on the
    // writing thread once the file is whole and checked and the files before
    // it landed, just before the rename (FileLanding::land).
    void begin(const QString &target, const QString &member_name,
               std::optional<quint32> expected_crc = std::nullopt, std::function<Status()> before_rename = {});
    // Room for the next bytes, of which about expected are still to come: at
    // most buffer_size(). Bytes that fit go after those of the files before, in
    // the same buffer; more start a fresh buffer, so that a large file is
    // written in whole buffers. Waits while every buffer is in flight. Bytes
    // put there and not passed to write() are overwritten by the next ones.
    struct Room {
        char *bytes;
        qint64 size;
    };
    Room room(quint64 expected);
    static qint64 buffer_size();
    // Appends the first count bytes of the last room() to the file begun last.
    void write(qint64 count);
    // The file begun last is whole: it lands, in order.
    void commit();
    // The file begun last is removed; its target stays as it was.
    void abandon();

    // True while at most one file waits for the writing thread: a file it
    // decodes itself then costs the caller's thread only the hand-over.
    bool has_time_to_spare() const;
    // Lands a file at target with every byte of reader, which the writing
    // thread reads itself, in the file's place in the order: a reader that no
    // longer touches the archive. Fewer or more bytes than declared_size, or a
    // failure of the reader, is a failure, and the file is removed.
    void decode_there(const QString &target, const QString &member_name, std::shared_ptr<MemberReader> reader,
                      quint64 declared_size, std::function<Status()> before_rename = {});

    // Lands the file at staged, which holds the whole checked member already,
    // at target by moving it there (FileLanding::adopt), in its place in the order.
    void move_there(const QString &target, const QString &member_name, const QString &staged,
                    std::function<Status()> before_rename = {});
    // Waits, when a file on its way lands at path or one still to be checked
    // may fail, until everything requested so far was carried out: then path
    // on disk is what the order of the requests leaves there. The first
    // failure so far.
    Status before_looking_at(const QString &path);
    // Waits until every request so far was carried out; the first failure, if any.
    Status drain();
    // The first failure so far, without waiting.
    Status failure() const;

private:
    enum class Kind { Begin, Adopt, Write, Decode, Commit, Abandon, Release };
    struct Request {
        Kind kind;
        char *buffer = nullptr; // Write, Release
        qint64 count = 0; // Write; Decode: the declared size
        QString target; // Begin, Adopt
        QString member_name; // Begin, Adopt, Decode
        std::optional<quint32> crc; // Begin
        std::function<Status()> before_rename; // Begin, Adopt
        std::shared_ptr<MemberReader> reader; // Decode
        QString staged; // Adopt
    };

    void add(Request request, bool wake = false);
    void release_filled();
    void run();
    void carry_out(const Request &request);
    Status decode(const Request &request);
    void give_back(char *buffer);
    // On the writing thread, the only one that sets the latch: read without the lock.
    bool failed() const { return !first_failure_; }

    // The caller's own.
    char *filling_ = nullptr; // the buffer being filled
    qint64 filled_ = 0; // how much of it is
    qint64 bytes_unseen_ = 0; // added since the writing thread was last woken
    int files_unseen_ = 0; // likewise
    QSet<QString> on_the_way_; // targets requested since the last drain
    bool may_fail_later_ = false; // a file checked over there since the last drain

    // Shared with the writing thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable work_; // the writing thread waits here for requests
    std::condition_variable done_; // the caller waits here for a buffer or for the end
    std::deque<Request> queue_;
    std::vector<char *> free_buffers_;
    bool writer_sleeps_ = false;
    bool caller_waits_ = false;
    bool busy_ = false; // the writing thread carries out requests it took
    int files_waiting_ = 0; // committed, not yet landed
    bool stopping_ = false;
    Status first_failure_ = success(); // set once, by the writing thread only

    // The writing thread's own.
    FileLanding landing_;
    std::function<Status()> before_rename_; // the landing file's
    char *decoded_ = nullptr; // what a Decode request's reader fills

    struct FreeBlock {
        void operator()(char *block) const { std::free(block); }
    };
    std::unique_ptr<char, FreeBlock> pool_; // every buffer and decoded_
    std::thread thread_;
};

} // namespace ozmarel
