// The settings' accelerator texts: how they are respelled, parsed and told apart.

#include "desktop/keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::testing {
namespace {

using desktop::normalize_accelerator;

// Each part is respelled by itself and the order is kept, so Option+Ctrl+/ becomes
// Alt+Control+Slash. Plus turns into Equal because a US keyboard prints both signs on one key. A
// part with no rule passes through unchanged.
TEST(Accelerators, RewritingTable) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Control+Alt+,", "Control+Alt+Comma"},
      {"Cmd+Shift+F5", "Command+Shift+F5"},
      {"Option+Ctrl+/", "Alt+Control+Slash"},
      {"CmdOrCtrl+Plus", "CommandOrControl+Equal"},
      {"Ctrl+Esc", "Control+Escape"},
      {"Ctrl+Return", "Control+Enter"},
      {"Ctrl+`", "Control+Backquote"},
      {"Ctrl+\\", "Control+Backslash"},
      {"ctrl+esc", "ctrl+esc"},  // rewriting is exact
      {"", ""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(desktop::rewrite_accelerator(text), expected) << text;
}

// A key is named by its place on the keyboard, where a US keyboard prints the setting's key.
TEST(Accelerators, ParsingTable) {
  // The expected names are XKB key positions: a letter pair for the row, then the place in it, so
  // D is AC03, the third key of the home row. Modifiers come out in a fixed order however they
  // were written, and case is ignored here, unlike in the rewriting. A function key may stand
  // without a modifier. Refused are texts with no key, an empty part, an unknown modifier, a
  // second key, or a function key outside F1 to F24.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Control+Alt+D", "<Control><Alt><AC03>"},
      {"Control+Alt+,", "<Control><Alt><AB08>"},
      {"Control+Alt+.", "<Control><Alt><AB09>"},
      {"Cmd+Shift+F5", "<Shift><Super><FK05>"},
      {"Option+Ctrl+/", "<Control><Alt><AB10>"},
      {"CmdOrCtrl+Plus", "<Control><AE12>"},
      {"CommandOrControl+KeyK", "<Control><AC08>"},
      {"Super+Digit1", "<Super><AE01>"},
      {"Alt+0", "<Alt><AE10>"},
      {"Control+Q", "<Control><AD01>"},
      {"Control+Alt+Y", "<Control><Alt><AD06>"},
      {"Control+P", "<Control><AD10>"},
      {"Control+A", "<Control><AC01>"},
      {"Control+L", "<Control><AC09>"},
      {"Control+Alt+Z", "<Control><Alt><AB01>"},
      {"Control+M", "<Control><AB07>"},
      {"Ctrl+-", "<Control><AE11>"},
      {"Ctrl+[", "<Control><AD11>"},
      {"Ctrl+]", "<Control><AD12>"},
      {"Ctrl+;", "<Control><AC10>"},
      {"Ctrl+'", "<Control><AC11>"},
      {"Ctrl+`", "<Control><TLDE>"},
      {"Ctrl+\\", "<Control><BKSL>"},
      {"Alt+Space", "<Alt><SPCE>"},
      {"Ctrl+Return", "<Control><RTRN>"},
      {"Ctrl+Esc", "<Control><ESC>"},
      {"Shift+F24", "<Shift><FK24>"},
      {"Control+ArrowUp", "<Control><UP>"},
      {"Control+Right", "<Control><RGHT>"},
      {"Control+Numpad7", "<Control><KP7>"},
      {"Control+NumpadEnter", "<Control><KPEN>"},
      {"control+alt+d", "<Control><Alt><AC03>"},
      {"F13", "<FK13>"},
      {"", std::nullopt},
      {"Control+Alt", std::nullopt},
      {"Control+", std::nullopt},
      {"Hyper+D", std::nullopt},
      {"Control+F25", std::nullopt},
      {"Control+F0", std::nullopt},
      {"Control+Nope", std::nullopt},
      {"Control+Alt+D+E", std::nullopt},
      {"Control++", std::nullopt},
      {"Control+!", std::nullopt},
      {"Control+Alt+é", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = normalize_accelerator(text);
    // Refused texts compare as nullopt, so one table covers both outcomes.
    EXPECT_EQ(parsed ? std::optional(parsed->accelerator()) : std::nullopt, expected) << text;
  }
}

// The keys whose label the layout decides, each as the recorder spells it: one place each, and
// the place the setting's own spelling parses to.
TEST(Accelerators, LayoutKeysNameEachPlaceOnce) {
  const auto keys = desktop::layout_keys();
  // 26 letters, 10 digits and 11 punctuation keys.
  EXPECT_EQ(keys.size(), 26u + 10u + 11u);
  std::set<std::string> places;
  for (const desktop::LabelledKey& key : keys) {
    // The set drops repeats, so its size equals the list's at the end only if no two keys share a
    // place.
    places.insert(key.place);
    // Goes through the parser as a saved setting would, so the recorder's spelling and the parser
    // can't drift apart unnoticed.
    const auto parsed = normalize_accelerator("Control+" + key.key);
    ASSERT_TRUE(parsed) << key.key;
    EXPECT_EQ(parsed->key, key.place) << key.key;
  }
  EXPECT_EQ(places.size(), keys.size());
}

// The id depends on the modifiers and the key's place, not on spelling, order or case, so two
// settings that would claim the same combination can be found by comparing ids. CmdOrCtrl counts
// as Control here, and an added Shift makes a different id.
TEST(Accelerators, EqualCombinationsShareAnId) {
  const auto a = normalize_accelerator("Ctrl+Alt+KeyD");
  const auto b = normalize_accelerator("Alt+Control+d");
  const auto c = normalize_accelerator("CmdOrCtrl+Option+D");
  const auto d = normalize_accelerator("Control+Alt+Shift+D");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->id, b->id);
  EXPECT_EQ(a->id, c->id);
  EXPECT_NE(a->id, d->id);
}

}  // namespace
}  // namespace zorvane::testing
