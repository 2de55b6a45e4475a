#pragma once
// import/: reading vocabulary from outside files: workbooks and text tables (the JSON decks are
// read by vocab/json_decks).
//
// The table rules the pages' import shares with the workbook reader: column names in their
// loose forms mapped to card roles, header rows recognised, fields quoted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/vocab/json_decks.hpp"

namespace re2 {
class RE2;
}

namespace zv_core::parse_import {

// The role of a column or field name, after the loose forms ("Word (JP)", "释义：", "例句1",
// "英文释义") are reduced to a known name; nothing for an unknown name.
std::optional<json_decks::Role> column_role(std::string_view name);
// Whether a row of cell texts names columns rather than holding a card.
bool detect_header(const std::vector<std::string>& cells);

// Every double quote doubled; the caller adds the surrounding quotes its format needs.
std::string escape_csv_quotes(std::string_view text);

// One character of CJK ideographs and radicals, kana or Hangul syllables.
const re2::RE2& cjk_regex();
// A line feed with the white space around it; the workbook reader folds each into one space.
const re2::RE2& line_break_regex();

}  // namespace zv_core::parse_import
