#include "settings/settings_reader.h"

#include "settings/json_reader.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>

#include <unistd.h>

namespace ozmarel {

using nlohmann::ordered_json;

namespace {

// Reads the top-level object and the "mods" list itself and hands every other
// value to an OrderedJsonBuilder.
class SettingsReader : public nlohmann::json_sax<ordered_json> {
public:
    SettingsReader(std::size_t text_size, int deepest_nesting)
        : text_size_(text_size), deepest_nesting_(deepest_nesting)
    {
    }

    SettingsText text;
    std::string parse_error_text;

    bool null() override { return scalar([](auto &b) { return b.null(); }); }
    bool boolean(bool v) override { return scalar([&](auto &b) { return b.boolean(v); }); }
    bool number_integer(number_integer_t v) override { return scalar([&](auto &b) { return b.number_integer(v); }); }
    bool number_unsigned(number_unsigned_t v) override
    {
        return scalar([&](auto &b) { return b.number_unsigned(v); });
    }
    bool number_float(number_float_t v, const string_t &s) override
    {
        return scalar([&](auto &b) { return b.number_float(v, s); });
    }
    bool string(string_t &v) override
    {
        if (plain_) {
            plain_[plain_size_ - 1].second = v; // the parser gives every value its key first
            return true;
        }
        return scalar([&](auto &b) { return b.string(v); });
    }
    bool binary(binary_t &v) override { return scalar([&](auto &b) { return b.binary(v); }); }

    bool start_object(std::size_t size) override
    {
        return open(true, [&](auto &b) { return b.start_object(size); });
    }
    bool start_array(std::size_t size) override
    {
        return open(false, [&](auto &b) { return b.start_array(size); });
    }
    bool end_object() override { return close([](auto &b) { return b.end_object(); }); }
    bool end_array() override { return close([](auto &b) { return b.end_array(); }); }

    bool key(string_t &name) override
    {
        if (plain_ && plain_size_ < kPlainMembers) {
            plain_[plain_size_++].first = name;
            return true;
        }
        if (plain_)
            spill_plain_entry(false);
        if (building_)
            return builder_.key(name);
        if (depth_ == 1 && text.is_object)
            key_ = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        parse_error_text = error.what();
        return false;
    }

private:
    // Where the next value goes.
    enum class Slot { Building, Top, Member, Entry, Ignored };

    // An entry of "mods" is first read as up to this many members that are all
    // texts, straight into plain strings: that is nearly every record, and
    // building each as a JSON object first would cost more than the parsing.
    static constexpr std::size_t kPlainMembers = std::tuple_size<ModRecord::PlainMembers>::value;

    Slot slot() const
    {
        if (building_)
            return Slot::Building;
        if (depth_ == 0)
            return Slot::Top;
        if (!text.is_object)
            return Slot::Ignored; // inside a top level that is no object
        if (depth_ == 1)
            return Slot::Member;
        return in_mods_ && depth_ == 2 ? Slot::Entry : Slot::Ignored;
    }

    template <typename Event>
    bool scalar(Event event)
    {
        if (plain_)
            spill_plain_entry(true);
        const Slot where = slot();
        if (where != Slot::Building && where != Slot::Member && where != Slot::Entry)
            return true;
        const bool accepted = event(builder_);
        if (builder_.complete())
            finish(where);
        return accepted;
    }

    template <typename Event>
    bool open(bool object, Event event)
    {
        if (plain_)
            spill_plain_entry(true);
        const Slot where = slot();
        if (++depth_ > deepest_nesting_) {
            text.nests_too_deep = true;
            return false;
        }
        switch (where) {
        case Slot::Top:
            text.is_object = object;
            return true;
        case Slot::Member:
            if (!object && key_ == "mods") {
                start_mods();
                return true;
            }
            building_ = true;
            started_in_ = Slot::Member;
            return event(builder_);
        case Slot::Entry:
            if (object) {
                plain_ = plain_members_.data();
                plain_size_ = 0;
                return true;
            }
            building_ = true;
            started_in_ = Slot::Entry;
            return event(builder_);
        case Slot::Building:
            return event(builder_);
        case Slot::Ignored:
            return true;
        }
        return true;
    }

    template <typename Event>
    bool close(Event event)
    {
        --depth_;
        if (plain_) {
            if (take_plain_entry())
                return true;
            spill_plain_entry(false);
        }
        if (!building_) {
            if (in_mods_ && depth_ == 1)
                in_mods_ = false;
            return true;
        }
        const bool accepted = event(builder_);
        if (builder_.complete()) {
            building_ = false;
            finish(started_in_);
        }
        return accepted;
    }

    void start_mods()
    {
        in_mods_ = true;
        text.has_mods = true;
        text.mods_is_list = true;
        text.mods.clear();
        text.first_unusable_entry.reset();
        entry_index_ = 0;
        // No record is written in fewer bytes than this; reserving room for
        // all of them at once saves moving the list again and again.
        constexpr std::size_t kSmallestRecordBytes = 64;
        text.mods.reserve(std::min<std::size_t>(text_size_ / kSmallestRecordBytes, 1 << 20));
    }

