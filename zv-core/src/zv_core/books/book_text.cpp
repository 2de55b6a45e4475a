#include "zv_core/books/book_text.hpp"
#include "zv_core/base/ascii.hpp"

#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

#include "zv_core/base/js.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/formats/markup.hpp"
#include "zv_core/formats/regex.hpp"

namespace zv_core::book_text {
namespace {

using text::is_space;
using text::next_code_point;

constexpr std::string_view kMarks[] = {"\xEE\x80\x80", "\xEE\x80\x81", "\xEE\x80\x82"};

// The byte position of the next ruby mark from `from`, or npos.
size_t find_mark(std::string_view text, size_t from) {
  for (size_t at = text.find("\xEE\x80", from); at != std::string_view::npos;
       at = text.find("\xEE\x80", at + 1)) {
    if (at + 2 < text.size()) {
      const auto last = static_cast<unsigned char>(text[at + 2]);
      if (last >= 0x80 && last <= 0x82) return at;
    }
  }
  return std::string_view::npos;
}

char32_t mark_kind(std::string_view text, size_t at) {
  return kRubyOpen + (static_cast<unsigned char>(text[at + 2]) - 0x80);
}

// The code point that ends just before byte `end`, or 0 at the start.
char32_t code_point_before(std::string_view text, size_t end) {
  if (end == 0) return 0;
  size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return next_code_point(text, start);
}

char32_t code_point_at(std::string_view text, size_t at) {
  return at < text.size() ? next_code_point(text, at) : 0;
}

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

// The first two-byte `pair` ("<!" or "<?") at or after `from`, or npos. It is found by its
// second byte, which markup seldom holds: a search for the first stops at every tag.
size_t find_pair(std::string_view text, std::string_view pair, size_t from) {
  for (size_t at = text.find(pair[1], from + 1); at != std::string_view::npos;
       at = text.find(pair[1], at + 1))
    if (text[at - 1] == pair[0]) return at - 1;
  return std::string_view::npos;
}

// Removes the ranges in place.
void apply_cuts(std::string& text, const Cuts& cuts) {
  if (cuts.empty()) return;
  size_t write = cuts[0].first;
  for (size_t k = 0; k < cuts.size(); ++k) {
    const size_t from = cuts[k].second;
    const size_t to = k + 1 < cuts.size() ? cuts[k + 1].first : text.size();
    std::memmove(text.data() + write, text.data() + from, to - from);
    write += to - from;
  }
  text.resize(write);
}

// Removes every stretch from `open` to the end `find_end` gives for the text after it (the
// position past the stretch, or npos when it never ends).
template <class FindEnd>
void remove_spans_ending(std::string& text, std::string_view open, bool ignore_case,
                         FindEnd find_end) {
  Cuts cuts;
  size_t look = 0;
  for (;;) {
    // The first two characters ("<!" or "<?") are found exactly, the rest compared.
    const size_t start = find_pair(text, open, look);
    if (start == std::string_view::npos) break;
    const std::string_view head = std::string_view(text).substr(start, open.size());
    if (ignore_case ? !ascii_equal_ignoring_case(head, open) : head != open) {
      look = start + 1;
      continue;
    }
    const size_t end = find_end(std::string_view(text), start + open.size());
    if (end == std::string_view::npos) break;
    look = end;
    cuts.emplace_back(start, look);
  }
  apply_cuts(text, cuts);
}

// Removes every stretch from `open` to the first `close` after it.
void remove_spans(std::string& text, std::string_view open, std::string_view close) {
  remove_spans_ending(text, open, false, [close](std::string_view all, size_t from) {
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

constexpr std::string_view kSkipTags[] = {"head", "script",   "style",    "svg",    "math",  "rp",
                                          "rtc",  "template", "noscript", "iframe", "object"};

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

// Drops the elements whose content never shows. A self-closing one ("<script src='x'/>") is
// empty: only its tag goes, so the book text after it stays.
void drop_skipped_elements(std::string& stored) {
  const std::string_view text(stored);
  Cuts cuts;
  // Names known to have no end tag beyond a position: later searches for them stop at once.
  bool no_end_tag[std::size(kSkipTags)] = {};
  // The letters a skipped name begins with, in either case: only a "<" before one of them is
  // looked at, which a byte walk finds faster than a search that stops at every tag.
  static constexpr std::array<bool, 256> kFirsts = [] {
    std::array<bool, 256> firsts{};
    for (const std::string_view name : kSkipTags) {
      firsts[static_cast<unsigned char>(name[0])] = true;
      firsts[static_cast<unsigned char>(name[0] - 'a' + 'A')] = true;
    }
    return firsts;
  }();
  size_t look = 0;
  for (;;) {
    size_t start = find_byte(text, '<', look);
    while (start != std::string_view::npos && start + 1 < text.size() &&
           !kFirsts[static_cast<unsigned char>(text[start + 1])])
      start = find_byte(text, '<', start + 1);
    if (start == std::string_view::npos || start + 1 >= text.size()) break;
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
  apply_cuts(stored, cuts);
}

constexpr std::string_view kBlockTags[] = {
    "address", "article", "aside", "blockquote", "body",     "br",         "center", "dd",
    "details", "div",     "dl",    "dt",         "fieldset", "figcaption", "figure", "footer",
    "form",    "h1",      "h2",    "h3",         "h4",       "h5",         "h6",     "header",
    "hr",      "html",    "li",    "main",       "nav",      "ol",         "p",      "pre",
    "section", "summary", "table", "tbody",      "tfoot",    "thead",      "tr",     "ul"};

// Every tag of a document is looked up: only the few names of its first letter are compared.
bool is_block_tag(std::string_view name) {
  static const std::array<std::vector<std::string_view>, 26> kByLetter = [] {
    std::array<std::vector<std::string_view>, 26> by_letter;
    for (const std::string_view tag : kBlockTags)
      by_letter[static_cast<size_t>(tag[0] - 'a')].push_back(tag);
    return by_letter;
  }();
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  const auto& names = kByLetter[static_cast<size_t>(name[0] - 'a')];
  // Compared a byte at a time past the first letter, which chose the list: the names are a few
  // bytes, shorter than a call to compare them.
  return std::any_of(names.begin(), names.end(), [&](std::string_view tag) {
    if (tag.size() != name.size()) return false;
    for (size_t i = 1; i < tag.size(); ++i)
      if (tag[i] != name[i]) return false;
    return true;
  });
}

bool is_tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// The groups of a tag matched by the tag pattern: end-tag slash, prefix (dropped), name and
// attributes. The optional prefix is taken whenever a name follows its colon, as the pattern
// prefers it.
struct TagParts {
  bool end = false;
  std::string_view name;
  std::string_view attrs;
};

TagParts tag_parts(std::string_view tag) {
  TagParts parts;
  size_t at = 1;
  parts.end = tag[at] == '/';
  if (parts.end) ++at;
  const auto name_end = [&](size_t from) {
    size_t end = from + 1;
    while (end < tag.size() && is_tag_name_char(tag[end]))
      ++end;
    return end;
  };
  size_t end = name_end(at);
  if (end + 1 < tag.size() && tag[end] == ':' &&
      ((tag[end + 1] >= 'a' && tag[end + 1] <= 'z') ||
       (tag[end + 1] >= 'A' && tag[end + 1] <= 'Z'))) {
    at = end + 1;
    end = name_end(at);
  }
  parts.name = tag.substr(at, end - at);
  parts.attrs = tag.substr(end, tag.size() - 1 - end);
  return parts;
}

// Where the tag beginning at `lt` ends as the tag pattern matches it: "<", an optional "/", a
// letter, then anything up to the first ">" outside a quoted text. Nothing when no tag begins
// there; an unclosed quote or a missing ">" is told apart, since the pattern then has to search
// on from the next "<" over text this scan has already passed.
struct TagScan {
  size_t end = std::string_view::npos;
  bool unfinished = false;
};

TagScan scan_tag(std::string_view text, size_t lt) {
  size_t at = lt + 1;
  if (at < text.size() && text[at] == '/') ++at;
  if (at >= text.size() || !ascii::is_letter(static_cast<unsigned char>(text[at]))) return {};
  for (++at;;) {
    while (at < text.size() && text[at] != '>' && text[at] != '"' && text[at] != '\'')
      ++at;
    if (at == text.size()) return {std::string_view::npos, true};
    if (text[at] == '>') return {at + 1, false};
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) return {std::string_view::npos, true};
    at = close + 1;
  }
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

struct BlockBuilder {
  HtmlBlocks blocks;
  // Kept between paragraphs, so a document of countless short ones is not an allocation each.
  std::string buffer;
  int heading = 0;
  std::optional<size_t> ruby_start;
  std::optional<std::string> reading;
  std::optional<size_t> sup_start;

  void end_paragraph() {
    ruby_start.reset();
    sup_start.reset();
    if (is_collapsed_ascii(buffer)) {
      blocks.push_back({HtmlBlock::Kind::paragraph, buffer, heading != 0});
    } else if (!is_ascii_blank(buffer)) {
      std::string paragraph = buffer;
      const bool lines =
          paragraph.find('\n') != std::string::npos || paragraph.find('\r') != std::string::npos;
      if (lines) paragraph = join_wide_lines(remove_invisible(paragraph));
      paragraph = collapse_and_trim(paragraph, !lines);
      if (!paragraph.empty())
        blocks.push_back({HtmlBlock::Kind::paragraph, paragraph, heading != 0});
    }
    buffer.clear();
  }

  void add_text(std::string_view run) {
    if (run.empty()) return;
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

  void tag(bool end, std::string_view name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      end_paragraph();
      heading = end ? 0 : name[1] - '0';
    } else if (is_block_tag(name)) {
      end_paragraph();
    } else if (name == "td" || name == "th") {
      buffer += ' ';
    } else if (name == "ruby") {
      ruby_start = end ? std::nullopt : std::optional<size_t>(buffer.size());
      reading.reset();
    } else if (name == "rt") {
      if (end) {
        end_reading();
      } else {
        reading.emplace();
      }
    } else if (name == "sup") {
      if (end) {
        end_sup();
      } else {
        sup_start = buffer.size();
      }
    }
  }
};

}  // namespace

HtmlBlocks html_to_blocks(std::string text, const std::unordered_set<std::string>& anchors) {
  Cuts marks;
  for (size_t mark = find_mark(text, 0); mark != std::string_view::npos;
       mark = find_mark(text, mark + 3))
    marks.emplace_back(mark, mark + 3);
  apply_cuts(text, marks);
  remove_spans(text, "<!--", "-->");
  remove_spans(text, "<![CDATA[", "]]>");
  remove_spans(text, "<?", "?>");
  remove_spans_ending(text, "<!DOCTYPE", true, doctype_end);
  drop_skipped_elements(text);

  const HtmlPatterns& patterns = html_patterns();
  BlockBuilder builder;
  size_t previous = 0;
  // Longer than any name the blocks are built by: a longer one is told as no name at all.
  char lowered[16];
  const std::string_view all(text);
  const re2::StringPiece input(text.data(), text.size());
  // Tags are scanned by hand, as the pattern would match them, until a scan meets a quote or a
  // tag that never closes; from there on the pattern searches, which stays linear over text that
  // the scans would each pass again.
  bool scanning = true;
  while (previous < all.size()) {
    size_t start = std::string_view::npos;
    size_t end = std::string_view::npos;
    for (size_t lt = find_byte(all, '<', previous); scanning && lt != std::string_view::npos;
         lt = find_byte(all, '<', lt + 1)) {
      const TagScan scan = scan_tag(all, lt);
      scanning = !scan.unfinished;
      if (scan.end != std::string_view::npos) {
        start = lt;
        end = scan.end;
        break;
      }
    }
    if (!scanning) {
      re2::StringPiece whole;
      if (!patterns.tag->Match(input, previous, all.size(), RE2::UNANCHORED, &whole, 1)) break;
      start = static_cast<size_t>(whole.data() - text.data());
      end = start + whole.size();
    }
    if (start == std::string_view::npos) break;
    builder.add_text(all.substr(previous, start - previous));
    previous = end;
    const TagParts tag = tag_parts(all.substr(start, end - start));
    std::string_view name;
    if (tag.name.size() <= std::size(lowered)) {
      for (size_t i = 0; i < tag.name.size(); ++i)
        lowered[i] = tag.name[i] >= 'A' && tag.name[i] <= 'Z'
                         ? static_cast<char>(tag.name[i] | 0x20)
                         : tag.name[i];
      name = std::string_view(lowered, tag.name.size());
    }
    if (!tag.end && !anchors.empty()) {
      re2::StringPiece double_quoted, single_quoted;
      if (RE2::PartialMatch(re2::StringPiece(tag.attrs.data(), tag.attrs.size()), *patterns.id,
                            &double_quoted, &single_quoted)) {
        const re2::StringPiece id = double_quoted.data() ? double_quoted : single_quoted;
        const std::string value(id.data(), id.size());
        if (!value.empty() && anchors.count(value)) {
          builder.end_paragraph();
          builder.blocks.push_back({HtmlBlock::Kind::anchor, value, false});
        }
      }
    }
    builder.tag(tag.end, name);
  }
  builder.add_text(all.substr(previous));
  builder.end_paragraph();
  return std::move(builder.blocks);
}

namespace {

// Calls `visit` with each stretch of the visible text in order, so measures of a long paragraph
// need no copy of it.
template <class Visit>
void for_each_visible(std::string_view marked, Visit visit) {
  size_t at = 0;
  while (at < marked.size()) {
    const size_t mark = find_mark(marked, at);
    if (mark == std::string_view::npos) break;
    visit(marked.substr(at, mark - at));
    at = mark + 3;
    // A well-formed group: base without marks, separator, reading without marks, close.
    if (mark_kind(marked, mark) != kRubyOpen) continue;
    const size_t sep = find_mark(marked, at);
    if (sep == std::string_view::npos || mark_kind(marked, sep) != kRubySep) continue;
    const size_t close = find_mark(marked, sep + 3);
    if (close == std::string_view::npos || mark_kind(marked, close) != kRubyClose) continue;
    visit(marked.substr(at, sep - at));
    at = close + 3;
  }
  if (at < marked.size()) visit(marked.substr(at));
}

}  // namespace

std::string plain_text(std::string_view marked) {
  std::string out;
  out.reserve(marked.size());
  for_each_visible(marked, [&](std::string_view stretch) { out.append(stretch); });
  return out;
}

std::string spoken_text(std::string_view marked) {
  std::string out;
  size_t at = 0;
  bool in_base = false;
  bool in_reading = false;
  while (at < marked.size()) {
    const size_t start = at;
    const char32_t c = next_code_point(marked, at);
    if (c == kRubyOpen) {
      in_base = true;
      in_reading = false;
    } else if (c == kRubySep) {
      in_base = false;
      in_reading = true;
    } else if (c == kRubyClose) {
      in_base = false;
      in_reading = false;
    } else if (!in_base || in_reading) {
      out.append(marked.substr(start, at - start));
    }
  }
  return out;
}

bool joins_without_space(std::string_view lang) {
  for (const std::string_view prefix : {"zh", "ja"}) {
    if (lang == prefix) return true;
    if (lang.size() > 2 && lang.starts_with(prefix)) {
      const unsigned char next = static_cast<unsigned char>(lang[2]);
      if (!std::isalnum(next) && next != '_') return true;
    }
  }
  return false;
}

std::string ruby(std::string_view base, std::string_view reading) {
  if (base.empty() || reading.empty()) return std::string(base);
  std::string out;
  text::append_utf8(out, kRubyOpen);
  out += base;
  text::append_utf8(out, kRubySep);
  out += reading;
  text::append_utf8(out, kRubyClose);
  return out;
}

bool is_wide_char(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

double char_width(char32_t c) {
  return is_wide_char(c) || c > 0xFFFF ? 1 : 0.5;
}

namespace {

double visible_width(std::string_view visible) {
  double width = 0;
  size_t at = 0;
  while (at < visible.size())
    width += char_width(next_code_point(visible, at));
  return width;
}

}  // namespace

double text_width(std::string_view marked) {
  double width = 0;
  for_each_visible(marked, [&](std::string_view stretch) { width += visible_width(stretch); });
  return width;
}

size_t visible_length_past_ascii(std::string_view marked) {
  size_t length = 0;
  for_each_visible(marked,
                   [&](std::string_view stretch) { length += text::utf16_length(stretch); });
  return length;
}

bool is_wide(std::string_view text) {
  // One byte is a narrow character, or a stray byte shown as the narrow U+FFFD: prose asks this
  // of every character.
  if (text.size() == 1) return false;
  if (text::utf16_length(text) > 1) return true;
  size_t at = 0;
  while (at < text.size())
    if (is_wide_char(next_code_point(text, at))) return true;
  return false;
}

namespace {

constexpr size_t npos = std::string_view::npos;

// A unit of a paragraph read in place: its bytes in the paragraph, its visible text and width.
struct Unit {
  size_t from = 0;
  size_t to = 0;
  std::string_view p;
  double w = 0;
  bool none() const { return from == to; }
};

// Reads a paragraph unit by unit from any position. Where the next separator and close mark lie
// is remembered, so a paragraph full of unmatched open marks is not searched again per mark.
class Units {
 public:
  explicit Units(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }

  // The unit that begins at `at`, or after the marks there that form none; a none() unit past
  // the last.
  Unit at(size_t at) const {
    if (at < text_.size() && static_cast<unsigned char>(text_[at]) < 0x80) return ascii_at(at);
    while (at < text_.size()) {
      const size_t start = at;
      const char32_t c = next_code_point(text_, at);
      if (c == kRubySep || c == kRubyClose) continue;
      if (c == kRubyOpen) {
        const size_t sep = find(kMarks[1], sep_, at);
        const size_t close = find(kMarks[2], close_, at);
        if (sep == npos || close == npos || sep > close) continue;
        const std::string_view base = text_.substr(at, sep - at);
        at = close + 3;
        if (!base.empty()) return {start, at, base, text_width(base)};
        continue;
      }
      return {start, at, text_.substr(start, at - start), char_width(c)};
    }
    return {text_.size(), text_.size(), {}, 0};
  }

  // The unit of the ASCII character at `at`, which is never a mark.
  Unit ascii_at(size_t at) const { return {at, at + 1, text_.substr(at, 1), 0.5}; }

  // The end of the run of ASCII characters from `from` up to `to` that `plain` accepts.
  template <class Plain>
  size_t plain_run_end(size_t from, size_t to, Plain plain) const {
    to = std::min(to, text_.size());
    while (from < to && static_cast<unsigned char>(text_[from]) < 0x80 &&
           plain(static_cast<unsigned char>(text_[from])))
      ++from;
    return from;
  }

  // The marked text of the units from `from` to `to`, without marks that form no unit.
  std::string joined(size_t from, size_t to) const {
    // Marks all begin with this byte: without one the units are the text as it stands.
    const std::string_view stretch = text_.substr(from, to - from);
    if (stretch.find('\xEE') == npos) return std::string(stretch);
    std::string out;
    for (Unit u = at(from); !u.none() && u.from < to; u = at(u.to))
      out.append(text_.substr(u.from, u.to - u.from));
    return out;
  }

 private:
  // The first mark at or after `from` is at `at` (npos: none).
  struct Found {
    size_t from = npos;
    size_t at = npos;
  };
  size_t find(std::string_view mark, Found& found, size_t from) const {
    if (found.from != npos && from >= found.from && from <= found.at) return found.at;
    found = {from, text_.find(mark, from)};
    return found.at;
  }

  std::string_view text_;
  mutable Found sep_;
  mutable Found close_;
};

// A set of marks a unit is looked for in, as a substring of their text. Most units are one byte,
// answered from a table of the bytes the text holds, so prose costs no search per character.
struct MarkSet {
  std::string_view marks;
  std::array<bool, 256> bytes{};
  constexpr explicit MarkSet(std::string_view set) : marks(set) {
    for (size_t b = 0; b < bytes.size(); ++b)
      bytes[b] = set.find(static_cast<char>(b)) != std::string_view::npos;
  }
  constexpr bool holds(unsigned char byte) const { return bytes[byte]; }
};

constexpr MarkSet kTerminators{"。！？!?…‥"};
constexpr MarkSet kClosers{"”’」』）)】》〉］]〕｝}"};
// German closes „ with “ and ‚ with ‘, and sets guillemets either way round; English opens
// with the same “ and ‘.
constexpr MarkSet kGermanClosers{"“‘«»"};
constexpr MarkSet kStraightQuotes{"\"'"};
constexpr MarkSet kClauseMarks{"，、；：,;:"};
constexpr double kMinWidth = 5;
constexpr double kOverflow = 1.15;
// Word boundaries of a long clause are asked for this many units at a time, so a clause of
// millions of characters never hands the dictionary segmenter more than one such stretch, and
// its first segments cost one stretch.
constexpr size_t kWordWindow = 256;
// A sentence that runs on for kSentenceReach units is handed over in pieces, so the band's first
// segment of an endless one costs a stretch, not a pass over millions of characters. It is cut at
// the next space or clause mark or, kCutReach units further on without either, before the next
// unit that may begin a line.
constexpr size_t kSentenceReach = 1024;
constexpr size_t kCutReach = 256;
// Past this many units a sentence is cut before any unit, even in a run of marks that no line
// may begin with, and the text after a period is read no further: a period followed by a longer
// run of marks ends its sentence.
constexpr size_t kFarReach = kSentenceReach + 2 * kCutReach;

constexpr std::string_view kAbbreviations[] = {
    "mr",  "mrs", "ms",  "dr", "prof",   "sr",  "jr",  "st",  "mt",  "vs",   "etc", "no",
    "fig", "gen", "col", "lt", "capt",   "sgt", "rev", "hon", "mme", "mlle", "inc", "ltd",
    "co",  "vol", "pp",  "ca", "approx", "e.g", "i.e", "a.m", "p.m", "u.s",  "u.k"};
// Units the period test looks back over: one more than the longest abbreviation, so a longer
// word is known to be neither an abbreviation nor an initial.
constexpr size_t kWordReach = 7;

// A German date writes its day as an ordinal: "am 3. Oktober".
constexpr std::string_view kGermanMonths[] = {
    "Januar", "Jänner", "Februar",   "März",    "April",    "Mai",     "Juni",
    "Juli",   "August", "September", "Oktober", "November", "Dezember"};
constexpr size_t kMonthReach = 10;

constexpr std::string_view kJaAttached[] = {
    "から", "まで", "より", "です", "ます",   "でし", "まし",  "ない", "たい",
    "だけ", "ので", "のに", "など", "って",   "では", "には",  "とは", "にも",
    "でも", "へは", "ある", "いる", "する",   "した", "して",  "だっ", "たら",
    "なら", "れる", "られ", "せる", "ながら", "けど", "けれど"};

// The rules that depend on the text's language.
struct Lang {
  bool german = false;
  bool japanese = false;
  explicit Lang(std::string_view lang)
      : german(lang == "de" || lang.starts_with("de-")), japanese(lang.starts_with("ja")) {}
};

bool in_set(const Unit& unit, const MarkSet& set) {
  return unit.p.size() == 1 ? set.holds(static_cast<unsigned char>(unit.p[0]))
                            : set.marks.find(unit.p) != npos;
}

bool is_closer(const Unit& unit, const Lang& lang) {
  return in_set(unit, kClosers) || (lang.german && in_set(unit, kGermanClosers));
}

bool no_break_before(const Unit& unit, const Lang& lang) {
  return in_set(unit, kTerminators) || is_closer(unit, lang) || in_set(unit, kClauseMarks);
}

template <class Test>
bool holds_code_point(std::string_view text, Test test) {
  size_t at = 0;
  while (at < text.size())
    if (test(next_code_point(text, at))) return true;
  return false;
}

bool holds_space(const Unit& unit) {
  return holds_code_point(unit.p, is_space);
}

// One character of white space, which trimming removes; a ruby group never is.
bool is_blank(const Unit& unit) {
  size_t at = 0;
  return unit.to - unit.from == unit.p.size() && is_space(next_code_point(unit.p, at));
}

bool is_lower_case_letter(char32_t c) {
  return u_charType(static_cast<UChar32>(c)) == U_LOWERCASE_LETTER;
}

bool is_letter(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

bool is_wide_code_point(char32_t c) {
  return c != 0 && (is_wide_char(c) || c > 0xFFFF);
}

// Letters of alphabets make words that end in abbreviation periods; a Chinese, Japanese or Korean
// character before a period is no initial.
bool holds_word_letter(const Unit& unit) {
  return holds_code_point(
      unit.p, [](char32_t c) { return c == '.' || (is_letter(c) && !is_wide_code_point(c)); });
}

bool holds_ascii_digit(const Unit& unit) {
  return std::any_of(unit.p.begin(), unit.p.end(), ascii::is_digit);
}

bool is_digit_unit(const Unit& unit) {
  return unit.p.size() == 1 && ascii::is_digit(unit.p[0]);
}

char32_t first_code_point(std::string_view text) {
  size_t at = 0;
  return text.empty() ? 0 : next_code_point(text, at);
}

double chunk_limit(double chunk) {
  return chunk == 0 || std::isnan(chunk) ? 32 : std::max(8.0, chunk);
}

bool attaches(std::string_view segment) {
  size_t at = 0;
  size_t count = 0;
  while (at < segment.size()) {
    const char32_t c = next_code_point(segment, at);
    if (c < 0x3040 || c > 0x309F) return false;
    ++count;
  }
  return count == 1 || std::find(std::begin(kJaAttached), std::end(kJaAttached), segment) !=
                           std::end(kJaAttached);
}

// Characters that join no neighbour into one grapheme cluster: those below the combining marks,
// kana and the Han ideographs.
bool stands_alone(char32_t c) {
  return (c >= 0x20 && c < 0x300) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF);
}

// Whether a grapheme cluster starts at byte `at` of `text`, reading the stretch from `from` to
// `to` around it: a cut there parts no letter from its marks. The page asks its own engine about
// the same stretch.
bool cluster_starts(std::string_view text, size_t from, size_t at, size_t to) {
  if (at <= from || at >= to) return true;
  if (stands_alone(code_point_before(text, at)) && stands_alone(code_point_at(text, at)))
    return true;
  thread_local const std::unique_ptr<icu::BreakIterator> clusters = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  }();
  UErrorCode status = U_ZERO_ERROR;
  UText* utext =
      utext_openUTF8(nullptr, text.data() + from, static_cast<int64_t>(to - from), &status);
  clusters->setText(utext, status);
  const bool starts = clusters->isBoundary(static_cast<int32_t>(at - from)) != 0;
  utext_close(utext);
  return starts;
}

// A trimmed sentence: its bytes in the paragraph, width and first and last visible characters.
struct Sentence {
  size_t from = 0;
  size_t to = 0;
  double width = 0;
  char32_t first = 0;
  char32_t last = 0;
};

// What the text after a run of periods says about the run.
enum class After { ends, continues, ask_word, ask_date };

// Cuts a paragraph into sentences, one at a time, keeping only the last few units it passed.
class SentenceScanner {
 public:
  std::optional<Sentence> next(const Units& units, const Lang& lang) {
    while (!done_) {
      pass_plain_run(units);
      const Unit unit = units.at(at_);
      if (unit.none()) {
        done_ = true;
        break;
      }
      const bool ends =
          in_set(unit, kTerminators) || (unit.p == "." && period_ends_sentence(units, unit, lang));
      pass(units, unit);
      if (!ends) {
        if (!runs_too_long(units, unit, lang)) continue;
        cut();
        if (open_) return take();
        continue;
      }
      // A run of marks that goes on and on ends its sentence at the reach all the same.
      Unit next = units.at(at_);
      while (!next.none() && (in_set(next, kTerminators) || next.p == ".") && within_reach()) {
        pass(units, next);
        next = units.at(at_);
      }
      while (!next.none() && is_closer(next, lang) && within_reach()) {
        pass(units, next);
        next = units.at(at_);
      }
      if (!next.none() && in_set(next, kStraightQuotes)) {
        const Unit after = units.at(next.to);
        if (after.none() || holds_space(after)) pass(units, next);
      }
      cut();
      if (open_) return take();
    }
    if (open_) return take();
    return std::nullopt;
  }

 private:
  bool within_reach() const { return since_cut_ < kFarReach; }

  void cut() {
    since_cut_ = 0;
    cut_at_ = at_;
  }

  bool runs_too_long(const Units& units, const Unit& passed, const Lang& lang) const {
    if (since_cut_ < kSentenceReach) return false;
    const Unit next = units.at(at_);
    if (next.none()) return false;
    if (since_cut_ >= kFarReach) return true;
    if (no_break_before(next, lang)) return false;
    return (since_cut_ >= kSentenceReach + kCutReach || holds_space(next) ||
            (in_set(passed, kClauseMarks) && !holds_ascii_digit(next))) &&
           cluster_starts(units.text(), cut_at_, next.from, next.to);
  }

  // Passes at once the run of printable ASCII characters at at_ that end no sentence (all but
  // the space are never blank), as long as it stays short of the reach where a long sentence is
  // cut: each would pass alone the same way.
  void pass_plain_run(const Units& units) {
    if (since_cut_ + 1 >= kSentenceReach) return;
    const size_t end = units.plain_run_end(
        at_, at_ + (kSentenceReach - 1 - since_cut_),
        [](unsigned char c) { return c > ' ' && c != '.' && !kTerminators.holds(c); });
    if (end == at_) return;
    const std::string_view text = units.text();
    const size_t count = end - at_;
    if (!open_) {
      current_ = {at_, at_, 0, 0, 0};
      blank_width_ = 0;
      open_ = true;
    }
    if (current_.first == 0) current_.first = static_cast<unsigned char>(text[at_]);
    // Widths are halves, so the sum is exact in any order.
    current_.width += blank_width_ + 0.5 * static_cast<double>(count);
    blank_width_ = 0;
    current_.to = end;
    current_.last = static_cast<unsigned char>(text[end - 1]);
    for (size_t k = count > kWordReach ? count - kWordReach : 0; k < count; ++k)
      recent_[(passed_ + k) % kWordReach] = units.ascii_at(at_ + k);
    passed_ += count;
    since_cut_ += count;
    at_ = end;
  }

  void pass(const Units& units, const Unit& unit) {
    at_ = unit.to;
    ++since_cut_;
    recent_[passed_++ % kWordReach] = unit;
    if (is_blank(unit)) {
      blank_width_ += unit.w;
      return;
    }
    if (!open_) {
      current_ = {unit.from, unit.to, 0, 0, 0};
      blank_width_ = 0;
      open_ = true;
    }
    // A ruby group whose reading holds a stray mark forms no group in the sentence's text, which
    // then shows that reading too: the sentence is measured as the text it is.
    const std::string_view marked = units.text().substr(unit.from, unit.to - unit.from);
    const std::string shown = marked.size() == unit.p.size() ? std::string() : plain_text(marked);
    const std::string_view visible = marked.size() == unit.p.size() ? unit.p : shown;
    current_.width += blank_width_ + (visible == unit.p ? unit.w : visible_width(visible));
    blank_width_ = 0;
    current_.to = unit.to;
    if (visible.empty()) return;
    if (current_.first == 0) current_.first = first_code_point(visible);
    current_.last = code_point_before(visible, visible.size());
  }

  Sentence take() {
    open_ = false;
    blank_width_ = 0;
    return current_;
  }

  // The unit passed `back` units ago (1: the last one), or none.
  const Unit* recent(size_t back) const {
    return back <= std::min(passed_, kWordReach) ? &recent_[(passed_ - back) % kWordReach]
                                                 : nullptr;
  }

  bool period_ends_sentence(const Units& units, const Unit& period, const Lang& lang) {
    // Every period of a run sees the same text after the run: read it once per run.
    if (!(run_from_ <= period.to && period.to <= run_to_)) {
      run_from_ = period.to;
      size_t left = kFarReach;
      Unit next = units.at(period.to);
      for (; !next.none() && next.p == "." && left > 0; --left)
        next = units.at(next.to);
      run_to_ = next.from;
      after_ = left == 0 ? After::ends : text_after(units, next, lang, left);
    }
    switch (after_) {
      case After::ends:
        return true;
      case After::continues:
        return false;
      case After::ask_date:
        if (number_before()) return false;
        break;
      case After::ask_word:
        break;
    }
    return !abbreviation_or_initial();
  }

  // `left`: how many more units may be read.
  static After text_after(const Units& units, Unit next, const Lang& lang, size_t left) {
    for (; !next.none() && (is_closer(next, lang) || in_set(next, kStraightQuotes)); --left) {
      if (left == 0) return After::ends;
      next = units.at(next.to);
    }
    if (next.none()) return After::ends;
    if (!holds_space(next)) return is_wide(next.p) ? After::ends : After::continues;
    for (; !next.none() && holds_space(next); --left) {
      if (left == 0) return After::ends;
      next = units.at(next.to);
    }
    if (next.none()) return After::ends;
    if (holds_code_point(next.p, is_lower_case_letter)) return After::continues;
    return lang.german && starts_month(units, next) ? After::ask_date : After::ask_word;
  }

  static bool starts_month(const Units& units, Unit next) {
    std::string word;
    for (size_t n = 0; n < kMonthReach && !next.none() && holds_code_point(next.p, is_letter);
         ++n, next = units.at(next.to))
      word.append(next.p);
    return (next.none() || !holds_code_point(next.p, is_letter)) &&
           std::find(std::begin(kGermanMonths), std::end(kGermanMonths), word) !=
               std::end(kGermanMonths);
  }

  // One or two digits standing alone before the period: a day.
  bool number_before() const {
    size_t digits = 0;
    while (digits < 3 && recent(digits + 1) && is_digit_unit(*recent(digits + 1)))
      ++digits;
    const Unit* before = recent(digits + 1);
    return digits >= 1 && digits <= 2 &&
           (!before || !(holds_ascii_digit(*before) || holds_word_letter(*before)));
  }

  bool abbreviation_or_initial() const {
    std::string word;
    size_t back = 1;
    for (; back <= kWordReach && recent(back) && holds_word_letter(*recent(back)); ++back)
      word.insert(0, recent(back)->p);
    if (back > kWordReach) return false;
    const std::string lower = text::to_lower(word);
    if (std::find(std::begin(kAbbreviations), std::end(kAbbreviations), lower) !=
        std::end(kAbbreviations))
      return true;
    size_t at = 0;
    return !word.empty() && is_letter(next_code_point(word, at)) && at == word.size();
  }

  size_t at_ = 0;
  size_t since_cut_ = 0;  // units passed since the last cut
  size_t cut_at_ = 0;     // where the last cut fell
  bool done_ = false;
  bool open_ = false;
  Sentence current_;
  double blank_width_ = 0;
  std::array<Unit, kWordReach> recent_{};
  size_t passed_ = 0;
  size_t run_from_ = 1;
  size_t run_to_ = 0;
  After after_ = After::ends;
};

// A stretch of the paragraph between two cut points, with its width.
struct Piece {
  size_t from = 0;
  size_t to = 0;
  double width = 0;
};

// The hard split of one clause wider than the limit, a piece at a time.
class HardSplit {
 public:
  HardSplit(const Units& units, const Piece& clause, double limit, const Lang& lang)
      : clause_(clause),
        limit_(limit),
        target_(clause.width / std::ceil(clause.width / limit)),
        lang_(lang),
        pos_(clause.from),
        start_(clause.from),
        window_from_(clause.from) {
    // ASCII is never wide: only the other units are asked.
    const auto any = [](unsigned char) { return true; };
    for (Unit u = units.at(units.plain_run_end(clause.from, clause.to, any));
         !u.none() && u.from < clause.to; u = units.at(units.plain_run_end(u.to, clause.to, any)))
      if (is_wide(u.p)) {
        any_wide_ = true;
        break;
      }
  }

  std::optional<Piece> next(const Units& units) {
    if (finished_) return std::nullopt;
    for (Unit u = units.at(pos_); !u.none() && u.from < clause_.to;) {
      if (pass_plain_run(units, u.from)) {
        u = units.at(pos_);
        continue;
      }
      // A run with no break in it (a long word, a web address) is cut where it reaches the
      // limit, as the band can show no more of it at once; before a mark that may not begin a
      // line only once it reaches twice the limit (a run of such marks).
      if (last_ == npos && index_ > start_index_ && width_ + u.w > limit_ &&
          (!no_break_before(u, lang_) || width_ + u.w > 2 * limit_) &&
          cluster_starts(units.text(), clause_.from, u.from, clause_.to)) {
        const Piece piece{start_, u.from, width_};
        start_ = u.from;
        start_index_ = index_;
        width_ = 0;
        return piece;
      }
      width_ += u.w;
      const Unit after = units.at(u.to);
      if (after.none() || after.from >= clause_.to) break;
      ++index_;
      pos_ = after.from;
      if (index_ % kWordWindow == 0) window_from_ = after.from;
      const bool possible =
          (u.p == " " || ((is_wide(u.p) || is_wide(after.p)) && allowed(units, index_))) &&
          !no_break_before(after, lang_) &&
          cluster_starts(units.text(), clause_.from, after.from, clause_.to);
      if (possible) {
        last_ = after.from;
        last_index_ = index_;
      }
      if (last_ != npos && ((width_ >= target_ && last_index_ == index_) ||
                            (width_ > limit_ && last_index_ > start_index_))) {
        double tail = 0;
        for (Unit t = units.at(last_); t.from < after.from; t = units.at(t.to))
          tail += t.w;
        const Piece piece{start_, last_, width_ - tail};
        start_ = last_;
        start_index_ = last_index_;
        width_ = tail;
        last_ = npos;
        return piece;
      }
      u = after;
    }
    finished_ = true;
    return Piece{start_, clause_.to, width_};
  }

 private:
  // Passes the ASCII characters from `at` after which no line may break, as long as the piece
  // stays within the limit: each only adds its width. Whether anything was passed.
  bool pass_plain_run(const Units& units, size_t at) {
    const std::string_view text = units.text();
    const auto ascii = [&](size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
    const size_t from = at;
    while (at + 1 < clause_.to && ascii(at) && text[at] != ' ' && ascii(at + 1) &&
           width_ + 0.5 <= limit_) {
      width_ += 0.5;
      ++at;
      ++index_;
      pos_ = at;
      if (index_ % kWordWindow == 0) window_from_ = at;
    }
    return at > from;
  }

  // May the line break before the unit with this index (counted from the clause's start)?
  bool allowed(const Units& units, size_t index) {
    if (!any_wide_) return false;
    const size_t first = index / kWordWindow * kWordWindow;
    if (window_first_ != first) fill_window(units, first);
    return window_allowed_[index - first];
  }

  // Word starts in the stretch of units beginning at window_from_, which has index `first`.
  void fill_window(const Units& units, size_t first) {
    window_first_ = first;
    window_allowed_.assign(kWordWindow, false);
    std::string visible;
    std::vector<size_t> starts;
    for (Unit u = units.at(window_from_);
         !u.none() && u.from < clause_.to && starts.size() < kWordWindow; u = units.at(u.to)) {
      starts.push_back(visible.size());
      visible.append(u.p);
    }
    const std::vector<size_t> bounds = word_boundaries(visible);
    size_t unit = 0;
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      while (unit < starts.size() && starts[unit] < bounds[k])
        ++unit;
      if (unit == starts.size() || starts[unit] != bounds[k]) continue;
      if (lang_.japanese &&
          attaches(std::string_view(visible).substr(bounds[k], bounds[k + 1] - bounds[k])))
        continue;
      window_allowed_[unit] = true;
    }
  }

  Piece clause_;
  double limit_;
  double target_;
  Lang lang_;
  bool any_wide_ = false;
  bool finished_ = false;
  size_t pos_;
  size_t index_ = 0;
  size_t start_;
  size_t start_index_ = 0;
  double width_ = 0;
  size_t last_ = npos;
  size_t last_index_ = 0;
  size_t window_from_;
  size_t window_first_ = npos;
  std::vector<bool> window_allowed_;
};

std::string trimmed(std::string text) {
  // Printable ASCII at both ends is no white space, and asks for no walk through the text.
  const auto printable = [](char c) { return c > ' ' && c < 0x7F; };
  if (!text.empty() && printable(text.front()) && printable(text.back())) return text;
  const std::string_view kept = text::trim(text);
  return kept.size() == text.size() ? text : std::string(kept);
}

// The split of one sentence wider than the limit: clauses, hard-split where still too wide,
// joined again into chunks of about even width.
class LongSplit {
 public:
  LongSplit(const Sentence& sentence, double limit, const Lang& lang)
      : to_(sentence.to),
        limit_(limit),
        target_(std::min(limit, sentence.width / std::ceil(sentence.width / limit) * kOverflow)),
        lang_(lang),
        clause_at_(sentence.from) {}

  // Adds the next chunk to `out` when one is complete; false when the sentence is used up.
  bool next(const Units& units, std::vector<std::string>& out) {
    const std::optional<Piece> piece = next_piece(units);
    if (!piece || (chunk_open_ && chunk_.width + piece->width > target_)) {
      if (!chunk_open_) return false;
      std::string text = trimmed(units.joined(chunk_.from, chunk_.to));
      if (!text.empty()) out.push_back(std::move(text));
      chunk_open_ = false;
      if (!piece) return true;
    }
    if (!chunk_open_) chunk_ = {piece->from, piece->to, 0};
    chunk_open_ = true;
    chunk_.to = piece->to;
    chunk_.width += piece->width;
    return true;
  }

 private:
  std::optional<Piece> next_piece(const Units& units) {
    if (hard_) {
      if (auto piece = hard_->next(units)) return piece;
      hard_.reset();
    }
    if (clause_at_ >= to_) return std::nullopt;
    Piece clause{clause_at_, clause_at_, 0};
    for (Unit u = units.at(clause_at_); !u.none() && u.from < to_;) {
      // A run of ASCII characters that end no clause only adds to it.
      const size_t plain_end =
          units.plain_run_end(u.from, to_, [](unsigned char c) { return !kClauseMarks.holds(c); });
      if (plain_end > u.from) {
        clause.width += 0.5 * static_cast<double>(plain_end - u.from);
        clause.to = plain_end;
        before_ = units.ascii_at(plain_end - 1);
        u = units.at(plain_end);
        continue;
      }
      clause.width += u.w;
      clause.to = u.to;
      const Unit after = units.at(u.to);
      const bool after_inside = !after.none() && after.from < to_;
      const bool digit_mark = (u.p == "," || u.p == ":") && before_ && after_inside &&
                              holds_ascii_digit(*before_) && holds_ascii_digit(after);
      before_ = u;
      if (in_set(u, kClauseMarks) && !digit_mark) {
        for (Unit c = after; !c.none() && c.from < to_ && is_closer(c, lang_); c = units.at(c.to)) {
          clause.width += c.w;
          clause.to = c.to;
          before_ = c;
        }
        break;
      }
      u = after;
    }
    clause_at_ = clause.to;
    if (clause.width <= limit_) return clause;
    hard_.emplace(units, clause, limit_, lang_);
    return hard_->next(units);
  }

  size_t to_;
  double limit_;
  double target_;
  Lang lang_;
  size_t clause_at_;
  std::optional<Unit> before_;
  std::optional<HardSplit> hard_;
  Piece chunk_;
  bool chunk_open_ = false;
};

// Cuts one paragraph into the band's segments in order: sentences, merged while short, split
// while too wide. Its state is a few positions and at most one clause's word starts, and it can
// be copied to come back to a point.
class SegmentCursor {
 public:
  SegmentCursor(double chunk, std::string_view lang) : limit_(chunk_limit(chunk)), lang_(lang) {}

  std::optional<std::string> next(const Units& units) {
    for (;;) {
      if (!ready_.empty()) {
        std::string segment = std::move(ready_.front());
        ready_.erase(ready_.begin());
        return segment;
      }
      if (split_) {
        if (!split_->next(units, ready_)) split_.reset();
        continue;
      }
      if (finished_) return std::nullopt;
      const std::optional<Sentence> sentence = sentences_.next(units, lang_);
      if (!sentence) {
        finished_ = true;
        if (pending_) close(units);
        continue;
      }
      if (pending_ && (pending_->width < kMinWidth || sentence->width < kMinWidth) &&
          pending_->width + sentence->width <= limit_) {
        glue(units, *sentence);
        continue;
      }
      if (pending_) close(units);
      pending_ = *sentence;
    }
  }

 private:
  void glue(const Units& units, const Sentence& sentence) {
    if (glued_.empty()) glued_ = units.joined(pending_->from, pending_->to);
    const bool tight = is_wide_code_point(pending_->last) || is_wide_code_point(sentence.first);
    if (!tight) glued_ += ' ';
    glued_ += units.joined(sentence.from, sentence.to);
    pending_->width += sentence.width + (tight ? 0 : 0.5);
    // A sentence without visible text leaves the glue last.
    pending_->last = sentence.last != 0 ? sentence.last : tight ? pending_->last : U' ';
  }

  // The merged result before the next sentence is final: whole, or split when too wide (only
  // one sentence can be: glued ones fit the limit).
  void close(const Units& units) {
    if (pending_->width > limit_ * kOverflow) {
      split_.emplace(*pending_, limit_, lang_);
    } else {
      ready_.push_back(glued_.empty() ? units.joined(pending_->from, pending_->to)
                                      : std::move(glued_));
    }
    glued_.clear();
    pending_.reset();
  }

  double limit_;
  Lang lang_;
  SentenceScanner sentences_;
  std::optional<Sentence> pending_;
  std::string glued_;
  std::optional<LongSplit> split_;
  std::vector<std::string> ready_;
  bool finished_ = false;
};

}  // namespace

std::vector<TextUnit> to_units(std::string_view marked) {
  const Units units(marked);
  std::vector<TextUnit> out;
  for (Unit u = units.at(0); !u.none(); u = units.at(u.to))
    out.push_back({marked.substr(u.from, u.to - u.from), u.p, u.w});
  return out;
}

std::vector<std::string> split_sentences(std::string_view paragraph, std::string_view lang) {
  const Units units(paragraph);
  const Lang rules(lang);
  SentenceScanner scanner;
  std::vector<std::string> sentences;
  while (const auto sentence = scanner.next(units, rules))
    sentences.push_back(units.joined(sentence->from, sentence->to));
  return sentences;
}

std::vector<std::string> segment_text(std::string_view paragraph, double chunk,
                                      std::string_view lang) {
  const Units units(paragraph);
  SegmentCursor cursor(chunk, lang);
  std::vector<std::string> segments;
  while (auto segment = cursor.next(units))
    segments.push_back(std::move(*segment));
  return segments;
}

namespace {

// Segments are kept for a stretch of this many behind the furthest one cut, and the cursor is
// copied at every such count, so going back re-cuts at most one stretch.
constexpr size_t kSegmentsPerMark = 256;

}  // namespace

struct ParagraphSegments::State {
  State(std::shared_ptr<const void> owner, std::string_view paragraph, double chunk,
        std::string_view lang)
      : owner(std::move(owner)), units(paragraph), cursor(chunk, lang) {}

  bool advance() {
    if (next % kSegmentsPerMark == 0 && next / kSegmentsPerMark == marks.size())
      marks.push_back(cursor);
    std::optional<std::string> segment = cursor.next(units);
    if (!segment) {
      count = next;
      return false;
    }
    window.push_back(std::move(*segment));
    ++next;
    if (window.size() > 2 * kSegmentsPerMark) {
      window.pop_front();
      ++window_from;
    }
    return true;
  }

  std::shared_ptr<const void> owner;
  Units units;
  SegmentCursor cursor;
  size_t next = 0;  // the index of the segment the cursor gives next
  std::deque<std::string> window;
  size_t window_from = 0;
  std::vector<SegmentCursor> marks;
  std::optional<size_t> count;
};

ParagraphSegments::ParagraphSegments(std::shared_ptr<const void> owner, std::string_view paragraph,
                                     double chunk, std::string_view lang)
    : state_(std::make_unique<State>(std::move(owner), paragraph, chunk, lang)) {}

ParagraphSegments::~ParagraphSegments() = default;

std::optional<std::string> ParagraphSegments::at(size_t index) {
  State& s = *state_;
  if (s.count && index >= *s.count) return std::nullopt;
  if (index < s.window_from) {
    const size_t mark = index / kSegmentsPerMark;
    s.cursor = s.marks[mark];
    s.next = s.window_from = mark * kSegmentsPerMark;
    s.window.clear();
  }
  while (s.next <= index)
    if (!s.advance()) return std::nullopt;
  return s.window[index - s.window_from];
}

size_t ParagraphSegments::size() {
  while (!state_->count)
    state_->advance();
  return *state_->count;
}

SegmentList segment_paragraph(SegmentCache& cache, const Chapters& chapters, std::string_view lang,
                              double chunk, int64_t chapter, int64_t paragraph) {
  const bool inside =
      chapters && chapter >= 0 && static_cast<uint64_t>(chapter) < chapters->size() &&
      paragraph >= 0 &&
      static_cast<uint64_t>(paragraph) < (*chapters)[static_cast<size_t>(chapter)].paras.size();
  if (!inside) return std::make_shared<ParagraphSegments>(nullptr, "", chunk, lang);
  const std::string key =
      std::to_string(chapter) + ":" + std::to_string(paragraph) + ":" + js::number_text(chunk);
  if (const auto found = cache.entries.find(key); found != cache.entries.end())
    return found->second;
  auto segments = std::make_shared<ParagraphSegments>(
      chapters, (*chapters)[static_cast<size_t>(chapter)].paras[static_cast<size_t>(paragraph)],
      chunk, lang);
  if (cache.entries.size() > 64) cache.entries.clear();
  cache.entries.emplace(key, segments);
  return segments;
}

icu::BreakIterator& word_segmenter() {
  thread_local const std::unique_ptr<icu::BreakIterator> segmenter = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createWordInstance(icu::Locale("und"), status));
  }();
  return *segmenter;
}

std::vector<size_t> word_boundaries(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  icu::BreakIterator& segmenter = word_segmenter();
  segmenter.setText(utext, status);
  std::vector<size_t> bounds;
  for (int32_t at = segmenter.first(); at != icu::BreakIterator::DONE; at = segmenter.next())
    bounds.push_back(static_cast<size_t>(at));
  utext_close(utext);
  return bounds;
}

}  // namespace zv_core::book_text
