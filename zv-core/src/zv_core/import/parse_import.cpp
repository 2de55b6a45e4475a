#include "zv_core/import/parse_import.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include "zv_core/base/text.hpp"

namespace zv_core::parse_import {
namespace {

using json_decks::Role;
using text::with_space_class;

const RE2& language_prefix_regex() {
  static const RE2 re(
      "^(?:中文|汉语|漢語|英文|英语|英語|日文|日语|日語|日本語|韩文|韩语|韓文|韓語)の?");
  return re;
}

const RE2& bracket_suffix_regex() {
  static const RE2 re(with_space_class({"[", "]*[（(【\\[][^（()）【】\\[\\]]*[)）】\\]]$"}));
  return re;
}

const RE2& trailing_marks_regex() {
  static const RE2 re(with_space_class({"[", ":：*＊]+$"}));
  return re;
}

const RE2& trailing_number_regex() {
  static const RE2 re(with_space_class({"[", "]*[0-9]{1,2}$"}));
  return re;
}

bool is_known_name(std::string_view key) {
  return json_decks::role_of_key(key).has_value();
}

}  // namespace

const RE2& cjk_regex() {
  static const RE2 re(
      "[\\x{2E80}-\\x{9FFF}\\x{F900}-\\x{FAFF}\\x{3040}-\\x{30FF}\\x{AC00}-\\x{D7AF}]");
  return re;
}

const RE2& line_break_regex() {
  static const RE2 re(with_space_class({"[", "]*\\n[", "]*"}));
  return re;
}

namespace {

// The loose forms of a column name reduced step by step; the first known form wins, and an
// unknown name keeps the form left after its trailing number went.
std::string column_key(std::string_view name) {
  std::string key = json_decks::name_key(name);
  if (is_known_name(key)) return key;
  RE2::Replace(&key, bracket_suffix_regex(), "");
  RE2::Replace(&key, trailing_marks_regex(), "");
  if (is_known_name(key)) return key;
  std::string without_number = key;
  RE2::Replace(&without_number, trailing_number_regex(), "");
  // A lone character left over ("例" of "例1") is too weak to name a column.
  if (text::utf16_length(without_number) > 1) key = std::move(without_number);
  if (is_known_name(key)) return key;
  std::string without_language = key;
  RE2::Replace(&without_language, language_prefix_regex(), "");
  return is_known_name(without_language) ? without_language : key;
}

bool is_cjk_name(std::string_view name) {
  return RE2::PartialMatch(name, cjk_regex());
}

}  // namespace

std::optional<Role> column_role(std::string_view name) {
  return json_decks::role_of_key(column_key(name));
}

namespace {

constexpr size_t kMaxUnknownHeaderChars = 20;

bool enough_known(size_t known, size_t filled) {
  if (known == 0) return false;
  if (known >= filled) return true;
  return known >= 2 && static_cast<double>(known) >= static_cast<double>(filled) * 0.6;
}

// A vocabulary row such as "word,单词" names one role in two scripts: a word and its
// translation, not two column names.
bool roles_mix_scripts(const std::vector<std::string_view>& names,
                       const std::vector<std::optional<Role>>& roles) {
  std::unordered_map<Role, bool> cjk_by_role;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!roles[i] || *roles[i] == Role::skip) continue;
    const bool cjk = is_cjk_name(names[i]);
    const auto [seen, inserted] = cjk_by_role.emplace(*roles[i], cjk);
    if (!inserted && seen->second != cjk) return true;
  }
  return false;
}

// A column without a role stands in for a missing front, the next one for a missing back, so
// the row maps some column to a card's front or back unless only other roles are named.
bool maps_front_or_back(const std::vector<std::optional<Role>>& roles) {
  const auto has = [&](Role role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
  };
  const bool unnamed = std::find(roles.begin(), roles.end(), std::nullopt) != roles.end();
  return has(Role::front) || has(Role::back) || unnamed;
}

}  // namespace

bool detect_header(const std::vector<std::string>& cells) {
  std::vector<std::string_view> names;
  std::vector<std::optional<Role>> roles;
  size_t filled = 0;
  size_t known = 0;
  for (const auto& cell : cells) {
    const std::string_view name = text::trim(cell);
    std::optional<Role> role;
    if (!name.empty()) {
      ++filled;
      role = column_role(name);
      if (role) ++known;
    }
    if (!role && text::char_count(name) > kMaxUnknownHeaderChars) return false;
    names.push_back(name);
    roles.push_back(role);
  }
  if (!enough_known(known, filled)) return false;
  if (roles_mix_scripts(names, roles)) return false;
  return maps_front_or_back(roles);
}
std::string escape_csv_quotes(std::string_view raw) {
  std::string escaped;
  escaped.reserve(raw.size());
  for (const char c : raw) {
    if (c == '"') escaped.push_back('"');
    escaped.push_back(c);
  }
  return escaped;
}
}  // namespace zv_core::parse_import
