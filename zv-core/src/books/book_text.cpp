/*
 * Turns chapter markup into paragraph and anchor blocks, and cuts paragraphs into segments of
 * limited width. Ruby groups travel inside the text between private-use marks, and width and
 * length are measured on the base text without the readings. Segmenting splits a paragraph into
 * sentences, merges very short neighbours, splits long sentences at clause marks and, where a
 * clause is still too wide, at spaces or word boundaries. The splitting works on units that keep a
 * ruby group whole and that view the paragraph's bytes, so the string must outlive them. Finished
 * segment lists are kept in a cache the caller owns, while the ICU word segmenter is one per
 * thread.
 */
#include "books/book_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/js.hpp"
#include "base/text.hpp"
#include "books/zipxml.hpp"
#include "import/xlsx.hpp"

namespace zv_core::book_text {
namespace {

using text::is_space;
using text::next_code_point;

// U+E000 to U+E002 in UTF-8: open, separator and close, in the order to_units indexes them.
// find_mark and mark_kind rely on the three differing in the last byte alone.
constexpr std::string_view kMarks[] = {"\xEE\x80\x80", "\xEE\x80\x81", "\xEE\x80\x82"};

// The byte position of the next ruby mark from `from`, or npos.
size_t find_mark(std::string_view text, size_t from) {
  for (size_t at = text.find("\xEE\x80", from); at != std::string_view::npos;
       at = text.find("\xEE\x80", at + 1)) {
    if (at + 2 < text.size()) {
      // The first two bytes also begin other characters, such as EE 80 A5 for U+E025, so the third
      // byte decides.
      const auto last = static_cast<unsigned char>(text[at + 2]);
      if (last >= 0x80 && last <= 0x82) return at;
    }
  }
  return std::string_view::npos;
}

// `at` must come from find_mark. The third byte 0x80, 0x81 or 0x82 then gives kRubyOpen plus 0, 1
// or 2.
char32_t mark_kind(std::string_view text, size_t at) {
  return kRubyOpen + (static_cast<unsigned char>(text[at + 2]) - 0x80);
}

// The code point that ends just before byte `end`, or 0 at the start.
char32_t code_point_before(std::string_view text, size_t end) {
  if (end == 0) return 0;
  size_t start = end - 1;
  // Steps back over continuation bytes (10xxxxxx) to the lead byte, where decoding has to begin.
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return next_code_point(text, start);
}

// `at` is a copy, so the caller's position does not move. The 0 given at the end is not a wide
// character, so join_wide_lines keeps a break there.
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
      // E2 80 8B to 8F are U+200B to U+200F, and E2 81 A0 is U+2060. A byte past the end reads as
      // 0 and fails these tests.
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
    // Copying single bytes splits no character, because a continuation byte never equals one of
    // the three lead bytes tested.
    if (invisible == 0) out += text[at];
    at += std::max<size_t>(invisible, 1);
  }
  return out;
}

// White-space runs as one space, none at either end; invisible characters dropped first when
// asked.
std::string collapse_and_trim(std::string_view text, bool drop_invisible) {
  std::string out;
  out.reserve(text.size());
  bool pending = false;
  size_t at = 0;
  while (at < text.size()) {
    if (drop_invisible) {
      const size_t invisible = invisible_length(text, at);
      if (invisible > 0) {
        at += invisible;
        continue;
      }
    }
    const size_t space = text::space_length(text, at);
    if (space > 0) {
      // The space is only noted here and written before the next visible character. Leading white
      // space is forgotten because `out` is still empty, and trailing white space is never
      // written.
      pending = !out.empty();
      at += space;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    // Copy the run of bytes up to the next space or invisible character at once; only a control
    // byte, a space or one of five lead bytes can begin one.
    const size_t start = at++;
    while (at < text.size()) {
      const auto byte = static_cast<unsigned char>(text[at]);
      // C2 begins U+00A0 and U+00AD, E1 begins U+1680, E2 the spaces and invisible characters
      // around U+2000, E3 begins U+3000 and EF begins U+FEFF. Other bytes skip the two costlier
      // checks.
      const bool may_begin = byte <= 0x20 || byte == 0xC2 || byte == 0xE1 || byte == 0xE2 ||
                             byte == 0xE3 || byte == 0xEF;
      if (may_begin &&
          (text::space_length(text, at) > 0 || (drop_invisible && invisible_length(text, at) > 0)))
        break;
      ++at;
    }
    out.append(text.substr(start, at - start));
  }
  return out;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many bytes from b as a has. Only
  // ASCII letters are folded; other bytes must be identical.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
           return lower(x) == lower(y);
         });
}

using Cuts = std::vector<std::pair<size_t, size_t>>;  // [start, end) byte ranges, in order

