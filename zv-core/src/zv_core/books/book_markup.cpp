// Book markup to paragraphs: the elements that never show dropped, block tags ending paragraphs,
// notes and anchors kept apart, white space collapsed and wide lines joined.

#include "zv_core/books/book_text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "zv_core/base/ascii.hpp"
#include "zv_core/books/marked_text.hpp"
#include "zv_core/books/markup_windows.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/regex.hpp"

namespace zv_core::book_text {
namespace {

using marked::code_point_at;
using marked::code_point_before;
using marked::find_mark;
using text::is_space;
using text::next_code_point;

// The byte length of the invisible character at `at` (U+00AD, U+200B to U+200F, U+2060,
// U+FEFF), or 0; decided on the bytes.
size_t invisible_length(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) -> unsigned {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  switch (byte(0)) {
    case 0xC2:
      return byte(1) == 0xAD ? 2 : 0;
    case 0xE2:
      return (byte(1) == 0x80 && byte(2) >= 0x8B && byte(2) <= 0x8F) ||
                     (byte(1) == 0x81 && byte(2) == 0xA0)
                 ? 3
                 : 0;
    case 0xEF:
      return byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
    default:
      return 0;
  }
}

std::string remove_invisible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t invisible = invisible_length(text, at);
    if (invisible == 0) out += text[at];
    at += std::max<size_t>(invisible, 1);
  }
  return out;
}

// White-space runs as one space, none at either end; invisible characters dropped first when
// asked.
std::string collapse_and_trim(std::string_view text, bool drop_invisible) {
  if (!drop_invisible) return text::collapse_spaces(text);
  return text::collapse_spaces(text, invisible_length);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
           return lower(x) == lower(y);
         });
}

using Cuts = std::vector<std::pair<size_t, size_t>>;  // [start, end) byte ranges, in order

// The first byte `c` at or after `from`, or npos. Markup of countless short elements has its next
// "<" a few bytes on, where a look at those bytes costs less than a call to search.
size_t find_byte(std::string_view text, char c, size_t from) {
  const size_t near = std::min(text.size(), from + 16);
  for (size_t at = from; at < near; ++at)
    if (text[at] == c) return at;
  return text.find(c, near);
}

// The first "<" at or after `from` whose next byte `follows` holds, or npos. Markup has a "<"
// every few bytes, too often for a search called once each: the text is read a word at a time
// and every "<" of a word tried from one look.
size_t find_open(std::string_view text, size_t from, const std::array<bool, 256>& follows) {
  const auto opens = [&](size_t at) {
    return text[at] == '<' && at + 1 < text.size() &&
           follows[static_cast<unsigned char>(text[at + 1])];
  };
  size_t at = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    constexpr uint64_t kHighs = 0x8080808080808080;
    for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, text.data() + at, sizeof word);
      const uint64_t differs = word ^ (kOnes * '<');
      // The lowest flagged byte is a "<"; above it a flag may be false, so each is checked.
      for (uint64_t found = (differs - kOnes) & ~differs & kHighs; found != 0; found &= found - 1)
        if (const size_t lt = at + static_cast<size_t>(std::countr_zero(found) / 8); opens(lt))
          return lt;
    }
  }
  for (; at < text.size(); ++at)
    if (opens(at)) return at;
  return std::string_view::npos;
}

// The first two-byte `pair` ("<!" or "<?") at or after `from`, or npos. It is found by its
// second byte, which markup seldom holds: a search for the first stops at every tag.
size_t find_pair(std::string_view text, std::string_view pair, size_t from) {
  for (size_t at = text.find(pair[1], from + 1); at != std::string_view::npos;
       at = text.find(pair[1], at + 1))
    if (text[at - 1] == pair[0]) return at - 1;
  return std::string_view::npos;
}

constexpr std::string_view kSkipTags[] = {"head", "script",   "style",    "svg",    "math",  "rp",
                                          "rtc",  "template", "noscript", "iframe", "object"};

// The letters a skipped element's name begins with, in either case.
constexpr std::array<bool, 256> kSkippedFirsts = [] {
  std::array<bool, 256> firsts{};
  for (const std::string_view name : kSkipTags) {
    firsts[static_cast<unsigned char>(name[0])] = true;
    firsts[static_cast<unsigned char>(name[0] - 'a' + 'A')] = true;
  }
  return firsts;
}();

// What the passes that cut stretches out of a document look for their start by: a ruby mark's
// first byte, or a "<" before "!", "?" or the letter a hidden element's name begins with.
constexpr char kMarkLead = '\xEE';
constexpr FoldedRanges kCutStarts = folded_ranges([] {
  std::array<bool, 256> follows = kSkippedFirsts;
  follows['!'] = follows['?'] = true;
  return follows;
}());

