#include "archive/file_writer.h"

#include "archive/member_reader.h"
#include "core/temporary_file.h"

#include <QFile>
#include <QFileInfo>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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
// Every buffer, and the writer's own for the files it decodes, in one block
// aligned so that the kernel may back it with a single huge page: page by
// page, faulting the buffers in cost about 400 page faults, 4 ms of every
// extraction on a virtual machine.
constexpr std::size_t kPoolSize = std::size_t(2) << 20;
static_assert((kBufferCount + 1) * kBufferSize <= qint64(kPoolSize), "the buffers fit one huge page");

char *allocate_pool()
{
    void *block = std::aligned_alloc(kPoolSize, kPoolSize);
    if (!block)
        throw std::bad_alloc();
    ::madvise(block, kPoolSize, MADV_HUGEPAGE); // advice only: without it the pages come one by one
    return static_cast<char *>(block);
}

// Small files handed to the writer at once: waking it for each one cost as
// much as writing it.
constexpr int kFilesPerHandOver = 8;

// How long a thread that waits for the other one looks again and again before
// it sleeps: the other one usually needs far less than this to hand over the
// next buffer, and on a virtual machine waking a sleeping thread costs a
// system call and an interrupt on both sides. Only with a core for each.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// Tells the processor that this is a loop waiting for another core.
inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

template <typename Ready>
void spin_briefly(const Ready &ready)
{
    static const bool cores_to_spare = std::thread::hardware_concurrency() >= 2;
    if (!cores_to_spare)
        return;
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (!ready()) {
        for (int i = 0; i < 32; ++i)
            cpu_relax();
        if (std::chrono::steady_clock::now() >= until)
            return;
    }
}

QString system_error(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

Failure cannot_create(const QString &member_name, const QString &folder, int code)
{
    return Failure{QStringLiteral("Cannot write member '%1' into %2: %3")
                       .arg(shown_member_name(member_name), folder, system_error(code))};
}

Failure cannot_write(const QString &target, int code)
{
    return Failure{QStringLiteral("Cannot write %1: %2").arg(target, system_error(code))};
}

// Renames a whole temporary file over its target, or removes it.
Status move_into_place(const QByteArray &temporary, const QString &target, const QString &member_name)
{
    const int rename_error = rename_over(temporary, QFile::encodeName(target));
    if (rename_error == 0)
        return success();
    if (rename_error == EISDIR)
        return Failure{member_label(member_name)
                       + QStringLiteral(" is a file, but a folder stands at %1").arg(target)};
    return cannot_write(target, rename_error);
}

} // namespace

// With many small files the writer is the slower thread: creating, writing
// and closing a file cost it about four times the file's rename. 16 files,
// two hand-overs, paid best on 12,000 small files.
BackgroundFileWriter::BackgroundFileWriter(int caller_writes_from)
    : caller_writes_from_(caller_writes_from), pool_(allocate_pool())
{
    for (int i = 0; i < kBufferCount; ++i)
        free_buffers_.push_back(pool_.get() + i * kBufferSize);
    decoded_ = pool_.get() + kBufferCount * kBufferSize;
    free_count_.store(kBufferCount, std::memory_order_relaxed);
    thread_ = std::thread([this] { run(); });
}

BackgroundFileWriter::~BackgroundFileWriter()
{
    add(Request{Kind::Stop, {}, {}});
    hand_over();
    thread_.join();
}

qint64 BackgroundFileWriter::buffer_size()
{
    return kBufferSize;
}

void BackgroundFileWriter::begin(const QString &target, const QString &member_name,
                                 std::optional<quint32> expected_crc)
{
    crc_given_ = expected_crc.has_value();
    decoded_there_ = false;
    current_begin_ = pending_.size();
    add(Request{Kind::Begin, target, member_name, nullptr, 0, expected_crc});
}

BackgroundFileWriter::Room BackgroundFileWriter::room(quint64 expected)
{
    const qint64 left = kBufferSize - filled_;
    if (filling_ && left > 0 && (filled_ == 0 || quint64(left) >= expected))
        return {filling_ + filled_, left};
    release_filled();
    std::unique_lock<std::mutex> lock(mutex_);
    if (free_buffers_.empty()) {
        lock.unlock();
        hand_over(); // the buffers in flight may wait here, not yet handed over
        spin_briefly([this] { return free_count_.load(std::memory_order_acquire) > 0; });
        lock.lock();
        waiting_for_buffer_ = true;
        changed_.wait(lock, [this] { return !free_buffers_.empty(); });
        waiting_for_buffer_ = false;
    }
    filling_ = free_buffers_.back();
    free_buffers_.pop_back();
    free_count_.store(int(free_buffers_.size()), std::memory_order_relaxed);
    filled_ = 0;
    return {filling_, kBufferSize};
}

