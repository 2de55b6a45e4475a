#include "zv_core/vocab/inbox.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/vocab/json_decks.hpp"
#include "zv_core/vocab/library_ops.hpp"

namespace zv_core::inbox {
namespace {

namespace fs = std::filesystem;
using library::Deck;
using library::Library;

constexpr char kNotDeckFile[] = "不是词库文件：要有 cards 数组或 remove 数组";
constexpr char kRemoveNotList[] = "remove 必须是数组";
constexpr char kNotDeckName[] = " 必须是词库的名字";
constexpr char kRenameWithoutName[] = "rename 要有 name：改成什么名字";
constexpr char kNotRegularFile[] = "不是普通文件，不读";
constexpr char kFileTooLarge[] = "文件太大，不读（最多 64 MB）";
// Past this many failed files of one name, a new failure keeps its own name.
constexpr int kBadNumbers = 1000;

std::string errno_text(int code) {
  return std::system_category().message(code);
}

bool is_array_member(const Json& object, const char* key) {
  const Json* value = js::member(object, key);
  return value != nullptr && value->is_array();
}

bool is_exactly_true(const Json* value) {
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A directory entry: the bytes that name it on disk, and its name as text.
struct Entry {
  std::string raw;
  std::string name;
  std::u16string order;
};

std::u16string utf16_of(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = text::next_code_point(text, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c));
    }
  }
  return units;
}

// The ".json" entries in the pages' string order (UTF-16 code units). The path keeps the raw
// bytes, so a name that is not UTF-8 is still opened, deleted or renamed as it really is.
std::optional<std::vector<Entry>> deck_file_entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir);
    if (found == nullptr) break;
    std::string raw = found->d_name;
    std::string name = text::sanitize_utf8(raw);
    if (!name.ends_with(".json")) continue;
    std::u16string order = utf16_of(name);
    entries.push_back({std::move(raw), std::move(name), std::move(order)});
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.order != b.order ? a.order < b.order : a.raw < b.raw;
  });
  return entries;
}

struct FileRead {
  std::string bytes;
  std::string identity;
  bool vanished = false;
  std::optional<std::string> error;
};

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Tells a file apart from one written in its place later under the same name.
std::string identity_of(const struct stat& status) {
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
         std::to_string(status.st_mtim.tv_nsec);
}

// Never follows a link and never waits on a pipe or device: such entries are answered with an
// error, as is a file that holds more than the cap (also when it grows while being read).
FileRead read_deck_file(const fs::path& path) {
  FileRead result;
  const Descriptor file(
      ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      result.vanished = true;
    } else {
      result.error = errno == ELOOP ? kNotRegularFile : errno_text(errno);
    }
    return result;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    result.error = errno_text(errno);
    return result;
  }
  if (!S_ISREG(status.st_mode)) {
    result.error = kNotRegularFile;
    return result;
  }
  result.identity = identity_of(status);
  if (status.st_size > static_cast<off_t>(kMaxFileBytes)) {
    result.error = kFileTooLarge;
    return result;
  }
  // Read straight into the text: a buffer on the side would cost a small deck's size again.
  std::string& bytes = result.bytes;
  bytes.resize(static_cast<size_t>(status.st_size));
  size_t filled = 0;
  for (;;) {
    // Past the size the file had when opened, a small read tells whether it grew since.
    char more[4096];
    const bool within = filled < bytes.size();
    const ssize_t n = within ? ::read(file.get(), bytes.data() + filled, bytes.size() - filled)
                             : ::read(file.get(), more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = errno_text(errno);
      return result;
    }
    if (n == 0) {
      bytes.resize(filled);
      return result;
    }
    if (filled + static_cast<size_t>(n) > kMaxFileBytes) {
      result.error = kFileTooLarge;
      return result;
    }
    if (!within) bytes.append(more, static_cast<size_t>(n));
    filled += static_cast<size_t>(n);
  }
}

