#include "platform/page_reply.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace zorvane::shell {

namespace {

constexpr size_t kMaxReplyId = 64;
constexpr std::string_view kOutsideStrings = "[]{},:-+.0123456789eEtrufalsn \t\n\r";
constexpr std::string_view kEscapable = "\"\\/bfnrtu";

void append_unit(std::string& out, char32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHex[(unit >> shift) & 0xF]);
}

void append_escaped_code_point(std::string& out, char32_t code_point) {
  if (code_point > 0x10FFFF) code_point = zv_core::text::kReplacement;
  if (code_point < 0x10000) {
    append_unit(out, code_point);
    return;
  }
  code_point -= 0x10000;
  append_unit(out, 0xD800 + (code_point >> 10));
  append_unit(out, 0xDC00 + (code_point & 0x3FF));
}

// Copies the JSON text in ASCII; false at the first byte a JSON value can't hold there.
bool append_ascii_json(std::string& out, std::string_view text) {
  bool in_string = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (!in_string) {
      if (byte != '"' && kOutsideStrings.find(static_cast<char>(byte)) == std::string_view::npos)
        return false;
      in_string = byte == '"';
      out.push_back(static_cast<char>(byte));
      ++pos;
    } else if (byte >= 0x80) {
      append_escaped_code_point(out, zv_core::text::next_code_point(text, pos));
    } else if (byte < 0x20) {
      return false;
    } else if (byte == '\\') {
      if (pos + 1 >= text.size() || kEscapable.find(text[pos + 1]) == std::string_view::npos)
        return false;
      out.append(text.substr(pos, 2));
      pos += 2;
    } else {
      in_string = byte != '"';
      out.push_back(static_cast<char>(byte));
      ++pos;
    }
  }
  return !in_string;
}

}  // namespace

bool is_reply_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxReplyId && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::string> page_reply_text(std::string_view id, std::string_view json_text) {
  if (!is_reply_id(id) || json_text.size() < kPageReplyMinSize ||
      json_text.find_first_not_of(" \t\n\r") == std::string_view::npos)
    return std::nullopt;
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 4);
  if (!append_ascii_json(out, json_text)) return std::nullopt;
  return out;
}

}  // namespace zorvane::shell
