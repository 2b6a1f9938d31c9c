/*
 * Assembles a JSON value from the parser's events with a stack of open containers. Scalars and
 * closed containers alike go through add, which puts them into the innermost open container, or
 * makes them the root when none is open. take then hands the root over and clears complete_.
 */
#include "settings/json_reader.h"

namespace ozmarel {

using nlohmann::ordered_json;

ordered_json OrderedJsonBuilder::take()
{
    complete_ = false;
    return std::move(root_);
}

bool OrderedJsonBuilder::start_object(std::size_t)
{
    open_.push_back(Open{ordered_json::value_t::object, {}, {}});
    return true;
}

bool OrderedJsonBuilder::key(string_t &name)
{
    open_.back().key = name;
    return true;
}

bool OrderedJsonBuilder::end_object()
{
    // Popped before add runs, so that the finished object lands in its parent and not in itself.
    Open closed = std::move(open_.back());
    open_.pop_back();
    ordered_json object(ordered_json::value_t::object);
    auto &members = object.get_ref<ordered_json::object_t &>();
    members.reserve(closed.members.size());
    // emplace_back doesn't look for an equal name; add has already merged repeats.
    for (auto &member : closed.members)
        members.emplace_back(std::move(member.first), std::move(member.second));
    return add(std::move(object));
}

bool OrderedJsonBuilder::start_array(std::size_t)
{
    open_.push_back(Open{ordered_json::value_t::array, {}, {}});
    return true;
}

bool OrderedJsonBuilder::end_array()
{
    ordered_json array = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(array));
}

bool OrderedJsonBuilder::parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
{
    parse_error_text = error.what();
    return false;
}

bool OrderedJsonBuilder::add(ordered_json value)
{
    if (open_.empty()) {
        root_ = std::move(value);
        complete_ = true;
        return true;
    }
    Open &parent = open_.back();
    if (parent.value.is_array()) {
        parent.value.push_back(std::move(value));
        return true;
    }
    // A repeated name keeps its first place and takes the later value, as the
    // library's own objects do.
    for (auto &member : parent.members)
        if (member.first == parent.key) {
            // {"a":1,"b":2,"a":3} ends as a 3, then b 2.
            member.second = std::move(value);
            return true;
        }
    // This leaves key moved from; the next key event sets it anew.
    parent.members.emplace_back(std::move(parent.key), std::move(value));
    return true;
}

} // namespace ozmarel
