/*
 * Converts loose JSON values to text and lists an object's members in script property order. Text
 * conversion switches on the stored type, sends every number through one double formatter and
 * recurses into arrays. Ordering splits the keys into array indices, which are sorted, and names,
 * which keep the order the object yields them in.
 */
#include "parse_import.hpp"

#include <algorithm>
#include <cstdint>

#include "js.hpp"

namespace zv_core::parse_import {
namespace {

// An array index is "0" or one to ten digits without a leading zero, below 2^32 - 1.
std::optional<uint64_t> array_index_of(std::string_view key) {
  if (key.empty() || key.size() > 10) return std::nullopt;
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // The length check allows ten digits at most, so the sum stays at or below 9999999999 and cannot
  // overflow 64 bits before this test.
  if (value >= 4294967295ULL) return std::nullopt;
  return value;
}

}  // namespace

std::string number_to_text(double value) {
  return js::number_text(value);
}

std::string json_value_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::number_unsigned:
      // A double holds every integer only up to 2^53, so larger ones may print rounded:
      // 9007199254740993 comes out as 9007199254740992.
      return number_to_text(static_cast<double>(value.get<uint64_t>()));
    case Json::value_t::number_integer:
      return number_to_text(static_cast<double>(value.get<int64_t>()));
    case Json::value_t::number_float:
      return number_to_text(value.get<double>());
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string joined;
      bool first = true;
      for (const auto& element : value) {
        if (!first) joined.push_back(',');
        first = false;
        // A null element keeps its comma but adds no text, so [1,null,2] gives "1,,2", while a
        // null on its own gives "null".
        if (!element.is_null()) joined.append(json_value_text(element));
      }
      return joined;
    }
    case Json::value_t::object:
      return "[object Object]";
    default:
      return "null";
  }
}

// The entries point into `object`, so they hold only while it lives unchanged.
std::vector<Entry> ordered_entries(const Json& object) {
  std::vector<std::pair<uint64_t, Entry>> indexed;
  std::vector<Entry> named;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const Entry entry{&key, &it.value()};
    if (const auto index = array_index_of(key)) {
      indexed.emplace_back(*index, entry);
    } else {
      named.push_back(entry);
    }
  }
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Entry> ordered;
  ordered.reserve(indexed.size() + named.size());
  for (const auto& [index, entry] : indexed)
    ordered.push_back(entry);
  ordered.insert(ordered.end(), named.begin(), named.end());
  return ordered;
}

}  // namespace zv_core::parse_import
