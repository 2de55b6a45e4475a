#pragma once
// A large JSON answer is handed to the page that asked through our web process module, which
// makes the value there with JavaScriptCore's JSON parser: the page holds the parsed value for
// about the cost of one JSON.parse, with no string made, copied and parsed again on the way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::shell {

// Smaller answers go back with the message itself: the hand-over costs more than it saves.
inline constexpr size_t kPageReplyMinSize = 64 * 1024;

// A reply id as the bridge makes them: short, letters, digits and "-".
bool is_reply_id(std::string_view id);

// The text to hand into the page for an answer of at least kPageReplyMinSize under a reply id
// the bridge made: the JSON text in ASCII (every other character as a \u escape, so WebKit keeps
// it an 8-bit string, which its JSON parser reads fastest). Nothing for a smaller answer, an id
// the bridge never makes, or a text holding anything a JSON value can't (outside its strings,
// only JSON's own punctuation, numbers and literals; inside, no raw control character): those
// answers go back with the message.
std::optional<std::string> page_reply_text(std::string_view id, std::string_view json_text);

}  // namespace zorvane::shell
