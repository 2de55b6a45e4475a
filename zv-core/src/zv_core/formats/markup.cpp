/*
 * Turns a tag or attribute name into an RE2 pattern, keeps it in a process-wide cache, and uses it
 * to pull values out of raw markup. The attribute, tag and element lookups each ask the cache for
 * their own kind of pattern, and element content then goes through the tag stripper, which also
 * decodes entities and collapses spaces. The views find_tags returns point into the caller's text,
 * which must outlive them.
 */
#include "zv_core/formats/markup.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "zv_core/base/text.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/formats/regex.hpp"

namespace zv_core::formats {

std::string ci_pattern(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      // Setting bit 0x20 lowers an ASCII letter: 'T' (0x54) becomes 't' (0x74), so "td" yields
      // "[tT][dD]".
      const char lower = static_cast<char>(c | 0x20);
      out += '[';
      out += lower;
      out += static_cast<char>(lower - 0x20);
      out += ']';
    } else if ((c >= '0' && c <= '9') || c == '_' || c == ':' || c == '-' ||
               static_cast<unsigned char>(c) >= 0x80) {
      out += c;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

std::shared_ptr<const RE2> pattern_cache(std::string_view kind, std::string_view name) {
  static std::mutex lock;
  static std::unordered_map<std::string, std::shared_ptr<const RE2>> cache;
  std::string key = std::string(kind) + std::string(name);
  // Held while compiling too, so threads asking for the same new key build it once.
  std::lock_guard guard(lock);
  auto& slot = cache[key];
  if (slot) return slot;
  const std::string ws(kWs);
  const std::string n = ci_pattern(name);
  std::string pattern;
  if (kind == "attr:") {
    // The name must follow the start or a space, so "id" does not match inside "data-id".
    pattern = "(?:^|[" + ws + "])" + std::string(kPrefix) + n + "[" + ws + "]*=[" + ws +
              "]*(?:\"([^\"]*)\"|'([^']*)')";
  } else if (kind == "tags:") {
    pattern = "<" + std::string(kPrefix) + n + "\\b" + std::string(kAttrs) + ">";
  } else {
    // The lazy content stops at the first closing tag of the name, even when that tag closes a
    // nested element.
    pattern = "<" + std::string(kPrefix) + n + "\\b" + std::string(kAttrs) + ">((?s:.)*?)</" +
              std::string(kPrefix) + n + "[" + ws + "]*>";
  }
  slot = build_regex(pattern);
  return slot;
}

std::string attr_value(std::string_view text, std::string_view name) {
  const auto pattern = pattern_cache("attr:", name);
  re2::StringPiece double_quoted, single_quoted;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern, &double_quoted,
                         &single_quoted))
    return {};
  // A group that took no part has null data, while an empty value such as title="" does not, so
  // the pointer is tested rather than the size.
  const re2::StringPiece value = double_quoted.data() ? double_quoted : single_quoted;
  return std::string(text::trim(decode_entities(std::string_view(value.data(), value.size()))));
}

std::vector<std::string_view> find_tags(std::string_view text, std::string_view name) {
  std::vector<std::string_view> found;
  for_each_match(*pattern_cache("tags:", name), text, [&](const auto& groups) {
    found.emplace_back(groups[1].data(), groups[1].size());
  });
  return found;
}

std::string element_text(std::string_view text, std::string_view name) {
  const auto pattern = pattern_cache("element:", name);
  re2::StringPiece attrs, content;
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *pattern, &attrs, &content))
    return {};
  return inner_text(std::string_view(content.data(), content.size()));
}

std::string strip_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t open = text.find("<!--", at);
    // Searching from open + 4 keeps the opening dashes from counting as the end. An unclosed
    // comment stays in the output.
    const size_t close = open == std::string_view::npos ? open : text.find("-->", open + 4);
    if (close == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    at = close + 3;
  }
  out.append(text.substr(at));
  return out;
}

std::string inner_text(std::string_view text) {
  std::string bare;
  bare.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t open = text.find('<', at);
    const size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close == std::string_view::npos) break;
    bare.append(text.substr(at, open - at));
    at = close + 1;
  }
  bare.append(text.substr(at));
  // Entities are decoded only after the tags are gone, so "&lt;b&gt;" survives as the text "<b>".
  return text::collapse_spaces(decode_entities(bare));
}

std::string remove_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    // A space may take several bytes and is skipped whole; zero means no space here, so one byte
    // is copied.
    const size_t space = text::space_length(text, at);
    if (space == 0) out += text[at];
    at += std::max<size_t>(space, 1);
  }
  return out;
}

}  // namespace zv_core::formats
