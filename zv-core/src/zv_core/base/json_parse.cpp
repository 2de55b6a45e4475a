/*
 * Reads a whole text as one JSON value; anything left over is an error.
 */
#include "zv_core/base/json_reader.hpp"

namespace zv_core::json {

Result<Json> parse_json(std::string_view text) {
  JsonReader reader(text);
  Json root = reader.value();
  if (!reader.finish()) return Error{{}, reader.error()};
  return root;
}

}  // namespace zv_core::json