    void finish(Slot where)
    {
        ordered_json value = builder_.take();
        if (where == Slot::Entry)
            add_entry(std::move(value));
        else if (key_ == "mods") {
            text.has_mods = true;
            text.mods_is_list = false;
            text.mods.clear();
            text.first_unusable_entry.reset();
        } else if (key_ == "fnv_path") {
            text.fnv_path = std::move(value);
        }
    }

    // The entry read so far goes to the builder as if it had been built all
    // along; with value_pending, the last key's value is the event at hand.
    void spill_plain_entry(bool value_pending)
    {
        const std::size_t size = plain_size_;
        plain_ = nullptr;
        building_ = true;
        started_in_ = Slot::Entry;
        builder_.start_object(size);
        for (std::size_t i = 0; i < size; ++i) {
            builder_.key(plain_members_[i].first);
            if (i + 1 < size || !value_pending)
                builder_.string(plain_members_[i].second);
        }
    }

    // True when the entry just closed needed no building.
    bool take_plain_entry()
    {
        if (text.first_unusable_entry) {
            plain_ = nullptr;
            ++entry_index_;
            return true;
        }
        if (plain_size_ != kPlainMembers)
            return false;
        auto record = ModRecord::from_plain(plain_members_);
        if (!record)
            return false;
        plain_ = nullptr;
        ++entry_index_;
        text.mods.push_back(std::move(*record));
        return true;
    }

    void add_entry(ordered_json value)
    {
        const std::size_t index = entry_index_++;
        if (text.first_unusable_entry)
            return; // the file is unusable already; the rest is read for its syntax only
        auto record = ModRecord::from_json(std::move(value));
        if (record)
            text.mods.push_back(std::move(*record));
        else
            text.first_unusable_entry = index;
    }

    std::size_t text_size_;
    int deepest_nesting_;
    OrderedJsonBuilder builder_;
    ModRecord::PlainMembers plain_members_;
    ModRecord::PlainMembers::pointer plain_ = nullptr; // set while an entry is read as plain members
    std::size_t plain_size_ = 0;
    bool building_ = false;
    Slot started_in_ = Slot::Ignored;
    int depth_ = 0;
    bool in_mods_ = false;
    std::size_t entry_index_ = 0;
    std::string key_;
};

} // namespace

namespace {

template <typename Iterator>
Result<SettingsText> parse_settings(SettingsReader &reader, Iterator begin, Iterator end)
{
    bool parsed = false;
    try {
        parsed = ordered_json::sax_parse(std::move(begin), std::move(end), &reader);
    } catch (const ordered_json::exception &error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    if (!parsed && !reader.text.nests_too_deep)
        return Failure{QString::fromStdString(reader.parse_error_text)};
    return std::move(reader.text);
}

// A file's bytes, one buffer at a time.
class ChunkedFile {
public:
    explicit ChunkedFile(int descriptor) : descriptor_(descriptor), buffer_(new char[kBufferSize]) {}

    // The next bytes, empty at the end or after a failed read.
    std::pair<const char *, const char *> next()
    {
        ssize_t got;
        do
            got = ::read(descriptor_, buffer_.get(), kBufferSize);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            error_ = errno;
        return {buffer_.get(), buffer_.get() + std::max<ssize_t>(got, 0)};
    }
    int error() const { return error_; }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    int descriptor_;
    std::unique_ptr<char[]> buffer_;
    int error_ = 0;
};

// What the parser reads through: it only ever compares with the end, reads a
// byte and steps on. The bytes at hand are kept here, so that reading one costs
// what it costs in a whole text in memory.
class ChunkedFileIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = char;

    ChunkedFileIterator() = default; // the end
    explicit ChunkedFileIterator(ChunkedFile &file) : file_(&file) {}

    char operator*() const { return *position_; }
    ChunkedFileIterator &operator++()
    {
        ++position_;
        return *this;
    }
    bool operator!=(const ChunkedFileIterator &) const
    {
        if (position_ != end_)
            return true;
        std::tie(position_, end_) = file_->next();
        return position_ != end_;
    }
    bool operator==(const ChunkedFileIterator &end) const { return !(*this != end); }

private:
    ChunkedFile *file_ = nullptr;
    mutable const char *position_ = nullptr;
    mutable const char *end_ = nullptr;
};

} // namespace

Result<SettingsText> read_settings_text(const char *begin, const char *end, int deepest_nesting)
{
    SettingsReader reader(std::size_t(end - begin), deepest_nesting);
    return parse_settings(reader, begin, end);
}

Result<SettingsText> read_settings_text(int descriptor, std::size_t size, int deepest_nesting, int *read_error)
{
    SettingsReader reader(size, deepest_nesting);
    ChunkedFile file(descriptor);
    auto text = parse_settings(reader, ChunkedFileIterator(file), ChunkedFileIterator());
    *read_error = file.error();
    return text;
}

} // namespace ozmarel
