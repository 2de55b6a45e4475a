/*
 * Keeps a shelf of imported books: short records in memory, saved together as one JSON list, and
 * each book's text in a file of its own in the books folder. An import runs through prepare_book,
 * write_prepared_book and shelve_book; the first two work without the Bookshelf, the third enters
 * the record. An empty mark file beside a text says that no saved record may own it yet, and
 * remove_leftover_chapters settles such marks after load_books, which itself needs init_bookshelf
 * first. The chapters used last stay in a one-book cache under its own lock; the list of records
 * is used without that lock.
 */
#include "zv_core/books/bookshelf.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <span>
#include <string_view>
#include <utility>

#include "zv_core/base/aside.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/books/reader.hpp"
#include "zv_core/vocab/library.hpp"

namespace zv_core::bookshelf {
namespace {

// Limits handed to js::string_field on load, import and rename alike, so a title or author is cut
// the same way wherever it comes from.
constexpr size_t kTitleCap = 200;
constexpr size_t kAuthorCap = 120;
constexpr size_t kChapterTitleCap = 80;
// A changed list is due for saving after 400 ms, a moved reading position after 3 s.
constexpr store::Millis kListSaveDelay{400};
constexpr store::Millis kPositionSaveDelay{3000};
constexpr size_t kGuessParagraphs = 200;
// Freeing this many paragraphs takes the core about half a millisecond; a book of millions
// would hold it up for tens.
constexpr size_t kFreedAsideParas = 20'000;
constexpr std::string_view kUntitled = "未命名的书";

// The keys book_json writes itself. load_book puts every other key into Book::unknown, to be
// written back on save. A new field has to be added here too: otherwise its old value would be
// kept as unknown and written over the new one.
constexpr std::array<std::string_view, 12> kBookFields{
    "id",     "title", "author",   "lang", "guess",    "addedAt",
    "readAt", "chars", "chapters", "pos",  "progress", "finished"};

bool is_book_field(std::string_view key) {
  return std::find(kBookFields.begin(), kBookFields.end(), key) != kBookFields.end();
}

// The id becomes a file name in the books folder, so it must be non-empty and hold nothing but
// ASCII letters, digits, '_' and '-'. That leaves out dots and path separators, and a record with
// any other id is not loaded.
bool is_book_id(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& id = value->get_ref<const std::string&>();
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// The max comes before the cast because a negative value would turn into a huge count: -1 gives 0
// here, not 4294967295.
uint32_t non_negative_int(const Json* value) {
  return static_cast<uint32_t>(std::max<int32_t>(0, js::number_to_int32(value)));
}

// "auto" is a valid choice for a book's `lang` but not for its `guess`: effective_lang turns to
// the guess when `lang` is "auto", so the guess has to name a language.
std::string speech_lang_or(const Json* value, const std::string& fallback, bool allow_auto) {
  if (value == nullptr || !value->is_string()) return fallback;
  const auto& lang = value->get_ref<const std::string&>();
  if (!library::is_speech_lang(lang) || (!allow_auto && lang == "auto")) return fallback;
  return lang;
}

// Each element adds one summary, even when its fields are missing or of the wrong type, so a
// summary keeps the index of its chapter in the text file.
std::vector<ChapterSummary> read_chapters(const Json* value) {
  std::vector<ChapterSummary> chapters;
  if (value == nullptr || !value->is_array()) return chapters;
  for (const auto& element : *value) {
    chapters.push_back({js::string_field(js::member(element, "title"), kChapterTitleCap),
                        non_negative_int(js::member(element, "paras")),
                        non_negative_int(js::member(element, "chars"))});
  }
  return chapters;
}

// The case of the ending doesn't matter: "Novel.EPUB" gives "Novel". A file named just ".epub"
// gives an empty string, and prepare_book then falls back to kUntitled.
std::string without_epub_ext(std::string_view name) {
  if (name.size() >= 5 && text::to_lower(name.substr(name.size() - 5)) == ".epub")
    name.remove_suffix(5);
  return std::string(name);
}

// The speech language a package's declared language names, by prefix; nothing for others.
std::optional<std::string> declared_code(const std::string& declared) {
  // The first matching prefix wins, so the longer Chinese ones must stand before "zh", and "en-gb"
  // before "en". "zh-Hant-HK" meets "zh-hant" first and gives zh-TW; "zh-SG" matches none of the
  // longer ones and gives zh-CN.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kPrefixes{{
      {"ja", "ja-JP"},
      {"zh-tw", "zh-TW"},
      {"zh_tw", "zh-TW"},
      {"zh-hant", "zh-TW"},
      {"zh_hant", "zh-TW"},
      {"zh-hk", "zh-HK"},
      {"zh_hk", "zh-HK"},
      {"zh", "zh-CN"},
      {"en-gb", "en-GB"},
      {"en_gb", "en-GB"},
      {"en", "en-US"},
      {"ko", "ko-KR"},
      {"fr", "fr-FR"},
      {"de", "de-DE"},
      {"es", "es-ES"},
      {"it", "it-IT"},
      {"pt", "pt-BR"},
      {"ru", "ru-RU"},
  }};
  const std::string lower = text::to_lower(text::trim(declared));
  for (const auto& [prefix, code] : kPrefixes)
    if (lower.starts_with(prefix)) return std::string(code);
  return std::nullopt;
}

bool is_latin_family(std::string_view two) {
  for (std::string_view code : {"en", "fr", "de", "es", "it", "pt"})
    if (two == code) return true;
  return false;
}

// Only quotes, backslashes and control characters are escaped: the chapters file of a large
// book is written in one pass, without building a JSON tree of all its text.
void append_json_string(std::string& out, std::string_view value) {
  // Valid text is used where it lies, without a copy; an empty `checked` stands for that case.
  const std::string checked =
      text::is_valid_utf8(value) ? std::string() : text::sanitize_utf8(value);
  const std::string_view body = checked.empty() ? value : checked;
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Start of the run not copied yet. Plain bytes are passed over and appended as one run when an
  // escape or the end comes: for a"b the quote at 1 appends "a", sets `plain` to 2 and writes \",
  // and the last append adds "b".
  size_t plain = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(body, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(body, plain);
  out += '"';
}

// For changes to the list itself: schedules the sooner save and raises `changed`. A moved reading
// position goes through set_book_position instead, which does neither.
void list_changed(Bookshelf& shelf) {
  store::mark_dirty(shelf.store, kListSaveDelay, store::Clock::now());
  shelf.changed = true;
}

using book_text::BookChapter;
using book_text::Paragraphs;

// Calls `take` at each element of `kind` of the array that comes next, skipping the others; a
// value that is no array reads as an empty one. False as soon as `take` answers false.
template <class Take>
bool take_elements(json::JsonReader& reader, json::JsonReader::Kind kind, Take take) {
  if (reader.peek() != json::JsonReader::Kind::array) {
    reader.skip();
    return true;
  }
  reader.begin_array();
  while (reader.next_element()) {
    if (reader.peek() != kind) {
      reader.skip();
    } else if (!take()) {
      // The reader is left inside the array here, so after a false that `take` gave the caller
      // can't go on to the next value.
      return false;
    }
  }
  return true;
}

std::vector<uint32_t> read_heads(json::JsonReader& reader) {
  std::vector<uint32_t> heads;
  take_elements(reader, json::JsonReader::Kind::number, [&] {
    const double value = reader.number();
    // Converting a double outside the range of uint32_t is undefined, so the range is checked
    // before the cast. Unfit numbers are dropped, not clamped: 3.0 is kept as 3, while 2.5, -1 and
    // 4294967296 are skipped. NaN fails the first comparison.
    if (std::trunc(value) == value && std::fabs(value) < 9.2e18 && value >= 0 &&
        value <= 4294967295.0)
      heads.push_back(static_cast<uint32_t>(value));
    return true;
  });
  return heads;
}

// Non-empty texts only; false when they pass what one chapter can hold. The file as the program
// writes it, texts without escapes, is read at the cost of its bytes; any other list element by
// element.
bool read_paras(json::JsonReader& reader, Paragraphs& paras) {
  // Tells the two ways of failing apart: a chapter that is full must not be tried again, a list
  // that isn't plain must be.
  bool full = false;
  const auto read = [&](bool plain) {
    // Each attempt starts from nothing, so paragraphs gathered by a broken-off plain attempt, or
    // by an earlier "paras" key, are not there twice.
    paras = {};
    Paragraphs::Appender appender(paras);
    const auto keep = [&](std::string_view para) {
      if (para.empty() || appender.push_back(para)) return true;
      full = true;
      return false;
    };
    // Strings come some at a time; those without an empty one, the usual case, are added at once.
    const auto keep_all = [&](std::span<const std::string_view> some) {
      // One empty string in the batch sends all of it through `keep`, which drops empty ones and
      // adds the rest singly, in order.
      if (std::any_of(some.begin(), some.end(), [](std::string_view para) { return para.empty(); }))
        return std::all_of(some.begin(), some.end(), keep);
      if (appender.push_back(some)) return true;
      full = true;
      return false;
    };
    if (plain) return reader.plain_string_array(keep_all);
    return take_elements(reader, json::JsonReader::Kind::string,
                         [&] { return keep(reader.string()); });
  };
  // The plain way comes first; the slower one follows only if the first stopped for a reason other
  // than a full chapter.
  return read(true) || (!full && read(false));
}

// A repeated key counts with its last value, as in a parsed tree.
bool read_chapter(json::JsonReader& reader, BookChapter& chapter) {
  // The caller has already added the chapter, so an element that is no object stays as an empty
  // chapter and those after it keep their numbers.
  if (reader.peek() != json::JsonReader::Kind::object) {
    reader.skip();
    return true;
  }
  reader.begin_object();
  std::string_view key;
  while (reader.next_key(key)) {
    if (key == "title") {
      const Json title = reader.value();
      chapter.title = js::string_field(&title, kChapterTitleCap);
    } else if (key == "paras") {
      if (!read_paras(reader, chapter.paras)) return false;
    } else if (key == "heads") {
      chapter.heads = read_heads(reader);
    } else {
      reader.skip();
    }
  }
  // No more paragraphs come after this, so the room left over from appending can be given back
  // before the chapters are held in memory.
  chapter.paras.shrink_to_fit();
  return true;
}

// The chapters file read straight into each chapter's packed paragraphs, with no tree of the
// text in between: a book of millions of paragraphs would be a JSON value and a string each.
Result<std::vector<BookChapter>> parse_chapter_file(std::string_view text) {
  std::vector<BookChapter> chapters;
  json::JsonReader reader(text);
  if (reader.peek() == json::JsonReader::Kind::object) {
    reader.begin_object();
    std::string_view key;
    while (reader.next_key(key)) {
      if (key != "chapters") {
        reader.skip();
        continue;
      }
      // Cleared before the type is looked at: with a repeated "chapters" key the last one counts,
      // and if that is no array the result is empty.
      chapters.clear();
      if (reader.peek() != json::JsonReader::Kind::array) {
        reader.skip();
        continue;
      }
      reader.begin_array();
      while (reader.next_element()) {
        // A full chapter is reported at once with its own message, since the JSON itself is in
        // order and the reader has no error to give.
        if (!read_chapter(reader, chapters.emplace_back())) return Error{{}, "正文太长了"};
      }
    }
  } else {
    reader.skip();
  }
  // Errors in the JSON are asked for here, after all the loops, and the chapters read until then
  // are dropped. Valid JSON whose root is no object is not an error; it gives an empty list.
  if (!reader.finish()) return Error{{}, reader.error()};
  return chapters;
}

// chapter_file_path spells the same ending out. The two have to agree, or list_books_folder would
// not find the texts.
constexpr std::string_view kChaptersExt = ".json";
constexpr std::string_view kMarkExt = ".unshelved";
constexpr char kNoBookList[] = "没有 books 列表";

// The temporary sibling of a chapters file or of a mark, which only a write of ours leaves.
bool is_own_temporary(std::string_view name) {
  // "x.json.tmp" and "x.unshelved.tmp" count as ours; "notes.tmp" does not, and is left alone.
  for (std::string_view ext : {kChaptersExt, kMarkExt})
    if (name.ends_with(std::string(ext) + ".tmp")) return true;
  return false;
}

// The id a file of the books folder is named after, when its name ends in `ext`.
std::optional<std::string> id_before(std::string_view name, std::string_view ext) {
  // The `<=` asks for at least one character before the ending: "ab.json" gives "ab", a file named
  // just ".json" gives nothing.
  if (name.size() <= ext.size() || !name.ends_with(ext)) return std::nullopt;
  return std::string(name.substr(0, name.size() - ext.size()));
}

// A failure is let pass: a mark that stays is looked at again by the next
// remove_leftover_chapters.
void remove_unshelved_mark(const std::filesystem::path& folder, const std::string& id) {
  std::error_code ignored;
  std::filesystem::remove(unshelved_mark_path(folder, id), ignored);
}

// False means the file may still be there, and the caller then keeps its mark for a later try. A
// file that is already gone sets no error and counts as removed.
bool remove_leftover(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove(path, error);
  if (error) {
    log::line("[bookshelf] 删除残留的正文失败：" + error.message());
    return false;
  }
  log::line("[bookshelf] 删除了没有记录的正文 " + store::file_name_text(path));
  return true;
}

// The regular files of the books folder by kind: chapters files by id, marks by id.
struct BooksFolderFiles {
  std::vector<std::string> chapters;
  std::vector<std::string> marks;
};

// A folder that can't be opened, such as one not made yet, gives two empty lists. An error on the
// way ends the walk with what was found so far.
BooksFolderFiles list_books_folder(const std::filesystem::path& folder) {
  BooksFolderFiles files;
  std::error_code error;
  std::filesystem::directory_iterator entry(folder, error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::error_code gone;
    if (!entry->is_regular_file(gone)) continue;
    const std::string name = entry->path().filename().native();
    if (is_own_temporary(name)) {
      // replace_extension() without an argument takes off ".tmp", so the store gets the path of
      // the real file: "x.json.tmp" is passed as "x.json". The temporary itself enters neither
      // list.
      store::remove_leftover_temporary(std::filesystem::path(entry->path()).replace_extension());
    } else if (auto chapters = id_before(name, kChaptersExt)) {
      files.chapters.push_back(std::move(*chapters));
    } else if (auto mark = id_before(name, kMarkExt)) {
      files.marks.push_back(std::move(*mark));
    }
  }
  return files;
}

// What a paragraph costs a part besides its text: its quotes and comma in the answer, so that a
// chapter of countless empty paragraphs is cut too.
constexpr size_t kParagraphCost = 4;
// The most paragraphs one part carries: a page holds each as a string of its own, which costs
// far more than a short paragraph's text, and takes only some thousands of them at a time.
constexpr size_t kChapterPartParas = 2048;
// Each marker is a single three-byte character, so a cut between characters can't split it.
constexpr std::string_view kRubyOpenBytes = "\xEE\x80\x80";
constexpr std::string_view kRubyCloseBytes = "\xEE\x80\x82";

// In UTF-8 every byte after a character's first has the top bits 10. The end of the text counts as
// a boundary, which stops the loops that call this.
bool continues_character(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// Where a part that takes at most `room` bytes of `text` from `from` on ends: before the
// character it would cut, and before a ruby group it would cut, unless the group fills it all.
size_t part_end(std::string_view text, size_t from, size_t room) {
  // `from` must not lie past the end of the text, or the subtraction would wrap; chapter_part
  // limits it first.
  if (text.size() - from <= room) return text.size();
  size_t end = from + room;
  // With three-byte characters and room for 4 bytes, byte 4 lies inside the second character, so
  // the end moves back to 3. With room for 2 it moves back to `from`, which tells the caller that
  // nothing fits.
  while (end > from && continues_character(text, end))
    --end;
  const std::string_view taken = text.substr(from, end - from);
  // The last opening marker with no closing one after it within the part is a group the cut would
  // split, so the part ends before it. At open == 0 the group starts the part and there is nothing
  // to send ahead of it, so it is cut at a character instead.
  const size_t open = taken.rfind(kRubyOpenBytes);
  if (open != std::string_view::npos && open > 0 &&
      taken.substr(open).find(kRubyCloseBytes) == std::string_view::npos)
    end = from + open;
  return end;
}

// The text from `from` on, up to `budget`, and where the rest starts (null when none is left).
std::pair<Json, Json> chapter_part(const Paragraphs& paras, TextSpot from, size_t budget) {
  Json part = Json::array();
  // The place comes from the caller and may lie anywhere. A negative paragraph counts as 0; one at
  // or past the end gives an empty part and a null rest.
  size_t para =
      static_cast<size_t>(std::clamp<int64_t>(from.para, 0, static_cast<int64_t>(paras.size())));
  size_t byte = static_cast<size_t>(std::max<int64_t>(from.byte, 0));
  size_t left = budget;
  for (; para < paras.size(); ++para, byte = 0) {
    const std::string_view text = paras[para];
    byte = std::min(byte, text.size());
    // A place inside a character moves on to the next one, so the part starts as valid UTF-8.
    while (continues_character(text, byte))
      ++byte;
    const size_t end = part_end(text, byte, left > kParagraphCost ? left - kParagraphCost : 0);
    // Nothing of this paragraph fits any more, so it starts the next part. With a budget of 10 and
    // the paragraphs "abc" and "defgh", the first costs 3 + 4 and leaves 3; that is no more than
    // the cost of a paragraph, so the second gets no room and the rest starts at [1, 0].
    if (end == byte && byte < text.size() && !part.empty()) break;
    part.push_back(std::string(text.substr(byte, end - byte)));
    // The min keeps `left` from wrapping below zero, as when an empty paragraph costs 4 with 3
    // left.
    left -= std::min(left, end - byte + kParagraphCost);
    // A paragraph that was cut goes on in the next part at byte `end`, under the same paragraph
    // number.
    if (end < text.size()) return {std::move(part), Json::array({para, end})};
    // The check for a following paragraph matters: after the last one the rest is null, and the
    // page isn't sent for an empty part.
    if ((left == 0 || part.size() == kChapterPartParas) && para + 1 < paras.size())
      return {std::move(part), Json::array({para + 1, 0})};
  }
  if (para < paras.size()) return {std::move(part), Json::array({para, byte})};
  return {std::move(part), nullptr};
}

}  // namespace

// Sets the paths load_books and the others use; the list itself is not read here. A clock set
// beforehand is kept.
void init_bookshelf(Bookshelf& shelf, const std::filesystem::path& data_folder) {
  shelf.folder = data_folder / "books";
  shelf.store = store::make_store(data_folder / "books.json", true);
  if (!shelf.clock) shelf.clock = js::now_ms;
}

void load_books(Bookshelf& shelf, double load_time) {
  shelf.books.clear();
  // Becomes true only when a list was read and each of its elements gave a record.
  // remove_leftover_chapters deletes a text only then, so a list file that is missing or has
  // another shape leaves every marked text in place.
  shelf.every_book_known = false;
  shelf.unknown = Json::object();
  const auto file = store::load_json(shelf.store.path);
  if (file && file->is_object()) {
    // A file without a usable version number is taken for one of kBooksVersion.
    const auto version = js::is_finite_number(js::member(*file, "version"));
    store::keep_newer_version(shelf.store.path, version.value_or(kBooksVersion), kBooksVersion);
    // Top-level keys this program doesn't know are kept, so that a save can write them back.
    for (const auto& [key, value] : file->items())
      if (key != "version" && key != "books") shelf.unknown[key] = value;
  }
  const Json* list = file ? js::member(*file, "books") : nullptr;
  if (file && (list == nullptr || !list->is_array())) {
    // A file of another shape would be replaced, records and all, by the next save.
    store::set_aside_corrupt(shelf.store.path, kNoBookList);
  } else if (list != nullptr) {
    // An empty list counts as complete too: it says that there are no books.
    shelf.every_book_known = true;
    for (const auto& element : *list) {
      if (auto book = load_book(element, load_time)) {
        shelf.books.push_back(std::move(*book));
      } else {
        // The dropped element may have been the record of some text in the folder, so from here on
        // the list can't prove a text to be no book's.
        shelf.every_book_known = false;
      }
    }
  }
  shelf.changed = false;
}

// Only a bad id makes the record fail, since without one its text can't be found. Every other
// field falls back to a default, so one damaged value doesn't cost the user the book.
std::optional<Book> load_book(const Json& element, double load_time) {
  const Json* id = js::member(element, "id");
  if (!is_book_id(id)) return std::nullopt;
  Book book;
  book.id = id->get<std::string>();
  book.title = js::string_field(js::member(element, "title"), kTitleCap);
  if (book.title.empty()) book.title = kUntitled;
  book.author = js::string_field(js::member(element, "author"), kAuthorCap);
  book.lang = speech_lang_or(js::member(element, "lang"), "auto", true);
  book.guess = speech_lang_or(js::member(element, "guess"), "zh-CN", false);
  const auto added = js::is_finite_number(js::member(element, "addedAt"));
  // A missing time and a 0 both become the load time; books_by_recent sorts an unread book by this
  // value.
  book.added_at = added && *added != 0 ? *added : load_time;
  book.read_at = js::is_finite_number(js::member(element, "readAt")).value_or(0);
  book.chars = non_negative_int(js::member(element, "chars"));
  book.chapters = read_chapters(js::member(element, "chapters"));
  book.pos = read_position(js::member(element, "pos"));
  book.progress =
      std::clamp(js::is_finite_number(js::member(element, "progress")).value_or(0), 0.0, 1.0);
  const Json* finished = js::member(element, "finished");
  book.finished = finished != nullptr && finished->is_boolean() && finished->get<bool>();
  for (const auto& [key, value] : element.items())
    if (!is_book_field(key)) book.unknown[key] = value;
  return book;
}

// Anything missing, negative or not an object reads as the start: {"ch": 3, "para": -2} gives
// chapter 3, paragraph 0, segment 0.
ReadingPos read_position(const Json* value) {
  if (value == nullptr || !value->is_object()) return {};
  const auto part = [&](const char* key) {
    return static_cast<int64_t>(std::max<int32_t>(0, js::number_to_int32(js::member(*value, key))));
  };
  return {part("ch"), part("para"), part("seg")};
}

Json book_json(const Book& book) {
  Json chapters = Json::array();
  for (const auto& chapter : book.chapters) {
    Json summary = Json::object();
    summary["title"] = chapter.title;
    summary["paras"] = chapter.paras;
    summary["chars"] = chapter.chars;
    chapters.push_back(std::move(summary));
  }
  Json record = Json::object();
  record["id"] = book.id;
  record["title"] = book.title;
  record["author"] = book.author;
  record["lang"] = book.lang;
  record["guess"] = book.guess;
  record["addedAt"] = json::number_value(book.added_at);
  record["readAt"] = json::number_value(book.read_at);
  record["chars"] = book.chars;
  record["chapters"] = std::move(chapters);
  record["pos"] = reader::position_json(book.pos);
  record["progress"] = json::number_value(book.progress);
  record["finished"] = book.finished;
  // Unknown keys come last, and the check keeps them from replacing a field just written.
  for (const auto& [key, value] : book.unknown.items())
    if (!is_book_field(key)) record[key] = value;
  return record;
}

// The whole file is built anew from the records on each save. `unknown` is what load_books kept of
// the top level; the check keeps it from replacing the version or the list.
void save_books(store::FileStore& store, const std::vector<Book>& books, int64_t version,
                const Json& unknown) {
  store::save_store(store, [&] {
    Json list = Json::array();
    for (const auto& book : books)
      list.push_back(book_json(book));
    Json file = Json::object();
    file["version"] = json::int_value(version);
    file["books"] = std::move(list);
    for (const auto& [key, value] : unknown.items())
      if (key != "version" && key != "books") file[key] = value;
    return file;
  });
}

// "existed" appears only when shelve_book found the book on the shelf already; a new book's answer
// has no such key.
Json import_result_json(const ImportOutcome& outcome) {
  if (!outcome) return failure_json(outcome.error());
  Json result = Json::object();
  result["ok"] = true;
  result["id"] = outcome->id;
  if (outcome->existed) result["existed"] = *outcome->existed;
  return result;
}

// An error without a system code already carries its own kind and message and passes unchanged.
// For a system error the user gets a general sentence and the system's own wording goes to the
// log, except for a missing file, which has its own message and isn't logged.
Error file_error(const Error& error) {
  if (!error.system) return error;
  const std::error_code& code = error.system;
  if (code == std::errc::no_such_file_or_directory) return {"broken", "找不到这个文件。"};
  log::line("[bookshelf] " + code.message());
  return {"broken", "这个文件读不了，可能不完整或者已经损坏。"};
}

Error too_large_error() {
  return {"too-big", "这个文件太大了（超过 256 MB），读不了。"};
}

// The id goes into the path as it is, so it has to come from library::new_id or have passed
// is_book_id.
std::filesystem::path chapter_file_path(const std::filesystem::path& folder,
                                        const std::string& id) {
  return folder / (id + ".json");
}

std::filesystem::path unshelved_mark_path(const std::filesystem::path& folder,
                                          const std::string& id) {
  return folder / (id + std::string(kMarkExt));
}

// Runs after load_books, since it judges the folder by the records. A mark is a claim to be
// checked, not an order to delete: it can also belong to an import that was saved, or to a
// deletion that was not.
void remove_leftover_chapters(const Bookshelf& shelf) {
  BooksFolderFiles files = list_books_folder(shelf.folder);
  for (const std::string& id : files.marks) {
    const auto chapters = std::find(files.chapters.begin(), files.chapters.end(), id);
    // The text goes only if the list is complete and has no such id. If the book is listed or the
    // list is incomplete, the text stays and just the mark is removed.
    if (shelf.every_book_known && find_book(shelf.books, id) == nullptr &&
        chapters != files.chapters.end()) {
      // Keeping the mark after a failed removal lets the next start try again; without it the text
      // would look like one of unknown origin.
      if (!remove_leftover(chapter_file_path(shelf.folder, id))) continue;
      // Taken out so that the loop below doesn't report a removed text as kept.
      files.chapters.erase(chapters);
    }
    remove_unshelved_mark(shelf.folder, id);
  }
  // An unmarked text without a record may belong to a list that was lost or damaged, so it is
  // logged and not deleted.
  for (const std::string& id : files.chapters) {
    if (find_book(shelf.books, id) == nullptr)
      log::line("[bookshelf] 书架上没有这本书，正文留着：" +
                store::file_name_text(chapter_file_path(shelf.folder, id)));
  }
}

Result<void> write_chapters_file(const std::vector<book_text::BookChapter>& chapters,
                                 const store::PutBytes& put) {
  std::string out;
  // Handed over whenever this much has gathered, so a large book's file is never held whole.
  constexpr size_t kPiece = size_t{1} << 20;
  const auto flush_full = [&](bool last) -> Result<void> {
    // Checked after each paragraph, so a piece may pass 1 MiB by that paragraph and by the titles
    // and heads gathered before it. A failed `put` ends the writing at once.
    if (out.size() < kPiece && !last) return success();
    Result<void> written = put(out);
    out.clear();
    return written;
  };
  // The layout parse_chapter_file reads; it skips "version". Paragraphs with nothing to escape can
  // be read back the fast way in read_paras.
  out += R"({"version":1,"chapters":[)";
  for (size_t c = 0; c < chapters.size(); ++c) {
    const auto& chapter = chapters[c];
    out += c == 0 ? R"({"title":)" : R"(,{"title":)";
    append_json_string(out, chapter.title);
    out += R"(,"paras":[)";
    bool first = true;
    for (const std::string_view para : chapter.paras) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, para);
      if (Result<void> written = flush_full(false); !written) return written;
    }
    out += R"(],"heads":[)";
    for (size_t h = 0; h < chapter.heads.size(); ++h) {
      if (h != 0) out += ',';
      out += std::to_string(chapter.heads[h]);
    }
    out += "]}";
  }
  out += "]}";
  // The last piece is handed over whatever its size, or a book under 1 MiB would not be written at
  // all.
  return flush_full(true);
}

