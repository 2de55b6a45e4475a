/*
 * Turns the texts of a card into an ordered list of spoken pieces, each tagged with a voice
 * language, and prepares the cue lines. speech_parts settles the card's language first; the word
 * and the example's source keep it, while the back and the translation are cut into language runs.
 * Below that, cjk_languages_of weighs the whole text, then sentences, words and brackets to mark
 * characters as Japanese or Chinese, and the run builders group characters by those marks.
 * Positions there index decoded characters, not bytes, so the parallel vectors line up. The shared
 * state is built on first use: two character sets and a compiled pattern.
 */
#include "zv_core/speech/speech_text.hpp"
#include "zv_core/base/ascii.hpp"

// Must stand before the include: pcre2.h reads it to map generic names such as pcre2_compile to
// the variants for 8-bit units, which UTF-8 needs.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>

#include "zv_core/base/text.hpp"
#include "zv_core/books/book_text.hpp"
#include "zv_core/vocab/defaults.hpp"

namespace zv_core::speech_text {

namespace {

#include "zv_core/speech/han_sets.inc"

using Chars = std::u32string;

// The ASCII full stop is left out, so "3.5" does not end a sentence.
constexpr std::u32string_view kSentenceEnds = U"。．！？!?；;";
constexpr std::u32string_view kClosingQuotes = U"」』”’）)】〕］]〉》";
// Openers and closers are paired by index in apply_brackets, so a bracket added here needs its
// partner at the same place in kBracketClosers.
constexpr std::u32string_view kBracketOpeners = U"「『“‘（(【〔［[〈《";
constexpr std::u32string_view kBracketClosers = U"」』”’）)】〕］]〉》";
constexpr std::u32string_view kBackCutMarks = U"；;，,。、";
constexpr std::u32string_view kHeadTrailing = U"/／—–-:：(（[【「『\"“";
constexpr std::u32string_view kTailTrailing = U")）]】」』\"”";

// Parts of speech before a back's meaning ("n. apple") are not read out; a marker must not
// follow a letter, so "apple." keeps its "pl.".
constexpr std::string_view kPosPattern =
    "(?<![A-Za-z])(?:n|v|vt|vi|adj|adv|prep|conj|pron|num|art|int|interj|aux|abbr|pl|det)\\."
    "[\\t\\n\\x0B\\x0C\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}]*";

// Both caps go to tidy_text and so count UTF-16 units, unlike backChars, which cut_back applies to
// whole characters.
constexpr size_t kWordCap = 120;
constexpr size_t kTextCap = 300;

// Sanitizing comes first so that the decoding loop meets valid UTF-8 only. The byte count is an
// upper bound for the characters, so the reserve suffices.
Chars to_chars(std::string_view text) {
  const std::string valid = text::sanitize_utf8(text);
  Chars out;
  out.reserve(valid.size());
  size_t pos = 0;
  while (pos < valid.size())
    out.push_back(text::next_code_point(valid, pos));
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (const char32_t c : chars)
    text::append_utf8(out, c);
  return out;
}

bool in(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

bool is_kana(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F);
}
using text::is_cyrillic;
using text::is_han;
using text::is_hangul;
// The gaps at U+00D7 and U+00F7 keep the multiplication and division signs from counting as
// letters.
bool is_latin_letter(char32_t c) {
  return ascii::is_letter(c) || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) ||
         (c >= 0xF8 && c <= 0x24F);
}

template <typename Test>
bool any_of(std::u32string_view chars, Test test) {
  return std::any_of(chars.begin(), chars.end(), test);
}

// The result is a view into the caller's characters and must not outlive them.
std::u32string_view trim(std::u32string_view chars) {
  while (!chars.empty() && text::is_space(chars.front()))
    chars.remove_prefix(1);
  while (!chars.empty() && text::is_space(chars.back()))
    chars.remove_suffix(1);
  return chars;
}

// Blanks and members of `set` are removed in any mixture, so "apple. （ " with kHeadTrailing
// becomes "apple.".
std::u32string_view trim_end_of(std::u32string_view chars, std::u32string_view set) {
  while (!chars.empty() && (text::is_space(chars.back()) || in(set, chars.back())))
    chars.remove_suffix(1);
  return chars;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

std::unordered_set<char32_t> set_of(std::string_view members) {
  std::unordered_set<char32_t> built;
  size_t pos = 0;
  while (pos < members.size())
    built.insert(text::next_code_point(members, pos));
  return built;
}

// Classes of the Japanese/Chinese split.
enum class Cls : uint8_t { none, hira, kata, ja, zh, han };

// The order matters: a character listed in both han sets would count as Japanese, and `han` is
// left for those that tell nothing by themselves. The kana ranges are narrower than in is_kana:
// the middle dot U+30FB, for one, gets no kana class here.
Cls classify(char32_t c) {
  if (c >= 0x3041 && c <= 0x309F) return Cls::hira;
  if ((c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FF) ||
      (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF66 && c <= 0xFF9F))
    return Cls::kata;
  if (c == 0x3005 || c == 0x3006 || is_ja_only(c)) return Cls::ja;
  if (is_zh_only(c)) return Cls::zh;
  if (is_han(c)) return Cls::han;
  return Cls::none;
}

bool kana_class(Cls c) {
  return c == Cls::hira || c == Cls::kata;
}

// classes[i] belongs to chars[i]; the functions below index both with the same position.
struct Classified {
  Chars chars;
  std::vector<Cls> classes;
};

// "的" right after kana (closing quotes aside) is the Chinese particle in a Japanese-looking
// span, as in "动词する的尊敬语".
bool chinese_particle(const Classified& text, size_t at) {
  if (text.chars[at] != U'的') return false;
  for (size_t k = at; k-- > 0;) {
    // Closing quotes are stepped over, so "「する」的" is judged by る.
    if (in(kClosingQuotes, text.chars[k])) continue;
    return kana_class(text.classes[k]);
  }
  return false;
}

// Weighs the evidence in [from, to). With 8 classed characters, 2 of them hiragana, 1 Chinese-only
// and none Japanese-only, 2 < 4.8 gives zh; without the Chinese-only one, 2 >= 1.6 gives ja. Only
// hiragana count towards these shares, so a text of katakana alone gives none.
CjkLang base_language(const Classified& text, size_t from, size_t to) {
  size_t cjk = 0, kana = 0, hira = 0, ja = 0, zh = 0;
  for (size_t i = from; i < to; ++i) {
    const Cls c = text.classes[i];
    if (c == Cls::none) continue;
    ++cjk;
    if (kana_class(c)) ++kana;
    if (c == Cls::hira) ++hira;
    if (c == Cls::ja) ++ja;
    if (c == Cls::zh || chinese_particle(text, i)) ++zh;
  }
  const double all = static_cast<double>(cjk);
  // Without kana, Japanese-only characters are not enough for ja at this level; word_language
  // takes them up again as maybe_ja.
  if (kana == 0) return zh > 0 ? CjkLang::zh : CjkLang::none;
  if (zh > ja && static_cast<double>(hira) < 0.6 * all) return CjkLang::zh;
  if (ja > 0 || static_cast<double>(hira) >= 0.2 * all) return CjkLang::ja;
  return zh > 0 ? CjkLang::zh : CjkLang::none;
}

// Word language before the neighbours decide the unsure ones.
enum class WordLang : uint8_t { none, ja, zh, mixed, maybe_ja, unsure };

// By the time this is called, resolve_neighbours has replaced maybe_ja and unsure, and the caller
// handles mixed words itself, so none is left for words without any classed character.
CjkLang resolved(WordLang lang) {
  if (lang == WordLang::ja) return CjkLang::ja;
  if (lang == WordLang::zh) return CjkLang::zh;
  return CjkLang::none;
}

WordLang word_language(const Classified& text, size_t from, size_t to,
                       const std::vector<CjkLang>& base) {
  bool classed = false, kana = false, ja = false, zh = false;
  for (size_t i = from; i < to; ++i) {
    const Cls c = text.classes[i];
    classed = classed || c != Cls::none;
    kana = kana || kana_class(c);
    ja = ja || c == Cls::ja;
    zh = zh || c == Cls::zh;
  }
  if (!classed) return WordLang::none;
  // Kana next to a Chinese-only character means the segmenter joined two languages in one word;
  // such a word is later decided character by character.
  if (kana && zh) return WordLang::mixed;
  if (kana) return WordLang::ja;
  if (zh && !ja) return WordLang::zh;
  // A Japanese sentence settles a doubtful word, but a Chinese one does not: the word then goes on
  // to resolve_neighbours.
  if (base[from] == CjkLang::ja) return WordLang::ja;
  // The two doubtful results differ in the proof they need later: maybe_ja becomes Japanese with
  // one Japanese neighbour, unsure only with one on both sides.
  return ja && !zh ? WordLang::maybe_ja : WordLang::unsure;
}

// Word boundaries as character indexes, from 0 to the character count.
std::vector<size_t> word_starts(const Chars& chars) {
  const std::string utf8 = to_utf8(chars);
  // Translates byte offsets to character indexes. For "a語b", whose characters take 1, 3 and 1
  // bytes, the entries 0, 1, 4 and 5 hold 0, 1, 2 and 3; offsets inside a character stay 0 and are
  // not expected as boundaries.
  std::vector<size_t> char_at(utf8.size() + 1, 0);
  size_t pos = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    char_at[pos] = i;
    std::string piece;
    text::append_utf8(piece, chars[i]);
    pos += piece.size();
  }
  char_at[utf8.size()] = chars.size();
  std::vector<size_t> bounds;
  for (const size_t byte : book_text::word_boundaries(utf8))
    bounds.push_back(char_at[byte]);
  // Both ends are forced in, so that the words between neighbouring bounds cover the whole text; a
  // character outside them would get no language.
  if (bounds.empty() || bounds.front() != 0) bounds.insert(bounds.begin(), 0);
  if (bounds.back() != chars.size()) bounds.push_back(chars.size());
  return bounds;
}

std::vector<CjkLang> sentence_languages(const Classified& text, CjkLang overall) {
  const size_t n = text.chars.size();
  std::vector<CjkLang> base(n, overall);
  size_t start = 0;
  // The extra pass at i == n closes a last sentence that has no end mark. The marks themselves
  // keep `overall`, as does a sentence without evidence of its own.
  for (size_t i = 0; i <= n; ++i) {
    if (i < n && !in(kSentenceEnds, text.chars[i])) continue;
    const CjkLang lang = base_language(text, start, i);
    for (size_t k = start; k < i; ++k)
      base[k] = lang == CjkLang::none ? overall : lang;
    start = i + 1;
  }
  return base;
}

// Settles the words equal to `unsure` in place, from left to right, so a word just made Japanese
// counts as the left neighbour of the next. With `both` false, ja, maybe_ja, maybe_ja becomes all
// ja, but in maybe_ja, maybe_ja, ja the first turns zh, because its right neighbour is still
// undecided. A word of class none, such as punctuation, is no support.
void resolve_neighbours(std::vector<WordLang>& words, WordLang unsure, bool both) {
  for (size_t w = 0; w < words.size(); ++w) {
    if (words[w] != unsure) continue;
    const bool before = w > 0 && words[w - 1] == WordLang::ja;
    const bool after = w + 1 < words.size() && words[w + 1] == WordLang::ja;
    words[w] = (both ? before && after : before || after) ? WordLang::ja : WordLang::zh;
  }
}

// A plain Han character goes with the first telling character after it in the same word; if none
// follows, the sentence's language decides.
CjkLang mixed_char_language(const Classified& text, size_t at, size_t end,
                            const std::vector<CjkLang>& base) {
  for (size_t k = at; k < end; ++k) {
    const Cls c = text.classes[k];
    if (kana_class(c) || c == Cls::ja) return CjkLang::ja;
    if (c == Cls::zh) return CjkLang::zh;
  }
  return base[at];
}

// Runs last and overrides the word results: bracketed text with kana and no Chinese-only character
// is Japanese throughout, even inside a Chinese sentence, so the Han characters of a quoted
// "「食べ物」" stay with their kana.
void apply_brackets(const Classified& text, std::vector<CjkLang>& out) {
  const size_t n = text.chars.size();
  for (size_t open = 0; open < n; ++open) {
    const size_t pair = kBracketOpeners.find(text.chars[open]);
    if (pair == std::u32string_view::npos) continue;
    size_t close = open + 1;
    // Takes the nearest closer of the same kind, without counting nesting. Brackets of another
    // kind inside are still examined, since the outer loop moves on by one character only.
    while (close < n && text.chars[close] != kBracketClosers[pair])
      ++close;
    if (close >= n) continue;
    bool kana = false, zh = false;
    for (size_t k = open + 1; k < close; ++k) {
      kana = kana || kana_class(text.classes[k]);
      zh = zh || text.classes[k] == Cls::zh;
    }
    if (!kana || zh) continue;
    for (size_t k = open + 1; k < close; ++k)
      if (text.classes[k] != Cls::none) out[k] = CjkLang::ja;
  }
}

std::vector<CjkLang> cjk_languages_of(const Chars& chars) {
  Classified text{chars, {}};
  text.classes.reserve(chars.size());
  for (const char32_t c : chars)
    text.classes.push_back(classify(c));
  std::vector<CjkLang> out(chars.size(), CjkLang::none);
  // Spares texts without kana or Han characters the word segmentation.
  if (std::all_of(text.classes.begin(), text.classes.end(), [](Cls c) { return c == Cls::none; }))
    return out;
  CjkLang overall = base_language(text, 0, chars.size());
  // Han characters without any sign of either language are read as Chinese. This also keeps none
  // out of `base`, so mixed_char_language can always fall back on it.
  if (overall == CjkLang::none) overall = CjkLang::zh;
  const std::vector<CjkLang> base = sentence_languages(text, overall);

  const std::vector<size_t> bounds = word_starts(chars);
  std::vector<WordLang> words;
  for (size_t w = 0; w + 1 < bounds.size(); ++w)
    words.push_back(word_language(text, bounds[w], bounds[w + 1], base));
  // The weaker test must run first: a maybe_ja word that turns Japanese here can then support an
  // unsure word beside it. In the other order that word would already have been made Chinese.
  resolve_neighbours(words, WordLang::maybe_ja, false);
  resolve_neighbours(words, WordLang::unsure, true);

  for (size_t w = 0; w < words.size(); ++w) {
    for (size_t k = bounds[w]; k < bounds[w + 1]; ++k) {
      if (text.classes[k] == Cls::none) continue;
      out[k] = words[w] == WordLang::mixed ? mixed_char_language(text, k, bounds[w + 1], base)
                                           : resolved(words[w]);
    }
  }
  apply_brackets(text, out);
  return out;
}

enum class RunKind : uint8_t { other, ja, zh, hangul, cyrillic, latin };

struct Run {
  RunKind kind;
  Chars text;
};

// The result of the Japanese/Chinese split comes first; digits, blanks and punctuation end up as
// `other`, which raw_runs attaches to a neighbouring run.
RunKind kind_of(char32_t c, CjkLang lang) {
  if (lang == CjkLang::ja) return RunKind::ja;
  if (lang == CjkLang::zh) return RunKind::zh;
  if (is_hangul(c)) return RunKind::hangul;
  if (is_cyrillic(c)) return RunKind::cyrillic;
  if (is_latin_letter(c)) return RunKind::latin;
  return RunKind::other;
}

// Groups characters by kind. Those of kind `other` join the run before them, so "3 apples, 苹果"
// gives "3 apples, " and "苹果". A text with nothing but such characters gives no runs at all.
std::vector<Run> raw_runs(const Chars& chars) {
  const std::vector<CjkLang> langs = cjk_languages_of(chars);
  std::vector<Run> runs;
  Chars lead;
  for (size_t i = 0; i < chars.size(); ++i) {
    const RunKind kind = kind_of(chars[i], langs[i]);
    // Nothing to attach to yet: the characters wait in `lead` and open the first run, like the "3
    // " above.
    if (kind == RunKind::other && runs.empty()) {
      lead.push_back(chars[i]);
    } else if (kind == RunKind::other || (!runs.empty() && runs.back().kind == kind)) {
      runs.back().text.push_back(chars[i]);
    } else {
      runs.push_back(Run{kind, runs.empty() ? lead + chars[i] : Chars(1, chars[i])});
    }
  }
  return runs;
}

// Short Latin runs ("m/s" in a Chinese sentence) are read with the text around them.
std::vector<Run> merge_weak_runs(std::vector<Run> runs) {
  // Weak means a Latin run of fewer than three letters that has company; a text that is one short
  // run, such as "ok", stays as it is. The count is of letters only, so "m/s" has two.
  const auto weak = [&](const Run& run) {
    const auto letters = std::count_if(run.text.begin(), run.text.end(), is_latin_letter);
    return run.kind == RunKind::latin && letters < 3 && runs.size() >= 2;
  };
  std::vector<Run> kept;
  Chars carry;
  for (Run& run : runs) {
    if (weak(run)) {
      // A weak run at the start has no run before it and is carried to the front of the first one
      // kept.
      if (kept.empty()) {
        carry += run.text;
      } else {
        kept.back().text += run.text;
      }
      continue;
    }
    run.text = carry + run.text;
    carry.clear();
    kept.push_back(std::move(run));
  }
  if (!carry.empty()) kept.push_back(Run{RunKind::latin, carry});
  return kept;
}

// The default branch serves Latin runs; raw_runs never starts a run of kind `other`.
std::string run_language(RunKind kind, std::string_view latin_lang) {
  switch (kind) {
    case RunKind::ja:
      return "ja-JP";
    case RunKind::zh:
      return "zh-CN";
    case RunKind::hangul:
      return "ko-KR";
    case RunKind::cyrillic:
      return "ru-RU";
    default:
      return std::string(latin_lang);
  }
}

// Owns the compiled pattern and frees it on destruction. A copy would free the same pointer again,
// so pos_pattern builds the one instance in place and hands out the bare pointer.
struct PcreCode {
  pcre2_code* code = nullptr;
  ~PcreCode() { pcre2_code_free(code); }
};

const pcre2_code* pos_pattern() {
  // Compiled once, at the first call; a failed compilation leaves null, which remove_pos_markers
  // answers by returning the text unchanged.
  static const PcreCode compiled = [] {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return PcreCode{pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPosPattern.data()),
                                  kPosPattern.size(), PCRE2_UTF, &error, &offset, nullptr)};
  }();
  return compiled.code;
}

