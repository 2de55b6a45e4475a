#pragma once
// What the readers of outside files give back: a value, nothing (absent, no error), or the Error
// that stopped them, either worded for the user or a system input/output error passed up unworded.

#include <cerrno>
#include <system_error>

#include "zv_core/base/result.hpp"

namespace zv_core::formats {

// The error of the system call that has just failed.
inline Error last_system_error() {
  return system_error({errno, std::system_category()});
}

}  // namespace zv_core::formats