std::string guess_book_lang(const std::vector<book_text::BookChapter>& chapters,
                            const std::string& declared) {
  std::vector<std::string> texts;
  size_t total = 0;
  for (const auto& chapter : chapters)
    total += chapter.paras.size();
  // Takes every step-th paragraph across the whole book, so a foreword in another language doesn't
  // decide alone. 1000 paragraphs give a step of 5 and 200 samples; 399 give a step of 1 and 399
  // samples. The max keeps the step from being 0, which `%` can't take, in a short book.
  const size_t step = std::max<size_t>(total / kGuessParagraphs, 1);
  size_t index = 0;
  for (const auto& chapter : chapters) {
    for (const auto& para : chapter.paras) {
      if (index % step == 0) texts.push_back(book_text::plain_text(para));
      ++index;
    }
  }
  std::vector<library::FrontReading> pairs;
  pairs.reserve(texts.size());
  for (const auto& text : texts)
    pairs.push_back({text, {}});
  const std::string judged = library::guess_speech_lang(pairs);
  const auto code = declared_code(declared);
  if (!code) return judged;
  const std::string_view a = std::string_view(*code).substr(0, 2);
  const std::string_view b = std::string_view(judged).substr(0, 2);
  // The declared language wins if the text's agrees in its first two letters or if both are of the
  // Latin family; otherwise the text decides. Declared "en-GB" with en-US judged gives en-GB, "fr"
  // with en-US gives fr-FR, but "en" with ja-JP gives ja-JP.
  return a == b || (is_latin_family(a) && is_latin_family(b)) ? std::string(*code) : judged;
}

