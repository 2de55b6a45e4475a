#include "zv_core/vocab/json_decks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "zv_core/base/ascii.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/pitch.hpp"
#include "zv_core/vocab/position_set.hpp"

namespace zv_core::json_decks {
namespace {

constexpr auto kFrontNames = std::to_array<std::string_view>(
    {"front",    "word",  "term",       "q",          "question", "title",  "name",    "key",
     "headword", "vocab", "vocabulary", "expression", "entry",    "lemma",  "phrase",  "kanji",
     "hanzi",    "单词",  "词",         "词语",       "词汇",     "词条",   "生词",    "术语",
     "正面",     "问题",  "题目",       "标题",       "知识点",   "名称",   "概念",    "原文",
     "英文",     "英语",  "日文",       "日语",       "韩文",     "韩语",   "汉字",    "表达",
     "短语",     "词组",  "惯用语",     "句型",       "單詞",     "單字",   "詞彙",    "詞條",
     "生詞",     "漢字",  "単語",       "語彙",       "見出し語", "見出し", "表記",    "表達",
     "表現",     "短語",  "詞組",       "慣用語",     "慣用句",   "熟語",   "フレーズ"});
constexpr auto kReadingNames = std::to_array<std::string_view>(
    {"reading",  "pronunciation", "pron",          "phonetic", "phonetics", "ipa",     "kana",
     "hiragana", "furigana",      "yomi",          "yomigana", "pinyin",    "zhuyin",  "jyutping",
     "romaji",   "romanization",  "transcription", "发音",     "读音",      "读法",    "假名",
     "音标",     "拼音",          "注音",          "罗马音",   "罗马字",    "發音",    "讀音",
     "讀法",     "音標",          "羅馬音",        "発音",     "読み",      "読み方",  "よみ",
     "よみがな", "ふりがな",      "かな",          "仮名",     "振り仮名",  "ローマ字"});
constexpr auto kPosNames = std::to_array<std::string_view>(
    {"pos", "part of speech", "word class", "词性", "词类", "詞性", "詞類", "品詞"});
constexpr auto kBackNames = std::to_array<std::string_view>(
    {"back",    "meaning", "meanings",    "definition",     "definitions", "def",
     "a",       "answer",  "translation", "trans",          "desc",        "description",
     "content", "value",   "explanation", "interpretation", "gloss",       "释义",
     "意思",    "含义",    "解释",        "背面",           "答案",        "内容",
     "翻译",    "译文",    "中文",        "中文释义",       "中文意思",    "中文翻译",
     "词义",    "定义",    "说明",        "釋義",           "解釋",        "翻譯",
     "譯文",    "詞義",    "定義",        "說明",           "意味",        "訳",
     "和訳",    "翻訳",    "日本語訳",    "解釈",           "語釈",        "語義"});
constexpr auto kExampleNames = std::to_array<std::string_view>(
    {"example", "examples", "example sentence", "sentence", "sentences", "usage", "collocation",
     "collocations", "例句", "例子", "例文", "用例", "造句", "例", "范例", "範例", "用法", "搭配"});
constexpr auto kNoteNames = std::to_array<std::string_view>(
    {"note",    "notes",    "tip",      "hint", "remark", "remarks", "extra", "memo",
     "comment", "comments", "mnemonic", "备注", "笔记",   "提示",    "补充",  "助记",
     "注释",    "備註",     "備考",     "筆記", "註釋",   "補充",    "注釈",  "メモ"});
constexpr auto kSkipNames = std::to_array<std::string_view>(
    {"no", "no.", "#", "№", "id", "index", "seq", "序号", "序號", "编号", "編號", "番号"});

struct RoleGroup {
  Role role;
  std::span<const std::string_view> names;
};
// In the order of the Role values, so a role indexes its group.
constexpr std::array<RoleGroup, 7> kRoleGroups = {{{Role::front, kFrontNames},
                                                   {Role::reading, kReadingNames},
                                                   {Role::pos, kPosNames},
                                                   {Role::back, kBackNames},
                                                   {Role::example, kExampleNames},
                                                   {Role::note, kNoteNames},
                                                   {Role::skip, kSkipNames}}};

std::span<const std::string_view> role_names(Role role) {
  return kRoleGroups[static_cast<size_t>(role)].names;
}

const std::unordered_map<std::string_view, Role>& alias_map() {
  static const std::unordered_map<std::string_view, Role> map = [] {
    std::unordered_map<std::string_view, Role> built;
    for (const auto& group : kRoleGroups) {
      for (const auto name : group.names)
        built.insert_or_assign(name, group.role);
    }
    return built;
  }();
  return map;
}
}  // namespace

std::optional<Role> role_of_key(std::string_view key) {
  const auto found = alias_map().find(key);
  if (found == alias_map().end()) return std::nullopt;
  return found->second;
}

std::string name_key(std::string_view name) {
  return text::to_lower(text::trim(name));
}

std::span<const Alias> header_aliases() {
  static const std::vector<Alias> aliases = [] {
    std::vector<Alias> listed;
    for (const auto& group : kRoleGroups) {
      for (const auto name : group.names)
        listed.push_back({name, group.role});
    }
    return listed;
  }();
  return aliases;
}

namespace {

bool is_container(const Json& value) {
  return value.is_array() || value.is_object();
}

// One array or object being flattened: its values in order and the text joined so far.
struct FlattenFrame {
  std::vector<const Json*> values;
  size_t next = 0;
  std::string_view separator;
  std::string joined;

