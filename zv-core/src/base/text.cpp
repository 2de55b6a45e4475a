/*
 * Checks and repairs UTF-8, then walks, measures, trims and cuts it by code point. One strict
 * validator decides both whether bytes are valid and how many of them one replacement covers,
 * while next_code_point validates nothing and expects bytes that already passed. Raw input
 * therefore goes through make_valid_utf8 or sanitize_utf8 before the other functions see it. The
 * functions that return views hand back parts of the caller's buffer, so a result lives only as
 * long as that buffer.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstring>

namespace zv_core::text {
namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes there are not one.
// A non-zero `prefix` reports how many bytes form the longest valid-looking prefix, which is
// what one U+FFFD replaces.
size_t valid_sequence_length(std::string_view s, size_t pos, size_t& prefix) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  prefix = 1;
  if (lead < 0x80) return 1;
  size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong two-byte forms, so they end in the last branch with stray
  // continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Four leads narrow the range of the second byte: E0 and F0 to shut out overlong forms, ED to
    // shut out surrogates, F4 to stop at U+10FFFF. ED A0 80 thus fails at its second byte with
    // prefix 1, and sanitizing turns it into three replacements.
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
    // Grows only after a byte has passed: E2 82 followed by "A" leaves it at 2, and the "A" is
    // read afresh.
    prefix = i + 1;
  }
  return need + 1;
}

}  // namespace

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  // Bytes from here up to pos are known to be valid but not yet copied, so wholly valid input
  // costs a single append at the end.
  size_t valid_from = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    // The common three-byte form (no surrogate, no overlong lead) checked in place.
    if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < bytes.size() &&
        (static_cast<unsigned char>(bytes[pos + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(bytes[pos + 2]) & 0xC0) == 0x80) {
      pos += 3;
      continue;
    }
    size_t prefix = 1;
    const size_t length = valid_sequence_length(bytes, pos, prefix);
    if (length > 0) {
      pos += length;
      continue;
    }
    out.append(bytes.substr(valid_from, pos - valid_from));
    append_utf8(out, kReplacement);
    pos += prefix;
    valid_from = pos;
  }
  out.append(bytes.substr(valid_from));
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII, the bulk of markup, are passed eight bytes at a time.
    uint64_t word = 0;
    if (pos + sizeof word <= bytes.size()) {
      // memcpy reads the word at any alignment, and byte order does not matter because the mask is
      // the same in every byte.
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    size_t prefix = 1;
    const size_t length = valid_sequence_length(bytes, pos, prefix);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string make_valid_utf8(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return sanitize_utf8(bytes);
}

// Takes the length from the lead byte alone: E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC. Bytes
// past the end read as 0, so a sequence cut short stays inside the view, but `pos` may then end up
// beyond text.size(); loops must test with "<".
char32_t next_code_point(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) -> char32_t {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  const char32_t lead = byte(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  if (lead < 0xE0) {
    const char32_t cp = ((lead & 0x1F) << 6) | (byte(pos + 1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (lead < 0xF0) {
    const char32_t cp =
        ((lead & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  const char32_t cp = ((lead & 0x07) << 18) | ((byte(pos + 1) & 0x3F) << 12) |
                      ((byte(pos + 2) & 0x3F) << 6) | (byte(pos + 3) & 0x3F);
  pos += 4;
  return cp;
}

// Chooses the shortest form by range, so U+FFFD becomes EF BF BD. The value must be a scalar
// value, as nothing is checked here.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Holds the position just past the last character that is not white space, so text of white
  // space alone gives an empty view.
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = next_code_point(text, pos);
    if (!is_space(cp)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

// Counted on the bytes of valid UTF-8: every lead byte starts one unit, a four-byte lead two.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    units += (byte & 0xC0) != 0x80;
    units += byte >= 0xF0;
  }
  return units;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::string_view cut_utf16(std::string_view text, size_t cap) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // Reading through a copy keeps pos at the last boundary that fits. A two-unit character across
    // the cap is left out whole: U+1F600 with a cap of 1 gives an empty view.
    size_t next = pos;
    units += next_code_point(text, next) > 0xFFFF ? 2 : 1;
    if (units > cap) return text.substr(0, pos);
    pos = next;
  }
  return text;
}

std::string_view cut_chars(std::string_view text, size_t cap) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (count == cap) return text.substr(0, pos);
    next_code_point(text, pos);
    ++count;
  }
  return text;
}

std::string to_lower(std::string_view text) {
  // ICU takes the length as int32_t, so the text must stay below 2 GiB.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every machine; Turkish rules, for example, would
  // turn "I" into a dotless i.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

}  // namespace zv_core::text