// Needs no shelf and writes nothing. The record still lacks its id, which write_prepared_book
// gives, and its time of adding, which shelve_book sets.
PreparedBook prepare_book(epub::ParsedBook parsed, const std::string& file_name) {
  PreparedBook prepared;
  Book& book = prepared.record;
  for (const auto& chapter : parsed.chapters) {
    uint32_t chars = 0;
    for (const auto& para : chapter.paras)
      chars += static_cast<uint32_t>(book_text::visible_length(para));
    book.chapters.push_back({chapter.title, static_cast<uint32_t>(chapter.paras.size()), chars});
    book.chars += chars;
  }
  // Wrapped as JSON so that js::string_field treats it just like a title read from the list. If
  // nothing is left, the file's name is tried, then kUntitled.
  const Json parsed_title(parsed.title);
  book.title = js::string_field(&parsed_title, kTitleCap);
  if (book.title.empty()) {
    const Json name(without_epub_ext(file_name));
    book.title = js::string_field(&name, kTitleCap);
  }
  if (book.title.empty()) book.title = kUntitled;
  const Json parsed_author(parsed.author);
  book.author = js::string_field(&parsed_author, kAuthorCap);
  // Must come before the chapters are moved out below, as it samples their paragraphs.
  book.guess = guess_book_lang(parsed.chapters, parsed.language);
  prepared.chapters = std::move(parsed.chapters);
  return prepared;
}

