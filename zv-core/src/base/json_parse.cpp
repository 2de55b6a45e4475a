#include "base/json_reader.hpp"
#include "base/store.hpp"

namespace zv_core::store {

ParseResult parse_json(std::string_view text) {
  JsonReader reader(text);
  Json root = reader.value();
  if (!reader.finish()) return {std::nullopt, reader.error()};
  return {std::move(root), {}};
}

}  // namespace zv_core::store
