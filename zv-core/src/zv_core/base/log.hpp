#pragma once
// One log line per event on standard error, written with a single system call so lines
// from different threads never interleave. Line breaks inside the text are written as \n and
// \r, so an event stays on one line.

#include <string_view>

namespace zv_core::log {

void line(std::string_view text);

}  // namespace zv_core::log