void write_prepared_book(const std::filesystem::path& folder, PreparedBook& book) {
  book.record.id = library::new_id();
  // The mark goes first, so that a text on disk without a saved record is a marked one even if the
  // program stops during the import. If the mark can't be written, neither is the text. The result
  // is kept in `written` for shelve_book to answer with.
  book.written = store::save_file(unshelved_mark_path(folder, book.record.id), {});
  if (book.written) {
    book.written = store::save_file_from(
        chapter_file_path(folder, book.record.id),
        [&](const store::PutBytes& put) { return write_chapters_file(book.chapters, put); });
  }
  if (!book.written) log::line("[bookshelf] 保存正文失败：" + book.written.error().message);
}

// The text goes first and the mark last: stopping in between leaves a mark alone, which
// remove_leftover_chapters clears away.
void discard_prepared_book(const std::filesystem::path& folder, const PreparedBook& book) {
  if (book.written) {
    std::error_code ignored;
    std::filesystem::remove(chapter_file_path(folder, book.record.id), ignored);
  }
  remove_unshelved_mark(folder, book.record.id);
}

ImportOutcome shelve_book(Bookshelf& shelf, PreparedBook prepared) {
  Book& book = prepared.record;
  // Every refusal goes through here, so a book that isn't shelved takes its files along.
  const auto refuse = [&](ImportOutcome outcome) {
    discard_prepared_book(shelf.folder, prepared);
    return outcome;
  };
  for (const Book& other : shelf.books) {
    // Same title, author and visible length count as the same book. This is asked before the limit
    // and the write error, so importing a book again on a full shelf answers with the one already
    // there.
    if (other.title == book.title && other.author == book.author && other.chars == book.chars)
      return refuse(ShelvedBook{other.id, true});
  }
  if (shelf.books.size() >= kShelfLimit) {
    return refuse(Error{
        "full", "书架放满了（最多 " + std::to_string(kShelfLimit) + " 本），先删几本再导入。"});
  }
  if (!prepared.written)
    return refuse(Error{"save", "这本书存不下来：" + prepared.written.error().message});
  book.added_at = static_cast<double>(shelf.clock());
  // Built before the record is moved into the list, while its id can still be read.
  ImportOutcome outcome = ShelvedBook{book.id, std::nullopt};
  // The chapters are in memory already, so opening the new book needs no read of the file.
  keep_chapters(shelf, book.id, share_chapters(std::move(prepared.chapters)));
  shelf.books.push_back(std::move(book));
  // The save is only scheduled here, so the mark stays: if the program ends before books.json
  // names the book, the text can still be told as no book's. Once it is named,
  // remove_leftover_chapters drops just the mark.
  list_changed(shelf);
  return outcome;
}

