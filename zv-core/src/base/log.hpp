#pragma once
// One log line per event on standard error, written with a single system call so lines
// from different threads never interleave.

#include <string_view>

namespace zv_core::log {

void line(std::string_view text);

}  // namespace zv_core::log