std::string remove_pos_markers(const std::string& text) {
  const pcre2_code* code = pos_pattern();
  if (code == nullptr) return text;
  // PCRE2 also writes a terminating zero, hence the extra unit.
  PCRE2_SIZE size = text.size() + 1;
  std::string out(size, '\0');
  // When the buffer is too small, the overflow option stores the needed length in `size`, and the
  // second attempt runs with a buffer of that length.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int done = pcre2_substitute(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                      0, PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                      nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(""), 0,
                                      reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
    if (done >= 0) {
      // On success `size` is the length without the terminating zero, so this cuts the buffer to
      // the exact text.
      out.resize(size);
      return out;
    }
    // Other errors, such as invalid UTF-8 in the text, keep the markers rather than lose the back.
    if (done != PCRE2_ERROR_NOMEMORY) return text;
    out.assign(size, '\0');
  }
  return text;
}

// Shortens to at most `limit` characters, preferably at a punctuation mark. With a limit of 10, a
// last mark at index 4 cuts there, since 4 >= 4.0, and the mark itself is dropped; one at index 3
// would lose too much, so the full 10 characters stay. A limit of zero or less empties a back.
Chars cut_back(Chars back, int64_t limit) {
  const size_t cap = static_cast<size_t>(std::max<int64_t>(limit, 0));
  if (back.size() <= cap) return back;
  const std::u32string_view head = std::u32string_view(back).substr(0, cap);
  std::optional<size_t> mark;
  for (const char32_t c : kBackCutMarks) {
    const size_t at = head.rfind(c);
    // The latest mark wins, whatever its kind; the order within kBackCutMarks has no effect.
    if (at != std::u32string_view::npos && (!mark || at > *mark)) mark = at;
  }
  const bool cut_at_mark = mark && static_cast<double>(*mark) >= 0.4 * static_cast<double>(cap);
  return Chars(trim(cut_at_mark ? head.substr(0, *mark) : head));
}