// The order is fixed: write_prepared_book gives the record the id that shelve_book puts on the
// list.
ImportOutcome add_book(Bookshelf& shelf, epub::ParsedBook parsed, const std::string& file_name) {
  PreparedBook prepared = prepare_book(std::move(parsed), file_name);
  write_prepared_book(shelf.folder, prepared);
  return shelve_book(shelf, std::move(prepared));
}

// Takes the record off the list and marks the text, but leaves the file; remove_deleted_chapters
// removes it, and belongs after the list has been saved.
bool delete_book(Bookshelf& shelf, const std::string& id) {
  const auto found = std::find_if(shelf.books.begin(), shelf.books.end(),
                                  [&](const Book& book) { return book.id == id; });
  if (found == shelf.books.end()) return false;
  shelf.books.erase(found);
  // A second record under the same id still owns the chapters file.
  if (find_book(shelf.books, id) == nullptr) {
    {
      std::lock_guard guard(shelf.cache.lock);
      // The cache may hold another book by now, which must stay. The inner block lets go of the
      // lock before the mark is written to disk.
      if (shelf.cache.id == id) {
        shelf.cache.id.clear();
        shelf.cache.chapters.reset();
      }
    }
    // Marked before books.json lets the book go: a kill after that save and before the text is
    // removed leaves a file the next start can prove is no book's.
    store::save_file(unshelved_mark_path(shelf.folder, id), {});
  }
  list_changed(shelf);
  return true;
}

