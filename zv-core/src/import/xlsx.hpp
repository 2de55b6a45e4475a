#pragma once
// Reading workbooks: the patterns that decide how a cell's number format reads.

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace zv_core::xlsx {

// Compiles a fixed pattern; the callers keep the result for the life of the program.
std::unique_ptr<const RE2> build_regex(std::string_view pattern);
// One of the letters d, m, y, h, s in either case: a number format holding one shows a date.
const RE2& date_token_regex();

}  // namespace zv_core::xlsx
