#include "archive/file_writer.h"

#include <algorithm>
#include <new>

namespace ozmarel {

namespace {

// Few system calls per file, yet small enough that a buffer just decoded is
// still in the processor's cache when the kernel copies it into the file. Not
// 256 KiB or 1 MiB: on Linux 6 writes of exactly those sizes took the kernel
// several times longer to copy into the page cache than writes of 192 KiB.
constexpr qint64 kBufferSize = 192 * 1024;
// Enough for the decoder to run ahead of the writes of a large file.
constexpr int kBufferCount = 8;
// Where the next file's bytes start in a shared buffer: the copies into the
// page cache are fastest from aligned addresses.
constexpr qint64 kAlignment = 64;
// Every buffer, and the writer's own for the files it decodes, in one block.
constexpr std::size_t kPoolSize = (kBufferCount + 1) * kBufferSize;
// Buffers start at a page.
constexpr std::size_t kPageSize = 4096;
static_assert(kPoolSize % kPageSize == 0, "aligned_alloc takes a multiple of the alignment");

char *allocate_pool()
{
    void *block = std::aligned_alloc(kPageSize, kPoolSize);
    if (!block)
        throw std::bad_alloc();
    return static_cast<char *>(block);
}

// The writing thread is woken once per this many small files, or this many
// buffers' worth of bytes: waking it for each file cost as much as writing it.
constexpr int kFilesPerWake = 8;
constexpr qint64 kBytesPerWake = 2 * kBufferSize;

} // namespace

BackgroundFileWriter::BackgroundFileWriter() : pool_(allocate_pool())
{
    for (int i = 0; i < kBufferCount; ++i)
        free_buffers_.push_back(pool_.get() + i * kBufferSize);
    decoded_ = pool_.get() + kBufferCount * kBufferSize;
    thread_ = std::thread([this] { run(); });
}

BackgroundFileWriter::~BackgroundFileWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
}

qint64 BackgroundFileWriter::buffer_size()
{
    return kBufferSize;
}

void BackgroundFileWriter::begin(const QString &target, const QString &member_name,
                                 std::optional<quint32> expected_crc, std::function<Status()> before_rename)
{
    on_the_way_.insert(target);
    may_fail_later_ = may_fail_later_ || expected_crc.has_value() || before_rename;
    add(Request{Kind::Begin, nullptr, 0, target, member_name, expected_crc, std::move(before_rename)});
}

BackgroundFileWriter::Room BackgroundFileWriter::room(quint64 expected)
{
    const qint64 left = kBufferSize - filled_;
    if (filling_ && left > 0 && (filled_ == 0 || quint64(left) >= expected))
        return {filling_ + filled_, left};
    release_filled();
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_buffers_.empty()) {
        // The buffers in flight may wait for a writer that sleeps.
        writer_sleeps_ = false;
        bytes_unseen_ = files_unseen_ = 0;
        work_.notify_one();
        caller_waits_ = true;
        done_.wait(lock, [this] { return !free_buffers_.empty(); });
        caller_waits_ = false;
    }
    filling_ = free_buffers_.back();
    free_buffers_.pop_back();
    filled_ = 0;
    return {filling_, kBufferSize};
}

void BackgroundFileWriter::write(qint64 count)
{
    bytes_unseen_ += count;
    add(Request{Kind::Write, filling_ + filled_, count}, bytes_unseen_ >= kBytesPerWake);
    filled_ = std::min(kBufferSize, (filled_ + count + kAlignment - 1) / kAlignment * kAlignment);
}

void BackgroundFileWriter::commit()
{
    add(Request{Kind::Commit}, ++files_unseen_ >= kFilesPerWake);
}

// On an archive of textures and meshes the decoding thread was the slower
// one, and the writer had a third of its time to spare. Letting it decode
// while at most one file waited for it took the most off (twice what "none
// waiting" did); "at most two" measured the same, within noise.
bool BackgroundFileWriter::has_time_to_spare() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return files_waiting_ <= 1;
}

// The writer is woken at once: it waits for a file it decodes itself.
void BackgroundFileWriter::decode_there(const QString &target, const QString &member_name,
                                        std::shared_ptr<MemberReader> reader, quint64 declared_size,
                                        std::function<Status()> before_rename)
{
    begin(target, member_name, std::nullopt, std::move(before_rename));
    may_fail_later_ = true; // the reader checks its CRC-32 over there
    Request decode{Kind::Decode, nullptr, qint64(declared_size), {}, member_name};
    decode.reader = std::move(reader);
    add(std::move(decode));
    add(Request{Kind::Commit}, true);
}

