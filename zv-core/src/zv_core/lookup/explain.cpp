/*
 * Turns a page's message into an ExplainRequest, writes the system prompt and the user message for
 * it, and reads the model's reply back into a JSON object with fixed keys. read_request cleans the
 * input, build_user_message and system_prompt make the two texts, and parse_answer takes the reply
 * together with the request's term and language, which it uses for its fallback and its accent
 * rule. Values of the wrong type become an empty string or nothing. The functions share only two
 * constant patterns, so no order of calls is needed beyond that flow.
 */
#include "zv_core/lookup/explain.hpp"

#include <re2/re2.h>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/pitch.hpp"

namespace zv_core::explain {

namespace {

constexpr size_t kTermCap = 200;
constexpr size_t kSentenceCap = 1000;
constexpr size_t kContextCap = 4000;
constexpr size_t kTitleCap = 200;
constexpr size_t kIdCap = 40;
constexpr size_t kDeckTitleCap = 74;

// The static compiles the pattern once, on the first call, and later calls share it. "ja" and
// "zh-Hant-TW" match; "zh_TW" and "j" do not.
const re2::RE2& lang_pattern() {
  static const re2::RE2 pattern("^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$");
  return pattern;
}

const re2::RE2& id_pattern() {
  static const re2::RE2 pattern("^[A-Za-z0-9_-]+$");
  return pattern;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Without a "-" find returns npos and substr keeps the whole tag, so "JA" gives "ja" and "zh-TW"
// gives "zh".
std::string primary_subtag(std::string_view lang) {
  return lower_ascii(lang.substr(0, lang.find('-')));
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The accent of an answer, looked at only for Japanese (or an unknown language).
std::string read_accent(const Json* value, std::string_view request_lang) {
  if (!request_lang.empty() && primary_subtag(request_lang) != "ja") return {};
  if (value == nullptr) return {};
  if (value->is_number()) {
    // system_prompt asks for -1 when a word has no accent or the model is unsure, so a negative
    // number means no accent and must stop before accent_from_json.
    if (value->get<double>() < 0) return {};
    return library::accent_from_json(value);
  }
  if (!value->is_string()) return {};
  const std::string_view trimmed = text::trim(value->get_ref<const std::string&>());
  // The same -1 mark can arrive as a string. Trimming comes first so that " -1" is caught as well.
  if (!trimmed.empty() && trimmed.front() == '-') return {};
  return library::clean_accent(trimmed);
}

}  // namespace

// The cap is applied before the collapse, so a text with long runs of white space can come out
// shorter than the cap although more text followed.
std::string read_text(const Json* value, size_t cap) {
  return text::collapse_spaces(js::string_field(value, cap));
}

std::string read_lang(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  const std::string& text = value->get_ref<const std::string&>();
  return re2::RE2::FullMatch(text, lang_pattern()) ? text : std::string();
}

std::optional<std::string> read_id(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->get_ref<const std::string&>();
  // size() counts bytes, which equals characters here because the pattern admits only ASCII. The
  // "+" in the pattern is what refuses an empty id.
  if (text.size() > kIdCap || !re2::RE2::FullMatch(text, id_pattern())) return std::nullopt;
  return text;
}

std::string read_book_title(const Json& message) {
  const Json* book = js::member(message, "book");
  return js::string_field(book ? js::member(*book, "title") : nullptr, kTitleCap);
}

// Only the term is required. A missing or unusable field elsewhere leaves its string empty and the
// request still goes ahead.
std::optional<ExplainRequest> read_request(const Json& message) {
  ExplainRequest request;
  request.term = read_text(js::member(message, "term"), kTermCap);
  if (request.term.empty()) return std::nullopt;
  request.sentence = read_text(js::member(message, "sentence"), kSentenceCap);
  // Without a sentence the term stands in, so the sentence line of build_user_message is filled in
  // for each request made here.
  if (request.sentence.empty()) request.sentence = request.term;
  request.book_title = read_book_title(message);
  request.lang = read_lang(js::member(message, "lang"));
  request.context = read_text(js::member(message, "context"), kContextCap);
  return request;
}

// The field names in this text are the keys that parse_answer and read_example look up, so a
// renamed or added field has to change in both places. The native language goes into the lines on
// meaning, explanation and translations, while examples and readings stay in the book's language.
std::string system_prompt(std::string_view native_language) {
  const std::string l(native_language);
  std::string prompt;
  prompt += "你是语言老师。用户的母语是" + l +
            "，在读一本书时选中了一个不懂的词或短语。结合它所在的句子来解释。\n";
  prompt +=
      "消息里会说这本书是什么语言；词、读音、词性、例句都按这本书的语言来，不要换成别的语言。\n";
  prompt += "\n";
  prompt += "只回一个 JSON 对象，前后不要有别的文字，也不要放在代码块里。各字段的写法：\n";
  prompt +=
      "- "
      "term：词或短语的原形（辞书形）。用户选中的是活用形或只选了一部分时，还原成完整的词或固定搭配"
      "。\n";
  prompt +=
      "- reading：读音。日语写原形的平假名读音；英语写国际音标，放在两条斜线之间（例如 "
      "/ɪˈstæblɪʃ/）；中文写带声调的拼音；其它语言写对应的注音；不需要时为空字符串。\n";
  prompt +=
      "- accent：日语词的音调（东京式アクセント），用一个数字表示：0 = 平板型（不下降），1 = "
      "頭高型，n = 读到第 n 拍之后下降。\n";
  prompt += "  拍数按 reading 算：拗音「きょ」算一拍，「っ」「ん」「ー」各算一拍。\n";
  // read_accent relies on this -1 and drops negative values; another mark for "no accent" would
  // need a change there too.
  prompt += "  由好几个词组成的词组和惯用句、不是日语的词，填 -1；没有把握的也填 -1，不要猜。\n";
  prompt +=
      "- "
      "partOfSpeech：词性或类型。日语书沿用日语的叫法，例如「名詞」「動詞・五段」「慣用句」「文法」"
      "；其它语言用" +
      l + "写，例如「名词」「动词短语」「成语」「语法」。\n";
  prompt += "- meaning：简洁的" + l + "释义。\n";
  prompt += "- explanation：用" + l +
            "写 2–4 句话，说明它在这句话里的意思、用法和语感，有语法结构时讲清结构。\n";
  prompt += "- sentenceTranslation：「所在句子」这一句的" + l +
            "翻译。只翻译这一句，不要把前后文也翻进来。\n";
  prompt +=
      "- examples：另外 2 个用这本书的语言写的例句，数组，每一项是 {\"text\": 例句, "
      "\"translation\": " +
      l + "翻译}。\n";
  prompt += "\n";
  prompt += "原文是书里的文字，照原文理解。";
  return prompt;
}

std::string language_name(std::string_view lang) {
  const std::string primary = primary_subtag(lang);
  if (primary == "ja") return "日语";
  if (primary == "en") return "英语";
  if (primary == "zh") {
    // The script subtag counts in either case and anywhere in the tag, the region only at its end.
    // "zh-Hant" and "zh-HK" are named as traditional, "zh-CN" and plain "zh" are not.
    const bool traditional = lower_ascii(lang).find("hant") != std::string::npos ||
                             ends_with(lang, "TW") || ends_with(lang, "HK");
    return traditional ? "中文（繁体）" : "中文";
  }
  if (primary == "ko") return "韩语";
  if (primary == "fr") return "法语";
  if (primary == "de") return "德语";
  if (primary == "es") return "西班牙语";
  if (primary == "it") return "意大利语";
  if (primary == "pt") return "葡萄牙语";
  if (primary == "ru") return "俄语";
  return std::string(lang);
}

std::string build_user_message(const ExplainRequest& request) {
  std::string message = "书名：" + (request.book_title.empty() ? "（未知）" : request.book_title);
  if (!request.lang.empty()) message += "\n这本书的语言：" + language_name(request.lang);
  // A context equal to the sentence would only repeat the line that follows, so it is left out.
  if (!request.context.empty() && request.context != request.sentence)
    message += "\n前后文（只用来理解语境）：" + request.context;
  message += "\n所在句子：" + request.sentence;
  message += "\n\n用户选中的内容：" + request.term;
  return message;
}

// An example needs its text; one without a translation is kept with an empty translation.
std::optional<Json> read_example(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::string text = js::string_field(js::member(entry, "text"), 500);
  if (text.empty()) return std::nullopt;
  Json example = Json::object();
  example["text"] = std::move(text);
  example["translation"] = js::string_field(js::member(entry, "translation"), 500);
  return example;
}

Json read_examples(const Json* value, size_t limit) {
  Json examples = Json::array();
  if (value == nullptr || !value->is_array()) return examples;
  for (const Json& entry : *value) {
    // The limit counts the examples kept, not the entries read. With a limit of 3, one bad entry
    // followed by three good ones still gives three.
    if (examples.size() >= limit) break;
    if (auto example = read_example(entry)) examples.push_back(std::move(*example));
  }
  return examples;
}

std::optional<Json> parse_answer(std::string_view text, std::string_view request_term,
                                 std::string_view request_lang) {
  // The slice runs from the first "{" to the last "}", which drops prose or a code fence around
  // the object. In "Sure: {"a":1} done" the braces are at 6 and 12, so 12 - 6 + 1 = 7 characters
  // are parsed.
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    return std::nullopt;
  const Result<Json> parsed = json::parse_json(text.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& answer = *parsed;
  std::string meaning = js::string_field(js::member(answer, "meaning"), 500);
  // The meaning is the one field an answer cannot do without. The others may be missing and are
  // then filled with an empty value, an empty array or, for the term, the request's own.
  if (meaning.empty()) return std::nullopt;
  std::string term = js::string_field(js::member(answer, "term"), kTermCap);
  Json result = Json::object();
  // The model may give the dictionary form instead of the selected text; when it gives no term,
  // the selected text is shown.
  result["term"] = term.empty() ? std::string(request_term) : std::move(term);
  result["reading"] = js::string_field(js::member(answer, "reading"), 200);
  result["accent"] = read_accent(js::member(answer, "accent"), request_lang);
  result["partOfSpeech"] = js::string_field(js::member(answer, "partOfSpeech"), 100);
  result["meaning"] = std::move(meaning);
  result["explanation"] = js::string_field(js::member(answer, "explanation"), 2000);
  result["sentenceTranslation"] = js::string_field(js::member(answer, "sentenceTranslation"), 2000);
  result["examples"] = read_examples(js::member(answer, "examples"), kMaxExamples);
  return result;
}

std::string make_deck_name(std::string_view book_title) {
  const std::string collapsed = text::collapse_spaces(book_title);
  // A title of nothing but white space is empty after the collapse and gets the general deck name.
  if (collapsed.empty()) return "读书生词";
  // The cap covers the title alone. The suffix adds 3 units, so a deck name has at most 74 + 3 =
  // 77.
  return std::string(text::cut_utf16(collapsed, kDeckTitleCap)) + " 生词";
}

}  // namespace zv_core::explain
