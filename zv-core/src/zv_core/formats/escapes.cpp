/*
 * Decodes character references in markup text, and reads and writes percent escapes. For
 * references, one function measures the body between "&" and ";", a second turns that body into a
 * code point, and the decoding loop copies everything else through. A reference that has the right
 * shape but no usable value stays in the text as written. The percent functions work on single
 * bytes and share nothing with the reference code.
 */
#include "zv_core/formats/escapes.hpp"
#include "zv_core/base/ascii.hpp"

#include <array>

#include "zv_core/base/text.hpp"

namespace zv_core::formats {

namespace {

struct NamedEntity {
  std::string_view name;
  char32_t code;
};
// Names outside the Latin-1 block, each with its own code. Case matters, as "dagger" and "Dagger"
// are different characters.
constexpr NamedEntity kNamedEntities[] = {
    {"amp", 0x26},      {"lt", 0x3C},      {"gt", 0x3E},       {"quot", 0x22},
    {"apos", 0x27},     {"OElig", 0x152},  {"oelig", 0x153},   {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},   {"ensp", 0x2002},   {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C},  {"zwj", 0x200D},    {"ndash", 0x2013},
    {"mdash", 0x2014},  {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D}, {"bdquo", 0x201E},  {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022},  {"hellip", 0x2026}, {"permil", 0x2030},
    {"prime", 0x2032},  {"Prime", 0x2033}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122}, {"larr", 0x2190},   {"rarr", 0x2192},
};

// HTML 4's Latin-1 names, U+00A0 onwards.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

std::optional<char32_t> named_entity(std::string_view name) {
  for (const NamedEntity& entity : kNamedEntities)
    if (entity.name == name) return entity.code;
  // The position in the list is the code, so its order must not change: "eacute" stands at index
  // 73, and 0xA0 + 73 is 0xE9.
  for (size_t i = 0; i < kLatin1Names.size(); ++i)
    if (kLatin1Names[i] == name) return static_cast<char32_t>(0xA0 + i);
  return std::nullopt;
}

// The length of the reference body `&` + body + `;` at `at` (the text after "&"), as the
// pattern &(#x[0-9a-f]+|#[0-9]+|[a-z][a-z0-9]*); matches it ignoring case; 0 for none.
size_t reference_length(std::string_view text, size_t at) {
  size_t end = at;
  if (end < text.size() && text[end] == '#') {
    ++end;
    const bool hex = end < text.size() && (text[end] == 'x' || text[end] == 'X');
    if (hex) ++end;
    const size_t digits = end;
    while (end < text.size() &&
           (hex ? ascii::hex_digit_value(text[end]) >= 0 : ascii::is_digit(text[end])))
      ++end;
    // A "#" or "#x" without a digit after it is no reference, so "&#;" and "&#x;" remain plain
    // text.
    if (end == digits) return 0;
  } else {
    if (end >= text.size() || !ascii::is_letter(text[end])) return 0;
    while (end < text.size() && (ascii::is_letter(text[end]) || ascii::is_digit(text[end])))
      ++end;
  }
  // The length leaves out both "&" and ";": for "&#x41;" it is 4. Without the closing ";" there is
  // no match at all.
  return end < text.size() && text[end] == ';' ? end - at : 0;
}

// Expects a body that reference_length accepted: it reads body[0] unchecked and takes every digit
// as valid.
std::optional<char32_t> reference_value(std::string_view body) {
  if (body[0] != '#') return named_entity(body);
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  uint32_t value = 0;
  for (char c : body.substr(hex ? 2 : 1)) {
    value =
        value * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? ascii::hex_digit_value(c) : c - '0');
    // Tested after each digit, so the value is at most 0x10FFFF before the next multiplication and
    // cannot overflow 32 bits, however many digits follow.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  // Surrogates are not characters and have no valid UTF-8 form, so they are replaced instead of
  // being left as written.
  if (value >= 0xD800 && value <= 0xDFFF) return text::kReplacement;
  return value;
}

}  // namespace

// Scanned by hand rather than with the reference pattern: the same matches, found in one pass.
std::string decode_entities(std::string_view text) {
  std::string out;
  // A reference is never shorter than the UTF-8 of its character, so the input's size is enough.
  out.reserve(text.size());
  size_t at = 0;
  for (;;) {
    const size_t amp = text.find('&', at);
    if (amp == std::string_view::npos) break;
    const size_t length = reference_length(text, amp + 1);
    if (length == 0) {
      // Only the "&" itself is passed over, because a real reference may start right behind it:
      // "&x&amp;" becomes "&x&".
      out.append(text.substr(at, amp + 1 - at));
      at = amp + 1;
      continue;
    }
    out.append(text.substr(at, amp - at));
    if (const auto code = reference_value(text.substr(amp + 1, length))) {
      text::append_utf8(out, *code);
    } else {
      // Unknown names and numbers without a character are copied whole, with "&" and ";", hence
      // the 2 added to the length.
      out.append(text.substr(amp, length + 2));
    }
    // Continues behind the ";" in the input and never looks at the output again, so "&amp;lt;"
    // yields "&lt;" and not "<".
    at = amp + length + 2;
  }
  out.append(text.substr(at));
  return out;
}

// Gives a raw byte, not a character: a non-ASCII character in UTF-8 takes several escapes, which
// the caller has to join.
std::optional<unsigned char> percent_byte(std::string_view text, size_t at) {
  // The length test comes first, as it covers all three reads: "%41" at 0 passes with size 3,
  // while "%4" does not.
  if (at + 2 >= text.size() || text[at] != '%') return std::nullopt;
  const int high = ascii::hex_digit_value(text[at + 1]);
  const int low = ascii::hex_digit_value(text[at + 2]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high << 4 | low);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // All other bytes are escaped, "/" and space included, so this suits a single component and
    // not a whole address.
    if (ascii::is_letter(byte) || ascii::is_digit(byte) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out += c;
      continue;
    }
    out += '%';
    // Works byte by byte, so "é", which is C3 A9 in UTF-8, becomes "%C3%A9". The unsigned `byte`
    // keeps the shift from giving a negative index.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

}  // namespace zv_core::formats
