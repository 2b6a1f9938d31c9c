#include "settings/json_reader.h"

#include <QString>

#include <string>
#include <utility>
#include <vector>

using nlohmann::ordered_json;

namespace {

// The library's own builder inserts each member into its object as it is read,
// and an ordered object, a vector of pairs with const keys, copies every member
// when it grows: a settings file's whole list once more when "fnv_path" follows
// "mods". Here members wait in a plain vector and are moved in once, when the
// object closes.
class OrderedBuilder : public nlohmann::json_sax<ordered_json> {
public:
    ordered_json root;
    std::string parse_error_text;

    bool null() override { return add(ordered_json(nullptr)); }
    bool boolean(bool v) override { return add(ordered_json(v)); }
    bool number_integer(number_integer_t v) override { return add(ordered_json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(ordered_json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return add(ordered_json(v)); }
    // Copied, not moved: the parser reuses its buffer for the next token.
    bool string(string_t &v) override { return add(ordered_json(v)); }
    bool binary(binary_t &v) override { return add(ordered_json::binary(std::move(v))); }

    bool start_object(std::size_t) override
    {
        open_.push_back(Open{ordered_json::value_t::object, {}, {}});
        return true;
    }

    bool key(string_t &name) override
    {
        open_.back().key = name;
        return true;
    }

    bool end_object() override
    {
        Open closed = std::move(open_.back());
        open_.pop_back();
        ordered_json object(ordered_json::value_t::object);
        auto &members = object.get_ref<ordered_json::object_t &>();
        members.reserve(closed.members.size());
        for (auto &member : closed.members)
            members.emplace_back(std::move(member.first), std::move(member.second));
        return add(std::move(object));
    }

    bool start_array(std::size_t) override
    {
        open_.push_back(Open{ordered_json::value_t::array, {}, {}});
        return true;
    }

    bool end_array() override
    {
        ordered_json array = std::move(open_.back().value);
        open_.pop_back();
        return add(std::move(array));
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        parse_error_text = error.what();
        return false;
    }

private:
    struct Open {
        ordered_json value; // an array's items; unused for an object
        std::vector<std::pair<std::string, ordered_json>> members;
        std::string key;
    };

    bool add(ordered_json value)
    {
        if (open_.empty()) {
            root = std::move(value);
            return true;
        }
        Open &parent = open_.back();
        if (parent.value.is_array()) {
            parent.value.push_back(std::move(value));
            return true;
        }
        // A repeated name keeps its first place and takes the later value, as
        // the library's own objects do.
        for (auto &member : parent.members)
            if (member.first == parent.key) {
                member.second = std::move(value);
                return true;
            }
        parent.members.emplace_back(std::move(parent.key), std::move(value));
        return true;
    }

    std::vector<Open> open_;
};

} // namespace

Result<ordered_json> parse_ordered_json(const char *begin, const char *end)
{
    OrderedBuilder builder;
    bool parsed = false;
    try {
        parsed = ordered_json::sax_parse(begin, end, &builder);
    } catch (const ordered_json::exception &error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    if (!parsed)
        return Failure{QString::fromStdString(builder.parse_error_text)};
    return std::move(builder.root);
}