  explicit FlattenFrame(const Json& container) {
    if (container.is_array()) {
      separator = "\uFF1B";
      values.reserve(container.size());
      for (const auto& element : container)
        values.push_back(&element);
    } else {
      separator = " ";
      for (const auto& [key, member] : js::ordered_entries(container))
        values.push_back(member);
    }
  }

  void append(std::string_view piece) {
    if (piece.empty()) return;
    if (!joined.empty()) joined.append(separator);
    joined.append(piece);
  }
};

std::string scalar_text(const Json& value) {
  return value.is_null() ? std::string() : js::json_value_text(value);
}

}  // namespace

// Nested values are walked with an explicit stack: an imported file nested a hundred thousand
// levels deep would otherwise overflow the call stack.
std::string flatten_value(const Json& value) {
  if (!is_container(value)) return scalar_text(value);
  std::vector<FlattenFrame> stack;
  stack.emplace_back(value);
  while (true) {
    FlattenFrame& top = stack.back();
    if (top.next == top.values.size()) {
      std::string finished = std::move(top.joined);
      stack.pop_back();
      if (stack.empty()) return finished;
      stack.back().append(finished);
      continue;
    }
    const Json& child = *top.values[top.next++];
    if (is_container(child)) {
      stack.emplace_back(child);
    } else {
      top.append(scalar_text(child));
    }
  }
}

namespace {

constexpr std::string_view kNoteJoin = " \u00B7 ";

// Field names of one card object, lower-cased, each naming the value as written; a later key
// that lower-cases alike replaces the earlier one but keeps its place. Names are found through
// a hash map, so a card of many thousand keys is read in linear time.
class FieldMap {
 public:
  explicit FieldMap(const Json& object) {
    const std::vector<js::Entry> entries = js::ordered_entries(object);
    positions_.reserve(entries.size());
    for (const auto& [key, value] : entries) {
      std::string name = name_key(*key);
      const auto [found, added] = positions_.try_emplace(name, fields_.size());
      if (added) {
        fields_.push_back({std::move(name), value, false});
      } else {
        fields_[found->second].value = value;
      }
    }
  }

  // The first of the names present whose value is neither null nor the empty text; the field
  // is used up so that no other role takes it.
  std::string take(std::span<const std::string_view> names) {
    for (const auto name : names) {
      const auto found = positions_.find(std::string(name));
      if (found == positions_.end()) continue;
      Field& field = fields_[found->second];
      const Json& value = *field.value;
      if (field.taken || value.is_null() ||
          (value.is_string() && value.get_ref<const std::string&>().empty())) {
        continue;
      }
      field.taken = true;
      return flatten_value(value);
    }
    return {};
  }

