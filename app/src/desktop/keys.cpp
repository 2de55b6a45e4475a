/*
 * Turns the settings' accelerator text into a Combination of modifier bits, a key's place and an
 * id. normalize_accelerator first respells the text through rewrite_accelerator, then splits it at
 * "+": the last part goes to key_place, each part before it to modifier_bit, and one unknown part
 * voids the whole. The key lookup tries the rows of letters and digits, then F-keys and numpad
 * digits by rule, then the table of named keys. layout_keys uses the same rows and tables, so its
 * places agree with those of parsed combinations.
 */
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

// Named keys and the places of their keys, as XKB names them; letters, digits, F-keys and
// numpad digits are ruled.
constexpr std::array<Spelling, 32> kKeyPlaces{{
    {"SPACE", "SPCE"},       {"ENTER", "RTRN"},        {"ESCAPE", "ESC"},
    {"TAB", "TAB"},          {"BACKSPACE", "BKSP"},    {"DELETE", "DELE"},
    {"INSERT", "INS"},       {"HOME", "HOME"},         {"END", "END"},
    {"PAGEUP", "PGUP"},      {"PAGEDOWN", "PGDN"},     {"UP", "UP"},
    {"DOWN", "DOWN"},        {"LEFT", "LEFT"},         {"RIGHT", "RGHT"},
    {"ARROWUP", "UP"},       {"ARROWDOWN", "DOWN"},    {"ARROWLEFT", "LEFT"},
    {"ARROWRIGHT", "RGHT"},  {"COMMA", "AB08"},        {"PERIOD", "AB09"},
    {"MINUS", "AE11"},       {"EQUAL", "AE12"},        {"SLASH", "AB10"},
    {"BACKSLASH", "BKSL"},   {"SEMICOLON", "AC10"},    {"QUOTE", "AC11"},
    {"BRACKETLEFT", "AD11"}, {"BRACKETRIGHT", "AD12"}, {"BACKQUOTE", "TLDE"},
    {"PRINTSCREEN", "PRSC"}, {"NUMPADENTER", "KPEN"},
}};

// The letter and digit keys row by row, as a US keyboard prints them; a key's place is its row
// and its number in the row ("AC03" is the third key of the home row, D on a US keyboard).
struct Row {
  std::string_view keys;
  std::string_view name;
};
constexpr std::array<Row, 4> kRows{{
    {"1234567890", "AE"},
    {"QWERTYUIOP", "AD"},
    {"ASDFGHJKL", "AC"},
    {"ZXCVBNM", "AB"},
}};

// Holds for numbers below 100, as the first character is the tens digit alone; the callers pass at
// most 24.
std::string two_digits(size_t number) {
  return std::string(1, static_cast<char>('0' + number / 10)) +
         static_cast<char>('0' + number % 10);
}

std::optional<std::string> row_place(char key) {
  for (const Row& row : kRows) {
    const size_t at = row.keys.find(key);
    // The index counts from zero, the places from one: "D" is at index 2 of its row and gives
    // "AC03", while "0" comes last in its row and gives "AE10".
    if (at != std::string_view::npos) return std::string(row.name) + two_digits(at + 1);
  }
  return std::nullopt;
}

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
      // The last part is pushed even when it is empty, so the result has at least one element and
      // callers can take back() for an empty text too.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, plus - start));
    start = plus + 1;
  }
}

template <size_t N>
std::string_view respell(std::string_view part, const std::array<Spelling, N>& table) {
  // Spellings match by exact case, unlike the later name lookups, which fold to upper case. The
  // view returned points into the table or into the caller's text, so that text must outlive it.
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

std::optional<std::string> key_place(std::string_view name) {
  const std::string upper = upper_ascii(name);
  // A view into upper, so the prefixes come off without copying; each return makes a string of its
  // own, as upper ends with the call.
  std::string_view key = upper;
  if (key.starts_with("KEY") && key.size() == 4) key.remove_prefix(3);
  if (key.starts_with("DIGIT") && key.size() == 6) key.remove_prefix(5);
  // "KeyD", "d" and "D" all arrive here as "D", and "Digit0" as "0". A lone "F" is also settled
  // here as a letter, before the F-key rule.
  if (key.size() == 1) return row_place(key[0]);
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F' && all_digits(key.substr(1))) {
    int number = 0;
    std::from_chars(key.data() + 1, key.data() + key.size(), number);
    // "F5" gives "FK05" and "F24" gives "FK24"; "F0" or "F25" falls through to the table, finds
    // nothing there and is refused.
    if (number >= 1 && number <= 24) return "FK" + two_digits(static_cast<size_t>(number));
  }
  if (key.starts_with("NUMPAD") && key.size() == 7 && all_digits(key.substr(6)))
    return "KP" + std::string(key.substr(6));
  for (const Spelling& spelling : kKeyPlaces)
    if (spelling.from == key) return std::string(spelling.to);
  return std::nullopt;
}

// A place's name has at most four characters: packed into the id's low half.
uint64_t combination_id(uint32_t modifiers, const std::string& place) {
  // Four characters of eight bits fill exactly the low 32 bits, so a longer place would run into
  // the modifiers. "AB08" packs to 0x41423038, and with Control and Alt (2 | 4 = 6) the id is
  // 0x641423038.
  uint64_t packed = 0;
  for (const char c : place)
    packed = (packed << 8) | static_cast<unsigned char>(c);
  return (static_cast<uint64_t>(modifiers) << 32) | packed;
}

}  // namespace

std::string Combination::accelerator() const {
  std::string text;
  if (modifiers & kModShift) text += "<Shift>";
  if (modifiers & kModControl) text += "<Control>";
  if (modifiers & kModAlt) text += "<Alt>";
  if (modifiers & kModSuper) text += "<Super>";
  return text + "<" + key + ">";
}

std::vector<LabelledKey> layout_keys() {
  std::vector<LabelledKey> keys;
  for (const Row& row : kRows)
    for (const char key : row.keys)
      keys.push_back({std::string(1, key), *row_place(key)});
  for (const Spelling& spelling : kKeySpellings)
    if (spelling.from.size() == 1)
      keys.push_back({std::string(spelling.from), *key_place(spelling.to)});
  return keys;
}

std::string rewrite_accelerator(std::string_view text) {
  const std::vector<std::string_view> parts = split_plus(text);
  std::string out;
  // Position decides which table applies: all parts but the last are modifiers. Text without a "+"
  // skips the loop and is respelt as a key alone.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    out += respell(parts[i], kModifierSpellings);
    out += '+';
  }
  out += respell(parts.back(), kKeySpellings);
  return out;
}

std::optional<Combination> normalize_accelerator(std::string_view text) {
  const std::string rewritten = rewrite_accelerator(text);
  // The parts are views into rewritten, which must therefore stay alive and unchanged until the
  // key is looked up.
  const std::vector<std::string_view> parts = split_plus(rewritten);
  Combination combination;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_bit(parts[i]);
    if (!bit) return std::nullopt;
    // Joining bits makes order and repeats irrelevant: "Alt+Ctrl+A" and "Ctrl+Alt+Control+A" give
    // the same modifiers, and so the same id.
    combination.modifiers |= *bit;
  }
  auto key = key_place(parts.back());
  if (!key) return std::nullopt;
  combination.key = std::move(*key);
  combination.id = combination_id(combination.modifiers, combination.key);
  return combination;
}

}  // namespace zorvane::desktop
