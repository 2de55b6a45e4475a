/*
 * Parses a text into a Json value, kept only when the reader's finish() succeeds.
 */
#include "base/json_reader.hpp"

namespace zv_core::json {

ParseResult parse_json(std::string_view text) {
  JsonReader reader(text);
  Json root = reader.value();
  if (!reader.finish()) return {std::nullopt, reader.error()};
  return {std::move(root), {}};
}

}  // namespace zv_core::json
