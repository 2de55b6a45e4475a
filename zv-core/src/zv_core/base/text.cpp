/*
 * Repairs, checks, encodes, measures, cuts and lowercases UTF-8 text held in plain byte strings.
 * Bytes of unknown origin go through sanitize_utf8 or make_valid_utf8, while the trimming,
 * counting and cutting functions walk the text one code point at a time. Those that trim or cut
 * return views into the caller's buffer, so that buffer has to outlive the result. Nothing here
 * keeps state between calls.
 */
#include "zv_core/base/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zv_core/base/ascii.hpp"

namespace zv_core::text {

// Valid bytes are not copied one by one: valid_from marks where the pending good run starts, and
// the run is appended when a bad sequence or the end is met. For 61 FF 62 the run "a" goes out at
// pos 1, then the replacement, then "b" from valid_from 2.
std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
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
    // The whole rejected prefix is skipped for a single replacement, and the next run starts right
    // after it.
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
    // The mask tests the top bit of all eight bytes, so byte order does not matter; memcpy allows
    // an unaligned position. A shorter tail, or a word with a non-ASCII byte, goes through the
    // sequence check below.
    if (pos + sizeof word <= bytes.size()) {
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

// Taken by value so that text already valid is moved back out instead of copied.
std::string make_valid_utf8(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  return sanitize_utf8(bytes);
}

// The value is encoded as given, so keeping out surrogates and anything above 0x10FFFF is up to
// the caller. U+20AC takes the three-byte branch and becomes E2 82 AC.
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

// The set JavaScript's trim uses: U+FEFF counts as space, U+0085 does not.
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

// Scans forward, keeping the end of the last non-space character: "a b " moves end to 1, then 3.
// All-space text leaves it at 0 and gives an empty view.
std::string_view trim_end(std::string_view text) {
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

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++units;
      ++pos;
      continue;
    }
    // Code points above U+FFFF take a surrogate pair in UTF-16.
    units += next_code_point(text, pos) > 0xFFFF ? 2 : 1;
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
    size_t next = pos;
    units += next_code_point(text, next) > 0xFFFF ? 2 : 1;
    // A character that would cross the cap is dropped whole: with cap 2, "a" followed by U+1F600
    // reaches 3 units and only "a" is kept.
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
  // Plain ASCII lowers letter by letter as the root mapping does, without paging in ICU's case
  // tables: a deck of English words never needs them.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (ascii::is_upper(static_cast<unsigned char>(c))) c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; the byte length may
  // change.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The class goes only between pieces, which are appended verbatim, so any escaping must be done
// beforehand.
std::string with_space_class(std::initializer_list<std::string_view> pieces) {
  std::string pattern;
  bool first = true;
  for (const auto piece : pieces) {
    if (!first) pattern.append(kSpaceClass);
    first = false;
    pattern.append(piece);
  }
  return pattern;
}

}  // namespace zv_core::text