// Removes the ranges in place.
void apply_cuts(std::string& text, const Cuts& cuts) {
  if (cuts.empty()) return;
  // Each kept stretch slides left over what was removed, in one pass. The ranges must be sorted
  // and must not overlap, or to - from would wrap around. "abcdef" with cuts [1, 2) and [4, 5)
  // moves "cd" to 1 and "f" to 3, giving "acdf".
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
  // Ranges are only collected during the search; erasing at once would shift the text under the
  // positions and repeat the move for each stretch.
  Cuts cuts;
  size_t look = 0;
  for (;;) {
    // The first two characters ("<!" or "<?") are found exactly, the rest compared.
    const size_t start = text.find(open.substr(0, 2), look);
    if (start == std::string_view::npos) break;
    const std::string_view head = std::string_view(text).substr(start, open.size());
    if (ignore_case ? !ascii_equal_ignoring_case(head, open) : head != open) {
      look = start + 1;
      continue;
    }
    const size_t end = find_end(std::string_view(text), start + open.size());
    // A stretch without an end stops the search, so it and everything after it stay in the text.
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
      // Only the character that opened a quoted text closes it, so an apostrophe between double
      // quotes is ordinary text.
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

// Must be lower case or match ignoring case, as the comparison does. The index of a name is also
// its index in no_end_tag.
constexpr std::string_view kSkipTags[] = {"head", "script",   "style",    "svg",    "math",  "rp",
                                          "rtc",  "template", "noscript", "iframe", "object"};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The end of "</name", optional white space, ">" starting at `at`, or npos.
size_t end_tag_at(std::string_view text, size_t at, std::string_view name) {
  // A match here also proves that two bytes exist at `at`, so the substr below starts within the
  // text.
  if (text.compare(at, 2, "</") != 0) return std::string_view::npos;
  size_t pos = at + 2;
  if (!ascii_equal_ignoring_case(text.substr(pos, name.size()), name))
    return std::string_view::npos;
  pos += name.size();
  while (pos < text.size()) {
    if (text[pos] == '>') return pos + 1;
    size_t next = pos;
    // Anything but white space before ">" means a longer name: an end tag for "header" stops at
    // its "e" when "head" is sought.
    if (!is_space(next_code_point(text, next))) break;
    pos = next;
  }
  return std::string_view::npos;
}

// Drops the elements whose content never shows. A self-closing one ("<script src='x'/>") is
// empty: only its tag goes, so the book text after it stays.
void drop_skipped_elements(std::string& stored) {
  // `stored` is not changed until apply_cuts, so this view and the positions taken from it hold
  // for the whole scan.
  const std::string_view text(stored);
  Cuts cuts;
  // Names known to have no end tag beyond a position: later searches for them stop at once.
  bool no_end_tag[std::size(kSkipTags)] = {};
  size_t look = 0;
  for (;;) {
    const size_t start = text.find('<', look);
    if (start == std::string_view::npos) break;
    look = start + 1;
    for (size_t k = 0; k < std::size(kSkipTags); ++k) {
      const std::string_view name = kSkipTags[k];
      const size_t after = start + 1 + name.size();
      // The name has to stop where the listed one does, otherwise "header" would be dropped as
      // "head".
      if (!ascii_equal_ignoring_case(text.substr(start + 1, name.size()), name) ||
          (after < text.size() && is_name_char(text[after])))
        continue;
      const size_t tag_end = text.find('>', after);
      if (tag_end == std::string_view::npos) break;
      size_t element_end = std::string_view::npos;
      // The character before ">" tells a self-closing tag, which needs no search for an end tag.
      if (text[tag_end - 1] == '/') {
        element_end = tag_end + 1;
      } else if (!no_end_tag[k]) {
        for (size_t close = text.find("</", tag_end + 1); close != std::string_view::npos;
             close = text.find("</", close + 2)) {
          element_end = end_tag_at(text, close, name);
          if (element_end != std::string_view::npos) break;
        }
        // A search that failed from here must fail from any later position too. Many unclosed tags
        // of one name thus cost one scan of the text, not one each.
        no_end_tag[k] = element_end == std::string_view::npos;
      }
      // Without an end tag nothing is cut, so the tag and its content stay for the later steps.
      if (element_end == std::string_view::npos) break;
      cuts.emplace_back(start, element_end);
      // Going on after the element skips tags nested in it, which keeps the cuts in order and free
      // of overlap.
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

// Compares exactly, so the name must already be in lower case; html_to_blocks sees to that.
bool is_block_tag(std::string_view name) {
  return std::find(std::begin(kBlockTags), std::end(kBlockTags), name) != std::end(kBlockTags);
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

// `tag` must be a full match of the tag pattern, from "<" to ">". That guarantees a letter where
// the name begins, so name_end starts one byte further without testing it. For a tag named
// "xhtml:p" the name is "p", and attrs holds everything up to the final ">", a closing slash
// included. The views point into `tag`.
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

struct HtmlPatterns {
  std::unique_ptr<const RE2> tag;
  std::unique_ptr<const RE2> id;
};

const HtmlPatterns& html_patterns() {
  // Compiled once, on the first call. The language makes this initialization thread-safe, and a
  // const RE2 can be matched from several threads at once.
  static const HtmlPatterns patterns = [] {
    const std::string ws(zipxml::kWs);
    // In the tag pattern a quoted value may contain ">" without ending the tag. The id pattern
    // needs the start or white space before "id", so "data-id" is not taken; the value is in group
    // 1 for double quotes and group 2 for single ones.
    return HtmlPatterns{
        // Only tag bounds are asked of this pattern, and every character it spells is ASCII, so
        // matching the UTF-8 bytes as Latin-1 finds the same bounds with a far smaller automaton.
        std::make_unique<const RE2>("<(/?)([A-Za-z][A-Za-z0-9_.-]*:)?([A-Za-z][A-Za-z0-9_.-]*)"
                                    "((?:[^>\"']|\"[^\"]*\"|'[^']*')*)>",
                                    RE2::Latin1),
        xlsx::build_regex("(?i)(?:^|[" + ws + "])id[" + ws + "]*=[" + ws +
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
    // "[12]" passes, while a superscript "th" fails at its first letter and so stays in the text.
    // U+2460 to U+2473 are the circled numbers 1 to 20.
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
    // The spaces and tabs before the break go with it, so the character tested is the last one
    // really shown on the line.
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
    // A ruby mark at the edge stands for a group, so it counts like a wide character. "漢 \n 字"
    // becomes "漢字", while "a\nb" keeps its break, which collapse_and_trim later turns into a
    // space.
    if ((is_wide_char(before) || before == kRubyClose) &&
        (is_wide_char(after) || after == kRubyOpen) && start >= copied) {
      out.append(text.substr(copied, start - copied));
      copied = end;
    }
  }
  out.append(text.substr(copied));
  return out;
}

// Collects the text of the current paragraph and closes it into a block when a tag ends it.
// ruby_start and sup_start are offsets into `buffer`, so code that shortens the buffer must go
// through cut_buffer or reset them. While `reading` holds a value, text goes there instead of into
// the buffer. Only whether `heading` is zero reaches the blocks.
struct BlockBuilder {
  std::vector<HtmlBlock> blocks;
  std::string buffer;
  int heading = 0;
  std::optional<size_t> ruby_start;
  std::optional<std::string> reading;
  std::optional<size_t> sup_start;

  void end_paragraph() {
    std::string paragraph = std::move(buffer);
    // A moved-from string has an unspecified value, so it is emptied before it is filled again.
    buffer.clear();
    ruby_start.reset();
    sup_start.reset();
    const bool lines =
        paragraph.find('\n') != std::string::npos || paragraph.find('\r') != std::string::npos;
    // Invisible characters go first, since one next to the break would hide the wide character
    // behind it from join_wide_lines. Without line breaks, collapse_and_trim drops them in its own
    // pass.
    if (lines) paragraph = join_wide_lines(remove_invisible(paragraph));
    paragraph = collapse_and_trim(paragraph, !lines);
    // Neighbouring block tags close the paragraph several times over; the empty ones leave no
    // block.
    if (!paragraph.empty())
      blocks.push_back({HtmlBlock::Kind::paragraph, std::move(paragraph), heading != 0});
  }

  void add_text(std::string_view run) {
    if (run.empty()) return;
    // Entities are decoded only after the tags have been found, so an escaped "<" in the book
    // stays text and cannot begin a tag.
    const std::string decoded = zipxml::decode_entities(run);
    (reading ? *reading : buffer) += decoded;
  }

  // Cuts the buffer back; positions beyond the new end move to it.
  void cut_buffer(size_t end) {
    // The minimum keeps resize from growing the buffer and filling it with null characters.
    buffer.resize(std::min(end, buffer.size()));
    for (auto* position : {&ruby_start, &sup_start})
      if (*position && **position > buffer.size()) *position = buffer.size();
  }

  void end_reading() {
    // Without an open ruby element there is no base to attach to, and the reading is dropped.
    if (reading && ruby_start) {
      const size_t start = std::min(*ruby_start, buffer.size());
      const std::string base = zipxml::remove_spaces(std::string_view(buffer).substr(start));
      const std::string spoken = zipxml::remove_spaces(remove_invisible(*reading));
      // The base is already copied into `base`, so it can be cut from the buffer and put back as
      // part of the group.
      cut_buffer(start);
      buffer += ruby(base, spoken);
      // The next reading in the same ruby element takes only the base text that follows this
      // group. A word with a reading after each of its two characters therefore becomes two
      // groups.
      ruby_start = buffer.size();
    }
    reading.reset();
  }

  void end_sup() {
    // Only a superscript that is a footnote mark as a whole is removed. Other superscript text
    // stays in the buffer.
    if (sup_start && *sup_start <= buffer.size() &&
        is_note_mark(std::string_view(buffer).substr(*sup_start)))
      cut_buffer(*sup_start);
    sup_start.reset();
  }

  // Takes the name in lower case and without prefix. Start and end tags of a block both close the
  // paragraph, so text between two blocks becomes a paragraph of its own.
  void tag(bool end, std::string_view name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      // The paragraph is closed before `heading` changes: text before the start tag keeps the old
      // state, and text before the end tag is still marked as a heading.
      end_paragraph();
      heading = end ? 0 : name[1] - '0';
    } else if (is_block_tag(name)) {
      end_paragraph();
    } else if (name == "td" || name == "th") {
      // The cells of a row share one paragraph, and the space keeps their words apart. Any surplus
      // is collapsed when the paragraph closes.
      buffer += ' ';
    } else if (name == "ruby") {
      ruby_start = end ? std::nullopt : std::optional<size_t>(buffer.size());
      reading.reset();
    } else if (name == "rt") {
      if (end) {
        end_reading();
      } else {
        // From here to the end tag, add_text writes into the reading and leaves the base
        // untouched.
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

std::vector<HtmlBlock> html_to_blocks(std::string_view document,
                                      const std::unordered_set<std::string>& anchors) {
  std::string text(document);
  // Marks in the source bytes go first, because the later steps would take them for ruby groups
  // written here.
  Cuts marks;
  for (size_t mark = find_mark(text, 0); mark != std::string_view::npos;
       mark = find_mark(text, mark + 3))
    marks.emplace_back(mark, mark + 3);
  apply_cuts(text, marks);
  // Comments must go before elements are dropped: a script start tag inside a comment would
  // otherwise take the book text up to the next script end tag with it.
  remove_spans(text, "<!--", "-->");
  remove_spans(text, "<![CDATA[", "]]>");
  remove_spans(text, "<?", "?>");
  remove_spans_ending(text, "<!DOCTYPE", true, doctype_end);
  drop_skipped_elements(text);

  const HtmlPatterns& patterns = html_patterns();
  BlockBuilder builder;
  size_t previous = 0;
  std::string name;
  const std::string_view all(text);
  // `all`, `input` and `whole` point into `text`, which must not change from here on; the offset
  // of a tag is the distance between two of these pointers.
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece whole;
  // Only the bounds of each tag are asked of the pattern (the fast path of the engine); its
  // groups follow from the tag's text.
  while (previous < all.size() &&
         patterns.tag->Match(input, previous, all.size(), RE2::UNANCHORED, &whole, 1)) {
    const size_t start = static_cast<size_t>(whole.data() - text.data());
    // The text before the tag is added before the tag is handled, so it still belongs to the state
    // the tag is about to change.
    builder.add_text(all.substr(previous, start - previous));
    previous = start + whole.size();
    const TagParts tag = tag_parts(all.substr(start, whole.size()));
    name.assign(tag.name);
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (!tag.end && !anchors.empty()) {
      re2::StringPiece double_quoted, single_quoted;
      if (RE2::PartialMatch(re2::StringPiece(tag.attrs.data(), tag.attrs.size()), *patterns.id,
                            &double_quoted, &single_quoted)) {
        // RE2 gives a group that took no part in the match a null data pointer, which tells it
        // apart from an empty quoted value.
        const re2::StringPiece id = double_quoted.data() ? double_quoted : single_quoted;
        std::string value(id.data(), id.size());
        if (!value.empty() && anchors.count(value)) {
          // Closing the paragraph first puts the anchor between the text before it and the text
          // after it. A wanted id on an inline element therefore splits the paragraph too.
          builder.end_paragraph();
          builder.blocks.push_back({HtmlBlock::Kind::anchor, std::move(value), false});
        }
      }
    }
    builder.tag(tag.end, name);
  }
  // Text after the last tag, or the whole text when there are no tags, still makes a paragraph.
  builder.add_text(std::string_view(text).substr(previous));
  builder.end_paragraph();
  // `blocks` is a member of a local object, so it would be copied without the explicit move.
  return std::move(builder.blocks);
}

std::string plain_text(std::string_view marked) {
  std::string out;
  out.reserve(marked.size());
  size_t at = 0;
  while (at < marked.size()) {
    const size_t mark = find_mark(marked, at);
    if (mark == std::string_view::npos) break;
    out.append(marked.substr(at, mark - at));
    // `at` passes the mark before the group is checked, so a badly formed group loses only its
    // marks: open, "a", close gives "a". In a good group the base is kept and the reading skipped.
    at = mark + 3;
    // A well-formed group: base without marks, separator, reading without marks, close.
    if (mark_kind(marked, mark) != kRubyOpen) continue;
    const size_t sep = find_mark(marked, at);
    if (sep == std::string_view::npos || mark_kind(marked, sep) != kRubySep) continue;
    const size_t close = find_mark(marked, sep + 3);
    if (close == std::string_view::npos || mark_kind(marked, close) != kRubyClose) continue;
    out.append(marked.substr(at, sep - at));
    at = close + 3;
  }
  if (at < marked.size()) out.append(marked.substr(at));
  return out;
}

std::string ruby(std::string_view base, std::string_view reading) {
  // A group never has an empty half: without a reading the base stands bare, and without a base
  // the reading is dropped too.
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
  // The full-width forms stop at U+FF60, so the half-width katakana after it count as narrow.
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6);
}

double char_width(char32_t c) {
  // Characters above U+FFFF, such as emoji, count as 1 although is_wide_char rejects them. "漢字ab"
  // is 1 + 1 + 0.5 + 0.5 = 3 wide.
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

// Every ruby mark starts with these two bytes; text without them is shown as it is.
bool has_marks(std::string_view marked) {
  return marked.find("\xEE\x80") != std::string_view::npos;
}

}  // namespace

double text_width(std::string_view marked) {
  return has_marks(marked) ? visible_width(plain_text(marked)) : visible_width(marked);
}

size_t visible_length(std::string_view marked) {
  // The string made by plain_text lives to the end of the full expression, long enough for
  // utf16_length to read the view of it.
  return text::utf16_length(has_marks(marked) ? std::string_view(plain_text(marked)) : marked);
}

bool is_wide(std::string_view text) {
  // Text of two or more UTF-16 units counts as wide whatever it holds. Among units these are ruby
  // groups with a longer base and characters above U+FFFF, and a line may break beside both.
  if (text::utf16_length(text) > 1) return true;
  size_t at = 0;
  while (at < text.size())
    if (is_wide_char(next_code_point(text, at))) return true;
  return false;
}

// Makes one unit per character or ruby group: `t` is the text with its marks, `p` the visible text
// and `w` the width of `p`. A group over 漢字 is thus one unit of width 2 that no later split can
// tear apart. All views point into `marked`.
std::vector<TextUnit> to_units(std::string_view marked) {
  std::vector<TextUnit> units;
  units.reserve(marked.size() / 2);
  size_t at = 0;
  while (at < marked.size()) {
    const size_t start = at;
    const char32_t c = next_code_point(marked, at);
    if (c == kRubySep || c == kRubyClose) continue;
    if (c == kRubyOpen) {
      const size_t sep = marked.find(kMarks[1], at);
      const size_t close = marked.find(kMarks[2], at);
      // An open mark without a separator and a close after it in that order is skipped, and the
      // text behind it is read as ordinary units.
      if (sep == std::string_view::npos || close == std::string_view::npos || sep > close) continue;
      const std::string_view base = marked.substr(at, sep - at);
      at = close + 3;
      // A group with an empty base shows nothing, so it leaves no unit and its reading is lost.
      if (!base.empty())
        units.push_back({marked.substr(start, at - start), base, text_width(base)});
      continue;
    }
    const std::string_view one = marked.substr(start, at - start);
    units.push_back({one, one, char_width(c)});
  }
  return units;
}

namespace {

constexpr std::string_view kTerminators = "。！？!?…‥";
constexpr std::string_view kClosers = "”’」』）)】》〉］]〕｝}";
constexpr std::string_view kStraightQuotes = "\"'";
constexpr std::string_view kClauseMarks = "，、；：,;:";
// A sentence narrower than this, five wide characters or ten Latin letters, is merged with a
// neighbour when both fit the limit.
constexpr double kMinWidth = 5;
// Lets a sentence run 15 percent over the limit before it is split: with a limit of 32, one of
// width 36.8 stays whole. It also gives the target width of chunks some slack.
constexpr double kOverflow = 1.15;

// Lower case and without the final period, because the word is collected from before the period
// under test. Inner periods stay, as in "e.g".
constexpr std::string_view kAbbreviations[] = {
    "mr",  "mrs", "ms",  "dr", "prof",   "sr",  "jr",  "st",  "mt",  "vs",   "etc", "no",
    "fig", "gen", "col", "lt", "capt",   "sgt", "rev", "hon", "mme", "mlle", "inc", "ltd",
    "co",  "vol", "pp",  "ca", "approx", "e.g", "i.e", "a.m", "p.m", "u.s",  "u.k"};

// Hiragana endings and particles that lean on the word before them; in Japanese text hard_split
// allows no break in front of them.
constexpr std::string_view kJaAttached[] = {
    "から", "まで", "より", "です", "ます",   "でし", "まし",  "ない", "たい",
    "だけ", "ので", "のに", "など", "って",   "では", "には",  "とは", "にも",
    "でも", "へは", "ある", "いる", "する",   "した", "して",  "だっ", "たら",
    "なら", "れる", "られ", "せる", "ながら", "けど", "けれど"};

bool in_set(const TextUnit& unit, std::string_view set) {
  // A substring search, which for a one-character unit tests membership. An empty `p` would match
  // every set, but to_units makes none.
  return set.find(unit.p) != std::string_view::npos;
}

bool no_break_before(const TextUnit& unit) {
  return in_set(unit, kTerminators) || in_set(unit, kClosers) || in_set(unit, kClauseMarks);
}

bool holds_space(const TextUnit& unit) {
  size_t at = 0;
  while (at < unit.p.size())
    if (is_space(next_code_point(unit.p, at))) return true;
  return false;
}

bool holds_lower_case_letter(std::string_view text) {
  size_t at = 0;
  while (at < text.size())
    if (u_charType(static_cast<UChar32>(next_code_point(text, at))) == U_LOWERCASE_LETTER)
      return true;
  return false;
}

bool holds_ascii(std::string_view text, bool (*test)(char)) {
  // One matching byte is enough, and empty text gives false.
  return std::any_of(text.begin(), text.end(), test);
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter_or_period(char c) {
  return is_ascii_letter(c) || c == '.';
}

double units_width(const std::vector<TextUnit>& units, size_t from, size_t to) {
  double width = 0;
  for (size_t i = from; i < to; ++i)
    width += units[i].w;
  return width;
}

std::string joined_text(const std::vector<TextUnit>& units, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i)
    out += units[i].t;
  return out;
}

// Is the "." at `i` the end of a sentence?
bool period_ends_sentence(const std::vector<TextUnit>& units, size_t i) {
  size_t k = i + 1;
  // Further periods, closing brackets and quotes are passed over, so the decision rests on what
  // comes after them.
  while (k < units.size() && units[k].p == ".")
    ++k;
  while (k < units.size() && (in_set(units[k], kClosers) || in_set(units[k], kStraightQuotes)))
    ++k;
  if (k >= units.size()) return true;
  // Without white space after it, a period ends the sentence only before wide text. The one in
  // "3.14" does not, while the one in "OK.次" does.
  if (!holds_space(units[k])) return is_wide(units[k].p);
  while (k < units.size() && holds_space(units[k]))
    ++k;
  if (k >= units.size()) return true;
  // A small letter after the space means that the sentence goes on.
  if (holds_lower_case_letter(units[k].p)) return false;
  std::string word;
  // Walks back over letters and periods to gather the word before the period. In "e.g. Smith" the
  // second period gives "e.g", which is in the list. The condition m-- > 0 also ends the loop at
  // once when i is 0.
  for (size_t m = i; m-- > 0 && holds_ascii(units[m].p, is_letter_or_period);)
    word.insert(0, units[m].p);
  const std::string lower = text::to_lower(word);
  if (std::find(std::begin(kAbbreviations), std::end(kAbbreviations), lower) !=
      std::end(kAbbreviations))
    return false;
  // A single letter is taken for an initial, as in "J. Smith". After a number the word is empty,
  // so the period does end the sentence.
  return !(word.size() == 1 && is_ascii_letter(word[0]));
}

double chunk_limit(double chunk) {
  // Zero and NaN mean the default of 32, and anything below 8, negative values included, is raised
  // to 8. The limit is thus above zero where the splitting functions divide by it.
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
  // A single hiragana character always attaches; longer ones must be in the list. A word holding
  // any other character has already returned false.
  return count == 1 || std::find(std::begin(kJaAttached), std::end(kJaAttached), segment) !=
                           std::end(kJaAttached);
}

char32_t first_code_point(std::string_view text) {
  size_t at = 0;
  return text.empty() ? 0 : next_code_point(text, at);
}

bool is_wide_code_point(char32_t c) {
  return c != 0 && (is_wide_char(c) || c > 0xFFFF);
}

}  // namespace

std::vector<std::string> split_sentences(std::string_view paragraph) {
  const std::vector<TextUnit> units = to_units(paragraph);
  std::vector<std::string> sentences;
  const auto emit = [&](size_t from, size_t to) {
    const std::string joined = joined_text(units, from, to);
    const std::string_view trimmed = text::trim(joined);
    // Trimming happens after joining, so white space between sentences belongs to neither and a
    // stretch of nothing else is dropped.
    if (!trimmed.empty()) sentences.emplace_back(trimmed);
  };
  size_t start = 0;
  size_t i = 0;
  while (i < units.size()) {
    const bool ends =
        in_set(units[i], kTerminators) || (units[i].p == "." && period_ends_sentence(units, i));
    if (!ends) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    // The whole run of end marks and then the closing brackets stay with the sentence, so "行こう！？」"
    // is not cut before its last characters.
    while (j < units.size() && (in_set(units[j], kTerminators) || units[j].p == "."))
      ++j;
    while (j < units.size() && in_set(units[j], kClosers))
      ++j;
    // A straight quote may close this sentence or open the next one. It is taken only before white
    // space or at the end, where it must be a closing one.
    if (j < units.size() && in_set(units[j], kStraightQuotes) &&
        (j + 1 >= units.size() || holds_space(units[j + 1])))
      ++j;
    emit(start, j);
    start = i = j;
  }
  // Text after the last end mark is a sentence too; when there is none, the empty stretch is
  // dropped.
  emit(start, units.size());
  return sentences;
}

std::vector<std::string> segment_text(std::string_view paragraph, double chunk,
                                      std::string_view lang) {
  const double limit = chunk_limit(chunk);
  std::vector<std::string> merged;
  double last_width = 0;
  for (std::string& sentence : split_sentences(paragraph)) {
    const double width = text_width(sentence);
    // One short side is enough to merge, provided the sum fits. With a limit of 32, widths 3 and
    // 20 join, while 6 and 20 stay apart.
    if (!merged.empty() && (last_width < kMinWidth || width < kMinWidth) &&
        last_width + width <= limit) {
      std::string& last = merged.back();
      // The seam is judged on visible text, because a ruby mark at the edge is not a wide
      // character and would bring in a space.
      const std::string last_visible = plain_text(last);
      const bool tight = is_wide_code_point(code_point_before(last_visible, last_visible.size())) ||
                         is_wide_code_point(first_code_point(plain_text(sentence)));
      if (!tight) last += ' ';
      last += sentence;
      // Measured again because a space may have been added; the next sentence is compared with the
      // merged width.
      last_width = text_width(last);
      continue;
    }
    merged.push_back(std::move(sentence));
    last_width = width;
  }
  std::vector<std::string> segments;
  for (std::string& sentence : merged) {
    if (text_width(sentence) <= limit * kOverflow) {
      segments.push_back(std::move(sentence));
      continue;
    }
    // The units view the bytes of `sentence`, which `merged` keeps alive. The pieces hold copies
    // of the units, so the temporary list of units may go.
    for (const auto& piece : split_long_sentence(to_units(sentence), limit, lang)) {
      const std::string joined = joined_text(piece, 0, piece.size());
      const std::string_view trimmed = text::trim(joined);
      if (!trimmed.empty()) segments.emplace_back(trimmed);
    }
  }
  return segments;
}

std::vector<std::vector<TextUnit>> split_long_sentence(const std::vector<TextUnit>& units,
                                                       double limit, std::string_view lang) {
  std::vector<std::vector<TextUnit>> clauses;
  std::vector<TextUnit> clause;
  for (size_t i = 0; i < units.size();) {
    const TextUnit& unit = units[i];
    clause.push_back(unit);
    ++i;
    // i is already past the mark, so i - 2 is the unit before it and i the one after it. A comma
    // or colon between digits, as in "1,000" or "12:30", does not end a clause.
    const bool digit_mark = (unit.p == "," || unit.p == ":") && i >= 2 && i < units.size() &&
                            holds_ascii(units[i - 2].p, is_ascii_digit) &&
                            holds_ascii(units[i].p, is_ascii_digit);
    if (!in_set(unit, kClauseMarks) || digit_mark) continue;
    // Closing brackets stay with the mark before them, so that no clause begins with one.
    while (i < units.size() && in_set(units[i], kClosers))
      clause.push_back(units[i++]);
    clauses.push_back(std::move(clause));
    clause.clear();
  }
  if (!clause.empty()) clauses.push_back(std::move(clause));

  std::vector<std::vector<TextUnit>> pieces;
  for (auto& part : clauses) {
    if (units_width(part, 0, part.size()) <= limit) {
      pieces.push_back(std::move(part));
      continue;
    }
    // Only clauses wider than the limit are broken inside; the others stay whole and are packed
    // below.
    for (auto& piece : hard_split(part, limit, lang))
      pieces.push_back(std::move(piece));
  }
  const double total = units_width(units, 0, units.size());
  // Aims at even chunks instead of full ones followed by a short rest. A total of 70 with a limit
  // of 32 needs ceil(2.19) = 3 chunks, so the target is 70 / 3 * 1.15 = 26.8. The minimum keeps
  // the slack from passing the limit.
  const double target = std::min(limit, total / std::ceil(total / limit) * kOverflow);
  std::vector<std::vector<TextUnit>> chunks;
  std::vector<TextUnit> current;
  double current_width = 0;
  for (const auto& piece : pieces) {
    const double width = units_width(piece, 0, piece.size());
    // The test for an empty chunk lets a piece wider than the target begin one, instead of first
    // putting out an empty chunk.
    if (!current.empty() && current_width + width > target) {
      chunks.push_back(std::move(current));
      current.clear();
      current_width = 0;
    }
    current.insert(current.end(), piece.begin(), piece.end());
    current_width += width;
  }
  if (!current.empty()) chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::vector<TextUnit>> hard_split(const std::vector<TextUnit>& units, double limit,
                                              std::string_view lang) {
  const size_t n = units.size();
  const double total = units_width(units, 0, n);
  // The even share without slack: a total of 40 with a limit of 32 gives two pieces and a target
  // of 20.
  const double target = total / std::ceil(total / limit);
  // allowed[k] means that a word begins at unit k, so a break may come just before it.
  std::vector<bool> allowed(n + 1, false);
  // Purely narrow text breaks at spaces alone, so the word segmenter is not run for it.
  if (std::any_of(units.begin(), units.end(), [](const TextUnit& u) { return is_wide(u.p); })) {
    std::string joined;
    // Maps the byte offset of each unit in the visible text to its index. A word boundary inside
    // the base of a ruby group has no entry and is passed over, which keeps the group whole.
    std::unordered_map<size_t, size_t> starts;
    for (size_t i = 0; i < n; ++i) {
      starts.emplace(joined.size(), i);
      joined += units[i].p;
    }
    const bool japanese = lang.substr(0, 2) == "ja";
    const std::vector<size_t> bounds = word_boundaries(joined);
    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
      const auto found = starts.find(bounds[k]);
      if (found == starts.end()) continue;
      if (japanese &&
          attaches(std::string_view(joined).substr(bounds[k], bounds[k + 1] - bounds[k])))
        continue;
      allowed[found->second] = true;
    }
  }
  std::vector<std::vector<TextUnit>> pieces;
  size_t start = 0;
  double width = 0;
  // The last allowed break since the previous cut; 0 (never a break position) for none.
  size_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    width += units[i].w;
    // The end of the text needs no cut, and the test below would read past the last unit.
    if (i + 1 == n) break;
    const bool possible = (units[i].p == " " ||
                           ((is_wide(units[i].p) || is_wide(units[i + 1].p)) && allowed[i + 1])) &&
                          !no_break_before(units[i + 1]);
    if (possible) last = i + 1;
    // Cuts at the first break at or beyond the target, or, once the limit is passed, back at the
    // last break seen. With target 20, limit 32 and breaks at 18 and 25, the cut falls at 25; if
    // 18 is the only one, it is made at 18 when the width reaches 33. Without a break the piece
    // simply grows past the limit.
    if (last > 0 && ((width >= target && last == i + 1) || (width > limit && last > start))) {
      pieces.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(start),
                          units.begin() + static_cast<std::ptrdiff_t>(last));
      start = last;
      // Units from the cut up to i have been read already, so the new piece starts with their
      // width. None of them offers a break, since `last` was the latest.
      width = units_width(units, start, i + 1);
      last = 0;
    }
  }
  pieces.emplace_back(units.begin() + static_cast<std::ptrdiff_t>(start), units.end());
  return pieces;
}

SegmentList segment_paragraph(SegmentCache& cache, const std::vector<BookChapter>& chapters,
                              std::string_view lang, double chunk, int64_t chapter,
                              int64_t paragraph) {
  // The signs are tested before the casts, as a negative index would turn into a huge unsigned
  // one.
  const bool inside =
      chapter >= 0 && static_cast<uint64_t>(chapter) < chapters.size() && paragraph >= 0 &&
      static_cast<uint64_t>(paragraph) < chapters[static_cast<size_t>(chapter)].paras.size();
  // An index outside the book gives an empty list, not null, and is not cached.
  if (!inside) return std::make_shared<const std::vector<std::string>>();
  // The key names neither book nor language, so one cache serves one book in one language. The
  // chunk is part of it because another width gives other segments.
  const std::string key =
      std::to_string(chapter) + ":" + std::to_string(paragraph) + ":" + js::number_text(chunk);
  if (const auto found = cache.entries.find(key); found != cache.entries.end())
    return found->second;
  auto segments = std::make_shared<const std::vector<std::string>>(segment_text(
      chapters[static_cast<size_t>(chapter)].paras[static_cast<size_t>(paragraph)], chunk, lang));
  // The cache is emptied as a whole once it holds 65 lists. Lists handed out earlier stay alive
  // through their shared pointers.
  if (cache.entries.size() > 64) cache.entries.clear();
  cache.entries.emplace(key, segments);
  return segments;
}

icu::BreakIterator& word_segmenter() {
  // A break iterator holds its text and position, so threads cannot share one. Keeping one per
  // thread avoids building it again for each sentence.
  thread_local const std::unique_ptr<icu::BreakIterator> segmenter = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<icu::BreakIterator>(
        icu::BreakIterator::createWordInstance(icu::Locale("und"), status));
  }();
  return *segmenter;
}

std::vector<size_t> word_boundaries(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened over UTF-8, the text gives its positions as byte offsets, which hard_split can look up
  // without conversion.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  icu::BreakIterator& segmenter = word_segmenter();
  segmenter.setText(utext, status);
  std::vector<size_t> bounds;
  // For text that is not empty the list begins with 0 and ends with its size, so each neighbouring
  // pair encloses one word, space or mark.
  for (int32_t at = segmenter.first(); at != icu::BreakIterator::DONE; at = segmenter.next())
    bounds.push_back(static_cast<size_t>(at));
  utext_close(utext);
  return bounds;
}

}  // namespace zv_core::book_text
