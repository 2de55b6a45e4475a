#pragma once
// A word to explain as the page asks for it, the prompt that goes to the AI gateway, and the
// answer read back into the fields the page shows. Pure text rules; the call itself is the
// gateway client's.

#include <optional>
#include <string>
#include <string_view>

#include "zv_core/base/json.hpp"

namespace zv_core::explain {

inline constexpr std::string_view kNativeLanguage = "简体中文";
inline constexpr std::string_view kEmptyRequest = "没有选中要解释的内容。";
inline constexpr size_t kMaxExamples = 3;

struct ExplainRequest {
  std::string term;
  std::string sentence;
  std::string book_title;
  std::string lang;
  std::string context;
};

// A text trimmed, cut to `cap` UTF-16 units and collapsed; anything else is empty.
std::string read_text(const Json* value, size_t cap);
// A language tag such as "ja" or "zh-Hant-TW"; anything else is empty.
std::string read_lang(const Json* value);
// A message id: 1 to 40 of A-Z, a-z, 0-9, "_" and "-".
std::optional<std::string> read_id(const Json* value);
// The message's book.title, trimmed and cut to 200 (white space inside kept).
std::string read_book_title(const Json& message);

std::optional<ExplainRequest> read_request(const Json& message);
std::string system_prompt(std::string_view native_language);
std::string build_user_message(const ExplainRequest& request);
// The name of the book's language as the prompt gives it; an unknown language is its tag.
std::string language_name(std::string_view lang);

std::optional<Json> read_example(const Json& entry);
Json read_examples(const Json* value, size_t limit);
// The model's answer as the page shows it; nothing when it holds no usable object.
std::optional<Json> parse_answer(std::string_view text, std::string_view request_term,
                                 std::string_view request_lang);

// The book's word deck: the title collapsed and cut to 74 units, then " 生词".
std::string make_deck_name(std::string_view book_title);

}  // namespace zv_core::explain
