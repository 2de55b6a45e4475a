/*
 * Compiles the date-letter pattern on first use and hands every later caller the same RE2 object.
 */
#include "import/xlsx.hpp"

namespace zv_core::xlsx {

std::unique_ptr<const RE2> build_regex(std::string_view pattern) {
  return std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()));
}

const RE2& date_token_regex() {
  static const std::unique_ptr<const RE2> pattern = build_regex("[dmyhsDMYHS]");
  return *pattern;
}

}  // namespace zv_core::xlsx