  // The remaining fields' texts in order, without row numbers and empty texts.
  std::vector<std::string> remaining_texts() const {
    std::vector<std::string> texts;
    for (const auto& field : fields_) {
      if (field.taken) continue;
      if (role_of_key(field.name) == Role::skip) {
        continue;
      }
      std::string piece = flatten_value(*field.value);
      if (!piece.empty()) texts.push_back(std::move(piece));
    }
    return texts;
  }

 private:
  struct Field {
    std::string name;
    const Json* value;
    bool taken;
  };
  std::vector<Field> fields_;
  std::unordered_map<std::string, size_t> positions_;
};

RawCard card_from_fields(const Json& object) {
  FieldMap fields(object);
  static constexpr std::array<std::string_view, 1> kAccentName = {"accent"};
  RawCard card;
  card.front = fields.take(role_names(Role::front));
  card.reading = fields.take(role_names(Role::reading));
  card.accent = fields.take(kAccentName);
  const std::string pos = fields.take(role_names(Role::pos));
  card.back = fields.take(role_names(Role::back));
  card.example = fields.take(role_names(Role::example));
  card.note = fields.take(role_names(Role::note));
  if (!pos.empty()) card.back = card.back.empty() ? pos : pos + " " + card.back;
  if (card.front.empty()) {
    // No field is named as a front: the fields stand in by position instead.
    const auto texts = fields.remaining_texts();
    size_t next = 0;
    if (next < texts.size()) card.front = texts[next++];
    if (card.back.empty() && next < texts.size()) card.back = texts[next++];
    if (card.note.empty() && next < texts.size()) card.note = texts[next++];
  }
  return card;
}

RawCard card_from_list(const Json& array) {
  RawCard card;
  size_t index = 0;
  for (const auto& element : array) {
    std::string piece = flatten_value(element);
    if (index == 0) {
      card.front = std::move(piece);
    } else if (index == 1) {
      card.back = std::move(piece);
    } else if (!piece.empty()) {
      if (!card.note.empty()) card.note.append(kNoteJoin);
      card.note.append(piece);
    }
    ++index;
  }
  return card;
}

}  // namespace

std::optional<RawCard> card_from_object(const Json& item) {
  switch (item.type()) {
    case Json::value_t::string:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return RawCard{.front = js::json_value_text(item)};
    case Json::value_t::array:
      return card_from_list(item);
    case Json::value_t::object:
      return card_from_fields(item);
    default:
      return std::nullopt;
  }
}

namespace {

// U+00A0 and U+3000 turn into plain spaces, so the later blank-run rules fold them too. NUL
// characters show as nothing and cut a text short wherever it passes as a C string: dropped.
// Done where the text lies, as no character grows, so a long text is never held twice.
std::string clean(std::string text) {
  size_t out = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (c == 0xA0 || c == 0x3000) {
      text[out++] = ' ';
    } else if (c != 0) {
      for (size_t i = start; i < pos; ++i)
        text[out++] = text[i];
    }
  }
  text.resize(out);
  const std::string_view trimmed = text::trim(text);
  const size_t lead = static_cast<size_t>(trimmed.data() - text.data());
  text.resize(lead + trimmed.size());
  text.erase(0, lead);
  return text;
}

std::string collapse_white_space(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool in_run = false;
  size_t pos = 0;
  while (pos < raw.size()) {
    const size_t start = pos;
    const char32_t c = text::next_code_point(raw, pos);
    if (text::is_space(c)) {
      if (!in_run) out.push_back(' ');
      in_run = true;
      continue;
    }
    in_run = false;
    out.append(raw.substr(start, pos - start));
  }
  return out;
}

// Longer texts keep their first cap - 1 units and end with an ellipsis.
std::string cap_with_ellipsis(std::string text, size_t cap) {
  if (text::utf16_length(text) <= cap) return text;
  std::string cut(text::cut_utf16(text, cap - 1));
  cut.append("\u2026");
  return cut;
}

std::string clean_line(std::string raw) {
  return collapse_white_space(clean(std::move(raw)));
}

// A run of blanks becomes one space and more than two line breaks in a row become two, in place.
// Blanks never join line breaks, so one pass folds both.
std::string clean_block(std::string raw) {
  std::string block = clean(std::move(raw));
  size_t out = 0;
  for (size_t pos = 0; pos < block.size();) {
    const char c = block[pos];
    size_t end = pos + 1;
    if (c == ' ' || c == '\t') {
      while (end < block.size() && (block[end] == ' ' || block[end] == '\t'))
        ++end;
      block[out++] = ' ';
    } else if (c == '\n') {
      while (end < block.size() && block[end] == '\n')
        ++end;
      for (size_t kept = std::min<size_t>(end - pos, 2); kept > 0; --kept)
        block[out++] = '\n';
    } else {
      block[out++] = c;
    }
    pos = end;
  }
  block.resize(out);
  return block;
}

bool starts_with_ascii_letter(std::string_view text) {
  return !text.empty() && ascii::is_letter(static_cast<unsigned char>(text.front()));
}

// The byte length of a reading at the head of a back: "[" 1 to 60 characters "]", or "/" 1 to 59
// characters "/" whose first is no blank; 0 when there is none. The closing mark is the first
// one, so a scan stops there or at the most characters.
size_t head_reading_length(std::string_view back) {
  if (back.empty() || (back.front() != '[' && back.front() != '/')) return 0;
  const bool slashes = back.front() == '/';
  const char close = slashes ? '/' : ']';
  const size_t most = slashes ? 59 : 60;
  size_t pos = 1;
  for (size_t count = 0; pos < back.size(); ++count) {
    if (back[pos] == close) return count > 0 ? pos + 1 : 0;
    if (count == most) return 0;
    const char32_t c = text::next_code_point(back, pos);
    if (slashes && count == 0 && text::is_space(c)) return 0;
  }
  return 0;
}

// The letters, marks and signs a phonetic transcription is written in.
bool is_transcription_character(char32_t c) {
  return ascii::is_letter(c) || (c >= 0xC0 && c <= 0x3FF) ||
         std::u32string_view(U" .,'\u2019()-:").find(c) != std::u32string_view::npos;
}

// Inside the reading's marks: only transcription characters, and not a part-of-speech mark of one
// to six letters and a dot such as "n." or "adj.".
bool is_transcription(std::string_view inside) {
  for (size_t pos = 0; pos < inside.size();) {
    if (!is_transcription_character(text::next_code_point(inside, pos))) return false;
  }
  const size_t letters = inside.size() - 1;
  const bool pos_mark = inside.ends_with('.') && letters >= 1 && letters <= 6 &&
                        std::all_of(inside.begin(), inside.end() - 1, [](char c) {
                          return ascii::is_letter(static_cast<unsigned char>(c));
                        });
  return !pos_mark;
}

// "[əˈbændən] v. 放弃" gives the reading "[əˈbændən]" and leaves "v. 放弃" as the back; a
// leading part-of-speech mark such as "[n.]" is not a reading, and a back of the reading alone
// keeps it.
void split_reading_from_back(ParsedCard& card) {
  if (!card.reading.empty() || !starts_with_ascii_letter(card.front)) return;
  const std::string_view back = card.back;
  const size_t reading_end = head_reading_length(back);
  if (reading_end == 0) return;
  size_t rest = reading_end;
  while (const size_t blank = text::space_length(back, rest))
    rest += blank;
  if (rest == reading_end || rest == back.size()) return;
  if (!is_transcription(back.substr(1, reading_end - 2))) return;
  card.reading = std::string(back.substr(0, reading_end));
  card.back.erase(0, rest);
}

}  // namespace

