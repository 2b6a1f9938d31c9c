/*
 * Feeds libzip the bytes of an open file through its callback interface. file_source measures the
 * file, builds a FileSource around the descriptor and registers handle_command, which libzip then
 * calls for each operation and which passes everything but the freeing on to handle. Reads start
 * at position_, which opening, seeking and reading move, and go straight into the caller's buffer
 * or, when small, through a window kept between calls. Errors are stored in error_, which libzip
 * fetches with a command of its own.
 */
#include "archive/zip/zip_file_source.h"

#include "core/speed_tricks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace ozmarel {

namespace {

// Reads smaller than a quarter of this are served from one read of this many
// bytes: libzip reads a member's local header, its name and extra field, and
// its data in separate small reads, and the members of a mod of small files
// lie one after the other. The 12,000 small files of bench/run took 0.36 s
// instead of 0.46 (best of seven alternating runs).
constexpr zip_uint64_t kWindowSize = 128 * 1024;

// Owns the descriptor from construction on. The size is measured once, before that, and the limits
// of reads and seeks rest on it.
class FileSource {
public:
    FileSource(int descriptor, zip_uint64_t size)
        : descriptor_(descriptor), size_(size)
    {
        zip_error_init(&error_);
    }
    ~FileSource()
    {
        ::close(descriptor_);
        zip_error_fini(&error_);
    }

    zip_int64_t handle(void *data, zip_uint64_t length, zip_source_cmd_t command)
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            // The window can stay as it is: it is tied to offsets in the file, not to position_.
            position_ = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read(static_cast<char *>(data), length);
        case ZIP_SOURCE_CLOSE:
            // The descriptor stays open until the source is freed, so libzip can open the source
            // again.
            return 0;
        case ZIP_SOURCE_STAT:
            return stat(data, length);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_SEEK:
            return seek(data, length);
        case ZIP_SOURCE_TELL:
            return zip_int64_t(position_);
        case ZIP_SOURCE_SUPPORTS:
            // The list ends with -1 and names no writing command, so libzip treats the source as
            // read-only. A command added to the switch must be added here too.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                  ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
        default:
            zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    zip_int64_t read(char *data, zip_uint64_t length)
    {
        // Cuts the read at the end of the file. With size_ 100 and position_ 90, a request for 50
        // becomes 10; at position_ 120 the inner min keeps the unsigned subtraction from wrapping
        // and gives 0.
        length = std::min(length, size_ - std::min(position_, size_));
        static const bool windowed = trick_on("zip-read-window");
        // A read of 32,767 bytes goes through the window, one of 32,768 does not.
        if (windowed && length > 0 && length < kWindowSize / 4)
            return read_through_window(data, length);
        zip_uint64_t done = 0;
        while (done < length) {
            const auto got = read_at(data + done, length - done, position_);
            if (got < 0)
                return -1;
            done += zip_uint64_t(got);
            position_ += zip_uint64_t(got);
        }
        return zip_int64_t(done);
    }

    zip_int64_t read_through_window(char *data, zip_uint64_t length)
    {
        // A request that only partly lies in the window refills it from position_: with bytes 0 to
        // 131,071 loaded, 100 bytes at 131,000 load a new window starting at 131,000. An empty
        // window never matches, since length is above 0 here, so window_ is allocated before the
        // first copy.
        if (position_ < window_start_ || position_ + length > window_start_ + window_length_) {
            if (!window_)
                window_.reset(new char[kWindowSize]);
            const zip_uint64_t wanted = std::min(kWindowSize, size_ - position_);
            window_start_ = position_;
            // Counts only bytes really loaded, so after a failed read the window does not claim
            // any it lacks.
            window_length_ = 0;
            while (window_length_ < wanted) {
                const auto got = read_at(window_.get() + window_length_, wanted - window_length_,
                                         window_start_ + window_length_);
                if (got < 0)
                    return -1;
                window_length_ += zip_uint64_t(got);
            }
        }
        std::memcpy(data, window_.get() + (position_ - window_start_), length);
        position_ += length;
        return zip_int64_t(length);
    }

    // Returns at least one byte or -1, never 0, so the loops that call it advance or stop. length
    // must not be 0, because pread's 0 is taken as an early end of the file.
    zip_int64_t read_at(char *data, zip_uint64_t length, zip_uint64_t offset)
    {
        for (;;) {
            const ssize_t got = ::pread(descriptor_, data, length, off_t(offset));
            if (got > 0)
                return got;
            if (got < 0 && errno == EINTR)
                continue;
            // Shorter than when it was opened: the archive changed under us.
            zip_error_set(&error_, got < 0 ? ZIP_ER_READ : ZIP_ER_EOF, got < 0 ? errno : 0);
            return -1;
        }
    }

    zip_int64_t stat(void *data, zip_uint64_t length)
    {
        auto *stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
        if (!stat)
            return -1;
        zip_stat_init(stat);
        stat->size = size_;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }

    zip_int64_t seek(void *data, zip_uint64_t length)
    {
        const zip_int64_t offset = zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (offset < 0)
            return -1;
        // Reached only with a valid offset, so a failed seek leaves the position where it was.
        position_ = zip_uint64_t(offset);
        return 0;
    }

    int descriptor_;
    zip_uint64_t size_;
    zip_uint64_t position_ = 0;
    zip_error_t error_;
    std::unique_ptr<char[]> window_;
    zip_uint64_t window_start_ = 0;
    zip_uint64_t window_length_ = 0;
};

zip_int64_t handle_command(void *source, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    // Freeing ends the object's life, so it is handled outside the object; the destructor closes
    // the descriptor.
    if (command == ZIP_SOURCE_FREE) {
        delete static_cast<FileSource *>(source);
        return 0;
    }
    return static_cast<FileSource *>(source)->handle(data, length, command);
}

} // namespace

zip_source_t *file_source(int descriptor, zip_error_t *error)
{
    struct stat info;
    if (::fstat(descriptor, &info) != 0) {
        // errno is recorded before close, which may overwrite it.
        zip_error_set(error, ZIP_ER_READ, errno);
        ::close(descriptor);
        return nullptr;
    }
    auto *file = new FileSource(descriptor, zip_uint64_t(info.st_size));
    zip_source_t *source = zip_source_function_create(handle_command, file, error);
    if (!source)
        delete file; // closes the descriptor
    return source;
}

} // namespace ozmarel
