#pragma once
// Turning imported values into card text the way the pages' scripts would.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.hpp"

namespace zv_core::parse_import {

// A number as the pages print it; integers pass through a real first, as they do in the pages.
std::string number_to_text(double value);
// A value converted to text as the pages' String(value) does.
std::string json_value_text(const Json& value);

using Entry = std::pair<const std::string*, const Json*>;
// An object's entries in the pages' property order: array-index keys first in numeric order,
// then the other keys in insertion order.
std::vector<Entry> ordered_entries(const Json& object);

}  // namespace zv_core::parse_import
