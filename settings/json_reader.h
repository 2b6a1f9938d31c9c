#pragma once

#include "settings/result.h"

#include <nlohmann/json.hpp>

// Parses text exactly as nlohmann::ordered_json::parse does, without the copies
// its ordered objects make of their members each time they grow. A failure
// carries the parser's own description.
Result<nlohmann::ordered_json> parse_ordered_json(const char *begin, const char *end);