void BackgroundFileWriter::move_there(const QString &target, const QString &member_name, const QString &staged,
                                      std::function<Status()> before_rename)
{
    on_the_way_.insert(target);
    may_fail_later_ = may_fail_later_ || before_rename;
    Request adopt{Kind::Adopt, nullptr, 0, target, member_name, std::nullopt, std::move(before_rename)};
    adopt.staged = staged;
    add(std::move(adopt));
    add(Request{Kind::Commit}, ++files_unseen_ >= kFilesPerWake);
}

void BackgroundFileWriter::abandon()
{
    add(Request{Kind::Abandon}, true);
}

// The buffer comes back once the writer wrote what the requests before took
// from it; one nothing was taken from comes back at once.
void BackgroundFileWriter::release_filled()
{
    if (!filling_)
        return;
    if (filled_ > 0)
        add(Request{Kind::Release, filling_});
    else
        give_back(filling_);
    filling_ = nullptr;
}

Status BackgroundFileWriter::before_looking_at(const QString &path)
{
    if (may_fail_later_ || on_the_way_.contains(path))
        return drain();
    return success();
}

Status BackgroundFileWriter::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (writer_sleeps_ && !queue_.empty()) {
        writer_sleeps_ = false;
        work_.notify_one();
    }
    bytes_unseen_ = files_unseen_ = 0;
    caller_waits_ = true;
    done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    caller_waits_ = false;
    on_the_way_.clear();
    may_fail_later_ = false;
    return first_failure_;
}

Status BackgroundFileWriter::failure() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return first_failure_;
}

// Waking the writer costs system calls, as many as writing a small file takes:
// it is woken only when it sleeps, and only once enough waits for it.
void BackgroundFileWriter::add(Request request, bool wake)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        files_waiting_ += request.kind == Kind::Commit;
        queue_.push_back(std::move(request));
        wake = wake && writer_sleeps_;
        if (wake)
            writer_sleeps_ = false;
    }
    if (wake) {
        bytes_unseen_ = files_unseen_ = 0;
        work_.notify_one();
    }
}

// Takes every request queued so far at once, so that the two threads meet
// once per few files rather than per request.
void BackgroundFileWriter::run()
{
    std::deque<Request> taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            busy_ = false;
            if (caller_waits_)
                done_.notify_one();
            writer_sleeps_ = queue_.empty();
            work_.wait(lock, [this] { return !writer_sleeps_ || stopping_; });
            if (queue_.empty())
                return;
            taken.swap(queue_);
            writer_sleeps_ = false;
            busy_ = true;
        }
        for (const Request &request : taken)
            carry_out(request);
        taken.clear();
    }
}

// After the first failure nothing more lands: the requests only give back
// their buffers and remove what is left.
void BackgroundFileWriter::carry_out(const Request &request)
{
    Status done = success();
    switch (request.kind) {
    case Kind::Begin:
        landing_.abandon();
        before_rename_ = request.before_rename;
        if (!failed())
            done = landing_.begin(request.target, request.member_name, request.crc);
        break;
    case Kind::Adopt:
        landing_.abandon();
        before_rename_ = request.before_rename;
        landing_.adopt(request.staged, request.target, request.member_name);
        break;
    case Kind::Write:
        if (!failed())
            done = landing_.write(request.buffer, request.count);
        break;
    case Kind::Decode:
        if (!failed())
            done = decode(request);
        break;
    case Kind::Commit:
        if (!failed())
            done = landing_.land(before_rename_);
        landing_.abandon();
        before_rename_ = nullptr;
        break;
    case Kind::Abandon:
        landing_.abandon();
        break;
    case Kind::Release:
        give_back(request.buffer);
        break;
    }
    if (!done || request.kind == Kind::Commit) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!done)
            first_failure_ = done;
        files_waiting_ -= request.kind == Kind::Commit;
    }
}

Status BackgroundFileWriter::decode(const Request &request)
{
    quint64 total = 0;
    for (;;) {
        const auto filled = read_declared(*request.reader, decoded_, kBufferSize, quint64(request.count), total,
                                          request.member_name);
        if (!filled) {
            landing_.abandon();
            return filled.failure();
        }
        if (filled.value() == 0)
            return success();
        const Status written = landing_.write(decoded_, filled.value());
        if (!written)
            return written;
    }
}

// At once, not at the end of the requests taken: the caller may be waiting for it.
void BackgroundFileWriter::give_back(char *buffer)
{
    bool wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_buffers_.push_back(buffer);
        wanted = caller_waits_;
    }
    if (wanted)
        done_.notify_one();
}

} // namespace ozmarel