std::optional<ParsedCard> normalize_card(RawCard raw) {
  ParsedCard card;
  card.front = clean_line(std::move(raw.front));
  card.reading = clean_line(std::move(raw.reading));
  card.back = clean_block(std::move(raw.back));
  card.example = clean_block(std::move(raw.example));
  card.note = clean_block(std::move(raw.note));
  if (card.front.empty() && !card.back.empty()) {
    card.front = collapse_white_space(card.back);
    card.back.clear();
  }
  if (card.front.empty()) return std::nullopt;
  split_reading_from_back(card);
  if (std::string accent = library::clean_accent(raw.accent); !accent.empty()) {
    card.accent = std::move(accent);
  }
  card.front = cap_with_ellipsis(std::move(card.front), kCardFrontCap);
  card.reading = cap_with_ellipsis(std::move(card.reading), kCardReadingCap);
  card.back = cap_with_ellipsis(std::move(card.back), kCardBackCap);
  card.example = cap_with_ellipsis(std::move(card.example), kCardExampleCap);
  card.note = cap_with_ellipsis(std::move(card.note), kCardNoteCap);
  return card;
}

namespace {

// Receives each raw card in input order; false stops the walk.
using CardSink = std::function<bool(RawCard&&)>;

constexpr std::array<std::string_view, 7> kCardListKeys = {"cards", "items",   "words", "data",
                                                           "list",  "entries", "notes"};
constexpr std::array<std::string_view, 3> kDeckNameKeys = {"name", "title", "deck"};

const Json* card_list_of(const Json& object) {
  for (const auto key : kCardListKeys) {
    if (const Json* list = js::member(object, key); list != nullptr && list->is_array())
      return list;
  }
  return nullptr;
}

// The first name member present decides: a text names the deck unless one is named already,
// any other value leaves it unnamed.
void take_deck_name(const Json& object, std::string& deck_name) {
  for (const auto key : kDeckNameKeys) {
    const Json* name = js::member(object, key);
    if (name == nullptr || name->is_null()) continue;
    if (name->is_string() && deck_name.empty()) {
      deck_name = std::string(text::trim(name->get_ref<const std::string&>()));
    }
    return;
  }
}

bool walk_items(const Json& list, const CardSink& sink) {
  for (const auto& item : list) {
    auto card = card_from_object(item);
    if (card && !sink(std::move(*card))) return false;
  }
  return true;
}

bool walk_word_map(const Json& object, const CardSink& sink) {
  for (const auto& [key, value] : js::ordered_entries(object)) {
    if (!sink(RawCard{.front = *key, .back = flatten_value(*value)})) return false;
  }
  return true;
}

const Json* decks_of(const Json& value) {
  if (!value.is_object()) return nullptr;
  const Json* decks = js::member(value, "decks");
  return decks != nullptr && decks->is_array() ? decks : nullptr;
}

bool collect_deck(const Json& value, std::string& deck_name, const CardSink& sink) {
  if (value.is_array()) return walk_items(value, sink);
  if (!value.is_object()) return true;
  if (const Json* list = card_list_of(value)) {
    take_deck_name(value, deck_name);
    return walk_items(*list, sink);
  }
  return walk_word_map(value, sink);
}

// Decks inside decks are walked depth first with an explicit stack, so that no nesting depth
// can overflow the call stack.
bool collect_cards(const Json& value, std::string& deck_name, const CardSink& sink) {
  const Json* top_decks = decks_of(value);
  if (top_decks == nullptr) return collect_deck(value, deck_name, sink);
  std::vector<std::pair<const Json*, size_t>> pending = {{top_decks, 0}};
  bool going = true;
  while (going && !pending.empty()) {
    auto& [decks, next] = pending.back();
    if (next == decks->size()) {
      pending.pop_back();
      continue;
    }
    const Json& deck = (*decks)[next++];
    if (const Json* inner = decks_of(deck)) {
      pending.emplace_back(inner, 0);
    } else {
      going = collect_deck(deck, deck_name, sink);
    }
  }
  // Cards of several decks land in one: none of their names fits the whole.
  deck_name.clear();
  return going;
}

// The file's name without the folders before it on its first line and without a last extension
// of letters and digits.
std::string deck_name_from_file(std::string_view file_name) {
  std::string_view name = file_name;
  size_t line_end = 0;
  while (line_end < name.size()) {
    size_t next = line_end;
    const char32_t c = text::next_code_point(name, next);
    if (c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) break;
    line_end = next;
  }
  if (const size_t slash = name.substr(0, line_end).find_last_of("\\/"); slash != name.npos)
    name.remove_prefix(slash + 1);
  if (const size_t dot = name.rfind('.');
      dot != name.npos && dot + 1 < name.size() &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), [](char c) {
        return ascii::is_letter(static_cast<unsigned char>(c)) ||
               ascii::is_digit(static_cast<unsigned char>(c));
      })) {
    name.remove_suffix(name.size() - dot);
  }
  return std::string(text::trim(name));
}

}  // namespace