void add_runs(std::vector<SpeechPart>& parts, const std::string& role, std::string_view text,
              std::string_view latin_lang) {
  for (LanguageRun& run : language_runs(text, latin_lang))
    parts.push_back(SpeechPart{role, std::move(run.text), std::move(run.lang)});
}

// In Japanese a front with Han characters is replaced by its kana reading, so 食べる with たべる is
// spoken from the reading and the voice need not guess. A reading with anything but kana and
// blanks, such as Latin letters, is not used.
std::string speakable_word(const CardTexts& card, const std::string& lang) {
  const Chars front = to_chars(card.front);
  const Chars reading = to_chars(card.reading);
  const bool kana_reading =
      !reading.empty() && std::all_of(reading.begin(), reading.end(),
                                      [](char32_t c) { return is_kana(c) || text::is_space(c); });
  if (lang.starts_with("ja") && any_of(front, is_han) && kana_reading)
    return tidy_text(card.reading, kWordCap);
  return tidy_text(card.front, kWordCap);
}

}  // namespace

bool is_cjk_char(char32_t c) {
  return is_kana(c) || is_han(c) || is_hangul(c);
}

bool is_zh_only(char32_t c) {
  static const std::unordered_set<char32_t> members = set_of(kZhOnlyText);
  // Members below U+3400 have no effect, so anything else in the member text, such as ASCII
  // separators, cannot match.
  return c >= 0x3400 && members.count(c) > 0;
}

