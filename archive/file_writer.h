#pragma once

#include "archive/member_crc.h"
#include "archive/member_reader.h"
#include "core/result.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ozmarel {

// Writes an extraction's files on a thread of its own, so that the file
// system's work (creating, writing, closing and renaming each file) runs while
// the caller decodes the next bytes. Requests are carried out strictly in the
// order they were made: each file goes to a temporary file beside its target
// and is renamed over it when committed, so the files land in the caller's
// order. While the writing thread is behind, the caller writes a small file
// itself and leaves the writer only its rename, in its place in the order.
// After the first failure nothing more lands: later files are removed, earlier
// ones stay, whichever thread wrote them. Memory stays bounded: the caller
// fills a few fixed buffers, small files one after the other in the same
// buffer, and a buffer comes back once everything in it is written.
class BackgroundFileWriter {
public:
    // While this many files or more wait for their rename, the caller writes
    // the next small file itself.
    static constexpr int kCallerWritesFrom = 16;
    explicit BackgroundFileWriter(int caller_writes_from = kCallerWritesFrom);
    // Carries out what was requested (a file not committed is removed), then stops.
    ~BackgroundFileWriter();

    BackgroundFileWriter(const BackgroundFileWriter &) = delete;
    BackgroundFileWriter &operator=(const BackgroundFileWriter &) = delete;

    // Starts the next file: a temporary file beside target. member_name names
    // it in failures. With expected_crc, the file's bytes are checked against
    // it on the writing thread, by check().
    void begin(const QString &target, const QString &member_name,
               std::optional<quint32> expected_crc = std::nullopt);
    // Room for the next bytes, of which about expected are still to come: at
    // most buffer_size(). Bytes that fit go after those of the files before, in
    // the same buffer; more start a fresh buffer, so that a large file is
    // written in whole buffers. Waits while every buffer is in flight.
    struct Room {
        char *bytes;
        qint64 size;
    };
    Room room(quint64 expected);
    static qint64 buffer_size();
    // Appends the first count bytes of the last room() to the file begun last.
    void write(qint64 count);
    // True while at most one file waits for the writing thread: a file it
    // decodes itself then costs the caller's thread only the hand-over.
    bool has_time_to_spare() const;
    // The file begun last gets all its bytes from reader, which the writing
    // thread reads itself, in the file's place in the order: a reader that no
    // longer touches the archive. Fewer or more bytes than declared_size, or
    // a failure of the reader, is a failure, and the file is removed.
    void write_from(std::shared_ptr<MemberReader> reader, quint64 declared_size);
    // The file begun last has all its bytes: a CRC-32 given to begin() that
    // does not match them is a failure, and the file is removed.
    void check();
    // True from a check() with a CRC-32 until the next drain(): a damaged
    // file may still come to light.
    bool check_pending() const { return check_pending_; }
    // The file begun last is whole: it is renamed over its target, in order.
    // While the writer is behind, a small file is written here instead and
    // only its rename waits for the writer; a failure to write it is returned.
    Status commit();
    // The file begun last is removed; its target stays as it was.
    void abandon();

    // Waits until every request so far was carried out; the first failure, if any.
    Status drain();
    // The first failure so far, without waiting.
    Status failure() const;

private:
    enum class Kind { Begin, Write, Decode, Check, Commit, Land, Abandon, Release, Stop };
    struct Request {
        Kind kind;
        QString target;
        QString member_name;
        char *buffer = nullptr;
        qint64 count = 0;
        std::optional<quint32> crc;
        QByteArray temporary; // Land: the whole file the caller wrote
        std::shared_ptr<MemberReader> reader; // Decode: count is the declared size
    };
    static constexpr std::size_t kNone = std::size_t(-1);

    void add(Request request);
    void release_filled();
    void hand_over();
    void run();
    bool may_write_here() const;
    Status write_here();
    void carry_out_all(std::deque<Request> &requests);
    void give_back(char *buffer);
    Status carry_out(const Request &request);
    Status create_temporary(const Request &request);
    Status write_all(const char *bytes, qint64 count);
    Status decode_into_file(const Request &request);
    Status check_crc();
    Status rename_into_place();
    void remove_temporary();

    // The caller's requests not yet handed over: several small files' sets go
    // at once, so that the two threads meet once per few files rather than
    // per request.
    std::deque<Request> pending_;
    qint64 pending_bytes_ = 0;
    int pending_files_ = 0;
    // Where the requests of the file begun last start in pending_, while they
    // are all still there.
    std::size_t current_begin_ = kNone;
    const int caller_writes_from_;
    // The buffer being filled, and how much of it is.
    char *filling_ = nullptr;
    qint64 filled_ = 0;
    bool crc_given_ = false; // to the file begun last
    bool decoded_there_ = false; // the file begun last: by the writing thread
    bool check_pending_ = false;

    // Shared with the writing thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> requests_;
    std::vector<char *> free_buffers_;
    bool busy_ = false;
    bool waiting_for_buffer_ = false;
    Status failure_ = success();
    std::atomic<bool> failed_{false}; // failure_ failed, readable without the lock
    std::atomic<int> files_queued_{0}; // handed over, not yet renamed
    // requests_ and free_buffers_ hold something: looked at without the lock
    // while a thread waits a moment before it sleeps.
    std::atomic<bool> requests_waiting_{false};
    std::atomic<int> free_count_{0};

    // The writing thread's own.
    int descriptor_ = -1;
    QByteArray temporary_path_;
    QString target_;
    QString member_name_;
    std::optional<MemberCrc> crc_;
    char *decoded_ = nullptr; // what a Decode request's reader fills

    struct FreeBlock {
        void operator()(char *block) const { std::free(block); }
    };
    std::unique_ptr<char, FreeBlock> pool_; // every buffer and decoded_
    std::thread thread_;
};

} // namespace ozmarel