namespace {

// Cards told apart by front and back, known by their positions in the list. A front never holds a
// NUL, so the pair compares as the two joined by one would.
class KeptCards {
 public:
  explicit KeptCards(const std::vector<library::Card>& cards) : cards_(cards) {}
  bool contains(size_t position) const {
    const library::Card& card = cards_[position];
    return positions_.contains(hash(card), [&](size_t other) {
      return cards_[other].front() == card.front() && cards_[other].back() == card.back();
    });
  }
  void insert(size_t position) { positions_.insert(hash(cards_[position]), position); }

 private:
  static size_t hash(const library::Card& card) {
    const size_t front = std::hash<std::string_view>()(card.front());
    return front ^ (std::hash<std::string_view>()(card.back()) + 0x9e3779b97f4a7c15 + (front << 6) +
                    (front >> 2));
  }

  const std::vector<library::Card>& cards_;
  PositionSet positions_;
};

// Cleans each raw card, drops repeats, keeps the first kMaxCardsPerImport and counts the rest.
class CardCollector {
 public:
  explicit CardCollector(DeckCards& result) : result_(result), kept_(result.cards) {}

  bool operator()(RawCard&& raw) {
    auto card = normalize_card(std::move(raw));
    if (!card) return true;
    // In the list first, where the set looks cards up; taken out again unless kept.
    result_.cards.emplace_back(std::string_view(), *card);
    const size_t position = result_.cards.size() - 1;
    if (kept_.contains(position)) {
      ++result_.duplicates;
      result_.cards.pop_back();
    } else if (position == kMaxCardsPerImport) {
      ++result_.beyond_cap;
      result_.cards.pop_back();
    } else {
      kept_.insert(position);
    }
    return true;
  }

