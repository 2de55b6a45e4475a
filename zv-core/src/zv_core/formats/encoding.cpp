/*
 * Turns the raw bytes of an XML part into UTF-8 text in two steps: the encoding is settled first,
 * then one of three decoders runs. A UTF-16 byte-order mark decides at once; otherwise the
 * declared label is searched for in the head of the part and mapped through a table to a converter
 * name. UTF-8 is checked and passed through, UTF-16 is decoded by hand, and the other names go to
 * ICU, except for one that is plain arithmetic. Bad input never makes the decoding fail: it ends
 * up as U+FFFD in the text.
 */
#include "zv_core/formats/encoding.hpp"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <cstring>

#include "zv_core/base/simd.hpp"

#if defined(ZV_SIMD_SSE2)
#include <emmintrin.h>
#endif

#include "zv_core/base/text.hpp"
#include "zv_core/formats/regex.hpp"

namespace zv_core::formats {
namespace {

// The Encoding Standard's labels, each row an encoding (as the platform's converter names it,
// or a name handled here) followed by its labels.
struct EncodingLabels {
  std::string_view converter;
  std::string_view labels;
};
// The lookup compares byte for byte, so labels here must be lower-case and parted by exactly one
// space; a double space would make an empty label that an empty query matches. Rows are tried in
// order and the first hit wins.
constexpr EncodingLabels kEncodings[] = {
    {"utf-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"ibm866", "866 cp866 csibm866 ibm866"},
    {"iso-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"iso-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"iso-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"iso-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"iso-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"iso-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"iso-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual csiso88598i iso-8859-8-i logical"},
    {"iso-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"iso-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"iso-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"iso-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {"iso-8859-16", "iso-8859-16"},
    {"koi8-r", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"koi8-u", "koi8-ru koi8-u"},
    {"macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    // The standard decodes GBK with the gb18030 decoder.
    {"gb18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk gb18030"},
    {"big5-hkscs", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"euc-jp", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"iso-2022-jp", "csiso2022jp iso-2022-jp"},
    {"windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"utf-8", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"utf-16be", "unicodefffe utf-16be"},
    {"utf-16le", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "x-user-defined"},
};

// Returns a view of a string literal in the table, so the result outlives the label and the part's
// bytes. An unknown or empty label falls back to UTF-8.
std::string_view encoding_for_label(std::string_view label) {
  const auto ascii_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && ascii_space(label.front()))
    label.remove_prefix(1);
  while (!label.empty() && ascii_space(label.back()))
    label.remove_suffix(1);
  for (const EncodingLabels& row : kEncodings) {
    std::string_view rest = row.labels;
    while (!rest.empty()) {
      // Whole labels are compared, so "latin" does not match "latin1". At a row's last label
      // `space` is npos, which makes substr take all that remains and then ends the loop.
      const size_t space = rest.find(' ');
      if (rest.substr(0, space) == label) return row.converter;
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
  }
  return "utf-8";
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // A two-byte unit takes at most three bytes in UTF-8, and a four-byte surrogate pair takes four.
  out.reserve(bytes.size() * 3 / 2);
  const auto unit = [&](size_t at) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[at]);
    const auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  size_t at = 0;
  while (at + 1 < bytes.size()) {
    // The loop condition guarantees both bytes that `unit` reads, as it checks no bounds itself.
    const char32_t first = unit(at);
    at += 2;
    if (first >= 0xD800 && first <= 0xDBFF && at + 1 < bytes.size()) {
      // The second unit is only peeked at: `at` moves past it just when it completes a pair. After
      // a lone high surrogate it is read again as a unit of its own, so a normal character there
      // is not lost.
      const char32_t second = unit(at);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        at += 2;
        // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        text::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        continue;
      }
    }
    text::append_utf8(out, first >= 0xD800 && first <= 0xDFFF ? text::kReplacement : first);
  }
  // With an odd number of bytes one is left over, half a unit, and it becomes a single U+FFFD.
  if (at < bytes.size()) text::append_utf8(out, text::kReplacement);
  return out;
}

// Unassigned and malformed bytes both become U+FFFD (the converters' own default writes U+001A
// for some unassigned single bytes).
void substitute_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                            UConverterCallbackReason reason, UErrorCode* error) {
  // The reasons above UCNV_IRREGULAR are reset, close and clone notices, not bad input, so nothing
  // may be written for them. For the others the error has to be cleared below, or ICU would stop
  // converting at the first bad sequence.
  if (reason > UCNV_IRREGULAR) return;
  const UChar replacement = 0xFFFD;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

std::string decode_legacy(std::string_view bytes, std::string_view encoding) {
  if (encoding == "x-user-defined") {
    std::string out;
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      // ASCII stays as it is and the upper half moves to the private use area: 0x80 becomes U+F780
      // and 0xFF becomes U+F7FF.
      text::append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(std::string(encoding).c_str(), &status);
  // When ICU has no converter of this name, the bytes are treated as UTF-8 and repaired. No
  // converter was opened on this path, so there is none to close.
  if (U_FAILURE(status)) return text::sanitize_utf8(bytes);
  ucnv_setToUCallBack(converter, substitute_replacement, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
  // The UnicodeString holds its own converted text, so the converter can be closed before that
  // text is written out as UTF-8.
  ucnv_close(converter);
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

// Built on the first call and kept for the life of the program. The name matches in any letter
// case, and the label may stand in single or double quotes.
const RE2& encoding_pattern() {
  static const auto pattern = build_regex(
      "[eE][nN][cC][oO][dD][iI][nN][gG][\\t\\n\\x0B\\x0C\\r \\x{A0}]*=[\\t\\n\\x0B\\x0C\\r "
      "\\x{A0}]*[\"']([A-Za-z0-9_.\\-]+)[\"']");
  return *pattern;
}

std::string declared_label(std::string_view bytes) {
  std::string head;
  // Each byte becomes the code point of the same number, so the pattern runs over well-formed
  // UTF-8 whatever the part's encoding is, and a 0xA0 byte can match the pattern's \x{A0}.
  for (char c : bytes.substr(0, kEncodingHead))
    text::append_utf8(head, static_cast<unsigned char>(c));
  std::string label;
  if (!RE2::PartialMatch(head, encoding_pattern(), &label)) return "utf-8";
  // Lower-cased because the table holds only lower-case labels: "UTF-8" would otherwise miss its
  // row.
  return text::to_lower(label);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The length of the leading run of ASCII bytes, taken 64 and then eight at a time: most of a
// large part is markup, and the rest only needs the full check.
size_t ascii_run(std::string_view bytes) {
  size_t at = 0;
#if defined(ZV_SIMD_SSE2)
  for (; at + 64 <= bytes.size(); at += 64) {
    const auto load = [&](size_t k) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at + k));
    };
    // The four loads are OR-ed so that one test covers 64 bytes: the mask is nonzero when any of
    // them has its top bit set. `at` then stays at the block's start and the narrower loops find
    // the exact byte. With a first non-ASCII byte at 77 in a long text, this loop stops at 64, the
    // next at 72, and the last returns 77.
    const __m128i any =
        _mm_or_si128(_mm_or_si128(load(0), load(16)), _mm_or_si128(load(32), load(48)));
    if (_mm_movemask_epi8(any) != 0) break;
  }
#endif
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    // Copied with memcpy because `at` need not be aligned for a 64-bit read.
    std::memcpy(&word, bytes.data() + at, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80)
    ++at;
  return at;
}

// Valid UTF-8 is handed back as it is; otherwise each invalid sequence becomes U+FFFD.
std::string valid_utf8(std::string bytes) {
  const std::string_view view(bytes);
  // The ASCII run cannot end inside a multi-byte sequence, so checking from its end on is as good
  // as checking everything.
  if (text::is_valid_utf8(view.substr(ascii_run(view)))) return bytes;
  return text::sanitize_utf8(bytes);
}

}  // namespace

std::string_view xml_encoding(std::string_view bytes) {
  // The marks are tested before the declaration, so a part that starts with one is read as UTF-16
  // whatever label it carries.
  if (starts_with(bytes, "\xFF\xFE")) return "utf-16le";
  if (starts_with(bytes, "\xFE\xFF")) return "utf-16be";
  return encoding_for_label(declared_label(bytes));
}

std::string decode_xml_bytes(std::string bytes) {
  // Must be asked before `bytes` is trimmed or moved from; the view stays valid afterwards since
  // it points into the static table.
  const std::string_view encoding = xml_encoding(bytes);
  std::string out;
  if (encoding == "utf-8") {
    if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.erase(0, 3);
    out = valid_utf8(std::move(bytes));
  } else if (encoding == "utf-16le" || encoding == "utf-16be") {
    std::string_view units(bytes);
    // The mark is removed only if present, since UTF-16 can also have been chosen by the declared
    // label.
    if (starts_with(units, encoding == "utf-16le" ? "\xFF\xFE" : "\xFE\xFF"))
      units.remove_prefix(2);
    out = decode_utf16(units, encoding == "utf-16be");
  } else {
    out = decode_legacy(bytes, encoding);
  }
  // Whichever branch ran, a U+FEFF at the front of the decoded text is dropped, so callers do not
  // meet it ahead of the markup.
  if (starts_with(out, "\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}
}  // namespace zv_core::formats
