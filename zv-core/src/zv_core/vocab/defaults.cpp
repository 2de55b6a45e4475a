/*
 * Turns arbitrary JSON into complete settings and settings back into JSON, driven by one constexpr
 * table of fields. Each row ties a key to a member of Settings, a rule, a default and its limits;
 * the constructor, the sanitiser, the JSON writer and the shortcut lookup all loop over these
 * rows. Sanitising starts from a default-built value and then overwrites every member through the
 * reader for its rule. The readers never fail: input they cannot use gives the row's default,
 * while finite numbers beyond the limits are pulled to the nearest limit.
 */
#include "zv_core/vocab/defaults.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>

#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

namespace zv_core::defaults {
namespace {

// Counted in UTF-16 code units, as cut_text passes it to cut_utf16, so it is not a byte limit.
constexpr size_t kTextLimit = 2000;

// The cue lines joined by line feeds, built at compile time so the table can hold them as a
// constant.
constexpr size_t joined_cues_size() {
  // One line feed goes between neighbouring cues, hence one fewer than there are cues.
  size_t size = DEFAULT_CUES.size() - 1;
  for (const std::string_view cue : DEFAULT_CUES)
    size += cue.size();
  return size;
}
constexpr std::array<char, joined_cues_size()> kJoinedCues = [] {
  std::array<char, joined_cues_size()> joined{};
  auto out = joined.begin();
  for (const std::string_view cue : DEFAULT_CUES) {
    // The output is still at its beginning only before the first cue, so the text gets no leading
    // line feed. This relies on the first cue not being empty.
    if (out != joined.begin()) *out++ = '\n';
    out = std::copy(cue.begin(), cue.end(), out);
  }
  return joined;
}();
// The array has static storage, so the row for cueText can keep this view for the life of the
// program. There is no terminating zero; use it with its length.
constexpr std::string_view kDefaultCueText(kJoinedCues.data(), kJoinedCues.size());

// Any number of modifiers, each followed by a plus, then exactly one key. "Control+Alt+D" matches;
// "Control+" fails for want of a key, and "control+D" fails because case counts.
constexpr std::string_view kAcceleratorPattern =
    "(?:(?:CommandOrControl|Command|CmdOrCtrl|Cmd|Control|Ctrl|AltGr|Alt|Option|Shift|Super|Meta)"
    "\\+)*"
    "(?:[A-Z0-9]|F\\p{Nd}{1,2}|Space|Tab|Enter|Backspace|Delete|Up|Down|Left|Right|Home|End|"
    "PageUp|PageDown|[-=\\[\\]\\\\;',./`])";

// The allowed values of the choice rows. Rows hold spans of these arrays rather than copies, so
// the arrays must outlive the table. Removing or renaming a value makes files that hold it fall
// back to the row's default.
constexpr std::array<std::string_view, 3> kTargets = {"screen", "touchbar", "both"};
constexpr std::array<std::string_view, 5> kRegions = {"top-quarter", "top-half", "full",
                                                      "bottom-half", "bottom-quarter"};
constexpr std::array<std::string_view, 2> kDisplayModes = {"all", "primary"};
constexpr std::array<std::string_view, 2> kStyles = {"pill", "outline"};
constexpr std::array<std::string_view, 3> kColorModes = {"deck", "white", "random"};
constexpr std::array<std::string_view, 3> kContentModes = {"both", "front", "reveal"};
constexpr std::array<std::string_view, 2> kVoiceEngines = {"system", "online"};
constexpr std::array<std::string_view, 2> kPickModes = {"familiarize", "random"};
constexpr std::array<std::string_view, 3> kBookPositions = {"top", "middle", "bottom"};
constexpr std::array<std::string_view, 3> kBookThemes = {"dark", "cream", "clear"};
constexpr std::array<std::string_view, 3> kBookFonts = {"system", "rounded", "hand"};
constexpr std::array<std::string_view, 2> kLookupSources = {"ai", "player"};

// Selects both the reader and the type of the member: flag is a bool, whole an int64_t, range and
// step are doubles, and choice, text and shortcut are strings. A new rule needs a case in
// apply_default and in apply_rule.
enum class Rule { flag, choice, range, whole, step, text, shortcut };

using Member = std::variant<bool Settings::*, std::string Settings::*, int64_t Settings::*,
                            double Settings::*>;

// One row of the settings table. Rows are made only by the builders below, so a row's rule
// always matches the type of its member.
struct Field {
  std::string_view key;
  Rule rule;
  Member member;
  // A row fills only the defaults and limits its rule uses; the rest keep these initial values and
  // are not read.
  bool flag_default = false;
  std::string_view text_default;
  // Holds the default of whole rows too, stored as a double. Doubles are exact for integers up to
  // 2^53, far above the values in the table.
  double number_default = 0;
  double min = 0;
  double max = 0;
  // Steps per unit, not the size of a step: 20 allows multiples of 0.05, and 100 multiples of
  // 0.01.
  double steps = 1;
  std::span<const std::string_view> choices;
};

constexpr Field flag(std::string_view key, bool Settings::*member, bool fallback) {
  return {.key = key, .rule = Rule::flag, .member = member, .flag_default = fallback};
}
// The fallback is not checked against the allowed list, so each row has to name a value that is in
// it.
constexpr Field choice(std::string_view key, std::string Settings::*member,
                       std::span<const std::string_view> allowed, std::string_view fallback) {
  return {.key = key,
          .rule = Rule::choice,
          .member = member,
          .text_default = fallback,
          .choices = allowed};
}
constexpr Field range(std::string_view key, double Settings::*member, double fallback, double min,
                      double max) {
  return {.key = key,
          .rule = Rule::range,
          .member = member,
          .number_default = fallback,
          .min = min,
          .max = max};
}
constexpr Field whole(std::string_view key, int64_t Settings::*member, int64_t fallback,
                      int64_t min, int64_t max) {
  return {.key = key,
          .rule = Rule::whole,
          .member = member,
          .number_default = static_cast<double>(fallback),
          .min = static_cast<double>(min),
          .max = static_cast<double>(max)};
}
// The default passes through the same rounding as input does, so it should be a multiple of 1 /
// steps or it will be shifted.
constexpr Field step(std::string_view key, double Settings::*member, double fallback, double min,
                     double max, double steps) {
  return {.key = key,
          .rule = Rule::step,
          .member = member,
          .number_default = fallback,
          .min = min,
          .max = max,
          .steps = steps};
}
constexpr Field text(std::string_view key, std::string Settings::*member,
                     std::string_view fallback) {
  return {.key = key, .rule = Rule::text, .member = member, .text_default = fallback};
}
constexpr Field shortcut(std::string_view key, std::string Settings::*member,
                         std::string_view fallback) {
  return {.key = key, .rule = Rule::shortcut, .member = member, .text_default = fallback};
}

using S = Settings;
// Row order is the key order of the written JSON. Adding a setting takes a member in Settings, a
// row here and a larger array size; the members have no initial values of their own, so one
// without a row would stay unset.
constexpr std::array<Field, 59> kFields = {
    flag("enabled", &S::enabled, true),
    choice("target", &S::target, kTargets, "screen"),
    range("intervalSec", &S::intervalSec, 6, 1, 180),
    flag("oneAtATime", &S::oneAtATime, false),
    flag("waitForSpeech", &S::waitForSpeech, false),
    whole("speed", &S::speed, 70, 20, 400),
    choice("region", &S::region, kRegions, "full"),
    choice("displays", &S::displays, kDisplayModes, "all"),
    choice("style", &S::style, kStyles, "pill"),
    whole("fontSize", &S::fontSize, 24, 12, 72),
    range("opacity", &S::opacity, 0.85, 0.1, 1),
    choice("colorMode", &S::colorMode, kColorModes, "deck"),
    choice("content", &S::content, kContentModes, "both"),
    whole("maxChars", &S::maxChars, 60, 10, 300),
    flag("showReading", &S::showReading, true),
    flag("showExample", &S::showExample, true),
    choice("voiceEngine", &S::voiceEngine, kVoiceEngines, "system"),
    flag("speakOnAppear", &S::speakOnAppear, false),
    flag("speakCue", &S::speakCue, false),
    flag("quietWhenAudio", &S::quietWhenAudio, false),
    flag("quietWhenMic", &S::quietWhenMic, true),
    text("audioIgnore", &S::audioIgnore, ""),
    text("micIgnore", &S::micIgnore, ""),
    text("cueText", &S::cueText, kDefaultCueText),
    flag("speakOnHover", &S::speakOnHover, false),
    flag("speakBack", &S::speakBack, false),
    flag("speakExample", &S::speakExample, false),
    flag("speakExampleTranslation", &S::speakExampleTranslation, false),
    flag("speakRepeat", &S::speakRepeat, false),
    whole("speakRepeatTimes", &S::speakRepeatTimes, 2, 1, 5),
    step("speakRate", &S::speakRate, 1, 0.5, 1.5, 20),
    step("speakVolume", &S::speakVolume, 0.8, 0, 1, 20),
    choice("mode", &S::mode, kPickModes, "familiarize"),
    whole("poolSize", &S::poolSize, 20, 3, 200),
    flag("revive", &S::revive, true),
    flag("hover", &S::hover, true),
    whole("idlePauseMin", &S::idlePauseMin, 5, 0, 240),
    shortcut("shortcutToggle", &S::shortcutToggle, "Control+Alt+D"),
    shortcut("shortcutFamiliar", &S::shortcutFamiliar, "Control+Alt+F"),
    flag("launchAtLogin", &S::launchAtLogin, false),
    flag("hideFromCapture", &S::hideFromCapture, false),
    whole("bookFontSize", &S::bookFontSize, 34, 16, 96),
    whole("bookRate", &S::bookRate, 220, 40, 900),
    whole("bookChunk", &S::bookChunk, 30, 10, 80),
    choice("bookPosition", &S::bookPosition, kBookPositions, "bottom"),
    choice("bookTheme", &S::bookTheme, kBookThemes, "dark"),
    choice("bookFont", &S::bookFont, kBookFonts, "system"),
    step("bookSpacing", &S::bookSpacing, 0.06, 0, 0.4, 100),
    flag("bookWordGap", &S::bookWordGap, false),
    flag("bookEmphasis", &S::bookEmphasis, false),
    flag("bookAlternate", &S::bookAlternate, true),
    flag("bookRuby", &S::bookRuby, true),
    flag("bookSpeak", &S::bookSpeak, false),
    whole("bookIdleMin", &S::bookIdleMin, 10, 0, 240),
    flag("bookLookup", &S::bookLookup, true),
    choice("lookupSource", &S::lookupSource, kLookupSources, "ai"),
    shortcut("shortcutBookToggle", &S::shortcutBookToggle, "Control+Alt+R"),
    shortcut("shortcutBookBack", &S::shortcutBookBack, "Control+Alt+,"),
    shortcut("shortcutBookForward", &S::shortcutBookForward, "Control+Alt+."),
};

// A row left out or written twice would leave a member of Settings without its default.
constexpr bool rows_are_distinct() {
  for (size_t i = 0; i < kFields.size(); ++i) {
    // Too few initialisers leave default-built rows at the end of the array, and those are
    // recognised by their empty key.
    if (kFields[i].key.empty()) return false;
    for (size_t j = 0; j < i; ++j) {
      // Comparing members as well as keys catches a row copied for a new key but still pointing at
      // the old member. Members of different types compare unequal.
      if (kFields[i].key == kFields[j].key || kFields[i].member == kFields[j].member) return false;
    }
  }
  return true;
}
// Stops the build, so a bad table cannot reach a running program.
static_assert(rows_are_distinct());

// The result points into object and is valid only while that object lives unchanged. Null stands
// for both a missing key and a value that is not an object, so callers need a single test.
const Json* member_of(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member_of(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

double round_half_up(double value) {
  // Halves go towards positive infinity, unlike std::round, which takes them away from zero: 2.5
  // gives 3 and -2.5 gives -2.
  return std::floor(value + 0.5);
}

double round_to_steps(double value, double steps) {
  // Scales, rounds and scales back: 0.87 with 20 steps becomes 17.4, then 17, then 0.85.
  return round_half_up(value * steps) / steps;
}

// The number the pages would read, clamped to the bounds; nothing when it is not finite.
std::optional<double> clamped_number(const Json& object, std::string_view key, double min,
                                     double max) {
  const auto number = js::is_finite_number(member_of(object, key));
  if (!number) return std::nullopt;
  // A finite number outside the limits is kept at the nearest one rather than replaced by the
  // default: an intervalSec of 500 becomes 180, not 6.
  return std::clamp(*number, min, max);
}

bool read_flag(const Json& object, std::string_view key, bool fallback) {
  const Json* value = member_of(object, key);
  // Only a JSON boolean counts; 1 or "true" gives the fallback.
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

double read_range(const Json& object, std::string_view key, double fallback, double min,
                  double max) {
  return clamped_number(object, key, min, max).value_or(fallback);
}

// Writes the row's default without looking at any input. The results have to equal what apply_rule
// gives for an empty object, since Settings values are compared exactly. std::get would throw if a
// row's rule and member type disagreed, which the row builders prevent.
void apply_default(Settings& settings, const Field& field) {
  switch (field.rule) {
    case Rule::flag:
      settings.*std::get<bool Settings::*>(field.member) = field.flag_default;
      return;
    case Rule::choice:
    case Rule::text:
    case Rule::shortcut:
      settings.*std::get<std::string Settings::*>(field.member) = std::string(field.text_default);
      return;
    case Rule::range:
      settings.*std::get<double Settings::*>(field.member) = field.number_default;
      return;
    case Rule::whole:
      settings.*std::get<int64_t Settings::*>(field.member) =
          static_cast<int64_t>(round_half_up(field.number_default));
      return;
    case Rule::step:
      // Rounded just as clamp_step rounds its fallback, so both paths produce the same double.
      settings.*std::get<double Settings::*>(field.member) =
          round_to_steps(field.number_default, field.steps);
      return;
  }
}

// Reads one key and always assigns the member, so nothing from an earlier value survives. Each
// reader gets the row's own default as its fallback.
void apply_rule(Settings& settings, const Field& field, const Json& object) {
  const std::string_view key = field.key;
  switch (field.rule) {
    case Rule::flag:
      settings.*std::get<bool Settings::*>(field.member) =
          read_flag(object, key, field.flag_default);
      return;
    case Rule::choice:
      settings.*std::get<std::string Settings::*>(field.member) =
          pick_choice(object, key, field.choices, field.text_default);
      return;
    case Rule::text:
      settings.*std::get<std::string Settings::*>(field.member) =
          cut_text(object, key, field.text_default);
      return;
    case Rule::shortcut:
      settings.*std::get<std::string Settings::*>(field.member) =
          shortcut_or_default(object, key, field.text_default);
      return;
    case Rule::range:
      settings.*std::get<double Settings::*>(field.member) =
          read_range(object, key, field.number_default, field.min, field.max);
      return;
    case Rule::whole:
      // The limits began as integers in the row builder, so converting them back loses nothing.
      settings.*std::get<int64_t Settings::*>(field.member) =
          clamp_int(object, key, static_cast<int64_t>(field.number_default),
                    static_cast<int64_t>(field.min), static_cast<int64_t>(field.max));
      return;
    case Rule::step:
      settings.*std::get<double Settings::*>(field.member) =
          clamp_step(object, key, field.min, field.max, field.number_default, field.steps);
      return;
  }
}

// The type of the member pointer alone picks the JSON form; the rule is not consulted. Range and
// step rows therefore share the branch for doubles, and choice, text and shortcut rows the one for
// strings.
Json field_json(const Settings& settings, const Member& member) {
  return std::visit(
      [&settings](auto pointer) -> Json {
        // This is a reference to const, so the type has to be decayed before it can be compared
        // with the plain types below.
        const auto& value = settings.*pointer;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, bool>) {
          return Json(value);
        } else if constexpr (std::is_same_v<Value, std::string>) {
          return string_value(value);
        } else if constexpr (std::is_same_v<Value, int64_t>) {
          return json::int_value(value);
        } else {
          return number_value(value);
        }
      },
      member);
}

}  // namespace

// The members have no initialisers, so this loop is what gives the numbers and flags a defined
// value. It holds only while the table has a row for every member.
Settings::Settings() {
  for (const Field& field : kFields)
    apply_default(*this, field);
}

Settings sanitize_settings(const Json& input) {
  static const Json kEmptyObject = Json::object();
  // A reference to a static object avoids copying the input, and an array, string or null then
  // takes the same path as an empty object, giving all defaults.
  const Json& object = input.is_object() ? input : kEmptyObject;
  Settings settings;
  for (const Field& field : kFields)
    apply_rule(settings, field, object);
  return settings;
}

std::string pick_choice(const Json& object, std::string_view key,
                        std::span<const std::string_view> allowed, std::string_view fallback) {
  const std::string* value = string_member(object, key);
  // The match is exact and case-sensitive, so "Full" for a region gives the default rather than
  // "full".
  if (value != nullptr && std::find(allowed.begin(), allowed.end(), *value) != allowed.end()) {
    return *value;
  }
  return std::string(fallback);
}

int64_t clamp_int(const Json& object, std::string_view key, int64_t fallback, int64_t min,
                  int64_t max) {
  // Clamped first and rounded afterwards. With whole limits the rounding cannot step outside them:
  // for fontSize, 23.5 gives 24 and 90 gives 72.
  const double number =
      clamped_number(object, key, static_cast<double>(min), static_cast<double>(max))
          .value_or(static_cast<double>(fallback));
  return static_cast<int64_t>(round_half_up(number));
}

std::string cut_text(const Json& object, std::string_view key, std::string_view fallback) {
  const std::string* value = string_member(object, key);
  // An empty string is a value like any other, so a cue text the user has emptied does not turn
  // back into the default cues.
  return value != nullptr ? js::cut_utf16(*value, kTextLimit) : std::string(fallback);
}

double clamp_step(const Json& object, std::string_view key, double min, double max, double fallback,
                  double steps) {
  // The fallback is rounded along with real input. A speakRate of 1.23 becomes 24.6 steps, then
  // 25, and so 1.25.
  return round_to_steps(clamped_number(object, key, min, max).value_or(fallback), steps);
}

std::string shortcut_or_default(const Json& object, std::string_view key,
                                std::string_view fallback) {
  const std::string* value = string_member(object, key);
  // Empty text is accepted before the pattern is tried, as the pattern needs a key and would
  // refuse it. A shortcut can thus be stored as empty, while a malformed one returns to its
  // default.
  if (value != nullptr && (value->empty() || RE2::FullMatch(*value, accelerator_regex()))) {
    return *value;
  }
  return std::string(fallback);
}

const re2::RE2& accelerator_regex() {
  // A function-local static is built once even when several threads arrive together, and later
  // calls share the compiled pattern.
  static const re2::RE2 compiled{
      re2::StringPiece(kAcceleratorPattern.data(), kAcceleratorPattern.size())};
  return compiled;
}

Json settings_json_value(const Settings& settings) {
  Json object = Json::object();
  // Every row is written, defaults included, so the object is complete and its keys follow the
  // table.
  for (const Field& field : kFields)
    object[std::string(field.key)] = field_json(settings, field.member);
  return object;
}

Json settings_map(const Settings& settings) {
  return settings_json_value(settings);
}

std::string shortcut_setting(const Settings& settings, std::string_view key) {
  for (const Field& field : kFields) {
    // The rule is tested along with the key, so the name of another string setting such as
    // "region" finds nothing. It also guarantees that std::get below meets a string member.
    if (field.rule == Rule::shortcut && field.key == key) {
      return settings.*std::get<std::string Settings::*>(field.member);
    }
  }
  return {};
}

Settings load_settings(const std::filesystem::path& file) {
  // A load that yields nothing becomes an empty object, which the sanitiser turns into the
  // defaults, so callers have no failure to handle.
  return sanitize_settings(store::load_json(file).value_or(Json::object()));
}

void put_int_field(Json& object, std::string_view key, int64_t value) {
  // Indexing adds the key when it is absent and otherwise replaces its value.
  put_int(object[std::string(key)], value);
}

void put_int(Json& value, int64_t number) {
  value = json::int_value(number);
}

void put_uint_field(Json& object, std::string_view key, uint64_t value) {
  // Stored as unsigned rather than through put_int, so values above the int64_t maximum are not
  // turned negative.
  object[std::string(key)] = Json(value);
}

}  // namespace zv_core::defaults