  void name_from_file(std::string_view file_name) {
    if (result_.deck_name.empty() && !file_name.empty())
      result_.deck_name = deck_name_from_file(file_name);
  }

 private:
  DeckCards& result_;
  KeptCards kept_;
};

using Reader = json::JsonReader;

// Where a value lies in the text, and its kind.
struct Span {
  size_t from = 0;
  size_t to = 0;
  Reader::Kind kind = Reader::Kind::none;
};

// The value that comes next, skipped over.
Span next_span(Reader& reader) {
  Span span;
  span.kind = reader.peek();
  span.from = reader.offset();
  reader.skip();
  span.to = reader.offset();
  return span;
}

// The members of a deck object that the walk asks about, each the last of its key, as a tree
// keeps it; the others are passed over unread.
struct DeckMembers {
  std::optional<Span> decks;
  std::optional<Span> lists[kCardListKeys.size()];
  std::optional<Span> names[kDeckNameKeys.size()];
};

DeckMembers deck_members(std::string_view text, Span object) {
  DeckMembers members;
  Reader reader(text.substr(object.from, object.to - object.from));
  reader.begin_object();
  std::string_view key;
  while (reader.next_key(key)) {
    std::optional<Span>* slot = key == "decks" ? &members.decks : nullptr;
    for (size_t k = 0; k < kCardListKeys.size() && !slot; ++k)
      if (key == kCardListKeys[k]) slot = &members.lists[k];
    for (size_t k = 0; k < kDeckNameKeys.size() && !slot; ++k)
      if (key == kDeckNameKeys[k]) slot = &members.names[k];
    const Span span = next_span(reader);
    if (slot) *slot = Span{object.from + span.from, object.from + span.to, span.kind};
  }
  return members;
}

bool is_array(const std::optional<Span>& span) {
  return span && span->kind == Reader::Kind::array;
}

// The same walk as collect_cards, over the text: only one card's value is ever built.
class TextWalk {
 public:
  TextWalk(std::string_view text, std::string& deck_name, const CardSink& sink)
      : text_(text), deck_name_(deck_name), sink_(sink) {}