void remove_deleted_chapters(Bookshelf& shelf, const std::string& id) {
  // Another record with the same id still needs the text.
  if (find_book(shelf.books, id) != nullptr) return;
  std::error_code error;
  std::filesystem::remove(chapter_file_path(shelf.folder, id), error);
  if (error && error != std::errc::no_such_file_or_directory) {
    // The mark stays: a later start removes the file, once books.json no longer names the book.
    log::line("[bookshelf] 删除正文失败：" + error.message());
  } else {
    remove_unshelved_mark(shelf.folder, id);
  }
}

// True means the book was found, not that something changed: a title that is empty after cleaning
// or an unknown language is ignored, and the save is scheduled all the same. Only the title and
// the language can be changed this way.
bool update_book(Bookshelf& shelf, const std::string& id, const Json& patch) {
  const auto found = std::find_if(shelf.books.begin(), shelf.books.end(),
                                  [&](const Book& book) { return book.id == id; });
  if (found == shelf.books.end()) return false;
  if (patch.is_object()) {
    if (const Json* title = js::member(patch, "title"); title != nullptr && title->is_string()) {
      std::string text = js::string_field(title, kTitleCap);
      if (!text.empty()) found->title = std::move(text);
    }
    if (const Json* lang = js::member(patch, "lang");
        lang != nullptr && lang->is_string() &&
        library::is_speech_lang(lang->get_ref<const std::string&>())) {
      found->lang = lang->get<std::string>();
    }
  }
  list_changed(shelf);
  return true;
}