// The failure message of a root that is not a usable deck file, or nothing.
std::optional<std::string> root_problem(const Json& root) {
  if (root.is_array()) return std::nullopt;
  const bool deck_file =
      root.is_object() && (is_array_member(root, "cards") || is_array_member(root, "decks") ||
                           is_array_member(root, "remove"));
  if (!deck_file) return kNotDeckFile;
  if (const Json* remove = js::member(root, "remove");
      remove != nullptr && !remove->is_null() && !remove->is_array()) {
    return kRemoveNotList;
  }
  for (const char* key : {"rename", "from"}) {
    const Json* value = js::member(root, key);
    if (value != nullptr && !value->is_null() && name_field(value).empty()) {
      return std::string(key) + kNotDeckName;
    }
  }
  if (const Json* rename = js::member(root, "rename");
      rename != nullptr && !rename->is_null() && name_field(js::member(root, "name")).empty()) {
    return kRenameWithoutName;
  }
  return std::nullopt;
}

// The root's outline: an array root as an empty array; of an object root the members the inbox
// reads, each the last of its key as in a tree, with "cards", "decks" and "remove" standing as an
// empty array when they are arrays (and as false when they are neither arrays nor null). Where
// the remove list lies is told in `remove`. Nothing, with the parser's message, for text that is
// not one JSON value.
Result<Json> root_outline(std::string_view text, std::string_view& remove) {
  json::JsonReader reader(text);
  Json root = Json::object();
  if (reader.peek() != json::JsonReader::Kind::object) {
    const bool array = reader.peek() == json::JsonReader::Kind::array;
    root = array ? Json::array() : reader.value();
    if (array) reader.skip();
  } else {
    reader.begin_object();
    std::string_view key;
    while (reader.next_key(key)) {
      const std::string name(key);
      if (name == "cards" || name == "decks" || name == "remove") {
        const json::JsonReader::Kind kind = reader.peek();
        const size_t from = reader.offset();
        reader.skip();
        if (name == "remove") remove = text.substr(from, reader.offset() - from);
        root[name] = kind == json::JsonReader::Kind::array  ? Json::array()
                     : kind == json::JsonReader::Kind::null ? Json(nullptr)
                                                            : Json(false);
      } else if (name == "name" || name == "rename" || name == "from" || name == "update" ||
                 name == "tidy") {
        root[name] = reader.value();
      } else {
        reader.skip();
      }
    }
  }
  if (!reader.finish()) return Error{{}, reader.error()};
  return root;
}

FileCards cards_of(const Json& root, std::string_view text, std::string_view remove,
                   const std::string& file_name) {
  FileCards file;
  if (is_array_member(root, "remove")) {
    for (const library::Card& card : json_decks::cards_from_json_strings(remove).cards)
      file.remove_fronts.insert(library::front_key(card.front()));
  }
  if (root.is_object() && is_array_member(root, "remove") && !is_array_member(root, "cards")) {
    const Json* name = js::member(root, "name");
    if (name != nullptr && !name->is_null())
      file.deck_name = std::string(text::trim(js::json_value_text(*name)));
    return file;
  }
  json_decks::DeckCards parsed = json_decks::cards_from_json_text(text, file_name);
  file.cards = std::move(parsed.cards);
  file.deck_name = std::move(parsed.deck_name);
  file.beyond_cap = parsed.beyond_cap;
  return file;
}

std::optional<std::string> deck_name_of(const Library& library, const std::string& id) {
  const Deck* deck = library::find_deck(library.decks, id);
  if (deck == nullptr) return std::nullopt;
  return deck->name;
}

// Lower-cased front -> id of the last card with that front.
std::unordered_map<std::string, std::string> card_ids_by_front(const Deck& deck) {
  std::unordered_map<std::string, std::string> ids;
  ids.reserve(deck.cards.size());
  for (const library::Card& card : deck.cards)
    ids.insert_or_assign(library::front_key(card.front()), std::string(card.id()));
  return ids;
}