  void cards(Span root) {
    if (root.kind != Reader::Kind::object) return deck(root);
    const DeckMembers members = deck_members(text_, root);
    if (!is_array(members.decks)) return deck(root, members);
    // Decks inside decks, depth first, with a stack of readers rather than of calls.
    std::vector<std::pair<Reader, size_t>> pending;
    pending.emplace_back(reader_of(*members.decks), members.decks->from);
    pending.back().first.begin_array();
    while (!pending.empty()) {
      auto& [reader, base] = pending.back();
      if (!reader.next_element()) {
        pending.pop_back();
        continue;
      }
      Span element = next_span(reader);
      element.from += base;
      element.to += base;
      if (element.kind == Reader::Kind::object) {
        const DeckMembers inner = deck_members(text_, element);
        if (is_array(inner.decks)) {
          pending.emplace_back(reader_of(*inner.decks), inner.decks->from);
          pending.back().first.begin_array();
          continue;
        }
        deck(element, inner);
      } else {
        deck(element);
      }
    }
    deck_name_.clear();
  }

 private:
  Reader reader_of(Span span) const { return Reader(text_.substr(span.from, span.to - span.from)); }

  void deck(Span value) {
    if (value.kind == Reader::Kind::array) return items(value);
    if (value.kind == Reader::Kind::object) deck(value, deck_members(text_, value));
  }

  void deck(Span object, const DeckMembers& members) {
    for (const std::optional<Span>& list : members.lists) {
      if (!is_array(list)) continue;
      take_name(members);
      return items(*list);
    }
    word_map(object);
  }

  void take_name(const DeckMembers& members) {
    for (const std::optional<Span>& name : members.names) {
      if (!name || name->kind == Reader::Kind::null) continue;
      if (name->kind == Reader::Kind::string && deck_name_.empty()) {
        Reader reader = reader_of(*name);
        deck_name_ = std::string(text::trim(reader.string()));
      }
      return;
    }
  }

  void items(Span list) {
    Reader reader = reader_of(list);
    reader.begin_array();
    while (reader.next_element())
      if (auto card = card_from_object(reader.value())) sink_(std::move(*card));
  }

  // A word map is built as a tree: the pages' order of its keys (array indexes first) and a
  // repeated key's last value are a tree's.
  void word_map(Span object) { walk_word_map(reader_of(object).value(), sink_); }

  std::string_view text_;
  std::string& deck_name_;
  const CardSink& sink_;
};

}  // namespace

DeckCards cards_from_json(const Json& value, std::string_view file_name) {
  DeckCards result;
  CardCollector collector(result);
  collect_cards(value, result.deck_name, std::ref(collector));
  collector.name_from_file(file_name);
  return result;
}

DeckCards cards_from_json_strings(std::string_view text) {
  DeckCards result;
  CardCollector collector(result);
  Reader reader(text);
  if (reader.peek() != Reader::Kind::array) return result;
  reader.begin_array();
  while (reader.next_element()) {
    if (reader.peek() == Reader::Kind::string) {
      collector(RawCard{.front = std::string(reader.string())});
    } else {
      reader.skip();
    }
  }
  return result;
}

DeckCards cards_from_json_text(std::string_view text, std::string_view file_name) {
  DeckCards result;
  CardCollector collector(result);
  // The reader that finds the root holds the last text it unescaped: let go before the walk.
  const std::optional<Span> root = [&]() -> std::optional<Span> {
    Reader reader(text);
    const Span span = next_span(reader);
    return reader.finish() ? std::optional<Span>(span) : std::nullopt;
  }();
  if (root) {
    const CardSink sink = std::ref(collector);
    TextWalk(text, result.deck_name, sink).cards(*root);
  }
  collector.name_from_file(file_name);
  return result;
}

}  // namespace zv_core::json_decks