bool is_ja_only(char32_t c) {
  static const std::unordered_set<char32_t> members = set_of(kJaOnlyText);
  return c >= 0x3400 && members.count(c) > 0;
}

std::string_view zh_only_text() {
  return kZhOnlyText;
}

std::string_view ja_only_text() {
  return kJaOnlyText;
}

std::string tidy_text(std::string_view text, size_t max) {
  // Blanks are collapsed before the cut, so that runs of them do not use up the allowance.
  const std::string tidy = text::collapse_spaces(text::sanitize_utf8(text));
  return std::string(text::cut_utf16(tidy, max));
}

std::string card_language(std::string_view front_text, std::string_view deck_lang_text) {
  const std::string deck_lang = deck_lang_text.empty() ? "en-US" : std::string(deck_lang_text);
  const Chars front = to_chars(front_text);
  const bool ascii = any_of(front, ascii::is_letter);
  if (!any_of(front, is_cjk_char)) {
    // A front of Latin letters in a Japanese, Chinese or Korean deck is taken as English; one with
    // digits only, like "123", keeps the deck's language.
    return ascii && starts_with_any(deck_lang, {"ja", "zh", "ko"}) ? "en-US" : deck_lang;
  }
  if (deck_lang.starts_with("ja")) return deck_lang;
  if (any_of(front, is_kana)) return "ja-JP";
  if (any_of(front, is_hangul)) return deck_lang.starts_with("ko") ? deck_lang : "ko-KR";
  // From here on the front has Han characters but neither kana nor hangul. In an "en-US" deck "苹果"
  // becomes zh-CN, while a front that mixes in ASCII letters stays with the deck.
  if (!ascii && !deck_lang.starts_with("zh")) return "zh-CN";
  return deck_lang;
}

