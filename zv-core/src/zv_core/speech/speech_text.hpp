#pragma once
// What a card sounds like: which of its texts are spoken in which order, and in which language
// each piece is spoken, since every voice speaks one language. Han characters are told apart as
// Japanese or Chinese by their script neighbours, the two standards' repertoires and the words
// they belong to. Pure functions; the pages' shared/speech module holds the same rules.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zv_core::speech_text {

struct SpeechPart {
  std::string role;  // "word", "back", "example", "translation", "repeat" (and "cue")
  std::string text;
  std::string lang;
};

struct CardTexts {
  std::string front;
  std::string reading;
  std::string back;
  std::string example;
};

struct SpeechPartOptions {
  int64_t backChars = 60;
  bool withBack = false;
  bool withExample = false;
  bool withTranslation = false;
  int64_t repeatWord = 0;
};

struct LanguageRun {
  std::string text;
  std::string lang;
};

struct ExampleSplit {
  std::string source;
  std::string translation;  // empty when there is none
};

inline constexpr std::string_view CUE_LANG = "zh-CN";
inline constexpr size_t kMaxCueLines = 50;
inline constexpr size_t kMaxCueChars = 40;

bool is_cjk_char(char32_t c);
bool is_zh_only(char32_t c);
bool is_ja_only(char32_t c);
// The member texts of the two han sets, in code-point order.
std::string_view zh_only_text();
std::string_view ja_only_text();

// Collapses and trims white space, then cuts to at most `max` UTF-16 code units.
std::string tidy_text(std::string_view text, size_t max);
// The language the card's front is spoken in.
std::string card_language(std::string_view front, std::string_view deck_lang);
// The language Latin-letter runs of a card in that language are spoken in.
std::string latin_language(std::string_view lang);

enum class CjkLang : uint8_t { none, ja, zh };
// Japanese or Chinese for every character (scalar value) of the text; none for the others.
std::vector<CjkLang> cjk_languages(std::string_view text);
// Cuts a text into runs of one speech language each.
std::vector<LanguageRun> language_runs(std::string_view text, std::string_view latin_lang);
ExampleSplit split_example(std::string_view text, std::string_view lang);
// The parts of a card in speaking order; may be empty.
std::vector<SpeechPart> speech_parts(const CardTexts& card, std::string_view deck_lang,
                                     const SpeechPartOptions& options);

std::vector<std::string> cue_lines(std::string_view cue_text);
// One line at random, never the last one spoken when there are two or more; `unit` in [0, 1).
std::string pick_cue(const std::vector<std::string>& lines, const std::string* last, double unit);

}  // namespace zv_core::speech_text