std::vector<std::string> card_ids_of(const Deck& deck) {
  std::vector<std::string> ids;
  ids.reserve(deck.cards.size());
  for (const library::Card& card : deck.cards)
    ids.emplace_back(card.id());
  return ids;
}

// "rename": the deck named R becomes the target, or is merged into an existing target.
void apply_rename(Library& library, const Json& root, const std::string& deck_name,
                  std::optional<std::string>& target) {
  const std::string old_name = name_field(js::member(root, "rename"));
  if (old_name.empty()) return;
  const std::optional<std::string> renamed = deck_id_by_name(library.decks, old_name);
  if (!renamed) return;
  if (!target) {
    library::update_deck(library, *renamed, Json{{"name", deck_name}});
    target = renamed;
    return;
  }
  if (*target == *renamed) return;
  library::move_cards(library, *renamed, *target,
                      card_ids_of(*library::find_deck(library.decks, *renamed)));
  if (library::find_deck(library.decks, *renamed)->cards.empty()) {
    library::delete_deck(library, *renamed);
  }
}

size_t apply_remove(Library& library, const std::unordered_set<std::string>& fronts,
                    const std::string& target) {
  library::IdSet doomed;
  for (const library::Card& card : library::find_deck(library.decks, target)->cards) {
    if (has_front(fronts, card.front())) doomed.emplace(card.id());
  }
  return library::remove_cards(library, target, doomed, doomed);
}

void move_from(Library& library, const std::string& from, const std::string& target,
               const std::vector<library::Card>& cards) {
  const auto from_ids = card_ids_by_front(*library::find_deck(library.decks, from));
  std::vector<std::string> ids;
  for (const library::Card& card : cards) {
    if (const auto found = from_ids.find(library::front_key(card.front()));
        found != from_ids.end()) {
      ids.push_back(found->second);
    }
  }
  if (!ids.empty()) library::move_cards(library, from, target, ids);
}

// "update": file cards whose front the target holds overwrite that card; the others are
// answered for adding. Cards are found through one map of the deck, built before any change.
std::vector<library::Card> update_existing(Library& library, const std::string& target,
                                           std::vector<library::Card> cards) {
  library::Deck& deck = *library::find_deck(library.decks, target);
  const auto positions = library::card_positions_by_front(deck);
  std::vector<library::Card> remaining;
  for (library::Card& card : cards) {
    const auto found = positions.find(library::front_key(card.front()));
    if (found == positions.end()) {
      remaining.push_back(std::move(card));
      continue;
    }
    Json patch = Json{{"accent", ""}};
    const Json fields = library::card_fields_json(card);
    for (const auto& [key, value] : fields.items())
      patch[key] = value;
    library::patch_card(library, deck.cards[found->second], patch);
  }
  return remaining;
}

InboxReport apply_deck_file(Library& library, const std::string& file_name, const Json& root,
                            FileCards file) {
  InboxReport report;
  report.file = file_name;
  report.cut = file.beyond_cap > 0;
  const Json name_value(file.deck_name);
  const std::string deck_name = name_field(&name_value);
  std::optional<std::string> target = deck_id_by_name(library.decks, deck_name);

  if (root.is_object()) apply_rename(library, root, deck_name, target);

  if (const Json* remove = js::member(root, "remove"); remove && remove->is_array() && target) {
    report.removed = apply_remove(library, file.remove_fronts, *target);
  }

  std::optional<std::string> from;
  if (const std::string from_name = name_field(js::member(root, "from"));
      !from_name.empty() && from_name != deck_name) {
    from = deck_id_by_name(library.decks, from_name);
  }

  if (!file.cards.empty()) {
    if (!target) {
      target = library::create_deck(library, Json{{"name", deck_name}}).id;
      if (from) {
        const Deck& source = *library::find_deck(library.decks, *from);
        library::update_deck(library, *target,
                             Json{{"enabled", source.enabled}, {"lang", source.lang}});
      }
    }
    if (from) move_from(library, *from, *target, file.cards);
    std::vector<library::Card> remaining =
        is_exactly_true(js::member(root, "update"))
            ? update_existing(library, *target, std::move(file.cards))
            : std::move(file.cards);
    if (!remaining.empty()) {
      const library::AddCardsResult added =
          library::add_clean_cards(library, *target, std::move(remaining), true);
      report.added = added.added;
      // The inbox's log line has one count for every card it left out, whatever the reason.
      report.skipped = added.skipped + added.full;
    }
    report.skipped += file.beyond_cap;
  }

  if (from && is_exactly_true(js::member(root, "tidy"))) {
    if (const Deck* source = library::find_deck(library.decks, *from);
        source != nullptr && source->cards.empty()) {
      library::delete_deck(library, *from);
    }
  }

  const std::optional<std::string> current = target ? deck_name_of(library, *target) : std::nullopt;
  report.deck = current ? *current : file.deck_name;
  return report;
}