std::string latin_language(std::string_view lang) {
  return starts_with_any(lang, {"en", "fr", "de", "es", "it", "pt"}) ? std::string(lang) : "en-US";
}

std::vector<CjkLang> cjk_languages(std::string_view text) {
  return cjk_languages_of(to_chars(text));
}

std::vector<LanguageRun> language_runs(std::string_view text, std::string_view latin_lang) {
  std::vector<LanguageRun> out;
  for (const Run& run : merge_weak_runs(raw_runs(to_chars(text)))) {
    std::string piece = text::collapse_spaces(to_utf8(run.text));
    if (piece.empty()) continue;
    std::string lang = run_language(run.kind, latin_lang);
    // merge_weak_runs can leave two runs of one language side by side, as when "m/s" between two
    // Chinese runs joins the first; they become one piece here. The blank is added even if the
    // text had none.
    if (!out.empty() && out.back().lang == lang) {
      out.back().text += " " + piece;
    } else {
      out.push_back(LanguageRun{std::move(piece), std::move(lang)});
    }
  }
  return out;
}

ExampleSplit split_example(std::string_view text_utf8, std::string_view lang) {
  const Chars text = to_chars(text_utf8);
  const std::u32string_view view(text);
  if (starts_with_any(lang, {"ja", "ko"})) {
    const size_t at = view.find_first_of(U"/／");
    if (at != std::u32string_view::npos && at > 0) {
      const std::u32string_view after = view.substr(at + 1);
      // Kana (or hangul for Korean) after the slash means that it belongs to the sentence, as
      // between two alternatives, so the text stays whole. Only the first slash is looked at.
      const bool blocked =
          lang.starts_with("ja") ? any_of(after, is_kana) : any_of(after, is_hangul);
      if (!blocked) return {to_utf8(trim(view.substr(0, at))), to_utf8(trim(after))};
    }
    return {to_utf8(view), ""};
  }
  if (lang.starts_with("zh")) return {to_utf8(view), ""};
  const auto first = std::find_if(view.begin(), view.end(), is_cjk_char);
  if (first == view.end()) return {to_utf8(view), ""};
  const size_t at = static_cast<size_t>(first - view.begin());
  const std::u32string_view head = trim(trim_end_of(view.substr(0, at), kHeadTrailing));
  const std::u32string_view tail = trim(trim_end_of(view.substr(at), kTailTrailing));
  const bool two_letters = std::adjacent_find(head.begin(), head.end(), [](char32_t a, char32_t b) {
                             return ascii::is_letter(a) && ascii::is_letter(b);
                           }) != head.end();
  // A head without two adjacent ASCII letters, such as "A " or "1. ", is no sentence to speak, so
  // the whole text counts as translation.
  if (two_letters) return {to_utf8(head), to_utf8(tail)};
  return {"", to_utf8(view)};
}

