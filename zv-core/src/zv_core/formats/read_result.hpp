#pragma once
// What the readers of outside files give back: a value, nothing, or a failure, either worded
// for the user or a system input/output error passed up unchanged.

#include <cerrno>
#include <optional>
#include <system_error>
#include <variant>

#include "zv_core/base/result.hpp"

namespace zv_core::formats {

// Either a failure worded for the user or a system input/output error passed up unchanged.
using ReadError = std::variant<Error, std::error_code>;

// A value, nothing (absent, no error), or an error.
template <class T>
struct Result {
  std::optional<T> value;
  std::optional<ReadError> error;
};

// The error of the system call that has just failed.
inline std::error_code last_system_error() {
  return {errno, std::system_category()};
}

}  // namespace zv_core::formats
