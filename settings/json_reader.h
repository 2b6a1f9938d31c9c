#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace ozmarel {

// Builds one value from parser events exactly as nlohmann::ordered_json::parse
// does, without the copies the library's own builder makes: it inserts each
// member into its object as it is read, and an ordered object (a vector of
// pairs with const keys) copies every member whenever it grows. Here members
// wait in a plain vector and are moved in once, when their object closes.
class OrderedJsonBuilder : public nlohmann::json_sax<nlohmann::ordered_json> {
public:
    using json = nlohmann::ordered_json;

    // True once a whole value has been read and not yet taken.
    bool complete() const { return complete_; }
    json take();

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool v) override { return add(json(v)); }
    bool number_integer(number_integer_t v) override { return add(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return add(json(v)); }
    bool number_float(number_float_t v, const string_t &) override { return add(json(v)); }
    // Copied, not moved: the parser reuses its buffer for the next token.
    bool string(string_t &v) override { return add(json(v)); }
    bool binary(binary_t &v) override { return add(json::binary(std::move(v))); }
    bool start_object(std::size_t) override;
    bool key(string_t &name) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override;

    std::string parse_error_text;

private:
    struct Open {
        json value; // an array's items; unused for an object
        std::vector<std::pair<std::string, json>> members;
        std::string key;
    };

    bool add(json value);

    json root_;
    bool complete_ = false;
    std::vector<Open> open_;
};

} // namespace ozmarel