std::vector<SpeechPart> speech_parts(const CardTexts& card, std::string_view deck_lang,
                                     const SpeechPartOptions& options) {
  const std::string lang = card_language(card.front, deck_lang);
  const std::string latin_lang = latin_language(lang);
  std::vector<SpeechPart> parts;
  const std::string word = speakable_word(card, lang);
  if (!word.empty()) parts.push_back(SpeechPart{"word", word, lang});
  if (options.withBack && !card.back.empty()) {
    // Markers go before the 300-unit cap and the cut to backChars, so they take nothing from
    // either allowance.
    const std::string back = tidy_text(remove_pos_markers(card.back), kTextCap);
    add_runs(parts, "back", to_utf8(cut_back(to_chars(back), options.backChars)), latin_lang);
  }
  if (options.withExample && !card.example.empty()) {
    const ExampleSplit split = split_example(tidy_text(card.example, kTextCap), lang);
    if (!split.source.empty()) parts.push_back(SpeechPart{"example", split.source, lang});
    if (options.withTranslation && !split.translation.empty())
      add_runs(parts, "translation", split.translation, latin_lang);
  }
  if (!word.empty()) {
    // Repeats follow everything else, so the word is heard again after its meaning; zero or a
    // negative count adds none.
    for (int64_t i = 0; i < options.repeatWord; ++i)
      parts.push_back(SpeechPart{"repeat", word, lang});
  }
  return parts;
}