// Bytes go over two buffers' worth at a time, so the writer works on them
// while the next ones are decoded.
void BackgroundFileWriter::write(qint64 count)
{
    add(Request{Kind::Write, {}, {}, filling_ + filled_, count});
    filled_ = std::min(kBufferSize, (filled_ + count + kAlignment - 1) / kAlignment * kAlignment);
    pending_bytes_ += count;
    if (pending_bytes_ >= 2 * kBufferSize)
        hand_over();
}

// On an archive of textures and meshes the decoding thread was the slower
// one, and the writer had a third of its time to spare. Letting it decode
// while at most one file waited for it took the most off (twice what "none
// waiting" did); "at most two" measured the same, within noise.
bool BackgroundFileWriter::has_time_to_spare() const
{
    return files_queued_.load(std::memory_order_relaxed) <= 1;
}

void BackgroundFileWriter::write_from(std::shared_ptr<MemberReader> reader, quint64 declared_size)
{
    Request decode{Kind::Decode, {}, {}, nullptr, qint64(declared_size)};
    decode.reader = std::move(reader);
    add(std::move(decode));
    decoded_there_ = true;
    check_pending_ = true; // the reader checks its CRC-32 over there
}

// The buffer comes back once the writer wrote what the requests before took
// from it; one nothing was taken from comes back at once.
void BackgroundFileWriter::release_filled()
{
    if (!filling_)
        return;
    if (filled_ > 0)
        add(Request{Kind::Release, {}, {}, filling_});
    else
        give_back(filling_);
    filling_ = nullptr;
}

void BackgroundFileWriter::check()
{
    if (!crc_given_)
        return;
    add(Request{Kind::Check, {}, {}});
    check_pending_ = true;
}

Status BackgroundFileWriter::commit()
{
    if (may_write_here()) {
        const Status written = write_here();
        if (!written)
            return written;
    } else {
        add(Request{Kind::Commit, {}, {}});
    }
    current_begin_ = kNone;
    // The writer waits for a file it decodes itself.
    if (++pending_files_ == kFilesPerHandOver || decoded_there_)
        hand_over();
    return success();
}

// Only a file the writer has not seen yet, and whose bytes were checked
// already: a CRC-32 left to the writer stays with it.
bool BackgroundFileWriter::may_write_here() const
{
    return current_begin_ != kNone && !crc_given_ && !decoded_there_
           && files_queued_.load(std::memory_order_relaxed) >= caller_writes_from_;
}

// Writes the file begun last to a temporary file of its own, and leaves the
// writer only its rename, in its place in the order. Its requests go; the
// buffers' releases stay, for the bytes of the files before it.
Status BackgroundFileWriter::write_here()
{
    const auto first = pending_.begin() + std::ptrdiff_t(current_begin_);
    Request land{Kind::Land, first->target, first->member_name};
    const QString folder = QFileInfo(land.target).path();
    const int descriptor = create_temporary_file(folder, &land.temporary);
    int code = descriptor < 0 ? errno : 0;
    for (auto request = first + 1; request != pending_.end(); ++request)
        if (request->kind == Kind::Write) {
            if (code == 0)
                code = write_whole(descriptor, request->buffer, request->count);
            pending_bytes_ -= request->count;
        }
    if (descriptor >= 0) {
        const int closed = close_whole(descriptor);
        code = code ? code : closed;
    }
    pending_.erase(std::remove_if(first, pending_.end(), [](const Request &request) {
        return request.kind != Kind::Release;
    }), pending_.end());
    if (descriptor < 0)
        return cannot_create(land.member_name, folder, code);
    if (code) {
        ::unlink(land.temporary.constData());
        return cannot_write(land.target, code);
    }
    add(std::move(land));
    return success();
}

void BackgroundFileWriter::abandon()
{
    add(Request{Kind::Abandon, {}, {}});
    hand_over();
}

Status BackgroundFileWriter::drain()
{
    hand_over();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return requests_.empty() && !busy_; });
    check_pending_ = false;
    return failure_;
}

Status BackgroundFileWriter::failure() const
{
    if (!failed_.load(std::memory_order_acquire))
        return success();
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

void BackgroundFileWriter::add(Request request)
{
    pending_.push_back(std::move(request));
}

// Waking the writer costs system calls, as many as writing a small file takes;
// it is woken only when it sleeps.
void BackgroundFileWriter::hand_over()
{
    if (pending_.empty())
        return;
    bool sleeping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sleeping = requests_.empty() && !busy_;
        for (Request &request : pending_)
            requests_.push_back(std::move(request));
        requests_waiting_.store(true, std::memory_order_release);
    }
    pending_.clear();
    pending_bytes_ = 0;
    files_queued_.fetch_add(pending_files_, std::memory_order_relaxed);
    pending_files_ = 0;
    current_begin_ = kNone;
    if (sleeping)
        changed_.notify_all();
}

