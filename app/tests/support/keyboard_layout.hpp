#pragma once
// The layout of the test display's keyboard, as the desktop sets it; US again once the test is
// done with it.

#include <cstdlib>
#include <string>

namespace zorvane::testing {

class KeyboardLayout {
 public:
  KeyboardLayout() = default;
  ~KeyboardLayout() { set("us"); }
  KeyboardLayout(const KeyboardLayout&) = delete;
  KeyboardLayout& operator=(const KeyboardLayout&) = delete;
  static bool set(const std::string& layout) {
    return std::system(("setxkbmap " + layout).c_str()) == 0;
  }
};

}  // namespace zorvane::testing
