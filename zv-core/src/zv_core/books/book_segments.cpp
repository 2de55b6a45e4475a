// Sentences and the band's segments: a paragraph read unit by unit in place, cut at sentence
// ends, clause marks and word boundaries into pieces the band shows one at a time.

#include "zv_core/books/book_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>

#include "zv_core/base/ascii.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/books/marked_text.hpp"

namespace zv_core::book_text {

using marked::code_point_at;
using marked::code_point_before;
using marked::kMarks;
using marked::visible_width;
using text::is_space;
using text::next_code_point;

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