void BackgroundFileWriter::run()
{
    std::deque<Request> batch;
    for (;;) {
        spin_briefly([this] { return requests_waiting_.load(std::memory_order_acquire); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !requests_.empty(); });
            batch.swap(requests_);
            requests_waiting_.store(false, std::memory_order_relaxed);
            busy_ = true;
        }
        const bool stop = batch.back().kind == Kind::Stop;
        carry_out_all(batch);
        if (stop)
            return;
    }
}

// After a failure nothing more lands: the requests only give back their
// buffers and remove what is left.
void BackgroundFileWriter::carry_out_all(std::deque<Request> &requests)
{
    Status failure = failure_; // only this thread changes it
    for (const Request &request : requests) {
        if (failure) {
            const Status done = carry_out(request);
            if (!done)
                failure = done;
        }
        if (!failure) {
            remove_temporary();
            if (request.kind == Kind::Land)
                ::unlink(request.temporary.constData());
        }
        if (request.kind == Kind::Commit || request.kind == Kind::Land)
            files_queued_.fetch_sub(1, std::memory_order_relaxed);
        if (request.kind == Kind::Release)
            give_back(request.buffer);
    }
    requests.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure && failure_) {
            failure_ = failure;
            failed_.store(true, std::memory_order_release);
        }
        busy_ = false;
    }
    changed_.notify_all();
}

// By the writer at once, not at the end of the batch: the decoder may be
// waiting for it.
void BackgroundFileWriter::give_back(char *buffer)
{
    bool wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_buffers_.push_back(buffer);
        free_count_.store(int(free_buffers_.size()), std::memory_order_release);
        wanted = waiting_for_buffer_;
    }
    if (wanted)
        changed_.notify_all();
}

Status BackgroundFileWriter::carry_out(const Request &request)
{
    switch (request.kind) {
    case Kind::Begin:
        return create_temporary(request);
    case Kind::Write:
        return write_all(request.buffer, request.count);
    case Kind::Decode:
        return decode_into_file(request);
    case Kind::Check:
        return check_crc();
    case Kind::Commit:
        return rename_into_place();
    case Kind::Land:
        return move_into_place(request.temporary, request.target, request.member_name);
    case Kind::Release:
        return success();
    case Kind::Abandon:
    case Kind::Stop:
        remove_temporary();
        return success();
    }
    return success();
}

Status BackgroundFileWriter::create_temporary(const Request &request)
{
    remove_temporary();
    target_ = request.target;
    member_name_ = request.member_name;
    crc_.reset();
    if (request.crc)
        crc_.emplace(*request.crc);
    const QString folder = QFileInfo(target_).path();
    descriptor_ = create_temporary_file(folder, &temporary_path_);
    if (descriptor_ < 0)
        return cannot_create(member_name_, folder, errno);
    return success();
}

Status BackgroundFileWriter::write_all(const char *bytes, qint64 count)
{
    if (crc_)
        crc_->add(bytes, count);
    if (const int code = write_whole(descriptor_, bytes, count)) {
        remove_temporary();
        return cannot_write(target_, code);
    }
    return success();
}

Status BackgroundFileWriter::decode_into_file(const Request &request)
{
    quint64 total = 0;
    for (;;) {
        const auto filled = read_declared(*request.reader, decoded_, kBufferSize, quint64(request.count), total,
                                          member_name_);
        if (!filled) {
            remove_temporary();
            return filled.failure();
        }
        if (filled.value() == 0)
            return success();
        const Status written = write_all(decoded_, filled.value());
        if (!written)
            return written;
    }
}

Status BackgroundFileWriter::check_crc()
{
    if (!crc_ || crc_->matches())
        return success();
    remove_temporary();
    return crc_mismatch(member_name_);
}

Status BackgroundFileWriter::rename_into_place()
{
    const int closed = close_whole(descriptor_);
    descriptor_ = -1;
    if (closed != 0) {
        ::unlink(temporary_path_.constData());
        return cannot_write(target_, closed);
    }
    return move_into_place(temporary_path_, target_, member_name_);
}

void BackgroundFileWriter::remove_temporary()
{
    if (descriptor_ < 0)
        return;
    ::close(descriptor_);
    descriptor_ = -1;
    ::unlink(temporary_path_.constData());
}

} // namespace ozmarel
