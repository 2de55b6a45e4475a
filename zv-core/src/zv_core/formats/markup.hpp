#pragma once
// Finding tags, attributes and elements in XML and XHTML parts without an XML parser: fixed
// patterns that match a name in any ASCII letter case and with any namespace prefix, and the
// visible text of a piece of markup.

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zv_core/base/text.hpp"

namespace zv_core::formats {

// Pattern building blocks.
inline constexpr std::string_view kWs = text::kSpaceClass;
inline constexpr std::string_view kPrefix = "(?:[A-Za-z0-9_.\\-]+:)?";
inline constexpr std::string_view kAttrs = "((?:[^>\"']|\"[^\"]*\"|'[^']*')*)";

// The name as pattern text matching it in any ASCII letter case.
std::string ci_pattern(std::string_view name);
// A compiled pattern for "attr:", "tags:" or "element:" and a name, built once per process.
std::shared_ptr<const RE2> pattern_cache(std::string_view kind, std::string_view name);

std::string attr_value(std::string_view text, std::string_view name);
std::vector<std::string_view> find_tags(std::string_view text, std::string_view name);
std::string element_text(std::string_view text, std::string_view name);
std::string strip_comments(std::string_view text);
std::string inner_text(std::string_view text);
std::string remove_spaces(std::string_view text);

}  // namespace zv_core::formats
