#pragma once
// The user's settings: their defaults, the sanitiser that is the only way to build them, and
// the JSON form every writer shares. One field table (in defaults.cpp) drives all of it, so the
// key order, the defaults and the rules cannot drift apart between readers and writers.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json.hpp"
#include "zv_core/base/json_writer.hpp"

namespace re2 {
class RE2;
}

namespace zv_core::defaults {

// The lines spoken before a card while the user has written none of their own.
inline constexpr std::array<std::string_view, 8> DEFAULT_CUES = {
    "注意咯。",     "听好咯。", "接下来这个词你会吗？", "这个还记得吗？", "先想一想，再听答案。",
    "来，看这个。", "考考你。", "这个怎么读？",
};

// Member names are the settings keys, so code and the JSON files read alike. A default-built
// value holds the defaults.
struct Settings {
  Settings();
  bool operator==(const Settings&) const = default;

  bool enabled;
  std::string target;
  double intervalSec;
  bool oneAtATime;
  bool waitForSpeech;
  int64_t speed;
  std::string region;
  std::string displays;
  std::string style;
  int64_t fontSize;
  double opacity;
  std::string colorMode;
  std::string content;
  int64_t maxChars;
  bool showReading;
  bool showExample;
  std::string voiceEngine;
  bool speakOnAppear;
  bool speakCue;
  bool quietWhenAudio;
  bool quietWhenMic;
  std::string audioIgnore;
  std::string micIgnore;
  std::string cueText;
  bool speakOnHover;
  bool speakBack;
  bool speakExample;
  bool speakExampleTranslation;
  bool speakRepeat;
  int64_t speakRepeatTimes;
  double speakRate;
  double speakVolume;
  std::string mode;
  int64_t poolSize;
  bool revive;
  bool hover;
  int64_t idlePauseMin;
  std::string shortcutToggle;
  std::string shortcutFamiliar;
  bool launchAtLogin;
  bool hideFromCapture;
  int64_t bookFontSize;
  int64_t bookRate;
  int64_t bookChunk;
  std::string bookPosition;
  std::string bookTheme;
  std::string bookFont;
  double bookSpacing;
  bool bookWordGap;
  bool bookEmphasis;
  bool bookAlternate;
  bool bookRuby;
  bool bookSpeak;
  int64_t bookIdleMin;
  bool bookLookup;
  std::string lookupSource;
  std::string shortcutBookToggle;
  std::string shortcutBookBack;
  std::string shortcutBookForward;
};

// Any JSON value to complete, valid settings: each missing, mistyped or out-of-range value
// becomes its default; a non-object reads as an empty object; unknown keys are dropped.
Settings sanitize_settings(const Json& input);

// The per-field readers of the sanitiser. `object` is the input object; a missing key (or a
// non-object) behaves like a wrong value.
std::string pick_choice(const Json& object, std::string_view key,
                        std::span<const std::string_view> allowed, std::string_view fallback);
int64_t clamp_int(const Json& object, std::string_view key, int64_t fallback, int64_t min,
                  int64_t max);
std::string cut_text(const Json& object, std::string_view key, std::string_view fallback);
double clamp_step(const Json& object, std::string_view key, double min, double max, double fallback,
                  double steps);
std::string shortcut_or_default(const Json& object, std::string_view key,
                                std::string_view fallback);

// The accelerator pattern (whole text, case-sensitive), compiled on first use by any thread.
const re2::RE2& accelerator_regex();

// The settings as an insertion-ordered object with the 59 keys in table order. This one object
// is the file's content, the overlays' compact text and the state snapshot's member.
Json settings_json_value(const Settings& settings);
// The same object, taken before and after a change to find the keys that differ.
Json settings_map(const Settings& settings);
// The text of one of the five shortcut keys by key name; any other name gives empty text.
std::string shortcut_setting(const Settings& settings, std::string_view key);

// Reads settings.json and sanitises it; a missing or unreadable file gives the defaults (the
// store logs and sets a bad file aside).
Settings load_settings(const std::filesystem::path& file);

// Builders of result objects, kept beside the settings writer that first needed them.
using js::string_value;
using json::number_value;
void put_int_field(Json& object, std::string_view key, int64_t value);
// Sets the value of a key just added (`object[key]`) to a whole number.
void put_int(Json& value, int64_t number);
void put_uint_field(Json& object, std::string_view key, uint64_t value);

}  // namespace zv_core::defaults