// A document with stretches cut out of it in place. Each cut moves the bytes on its shorter
// side: the declaration and the head at the start of a long document move the few bytes before
// them, not the whole document after them.
class Markup {
 public:
  explicit Markup(std::string text)
      : text_(std::move(text)), searched_end_(end_of_last_open(text_, kCutStarts, kMarkLead)) {}

  std::string_view view() const { return std::string_view(text_).substr(front_); }
  // The part of the view that the passes cutting stretches out look through for their starts:
  // none begins past it. Found once from the end and kept through every cut, so a document
  // whose body holds none is looked through only as far as its head.
  std::string_view searched() const {
    return view().substr(0, searched_end_ + marked::kMarks[0].size() - 1);
  }

  // Removes the ranges of the view, in order.
  void cut(const Cuts& cuts) {
    if (cuts.empty()) return;
    keep_searched_end(cuts);
    const size_t size = text_.size() - front_;
    if (cuts.back().first < size - cuts.front().second) {
      cut_moving_front(cuts);
    } else {
      cut_moving_back(cuts);
    }
  }

 private:
  // A cut before the searched part's end takes its bytes off it, and one across it ends it where
  // the cut begins: a start that a cut makes by joining two bytes stands just before the cut.
  void keep_searched_end(const Cuts& cuts) {
    size_t end = searched_end_;
    size_t removed = 0;
    for (const auto& [from, to] : cuts) {
      if (from >= end) break;
      if (to > end) {
        end = from;
        break;
      }
      removed += to - from;
    }
    searched_end_ = end - removed;
  }

  void cut_moving_back(const Cuts& cuts) {
    char* const view = text_.data() + front_;
    size_t write = cuts[0].first;
    for (size_t k = 0; k < cuts.size(); ++k) {
      const size_t from = cuts[k].second;
      const size_t to = k + 1 < cuts.size() ? cuts[k + 1].first : text_.size() - front_;
      std::memmove(view + write, view + from, to - from);
      write += to - from;
    }
    text_.resize(front_ + write);
  }

  void cut_moving_front(const Cuts& cuts) {
    char* const view = text_.data() + front_;
    size_t write = cuts.back().second;
    for (size_t k = cuts.size(); k-- > 0;) {
      const size_t from = k > 0 ? cuts[k - 1].second : 0;
      const size_t to = cuts[k].first;
      write -= to - from;
      std::memmove(view + write, view + from, to - from);
    }
    front_ += write;
  }

  std::string text_;
  size_t front_ = 0;
  size_t searched_end_;
};

// Removes every stretch from `open` to the end `find_end` gives for the text after it (the
// position past the stretch, or npos when it never ends).
template <class FindEnd>
void remove_spans_ending(Markup& markup, std::string_view open, bool ignore_case,
                         FindEnd find_end) {
  const std::string_view text = markup.view();
  Cuts cuts;
  size_t look = 0;
  for (;;) {
    // The first two characters ("<!" or "<?") are found exactly, the rest compared.
    const size_t start = find_pair(markup.searched(), open, look);
    if (start == std::string_view::npos) break;
    const std::string_view head = text.substr(start, open.size());
    if (ignore_case ? !ascii_equal_ignoring_case(head, open) : head != open) {
      look = start + 1;
      continue;
    }
    const size_t end = find_end(text, start + open.size());
    if (end == std::string_view::npos) break;
    look = end;
    cuts.emplace_back(start, look);
  }
  markup.cut(cuts);
}

// Removes every stretch from `open` to the first `close` after it.
void remove_spans(Markup& markup, std::string_view open, std::string_view close) {
  remove_spans_ending(markup, open, false, [close](std::string_view all, size_t from) {
    const size_t end = all.find(close, from);
    return end == std::string_view::npos ? end : end + close.size();
  });
}