// Everything of one file that needs no library: reading, parsing, checking, reading its cards.
DeckFileRead read_one(const fs::path& path, const std::string& name,
                      const std::unordered_set<std::string>& stuck) {
  DeckFileRead file;
  file.path = path;
  file.name = name;
  FileRead read = read_deck_file(path);
  if (read.vanished) return file;
  if (read.error) {
    file.error = std::move(read.error);
    return file;
  }
  if (stuck.contains(read.identity)) return file;
  const std::string text = text::make_valid_utf8(std::move(read.bytes));
  std::string_view remove;
  Result<Json> root = root_outline(text, remove);
  if (!root) {
    file.error = root.error().message;
    return file;
  }
  if (std::optional<std::string> problem = root_problem(*root)) {
    file.error = std::move(problem);
    return file;
  }
  file.cards = cards_of(*root, text, remove, file.name);
  file.root = std::move(*root);
  file.identity = std::move(read.identity);
  return file;
}

// A rename that never replaces a file already at `to`: false, errno EEXIST, when one is there.
bool rename_without_replacing(const fs::path& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // A file system without the flag: look first, then rename.
  struct stat status {};
  if (::lstat(to.c_str(), &status) == 0) {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// The ".bad" name, or when an earlier failed file holds it, the first free one of ".bad-2",
// ".bad-3" and on: a file set aside before is the user's too, and is never written over.
bool rename_bad(const fs::path& path) {
  const std::string bad = path.native() + std::string(kBadSuffix);
  if (rename_without_replacing(path, bad)) return true;
  for (int number = 2; errno == EEXIST && number <= kBadNumbers; ++number) {
    if (rename_without_replacing(path, bad + "-" + std::to_string(number))) return true;
  }
  return false;
}

void set_aside_bad(const fs::path& path, const std::string& file_name, const std::string& error) {
  log::line("[inbox] " + file_name + ": " + error);
  rename_bad(path);
}

// The changes of the pass reach the disk before any applied file leaves the folder, so a crash
// in between finds them in library.json or in the file still waiting.
Result<void> save_changes(Library& library) {
  if (Result<void> saved =
          library::save_library_now(library.library_store, library.decks, library::kLibraryVersion);
      !saved) {
    return saved;
  }
  if (Result<void> saved = library::save_progress(library.progress_store, library.progress);
      !saved) {
    return saved;
  }
  // Saves written behind are on disk only once the writer thread has answered for them.
  if (Result<void> written = store::finish_writes(library.library_store); !written) return written;
  return store::finish_writes(library.progress_store);
}

// Whether the file is gone. A file written anew under the name since it was read stays for the
// next pass; one that can be neither deleted nor renamed is remembered instead.
bool remove_applied(const AppliedFile& file, AppliedFiles& applied) {
  struct stat status {};
  if (::lstat(file.path.c_str(), &status) == 0 && identity_of(status) != file.identity) {
    return true;
  }
  if (::unlink(file.path.c_str()) == 0 || errno == ENOENT) return true;
  const std::string error = errno_text(errno);
  if (rename_bad(file.path)) {
    log::line("[inbox] " + file.name + ": " + error);
  } else {
    applied.stuck.insert(file.identity);
    log::line("[inbox] " + file.name + ": " + error + "；也无法改名，已应用，不再重复应用");
  }
  return false;
}

std::string path_text(const fs::path& path) {
  return text::sanitize_utf8(path.native());
}

}  // namespace

bool has_front(const std::unordered_set<std::string>& fronts, std::string_view front) {
  return fronts.contains(library::front_key(front));
}

std::string name_field(const Json* value) {
  return js::string_field(value, kDeckNameCap);
}

std::optional<std::string> deck_id_by_name(const std::vector<Deck>& decks, std::string_view name) {
  const auto found =
      std::find_if(decks.begin(), decks.end(), [&](const Deck& deck) { return deck.name == name; });
  if (found == decks.end()) return std::nullopt;
  return found->id;
}

std::optional<std::vector<DeckFileName>> list_deck_files(const fs::path& folder) {
  const std::optional<std::vector<Entry>> entries = deck_file_entries(folder);
  if (!entries) return std::nullopt;
  std::vector<DeckFileName> names;
  names.reserve(entries->size());
  for (const Entry& entry : *entries)
    names.push_back({entry.raw, entry.name});
  return names;
}

DeckFileRead read_deck_file(const fs::path& folder, const DeckFileName& file,
                            const std::unordered_set<std::string>& stuck) {
  return read_one(folder / file.raw, file.name, stuck);
}

void apply_file(DeckFileRead file, Library& library, const AppliedFiles& applied,
                std::vector<AppliedFile>& pass) {
  if (file.error) {
    set_aside_bad(file.path, file.name, *file.error);
    return;
  }
  // Vanished, or applied earlier but impossible to remove (perhaps while this one was read).
  if (file.identity.empty() || applied.stuck.contains(file.identity)) return;
  InboxReport report = apply_deck_file(library, file.name, file.root, std::move(file.cards));
  pass.push_back(
      {std::move(file.path), std::move(file.name), std::move(file.identity), std::move(report)});
}

std::vector<InboxReport> finish_pass(std::vector<AppliedFile> pass, Library& library,
                                     AppliedFiles& applied) {
  std::vector<InboxReport> reports;
  if (pass.empty()) return reports;
  if (const Result<void> saved = save_changes(library); !saved) {
    for (const AppliedFile& file : pass)
      log::line("[inbox] " + file.name + ": 改动没能存盘，文件留在收件箱，稍后再试：" +
                saved.error().message);
    return reports;
  }
  for (AppliedFile& file : pass) {
    if (remove_applied(file, applied)) reports.push_back(std::move(file.report));
  }
  return reports;
}

std::vector<InboxReport> process_inbox(const fs::path& folder, Library& library,
                                       AppliedFiles& applied) {
  const std::optional<std::vector<DeckFileName>> names = list_deck_files(folder);
  if (!names) return {};
  std::vector<AppliedFile> pass;
  for (const DeckFileName& name : *names)
    apply_file(read_deck_file(folder, name, applied.stuck), library, applied, pass);
  return finish_pass(std::move(pass), library, applied);
}

std::string report_line(const InboxReport& report) {
  return "[inbox] " + report.file + " → 「" + report.deck + "」 新增 " +
         std::to_string(report.added) + "，跳过 " + std::to_string(report.skipped) + "，删除 " +
         std::to_string(report.removed) +
         (report.cut
              ? "，超过 " + std::to_string(json_decks::kMaxCardsPerImport) + " 条的部分没有导入"
              : "");
}

void log_inbox_results(const std::vector<InboxReport>& reports) {
  for (const InboxReport& report : reports)
    log::line(report_line(report));
}

bool prepare_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  const Result<void> prepared =
      error ? Error{{}, error.message()} : store::save_file(folder / kFeaturesName, kFeaturesText);
  if (!prepared)
    log::line("[inbox] 无法监听 " + path_text(folder) + "：" + prepared.error().message);
  return prepared.ok();
}

}  // namespace zv_core::inbox
