#pragma once
// An environment variable set (or, given no value, removed) for the life of the object and put
// back afterwards. A change of TZ also makes the C library read the time zone again.

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <string_view>

namespace zv_test {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    apply(value);
  }
  ScopedEnv(const char* name, const std::optional<std::string>& value)
      : ScopedEnv(name, value ? value->c_str() : nullptr) {}
  ~ScopedEnv() { apply(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const char* value) const {
    if (value != nullptr) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
    if (std::string_view(name_) == "TZ") ::tzset();
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace zv_test
