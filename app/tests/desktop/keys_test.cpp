// The settings' accelerator texts: how they are respelled, parsed and told apart.

#include "desktop/keys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvane::testing {
namespace {

using desktop::normalize_accelerator;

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

TEST(Accelerators, ParsingTable) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {"Control+Alt+D", "<Control><Alt>d"},
      {"Control+Alt+,", "<Control><Alt>comma"},
      {"Control+Alt+.", "<Control><Alt>period"},
      {"Cmd+Shift+F5", "<Shift><Super>F5"},
      {"Option+Ctrl+/", "<Control><Alt>slash"},
      {"CmdOrCtrl+Plus", "<Control>equal"},
      {"CommandOrControl+KeyK", "<Control>k"},
      {"Super+Digit1", "<Super>1"},
      {"Alt+Space", "<Alt>space"},
      {"Shift+F24", "<Shift>F24"},
      {"Control+ArrowUp", "<Control>Up"},
      {"Control+Numpad7", "<Control>KP_7"},
      {"control+alt+d", "<Control><Alt>d"},
      {"Ctrl+'", "<Control>apostrophe"},
      {"F13", "F13"},
      {"", std::nullopt},
      {"Control+Alt", std::nullopt},
      {"Control+", std::nullopt},
      {"Hyper+D", std::nullopt},
      {"Control+F25", std::nullopt},
      {"Control+F0", std::nullopt},
      {"Control+Nope", std::nullopt},
      {"Control+Alt+D+E", std::nullopt},
      {"Control++", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const auto parsed = normalize_accelerator(text);
    EXPECT_EQ(parsed ? std::optional(parsed->accelerator()) : std::nullopt, expected) << text;
  }
}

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