// Works from the folder and the id, without the shelf or its cache; the title serves the log
// message only. Null means that the text could not be read or parsed.
Chapters read_chapters(const std::filesystem::path& folder, const std::string& id,
                       const std::string& title) {
  const auto fail = [&](const std::string& error) {
    log::line("[bookshelf] 读不出《" + title + "》的正文：" + error);
    return nullptr;
  };
  // The file is read into one block and parsed where it lies; a stream and its copies would
  // hold a long book's text several times over at once.
  store::ReadResult file = store::read_whole_file(chapter_file_path(folder, id));
  if (!file.bytes) return fail(std::generic_category().message(file.error));
  std::string repaired;
  auto parsed = parse_chapter_file(file.bytes->valid_text(repaired));
  // `valid_text` may give text lying in the file's block or in `repaired`, so both have to last
  // until parsing is done. Then both are freed before the chapters are shared; the swap gives the
  // string's memory back, which clear() would not have to do.
  file.bytes.reset();
  std::string().swap(repaired);
  if (!parsed) return fail(parsed.error().message);
  return share_chapters(std::move(*parsed));
}

Chapters share_chapters(std::vector<book_text::BookChapter> chapters) {
  size_t paras = 0;
  for (const auto& chapter : chapters)
    paras += chapter.paras.size();
  // The second argument turns true above the limit: 20,000 paragraphs are still freed in place,
  // 20,001 are not.
  return aside::share(std::move(chapters), paras > kFreedAsideParas);
}

