#pragma once
// The JSON case tables in tests/cases/ that a rule of the core shares with its twin in the
// pages' scripts, each read once per test program. A table that cannot be read throws with its
// name, which fails the test that asked for it.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "test_files.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zv_test {

inline const zv_core::Json& case_table(std::string_view file) {
  static std::map<std::string, zv_core::Json, std::less<>> tables;
  auto found = tables.find(file);
  if (found == tables.end()) {
    const std::string text =
        read_file(std::filesystem::path(ZV_SOURCE_DIR) / "tests/cases" / std::string(file));
    auto parsed = zv_core::json::parse_json(text);
    if (!parsed)
      throw std::runtime_error("case table " + std::string(file) +
                               " unreadable: " + parsed.error().message);
    found = tables.emplace(std::string(file), std::move(*parsed)).first;
  }
  return found->second;
}

}  // namespace zv_test