// The end of a document type declaration whose name follows `from`. An internal subset ("[" to
// "]") holds declarations with their own ">", and quoted texts may hold any of "[", "]", ">".
size_t doctype_end(std::string_view text, size_t from) {
  char quote = 0;
  bool in_subset = false;
  for (size_t at = from; at < text.size(); ++at) {
    const char c = text[at];
    if (quote != 0) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      in_subset = true;
    } else if (c == ']') {
      in_subset = false;
    } else if (c == '>' && !in_subset) {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of "</name", optional white space, ">" starting at `at`, or npos.
size_t end_tag_at(std::string_view text, size_t at, std::string_view name) {
  if (text.compare(at, 2, "</") != 0) return std::string_view::npos;
  size_t pos = at + 2;
  if (!ascii_equal_ignoring_case(text.substr(pos, name.size()), name))
    return std::string_view::npos;
  pos += name.size();
  while (pos < text.size()) {
    if (text[pos] == '>') return pos + 1;
    size_t next = pos;
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
  return std::string_view::npos;
}

// The first "<" at or after `from` before a letter that a skipped element's name begins with, in
// either case, or npos. Book markup has a "<" every few bytes and seldom one of these elements,
// so a whole window of bytes is looked at in one compare.
size_t find_skipped_open(std::string_view text, size_t from) {
  static constexpr FoldedRanges kRanges = folded_ranges(kSkippedFirsts);
  return find_open(text, skip_to_open(text, from, kRanges), kSkippedFirsts);
}

// Drops the elements whose content never shows. A self-closing one ("<script src='x'/>") is
// empty: only its tag goes, so the book text after it stays.
void drop_skipped_elements(Markup& markup) {
  const std::string_view text = markup.view();
  Cuts cuts;
  // Names known to have no end tag beyond a position: later searches for them stop at once.
  bool no_end_tag[std::size(kSkipTags)] = {};
  size_t look = 0;
  for (;;) {
    const size_t start = find_skipped_open(markup.searched(), look);
    if (start == std::string_view::npos) break;
    look = start + 1;
    const char first = static_cast<char>(text[start + 1] | 0x20);
    for (size_t k = 0; k < std::size(kSkipTags); ++k) {
      const std::string_view name = kSkipTags[k];
      const size_t after = start + 1 + name.size();
      if (name[0] != first ||
          !ascii_equal_ignoring_case(text.substr(start + 1, name.size()), name) ||
          (after < text.size() && is_name_char(text[after])))
        continue;
      const size_t tag_end = text.find('>', after);
      if (tag_end == std::string_view::npos) break;
      size_t element_end = std::string_view::npos;
      if (text[tag_end - 1] == '/') {
        element_end = tag_end + 1;
      } else if (!no_end_tag[k]) {
        for (size_t close = text.find("</", tag_end + 1); close != std::string_view::npos;
             close = text.find("</", close + 2)) {
          element_end = end_tag_at(text, close, name);
          if (element_end != std::string_view::npos) break;
        }
        no_end_tag[k] = element_end == std::string_view::npos;
      }
      if (element_end == std::string_view::npos) break;
      cuts.emplace_back(start, element_end);
      look = element_end;
      break;
    }
  }
  markup.cut(cuts);
}

// What a tag does to the paragraphs: most tags do nothing, block tags end a paragraph.
enum class TagRole : uint8_t { none, block, heading, cell, ruby, rt, sup };

struct NamedRole {
  std::string_view name;
  TagRole role;
};

constexpr NamedRole kNamedRoles[] = {{"address", TagRole::block},  {"article", TagRole::block},
                                     {"aside", TagRole::block},    {"blockquote", TagRole::block},
                                     {"body", TagRole::block},     {"br", TagRole::block},
                                     {"center", TagRole::block},   {"dd", TagRole::block},
                                     {"details", TagRole::block},  {"div", TagRole::block},
                                     {"dl", TagRole::block},       {"dt", TagRole::block},
                                     {"fieldset", TagRole::block}, {"figcaption", TagRole::block},
                                     {"figure", TagRole::block},   {"footer", TagRole::block},
                                     {"form", TagRole::block},     {"header", TagRole::block},
                                     {"hr", TagRole::block},       {"html", TagRole::block},
                                     {"li", TagRole::block},       {"main", TagRole::block},
                                     {"nav", TagRole::block},      {"ol", TagRole::block},
                                     {"p", TagRole::block},        {"pre", TagRole::block},
                                     {"section", TagRole::block},  {"summary", TagRole::block},
                                     {"table", TagRole::block},    {"tbody", TagRole::block},
                                     {"tfoot", TagRole::block},    {"thead", TagRole::block},
                                     {"tr", TagRole::block},       {"ul", TagRole::block},
                                     {"td", TagRole::cell},        {"th", TagRole::cell},
                                     {"ruby", TagRole::ruby},      {"rt", TagRole::rt},
                                     {"sup", TagRole::sup}};

constexpr size_t kLongestRoleName = 10;

// The role of a tag name in any case. Every tag of a document is looked up: the names of the
// name's first letter and length are found by one index, most often none or one.
TagRole tag_role(std::string_view name) {
  if (name.empty() || name.size() > kLongestRoleName) return TagRole::none;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  const char first = lower(name[0]);
  // The commonest tag of all, asked first.
  if (name.size() == 1) return first == 'p' ? TagRole::block : TagRole::none;
  if (first < 'a' || first > 'z') return TagRole::none;
  if (name.size() == 2 && first == 'h' && name[1] >= '1' && name[1] <= '6') return TagRole::heading;
  // [letter][length] -> the range of kNamedRoles sorted by both.
  struct Range {
    uint8_t begin = 0;
    uint8_t end = 0;
  };
  static constexpr auto kSorted = [] {
    std::array<NamedRole, std::size(kNamedRoles)> sorted{};
    std::copy(std::begin(kNamedRoles), std::end(kNamedRoles), sorted.begin());
    std::sort(sorted.begin(), sorted.end(), [](const NamedRole& a, const NamedRole& b) {
      return a.name[0] != b.name[0] ? a.name[0] < b.name[0] : a.name.size() < b.name.size();
    });
    return sorted;
  }();
  static constexpr auto kRanges = [] {
    std::array<std::array<Range, kLongestRoleName + 1>, 26> ranges{};
    for (size_t k = 0; k < kSorted.size(); ++k) {
      Range& range = ranges[static_cast<size_t>(kSorted[k].name[0] - 'a')][kSorted[k].name.size()];
      if (range.begin == range.end) range.begin = static_cast<uint8_t>(k);
      range.end = static_cast<uint8_t>(k + 1);
    }
    return ranges;
  }();
  const Range range = kRanges[static_cast<size_t>(first - 'a')][name.size()];
  for (size_t k = range.begin; k < range.end; ++k) {
    const std::string_view known = kSorted[k].name;
    size_t i = 1;
    while (i < known.size() && lower(name[i]) == known[i])
      ++i;
    if (i == known.size()) return kSorted[k].role;
  }
  return TagRole::none;
}

// The classes of bytes a tag is read by: every tag of a document passes these tests a byte at a
// time, so each is one look in a table.
enum TagByte : uint8_t { kLetter = 1, kNameByte = 2, kFollowsOpen = 4, kEndsAttributes = 8 };

constexpr std::array<uint8_t, 256> kTagBytes = [] {
  std::array<uint8_t, 256> bytes{};
  for (size_t c = 0; c < bytes.size(); ++c) {
    const bool letter = ascii::is_letter(static_cast<char32_t>(c));
    const bool name = letter || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    bytes[c] = static_cast<uint8_t>((letter ? kLetter : 0) | (name ? kNameByte : 0) |
                                    (letter || c == '/' ? kFollowsOpen : 0) |
                                    (c == '>' || c == '"' || c == '\'' ? kEndsAttributes : 0));
  }
  return bytes;
}();

bool is_tag_byte(char c, TagByte kind) {
  return (kTagBytes[static_cast<unsigned char>(c)] & kind) != 0;
}

// What may follow the "<" of a tag.
constexpr std::array<bool, 256> kTagFollows = [] {
  std::array<bool, 256> follows{};
  for (size_t c = 0; c < follows.size(); ++c)
    follows[c] = (kTagBytes[c] & kFollowsOpen) != 0;
  return follows;
}();

// The first "<" at or after `from` that a tag may begin at, or npos. Book markup has most often
// a few bytes of text between two tags, where a byte walk ends before a search would begin.
size_t next_tag_open(std::string_view text, size_t from) {
  const size_t near = std::min(text.size(), from + 16);
  for (size_t at = from; at < near; ++at)
    if (text[at] == '<' && at + 1 < text.size() &&
        kTagFollows[static_cast<unsigned char>(text[at + 1])])
      return at;
  return find_open(text, near, kTagFollows);
}

// A tag as the tag pattern matches it: "<", an optional "/", an optional prefix (dropped), a
// name, then attributes up to the first ">" outside a quoted text.
struct Tag {
  size_t end = std::string_view::npos;  // past its ">", npos when no tag begins there
  bool closing = false;
  std::string_view name;
  std::string_view attrs;
};

// The tag beginning at `lt`, read by hand as the pattern would match it; where the pattern
// matched one, the same tag. An unclosed quote or a missing ">" is told apart (`unfinished`),
// since the pattern then has to search on from the next "<" over text this scan has passed.
Tag scan_tag(std::string_view text, size_t lt, bool& unfinished) {
  Tag tag;
  size_t at = lt + 1;
  tag.closing = at < text.size() && text[at] == '/';
  if (tag.closing) ++at;
  if (at >= text.size() || !is_tag_byte(text[at], kLetter)) return tag;
  // The optional prefix is taken whenever a name follows its colon, as the pattern prefers it.
  size_t name = at;
  const auto past_name = [&] {
    for (++at; at < text.size() && is_tag_byte(text[at], kNameByte);)
      ++at;
  };
  past_name();
  if (at + 1 < text.size() && text[at] == ':' && is_tag_byte(text[at + 1], kLetter)) {
    name = ++at;
    past_name();
  }
  tag.name = text.substr(name, at - name);
  for (const size_t attrs = at;;) {
    while (at < text.size() && !is_tag_byte(text[at], kEndsAttributes))
      ++at;
    if (at == text.size()) break;
    if (text[at] == '>') {
      tag.attrs = text.substr(attrs, at - attrs);
      tag.end = at + 1;
      return tag;
    }
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) break;
    at = close + 1;
  }
  unfinished = true;
  return tag;
}

struct HtmlPatterns {
  std::unique_ptr<const RE2> tag;
  std::unique_ptr<const RE2> id;
};

const HtmlPatterns& html_patterns() {
  static const HtmlPatterns patterns = [] {
    const std::string ws(formats::kWs);
    return HtmlPatterns{
        // Only tag bounds are asked of this pattern, and every character it spells is ASCII, so
        // matching the UTF-8 bytes as Latin-1 finds the same bounds with a far smaller automaton.
        std::make_unique<const RE2>("<(/?)([A-Za-z][A-Za-z0-9_.-]*:)?([A-Za-z][A-Za-z0-9_.-]*)"
                                    "((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>",
                                    RE2::Latin1),
        formats::build_regex("(?i)(?:^|[" + ws + "])id[" + ws + "]*=[" + ws +
                             "]*(?:\"([^\"]*)\"|'([^']*)')")};
  }();
  return patterns;
}

// A footnote mark: only brackets, asterisks, daggers, 注, digits and circled numbers.
bool is_note_mark(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::u32string_view kMarksSet = U"[]()（）【】〔〕*＊†‡注";
  size_t at = 0;
  while (at < text.size()) {
    const char32_t c = next_code_point(text, at);
    if (!(is_space(c) || kMarksSet.find(c) != std::u32string_view::npos || (c >= '0' && c <= '9') ||
          (c >= 0x2460 && c <= 0x2473)))
      return false;
  }
  return true;
}

// Deletes a line break between two wide characters (or ruby groups) with the spaces and tabs
// around it, so Chinese and Japanese lines join without a space.
std::string join_wide_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t at = 0;
  for (;;) {
    while (at < text.size() && text[at] != '\r' && text[at] != '\n')
      ++at;
    if (at == text.size()) break;
    size_t start = at;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t'))
      --start;
    size_t end = at;
    while (end < text.size() && (text[end] == '\r' || text[end] == '\n'))
      ++end;
    at = end;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t'))
      ++end;
    const char32_t before = code_point_before(text, start);
    const char32_t after = code_point_at(text, end);
    if ((is_wide_char(before) || before == kRubyClose) &&
        (is_wide_char(after) || after == kRubyOpen) && start >= copied) {
      out.append(text.substr(copied, start - copied));
      copied = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

// ASCII white space alone: collapsing leaves nothing of it.
bool is_ascii_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Printable ASCII with single blanks inside: white-space collapsing would leave it as it is.
bool is_collapsed_ascii(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  char before = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x7F || byte < 0x20 || (c == ' ' && before == ' ')) return false;
    before = c;
  }
  return true;
}

// The place of the lowest set bit of a mask known to have one: with no answer to give for an
// empty mask, it is one instruction, in a loop that runs once for every paragraph of a book.
size_t lowest_bit(uint64_t mask) {
  return static_cast<unsigned>(__builtin_ctzll(mask));
}

// The end of the tag at `lt` when it is a block tag that plain paragraphs may stand between as
// they are, or npos.
[[gnu::noinline]] size_t passable_tag_end(std::string_view all, size_t lt, bool anchors) {
  if (lt + sizeof(uint32_t) <= all.size())
    if (const size_t length = paragraph_tag_length(all.data() + lt); length != 0)
      return lt + length;
  if (lt + 1 == all.size() || !kTagFollows[static_cast<unsigned char>(all[lt + 1])])
    return std::string_view::npos;
  bool unfinished = false;
  const Tag tag = scan_tag(all, lt, unfinished);
  // An anchor may stand in any opening tag's attributes.
  if (unfinished || tag.end == std::string_view::npos || tag_role(tag.name) != TagRole::block ||
      (anchors && !tag.closing && !tag.attrs.empty()))
    return std::string_view::npos;
  return tag.end;
}

// What a run of text between two block tags, with nothing before it in its paragraph, adds.
enum class PlainRun : uint8_t { blank, paragraph, other };

PlainRun plain_run(std::string_view run) {
  if (is_ascii_blank(run)) return PlainRun::blank;
  if (!is_collapsed_ascii(run) || find_byte(run, '&', 0) != std::string_view::npos)
    return PlainRun::other;
  return PlainRun::paragraph;
}

// Adds plain paragraphs found between passable tags to a list, the way read_plain_paragraphs
// describes.
class PlainReader {
  // Each text a window adds is a byte at least and the "<" after it.
  static_assert(kWindow / 2 <= Paragraphs::Appender::Shorts::kMaxShorts);

 public:
  PlainReader(std::string_view all, bool anchors, Paragraphs& paragraphs)
      : all_(all), anchors_(anchors), appender_(paragraphs) {}

  // Where reading stopped: before the first run or tag that asks more.
  size_t read(size_t at) {
    for (;;) {
      // A window is read only with room to read a whole one past any run that starts in it.
      if (at + 2 * kWindow <= all_.size() && appender_.room_for_short(kWindow)) {
        const ParagraphWindow window = paragraph_window(all_.data() + at, width_);
        if (!window.other_tags && (window.opens | window.closes) != 0) {
          if (const size_t next = read_paragraph_window(at, window);
              next != std::string_view::npos) {
            at = next;
            continue;
          }
        }
        if (window.other_tags || (window.opens | window.closes) != 0) {
          const auto [next, stopped] = read_window(at, byte_masks(all_.data() + at, width_));
          if (stopped) return next;
          at = next;
          continue;
        }
        // A run longer than the window is not looked through when the window shows it is not
        // plain, as a paragraph of Chinese shows by its first bytes.
        if ((window.text.others | (window.text.spaces & (window.text.spaces >> 1 | 1))) != 0)
          return at;
      }
      const size_t next = read_run(at);
      if (next == std::string_view::npos) return at;
      at = next;
    }
  }

  uint64_t units() const { return units_; }

 private:
  // The runs and tags of the window at `base` whose "<" lie in it, all at once when every one
  // of those begins a paragraph tag and no run mixes text with what a paragraph cannot hold as
  // it stands, the way a book of short paragraphs is made: where reading goes on, or npos when
  // the window asks to be read tag by tag.
  size_t read_paragraph_window(size_t base, const ParagraphWindow& window) {
    const auto last = static_cast<size_t>(std::countl_zero(window.opens | window.closes) ^ 63);
    // Tags never overlap, so a multiplication spreads each tag's bit over its bytes.
    const uint64_t tag_bytes = window.opens * 0b111 | window.closes * 0b1111;
    const uint64_t text = ~tag_bytes & ((uint64_t{1} << last) - 1);
    const uint64_t firsts = text & ~(text << 1);
    const uint64_t lasts = text & ~(text >> 1);
    const uint64_t words = text & ~window.text.blanks;
    const uint64_t unplain =
        window.text.others | (window.text.spaces & (window.text.spaces >> 1 | firsts | lasts));
    // A run that holds any of `bits` carries into the byte past its end.
    const auto runs_holding = [text](uint64_t bits) { return (text + (text & bits)) & ~text; };
    if ((runs_holding(words) & runs_holding(unplain)) != 0) return std::string_view::npos;
    Paragraphs::Appender::Shorts shorts(appender_);
    const char* const bytes = all_.data() + base;
    // A paragraph begins and ends with a word once the check above holds.
    for (uint64_t from = firsts & words, to = lasts & words; from != 0;
         from &= from - 1, to &= to - 1) {
      const size_t first = lowest_bit(from);
      shorts.push(bytes + first, lowest_bit(to) + 1 - first);
    }
    units_ += shorts.text_bytes();
    return base + last + ((window.closes >> last & 1) != 0 ? 4 : 3);
  }

  // The runs and tags of the window at `base` whose "<" lie in it, told by its masks: where
  // reading goes on, and whether it stopped there.
  std::pair<size_t, bool> read_window(size_t base, const ByteMasks& masks) {
    const std::string_view all = all_;
    const char* const bytes = all.data() + base;
    Paragraphs::Appender::Shorts shorts(appender_);
    size_t from = 0;
    bool stopped = false;
    for (uint64_t opens = masks.opens; opens != 0;) {
      const size_t lt = lowest_bit(opens);
      size_t end = lt + paragraph_tag_length(bytes + lt);
      if (end != lt) {
        opens &= opens - 1;
      } else {
        end = passable_tag_end(all, base + lt, anchors_);
        stopped = end == std::string_view::npos;
        if (stopped) break;
        end -= base;
        opens &= end < kWindow ? ~uint64_t{0} << end : 0;
      }
      const uint64_t run = (uint64_t{1} << lt) - (uint64_t{1} << from);
      if ((run & ~masks.blanks) != 0) {
        stopped = (run & masks.unplain) != 0;
        if (stopped) break;
        shorts.push(bytes + from, lt - from);
      }
      from = end;
    }
    units_ += shorts.text_bytes();
    return {base + from, stopped};
  }

  // One run up to the next "<" and the tag there, read byte by byte: where reading goes on, or
  // npos when it stops before the run.
  size_t read_run(size_t at) {
    const size_t lt = find_byte(all_, '<', at);
    if (lt == std::string_view::npos) return lt;
    const PlainRun run = plain_run(all_.substr(at, lt - at));
    if (run == PlainRun::other) return std::string_view::npos;
    const size_t end = passable_tag_end(all_, lt, anchors_);
    if (end == std::string_view::npos) return end;
    if (run == PlainRun::paragraph && appender_.push_back(all_.substr(at, lt - at)))
      units_ += lt - at;
    return end;
  }

  std::string_view all_;
  WindowWidth width_ = window_width();
  bool anchors_;
  Paragraphs::Appender appender_;
  uint64_t units_ = 0;
};

// Reads on from `at` for as long as the markup is runs of plain ASCII text between block tags
// that are all a paragraph is, which is most of a book, each added to `paragraphs` as it stands
// with none of the steps its text would otherwise take. Called with nothing waiting for a
// paragraph; where it stopped, before the first run or tag that asks more. Kept out of the
// caller, so its loop has the registers to itself.
[[gnu::noinline]] size_t read_plain_paragraphs(std::string_view all, size_t at, bool anchors,
                                               Paragraphs& paragraphs, uint64_t& utf16_units) {
  PlainReader reader(all, anchors, paragraphs);
  at = reader.read(at);
  utf16_units += reader.units();
  return at;
}

struct BlockBuilder {
  HtmlBlocks blocks;
  // Kept between paragraphs, so a document of countless short ones is not an allocation each.
  std::string buffer;
  int heading = 0;
  std::optional<size_t> ruby_start;
  std::optional<std::string> reading;
  std::optional<size_t> sup_start;

  void add_paragraph(std::string_view text, size_t utf16_units) {
    if (!blocks.paragraphs.push_back(text)) return;
    if (heading != 0) blocks.heads.push_back(static_cast<uint32_t>(blocks.paragraphs.size() - 1));
    blocks.utf16_units += utf16_units;
  }

  void end_paragraph() {
    ruby_start.reset();
    sup_start.reset();
    if (buffer.empty()) return;
    if (is_collapsed_ascii(buffer)) {
      add_paragraph(buffer, buffer.size());
    } else if (!is_ascii_blank(buffer)) {
      std::string paragraph = buffer;
      const bool lines =
          paragraph.find('\n') != std::string::npos || paragraph.find('\r') != std::string::npos;
      if (lines) paragraph = join_wide_lines(remove_invisible(paragraph));
      paragraph = collapse_and_trim(paragraph, !lines);
      if (!paragraph.empty()) add_paragraph(paragraph, text::utf16_length(paragraph));
    }
    buffer.clear();
  }

  void add_anchor(std::string id) {
    end_paragraph();
    blocks.anchors.push_back({blocks.paragraphs.size(), std::move(id)});
  }

  void add_text(std::string_view run) {
    if (run.empty()) return;
    // White space before a paragraph's first text is trimmed from it in the end, whatever
    // follows: the blank between two block tags is not kept only to be dropped.
    if (!reading && buffer.empty() && is_ascii_blank(run)) return;
    std::string& into = reading ? *reading : buffer;
    if (find_byte(run, '&', 0) == std::string_view::npos) {
      into += run;
    } else {
      into += formats::decode_entities(run);
    }
  }

  // Cuts the buffer back; positions beyond the new end move to it.
  void cut_buffer(size_t end) {
    buffer.resize(std::min(end, buffer.size()));
    for (auto* position : {&ruby_start, &sup_start})
      if (*position && **position > buffer.size()) *position = buffer.size();
  }

  void end_reading() {
    if (reading && ruby_start) {
      const size_t start = std::min(*ruby_start, buffer.size());
      const std::string base = formats::remove_spaces(std::string_view(buffer).substr(start));
      const std::string spoken = formats::remove_spaces(remove_invisible(*reading));
      cut_buffer(start);
      buffer += ruby(base, spoken);
      ruby_start = buffer.size();
    }
    reading.reset();
  }

  void end_sup() {
    if (sup_start && *sup_start <= buffer.size() &&
        is_note_mark(std::string_view(buffer).substr(*sup_start)))
      cut_buffer(*sup_start);
    sup_start.reset();
  }

  // True when what follows may be read by read_plain_paragraphs.
  bool plain_next() const { return buffer.empty() && !reading && heading == 0; }

  TagRole tag(const Tag& tag) {
    const TagRole role = tag_role(tag.name);
    switch (role) {
      case TagRole::none:
        break;
      case TagRole::block:
        end_paragraph();
        break;
      case TagRole::heading:
        end_paragraph();
        heading = tag.closing ? 0 : tag.name[1] - '0';
        break;
      case TagRole::cell:
        buffer += ' ';
        break;
      case TagRole::ruby:
        ruby_start = tag.closing ? std::nullopt : std::optional<size_t>(buffer.size());
        reading.reset();
        break;
      case TagRole::rt:
        if (tag.closing) {
          end_reading();
        } else {
          reading.emplace();
        }
        break;
      case TagRole::sup:
        if (tag.closing) {
          end_sup();
        } else {
          sup_start = buffer.size();
        }
        break;
    }
    return role;
  }
};

}  // namespace

HtmlBlocks html_to_blocks(std::string text, const std::unordered_set<std::string>& anchors) {
  Markup markup(std::move(text));
  Cuts marks;
  for (size_t mark = find_mark(markup.searched(), 0); mark != std::string_view::npos;
       mark = find_mark(markup.searched(), mark + 3))
    marks.emplace_back(mark, mark + 3);
  markup.cut(marks);
  remove_spans(markup, "<!--", "-->");
  remove_spans(markup, "<![CDATA[", "]]>");
  remove_spans(markup, "<?", "?>");
  remove_spans_ending(markup, "<!DOCTYPE", true, doctype_end);
  drop_skipped_elements(markup);

  const HtmlPatterns& patterns = html_patterns();
  BlockBuilder builder;
  // A part's text is seldom longer than its markup: room for it at once, not grown a copy at a
  // time.
  builder.blocks.paragraphs.reserve(markup.view().size());
  size_t previous = 0;
  const std::string_view all = markup.view();
  const re2::StringPiece input(all.data(), all.size());
  // Tags are scanned by hand, as the pattern would match them, until a scan meets a quote or a
  // tag that never closes; from there on the pattern searches, which stays linear over text that
  // the scans would each pass again.
  bool scanning = true;
  bool paragraph_ended = false;
  while (previous < all.size()) {
    if (paragraph_ended && scanning && builder.plain_next())
      previous = read_plain_paragraphs(all, previous, !anchors.empty(), builder.blocks.paragraphs,
                                       builder.blocks.utf16_units);
    Tag tag;
    size_t start = std::string_view::npos;
    for (size_t lt = next_tag_open(all, previous); scanning && lt != std::string_view::npos;
         lt = next_tag_open(all, lt + 1)) {
      bool unfinished = false;
      tag = scan_tag(all, lt, unfinished);
      scanning = !unfinished;
      if (tag.end != std::string_view::npos) {
        start = lt;
        break;
      }
    }
    if (!scanning) {
      re2::StringPiece whole;
      if (!patterns.tag->Match(input, previous, all.size(), RE2::UNANCHORED, &whole, 1)) break;
      start = static_cast<size_t>(whole.data() - all.data());
      bool unfinished = false;
      tag = scan_tag(all, start, unfinished);
    }
    if (start == std::string_view::npos) break;
    builder.add_text(all.substr(previous, start - previous));
    previous = tag.end;
    if (!tag.closing && !anchors.empty() && !tag.attrs.empty()) {
      re2::StringPiece double_quoted, single_quoted;
      if (RE2::PartialMatch(re2::StringPiece(tag.attrs.data(), tag.attrs.size()), *patterns.id,
                            &double_quoted, &single_quoted)) {
        const re2::StringPiece id = double_quoted.data() ? double_quoted : single_quoted;
        std::string value(id.data(), id.size());
        if (!value.empty() && anchors.count(value)) builder.add_anchor(std::move(value));
      }
    }
    const TagRole role = builder.tag(tag);
    paragraph_ended = role == TagRole::block || role == TagRole::heading;
  }
  builder.add_text(all.substr(previous));
  builder.end_paragraph();
  builder.blocks.paragraphs.shrink_to_fit();
  return std::move(builder.blocks);
}

}  // namespace zv_core::book_text
