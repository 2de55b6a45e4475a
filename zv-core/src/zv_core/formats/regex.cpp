/*
 * Compiles with RE2's default options, so patterns and text are read as UTF-8.
 */
#include "zv_core/formats/regex.hpp"

namespace zv_core::formats {

std::unique_ptr<const RE2> build_regex(std::string_view pattern) {
  return std::make_unique<const RE2>(re2::StringPiece(pattern.data(), pattern.size()));
}

}  // namespace zv_core::formats