std::vector<std::string> cue_lines(std::string_view cue_text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The line limit counts kept lines, so blank ones do not use it up. After the last line, `start`
  // lies past the end and stops the loop.
  while (start <= cue_text.size() && lines.size() < kMaxCueLines) {
    size_t end = cue_text.find('\n', start);
    if (end == std::string_view::npos) end = cue_text.size();
    const std::string_view line = text::trim(cue_text.substr(start, end - start));
    if (!line.empty()) lines.emplace_back(text::cut_chars(line, kMaxCueChars));
    start = end + 1;
  }
  if (lines.empty()) lines.assign(defaults::DEFAULT_CUES.begin(), defaults::DEFAULT_CUES.end());
  return lines;
}

std::string pick_cue(const std::vector<std::string>& lines, const std::string* last, double unit) {
  if (lines.empty()) return std::string(defaults::DEFAULT_CUES.front());
  std::vector<std::string> candidates;
  // A single line may repeat, since there is nothing else to pick.
  for (const std::string& line : lines)
    if (lines.size() < 2 || last == nullptr || line != *last) candidates.push_back(line);
  // Reached when several lines all equal the last one spoken; the repeat is then accepted.
  if (candidates.empty()) return lines.front();
  // With 3 candidates a `unit` of 0.5 gives floor(1.5) = 1. The min below catches a `unit` of 1.0;
  // a negative one is not allowed, as the cast needs a value of at least 0.
  const auto index = static_cast<size_t>(std::floor(unit * static_cast<double>(candidates.size())));
  return candidates[std::min(index, candidates.size() - 1)];
}

}  // namespace zv_core::speech_text
