#include "desktop/keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace zorvane::desktop {

namespace {

struct Spelling {
  std::string_view from;
  std::string_view to;
};

// The settings' spellings of keys and modifiers, rewritten into the parser's names.
constexpr std::array<Spelling, 14> kKeySpellings{{
    {"'", "Quote"},
    {",", "Comma"},
    {"-", "Minus"},
    {".", "Period"},
    {"/", "Slash"},
    {";", "Semicolon"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"\\", "Backslash"},
    {"]", "BracketRight"},
    {"`", "Backquote"},
    {"Esc", "Escape"},
    {"Plus", "Equal"},
    {"Return", "Enter"},
}};
constexpr std::array<Spelling, 4> kModifierSpellings{{
    {"Cmd", "Command"},
    {"Ctrl", "Control"},
    {"Option", "Alt"},
    {"CmdOrCtrl", "CommandOrControl"},
}};

struct ModifierName {
  std::string_view name;
  uint32_t bit;
};
// Parsed without regard to case, as accelerator parsers commonly do.
constexpr std::array<ModifierName, 12> kModifierNames{{
    {"SHIFT", kModShift},
    {"CONTROL", kModControl},
    {"CTRL", kModControl},
    {"ALT", kModAlt},
    {"OPTION", kModAlt},
    {"COMMAND", kModSuper},
    {"CMD", kModSuper},
    {"SUPER", kModSuper},
    {"META", kModSuper},
    {"COMMANDORCONTROL", kModControl},
    {"CMDORCTRL", kModControl},
    {"COMMANDORCTRL", kModControl},
}};

// Named keys and their X keysym names; letters, digits, F-keys and numpad digits are ruled.
constexpr std::array<Spelling, 32> kKeyNames{{
    {"SPACE", "space"},
    {"ENTER", "Return"},
    {"ESCAPE", "Escape"},
    {"TAB", "Tab"},
    {"BACKSPACE", "BackSpace"},
    {"DELETE", "Delete"},
    {"INSERT", "Insert"},
    {"HOME", "Home"},
    {"END", "End"},
    {"PAGEUP", "Page_Up"},
    {"PAGEDOWN", "Page_Down"},
    {"UP", "Up"},
    {"DOWN", "Down"},
    {"LEFT", "Left"},
    {"RIGHT", "Right"},
    {"ARROWUP", "Up"},
    {"ARROWDOWN", "Down"},
    {"ARROWLEFT", "Left"},
    {"ARROWRIGHT", "Right"},
    {"COMMA", "comma"},
    {"PERIOD", "period"},
    {"MINUS", "minus"},
    {"EQUAL", "equal"},
    {"SLASH", "slash"},
    {"BACKSLASH", "backslash"},
    {"SEMICOLON", "semicolon"},
    {"QUOTE", "apostrophe"},
    {"BRACKETLEFT", "bracketleft"},
    {"BRACKETRIGHT", "bracketright"},
    {"BACKQUOTE", "grave"},
    {"PRINTSCREEN", "Print"},
    {"NUMPADENTER", "KP_Enter"},
}};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::vector<std::string_view> split_plus(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    if (plus == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

template <size_t N>
std::string_view respell(std::string_view part, const std::array<Spelling, N>& table) {
  for (const Spelling& spelling : table)
    if (spelling.from == part) return spelling.to;
  return part;
}

std::optional<uint32_t> modifier_bit(std::string_view name) {
  const std::string upper = upper_ascii(name);
  for (const ModifierName& modifier : kModifierNames)
    if (modifier.name == upper) return modifier.bit;
  return std::nullopt;
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> key_symbol(std::string_view name) {
  const std::string upper = upper_ascii(name);
  std::string_view key = upper;
  if (key.starts_with("KEY") && key.size() == 4) key.remove_prefix(3);
  if (key.starts_with("DIGIT") && key.size() == 6) key.remove_prefix(5);
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z')
    return std::string(1, static_cast<char>(key[0] - 'A' + 'a'));
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return std::string(key);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && all_digits(key.substr(1))) {
    int number = 0;
    std::from_chars(key.data() + 1, key.data() + key.size(), number);
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  if (key.starts_with("NUMPAD") && key.size() == 7 && all_digits(key.substr(6)))
    return "KP_" + std::string(key.substr(6));
  for (const Spelling& spelling : kKeyNames)
    if (spelling.from == key) return std::string(spelling.to);
  return std::nullopt;
}

uint64_t combination_id(uint32_t modifiers, const std::string& key) {
  return (static_cast<uint64_t>(modifiers) << 32) | shell::keysym_from_name(key);
}

}  // namespace

std::string Combination::accelerator() const {
  std::string text;
  if (modifiers & kModShift) text += "<Shift>";
  if (modifiers & kModControl) text += "<Control>";
  if (modifiers & kModAlt) text += "<Alt>";
  if (modifiers & kModSuper) text += "<Super>";
  return text + key;
}

std::string rewrite_accelerator(std::string_view text) {
  const std::vector<std::string_view> parts = split_plus(text);
  std::string out;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    out += respell(parts[i], kModifierSpellings);
    out += '+';
  }
  out += respell(parts.back(), kKeySpellings);
  return out;
}

std::optional<Combination> normalize_accelerator(std::string_view text) {
  const std::string rewritten = rewrite_accelerator(text);
  const std::vector<std::string_view> parts = split_plus(rewritten);
  Combination combination;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_bit(parts[i]);
    if (!bit) return std::nullopt;
    combination.modifiers |= *bit;
  }
  auto key = key_symbol(parts.back());
  if (!key) return std::nullopt;
  combination.key = std::move(*key);
  combination.id = combination_id(combination.modifiers, combination.key);
  return combination;
}

}  // namespace zorvane::desktop
