// One input read by the text helpers, as any bytes from outside may reach them, and as a deck
// by the import rules, which turn outside values into cards. Any crash, leak or sanitizer
// report is a finding; besides, the helpers must agree with each other on every input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/import/parse_import.hpp"
#include "zv_core/vocab/json_decks.hpp"

namespace {

namespace text = zv_core::text;
namespace json_decks = zv_core::json_decks;
namespace parse_import = zv_core::parse_import;

void check(bool holds) {
  if (!holds) std::abort();
}

void read_with_text_helpers(std::string_view bytes) {
  size_t units = 0;
  size_t count = 0;
  for (size_t pos = 0; pos < bytes.size(); ++count) {
    units += text::next_code_point(bytes, pos) > 0xFFFF ? 2 : 1;
    check(pos <= bytes.size());
  }
  check(text::utf16_length(bytes) == units);
  check(text::char_count(bytes) == count);
  check(text::cut_utf16(bytes, units) == bytes);
  check(text::cut_chars(bytes, count) == bytes);
  text::cut_utf16(bytes, units / 2);
  text::cut_chars(bytes, count / 2);
  const std::string valid = text::sanitize_utf8(bytes);
  check(text::is_valid_utf8(valid));
  check(text::is_valid_utf8(bytes) == (valid == bytes));
  check(text::utf16_length(valid) == units);
  check(text::trim(bytes).size() <= bytes.size());
  text::trim_start(bytes);
  text::trim_end(bytes);
  for (size_t at = 0; at < bytes.size(); ++at)
    text::space_length(bytes, at);
  text::to_lower(bytes);
}

// The cells of each line, split at tabs, as a table's rows reach the header rules.
void read_as_table(const std::string& valid) {
  std::vector<std::string> cells;
  size_t from = 0;
  for (size_t at = 0; at <= valid.size(); ++at) {
    if (at < valid.size() && valid[at] != '\t' && valid[at] != '\n') continue;
    cells.push_back(valid.substr(from, at - from));
    parse_import::column_role(cells.back());
    if (at == valid.size() || valid[at] == '\n') {
      parse_import::detect_header(cells);
      cells.clear();
    }
    from = at + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read_with_text_helpers(bytes);
  const std::string valid = text::sanitize_utf8(bytes);
  read_as_table(valid);
  if (const auto parsed = zv_core::json::parse_json(valid); parsed.ok())
    json_decks::cards_from_json(*parsed, "deck.json");
  return 0;
}
