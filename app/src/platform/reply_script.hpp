#pragma once
// A large JSON answer delivered as a script the page runs: JavaScriptCore reads a program that
// is one call with one JSON argument with its JSON parser, so the page holds the parsed value
// for about the cost of one JSON.parse, with no string made, copied and parsed on the way.

#include <optional>
#include <string>
#include <string_view>

namespace zorvane::shell {

// A reply id as the bridge makes them: short, letters, digits and "-".
bool is_reply_id(std::string_view id);

// `__zvReply({"id":<id>,"value":<json text>})`, the text written in ASCII (every other character
// as a \u escape, so the script stays an 8-bit string in WebKit and U+2028 can't end a line).
// Nothing when the text holds anything a JSON value can't (outside its strings, only JSON's own
// punctuation, numbers and literals; inside, no raw control character): nothing from the
// answer's data can ever run as script.
std::optional<std::string> reply_script(std::string_view id, std::string_view json_text);

}  // namespace zorvane::shell
