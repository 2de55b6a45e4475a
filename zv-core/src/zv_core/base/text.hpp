#pragma once
// UTF-8 text as the pages measure it. Three measures appear in the rules: UTF-16 code units
// (caps and cuts), Unicode scalar values (character caps) and code points as the pages'
// Array.from counts them, which equal scalar values for the valid UTF-8 held in memory.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zv_core::text {

inline constexpr char32_t kReplacement = 0xFFFD;

// Replaces every maximal invalid subsequence by U+FFFD, as browsers decode UTF-8.
std::string sanitize_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);
// The same replacement for bytes the caller gives up: valid text is handed back, not copied.
std::string make_valid_utf8(std::string bytes);

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
// A non-zero `prefix` reports how many bytes form the longest valid-looking prefix, which is
// what one U+FFFD replaces. Inline, as the text written for the pages decides it for every
// character it escapes.
inline size_t valid_sequence_length(std::string_view s, size_t pos, size_t& prefix) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  prefix = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return 0;
    const unsigned char b = byte(pos + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    prefix = i + 1;
  }
  return need + 1;
}

// Reads the code point at `pos` and advances `pos` past it. Bytes that do not form a sequence,
// a sequence cut by the end of the text included, read as one U+FFFD each maximal invalid
// subsequence, as sanitize_utf8 replaces them, so `pos` never passes the end.
inline char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) -> char32_t { return static_cast<unsigned char>(text[i]); };
  const char32_t lead = byte(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  size_t prefix = 1;
  const size_t length = valid_sequence_length(text, pos, prefix);
  char32_t cp = kReplacement;
  if (length == 2) {
    cp = ((lead & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
  } else if (length == 3) {
    cp = ((lead & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
  } else if (length == 4) {
    cp = ((lead & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) | ((byte(pos + 2) & 0x3F) << 6) |
         (byte(pos + 3) & 0x3F);
  }
  pos += length == 0 ? prefix : length;
  return cp;
}
void append_utf8(std::string& out, char32_t code_point);

// The pages' white-space set: U+FEFF counts, U+0085 does not.
bool is_space(char32_t code_point);

// The blocks by which the language rules of decks and of speech tell a script.
constexpr bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}
constexpr bool is_hangul(char32_t c) {
  return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF);
}
constexpr bool is_cyrillic(char32_t c) {
  return c >= 0x0400 && c <= 0x04FF;
}
// The same set as the body of a pattern's character class.
inline constexpr std::string_view kSpaceClass =
    "\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";
// The pieces of a pattern joined with kSpaceClass between each two.
std::string with_space_class(std::initializer_list<std::string_view> pieces);
// The byte length of the white-space character at `at`, or 0 when there is none; decided on
// the bytes, since scans of whole book parts ask it for every byte.
inline size_t space_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned lead = byte(0);
  if (lead < 0x80) return (lead >= 0x09 && lead <= 0x0D) || lead == 0x20 ? 1 : 0;
  const unsigned second = byte(1);
  if (lead == 0xC2) return second == 0xA0 ? 2 : 0;
  const unsigned third = byte(2);
  switch (lead) {
    case 0xE1:  // U+1680
      return second == 0x9A && third == 0x80 ? 3 : 0;
    case 0xE2:  // U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
      return (second == 0x80 &&
              (third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF)) ||
                     (second == 0x81 && third == 0x9F)
                 ? 3
                 : 0;
    case 0xE3:  // U+3000
      return second == 0x80 && third == 0x80 ? 3 : 0;
    case 0xEF:  // U+FEFF
      return second == 0xBB && third == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}
// White-space runs become one blank, none at either end. `dropped(text, at)` answers the byte
// length of a character to leave out at `at`, or 0; it may only match characters whose lead byte
// is a control byte, a blank or one of C2, E1, E2, E3 and EF, as white space does, so that the
// bytes between two such leads are copied at once (book parts pass through here whole).
template <typename Dropped>
std::string collapse_spaces(std::string_view text, Dropped dropped) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  size_t at = 0;
  while (at < text.size()) {
    if (const size_t skip = dropped(text, at); skip > 0) {
      at += skip;
      continue;
    }
    if (const size_t space = space_length(text, at); space > 0) {
      pending = !out.empty();
      at += space;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    const size_t start = at++;
    while (at < text.size()) {
      const auto lead = static_cast<unsigned char>(text[at]);
      const bool may_begin = lead <= 0x20 || lead == 0xC2 || lead == 0xE1 || lead == 0xE2 ||
                             lead == 0xE3 || lead == 0xEF;
      if (may_begin && (space_length(text, at) > 0 || dropped(text, at) > 0)) break;
      ++at;
    }
    out.append(text.substr(start, at - start));
  }
  return out;
}
inline std::string collapse_spaces(std::string_view text) {
  return collapse_spaces(text, [](std::string_view, size_t) { return size_t{0}; });
}
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

size_t utf16_length(std::string_view text);
size_t char_count(std::string_view text);
// Longest prefix within the cap that ends at a character boundary.
std::string_view cut_utf16(std::string_view text, size_t cap);
std::string_view cut_chars(std::string_view text, size_t cap);

// Full Unicode lower-casing with the root locale (final sigma included), as toLowerCase.
std::string to_lower(std::string_view text);

}  // namespace zv_core::text