// Checked and copied under one hold of the lock, so the id and the chapters belong together.
Chapters cached_chapters(Bookshelf& shelf, const std::string& id) {
  std::lock_guard guard(shelf.cache.lock);
  return shelf.cache.chapters && shelf.cache.id == id ? shelf.cache.chapters : nullptr;
}

// There is a single slot: keeping one book's chapters lets go of the book kept before.
void keep_chapters(Bookshelf& shelf, const std::string& id, Chapters chapters) {
  std::lock_guard guard(shelf.cache.lock);
  shelf.cache.id = id;
  shelf.cache.chapters = std::move(chapters);
}

// Null for an unknown id as well as for an unreadable text. A failure isn't kept in the cache, so
// the next call reads the file again.
Chapters load_chapters(Bookshelf& shelf, const std::string& id) {
  if (Chapters cached = cached_chapters(shelf, id)) return cached;
  const Book* book = find_book(shelf.books, id);
  if (book == nullptr) return nullptr;
  Chapters chapters = read_chapters(shelf.folder, id, book->title);
  if (chapters) keep_chapters(shelf, id, chapters);
  return chapters;
}

Json get_chapter(const Chapters& chapters, int64_t index, std::optional<TextSpot> from,
                 size_t budget) {
  // The sign is checked before the cast, which would turn -1 into a huge index. Null stands for a
  // missing chapter and for chapters that couldn't be loaded.
  if (!chapters || index < 0 || static_cast<uint64_t>(index) >= chapters->size()) return nullptr;
  const auto& chapter = (*chapters)[static_cast<size_t>(index)];
  Json heads = Json::array();
  for (const uint32_t head : chapter.heads)
    heads.push_back(head);
  Json out = Json::object();
  out["title"] = chapter.title;
  // With a place given, the answer is one part plus "next", where the following part starts or
  // null after the last. Without one it is the whole chapter, with no "next", and `budget` plays
  // no role. "heads" is sent whole either way.
  if (from) {
    auto [paras, next] = chapter_part(chapter.paras, *from, budget);
    out["paras"] = std::move(paras);
    out["heads"] = std::move(heads);
    out["next"] = std::move(next);
  } else {
    Json paras = Json::array();
    for (const std::string_view para : chapter.paras)
      paras.push_back(std::string(para));
    out["paras"] = std::move(paras);
    out["heads"] = std::move(heads);
  }
  return out;
}

// Sorts a copy; the shelf keeps its own order. An unread book counts by when it was added, so one
// added at 500 comes before one read at 400. The stable sort leaves books with equal times in
// shelf order.
std::vector<Book> books_by_recent(const Bookshelf& shelf) {
  std::vector<Book> books = shelf.books;
  const auto key = [](const Book& book) {
    return book.read_at != 0 ? book.read_at : book.added_at;
  };
  std::stable_sort(books.begin(), books.end(),
                   [&](const Book& a, const Book& b) { return key(a) > key(b); });
  return books;
}

// The reference points into `book` and lasts no longer than it does.
const std::string& effective_lang(const Book& book) {
  return book.lang == "auto" ? book.guess : book.lang;
}

// Gives the first match when an id occurs twice. The pointer goes into the vector, so adding or
// erasing a book may leave it dangling.
const Book* find_book(const std::vector<Book>& books, const std::string& id) {
  for (const Book& book : books)
    if (book.id == id) return &book;
  return nullptr;
}

void set_book_position(Bookshelf& shelf, const std::string& id, ReadingPos pos, double progress,
                       bool finished) {
  const double now = static_cast<double>(shelf.clock());
  const auto found = std::find_if(shelf.books.begin(), shelf.books.end(),
                                  [&](const Book& book) { return book.id == id; });
  if (found == shelf.books.end()) return;
  // The upper limit is the largest int32_t, because read_position reads these numbers back as
  // int32_t.
  const auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, 0, 2147483647); };
  found->pos = {clamp(pos.ch), clamp(pos.para), clamp(pos.seg)};
  // NaN is caught first, since clamp would let it through to the record.
  found->progress = std::isnan(progress) ? 0 : std::clamp(progress, 0.0, 1.0);
  found->finished = finished;
  // Moves the book to the front of books_by_recent.
  found->read_at = now;
  store::mark_dirty(shelf.store, kPositionSaveDelay, store::Clock::now());
}

Json unreadable_result() {
  return failure_json({"unreadable", "读不了这个文件。"});
}

}  // namespace zv_core::bookshelf
