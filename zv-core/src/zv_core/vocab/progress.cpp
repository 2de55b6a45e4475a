#include "zv_core/vocab/progress.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <system_error>

#include "zv_core/base/js.hpp"
#include "zv_core/base/json_reader.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/scheduler.hpp"

namespace zv_core::library {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kDailyKeepMs = 10'368'000'000;        // 120 days
constexpr double kMigratedReviveMs = 15'552'000'000.0;  // 180 days
constexpr store::Millis kMigratedSaveDelay{1000};
constexpr store::Millis kUndoSaveDelay{400};

const re2::RE2& day_key_regex() {
  static const re2::RE2 pattern("^[0-9]{4}-[0-9]{2}-[0-9]{2}$");
  if (!pattern.ok()) {
    log::line("day regex");
    std::abort();
  }
  return pattern;
}

const Json* element(const Json& array, size_t index) {
  return index < array.size() ? &array[index] : nullptr;
}

double positive_int32(const Json* value) {
  return std::max(js::number_to_int32(value), 0);
}

double finite_or_zero(const Json* value) {
  const auto number = js::is_finite_number(value);
  return number ? *number : 0.0;
}

// A record's six numbers as stored, read the same way whatever the file's version; the state is
// one of 0 to 3.
CardProgress stored_entry(const Json& values) {
  const Json* state_value = element(values, STATE);
  double state = 0;
  if (state_value != nullptr && state_value->is_number()) {
    const double number = state_value->get<double>();
    if (number == 0 || number == 1 || number == 2 || number == 3) state = number;
  }
  return {state,
          positive_int32(element(values, SEEN)),
          positive_int32(element(values, POOL)),
          finite_or_zero(element(values, LAST)),
          positive_int32(element(values, STAGE)),
          std::max(finite_or_zero(element(values, DUE)), 0.0)};
}

// A version-1 file stores states 0 to 3 only; "mastered" (3) becomes familiar at the last stage,
// back after 180 days, and the old familiar (2) goes back into the rotation.
CardProgress migrated_entry(const CardProgress& stored, double version, double now) {
  const double state = stored[STATE];
  const double seen = stored[SEEN];
  const double last = stored[LAST];
  if (version < kProgressVersion) {
    if (state == 3) return {2, seen, 0, last, 9, now + kMigratedReviveMs};
    if (state == 2) return {1, seen, 0, last, 0, 0};
    return {state, seen, stored[POOL], last, 0, 0};
  }
  return {state == 3 ? 2 : state, seen, stored[POOL], last, stored[STAGE], stored[DUE]};
}

DailyCounts read_daily(const Json& value) {
  DailyCounts counts;
  counts.shown = js::number_to_int32(js::member(value, "shown"));
  counts.familiar = js::number_to_int32(js::member(value, "familiar"));
  if (counts.familiar == 0) counts.familiar = js::number_to_int32(js::member(value, "mastered"));
  return counts;
}

double read_version(const Json* value) {
  const auto version = js::is_finite_number(value);
  if (!version || *version == 0) return 1;
  return *version;
}

// An existing backup is never overwritten: it is the only copy of the oldest data.
void back_up_old_version(const fs::path& path, double version) {
  const fs::path backup = store::version_copy_path(path, version);
  if (store::file_exists(backup)) return;
  std::error_code error;
  fs::copy_file(path, backup, fs::copy_options::none, error);
  if (error) log::line("[library] 备份老的学习进度失败：" + error.message());
}

// When library.json was there but unusable, no record has its card and every one would be lost
// at the next save: the file as it stands is kept beside it first, whatever its records look
// like. False when no copy could be made.
bool keep_progress_aside(const fs::path& path, int64_t now_ms) {
  std::string name = path.native() + ".unmatched-";
  name += std::to_string(now_ms);
  std::error_code error;
  fs::copy_file(path, name, fs::copy_options::none, error);
  if (error) {
    log::line("[library] 备份学习进度失败：" + error.message());
    return false;
  }
  log::line("[library] library.json 没能读入，学习进度已另存为 " +
            store::file_name_text(fs::path(name)));
  return true;
}

size_t card_count(const std::vector<Deck>& decks) {
  size_t total = 0;
  for (const Deck& deck : decks)
    total += deck.cards.size();
  return total;
}

// The pages write array-index keys first, in numeric order, then the other keys in the map's
// insertion order. Ids made of digits only are rare: each key is tried once, and when none is an
// index the whole map is written in one pass in order.
template <class Map, class Write>
void write_entries(json::Writer& writer, const Map& map, Write write) {
  std::vector<std::pair<uint64_t, typename Map::const_iterator>> indexed;
  std::vector<bool> is_index;
  for (auto it = map.begin(); it != map.end(); ++it) {
    const auto index = js::array_index_of(it->first);
    if (!index) continue;
    if (is_index.empty()) is_index.resize(map.size());
    is_index[static_cast<size_t>(it - map.begin())] = true;
    indexed.emplace_back(*index, it);
  }
  std::sort(indexed.begin(), indexed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  writer.begin_object();
  for (const auto& [index, it] : indexed)
    write(it->first, it->second);
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!is_index.empty() && is_index[static_cast<size_t>(it - map.begin())]) continue;
    write(it->first, it->second);
  }
  writer.end_object();
}

void write_progress(json::Writer& writer, const Progress& progress) {
  writer.begin_object();
  writer.key("version");
  writer.integer(progress.version);
  writer.key("cards");
  write_entries(writer, progress.cards, [&](const std::string& id, const CardProgress& entry) {
    writer.member_numbers(id, entry);
  });
  writer.key("daily");
  write_entries(writer, progress.daily, [&](const std::string& day, const DailyCounts& counts) {
    writer.key(day);
    writer.begin_object();
    writer.key("shown");
    writer.integer(counts.shown);
    writer.key("familiar");
    writer.integer(counts.familiar);
    writer.end_object();
  });
  writer.end_object();
}

using Kind = json::JsonReader::Kind;

// Marks a record whose last value in the file was not a list, so it is dropped at the end while
// an earlier list under the same key keeps no place of its own.
constexpr double kNoRecord = std::numeric_limits<double>::quiet_NaN();

// progress.json read straight from the bytes: every record goes into the map as stored, the
// version (which may stand anywhere) is applied once the file is read, and the records are then
// matched against the cards. Looking each card up among the records costs one probe per card,
// where a set of every card id would first have to be built and then probed for every record.
class ProgressReader {
 public:
  explicit ProgressReader(size_t cards) : cards_(cards) {}

  void read_root(json::JsonReader& reader) {
    if (reader.peek() != Kind::object) {
      reader.skip();
      return;
    }
    root_is_object_ = true;
    reader.begin_object();
    std::string_view key;
    while (reader.next_key(key)) {
      if (key == "version") {
        version_ = reader.value();
      } else if (key == "cards") {
        read_records(reader);
      } else if (key == "daily") {
        daily_ = reader.value();
      } else {
        reader.skip();
      }
    }
  }

  // Version 1 for a root that is no object or holds no usable version.
  double version() const { return read_version(root_is_object_ ? &version_ : nullptr); }
  bool cards_truthy() const { return cards_truthy_; }
  const Json& daily() const { return daily_; }

  // Marks the records of the cards given.
  void match_cards(const std::vector<Deck>& decks) {
    held_.assign(records_.size(), 0);
    for (const Deck& deck : decks) {
      for (const Card& card : deck.cards) {
        const auto found = records_.find(std::string(card.id()));
        if (found == records_.end()) continue;
        char& held = held_[static_cast<size_t>(found - records_.begin())];
        held = 1;
      }
    }
  }

  void hold_every_record() { held_.assign(records_.size(), 1); }

  // The records of the cards matched, in the pages' property order (array-index keys first),
  // unusable ones dropped.
  ProgressMap take_records() {
    const bool all_held = std::all_of(held_.begin(), held_.end(), [](char h) { return h != 0; });
    if (all_held && !dropped_ && !numbered_) return std::move(records_);
    std::vector<std::pair<uint64_t, ProgressMap::const_iterator>> indexed;
    for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
      if (const auto index = js::array_index_of(it->first)) indexed.emplace_back(*index, it);
    }
    std::sort(indexed.begin(), indexed.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    ProgressMap ordered;
    ordered.reserve(records_.size());
    const auto keep = [&](const auto& it) {
      const bool held = held_[static_cast<size_t>(it - records_.cbegin())] != 0;
      if (held && !std::isnan(it->second[STATE])) ordered.insert(*it);
    };
    for (const auto& [index, it] : indexed)
      keep(it);
    for (auto it = records_.cbegin(); it != records_.cend(); ++it) {
      if (!js::array_index_of(it->first)) keep(it);
    }
    return ordered;
  }

 private:
  // A later "cards" member replaces everything an earlier one gave.
  void read_records(json::JsonReader& reader) {
    records_.clear();
    records_.reserve(cards_);
    dropped_ = numbered_ = false;
    const Kind kind = reader.peek();
    cards_truthy_ = kind == Kind::object || kind == Kind::array;
    if (kind == Kind::object) {
      reader.begin_object();
      std::string_view key;
      while (reader.next_key(key))
        read_record(reader, std::string(key));
    } else if (kind == Kind::array) {
      reader.begin_array();
      for (size_t index = 0; reader.next_element(); ++index)
        read_record(reader, std::to_string(index));
    } else {
      cards_truthy_ = js::is_truthy(reader.value());
    }
  }

  // A repeated key keeps its first place and takes its last value, as in a parsed tree.
  void read_record(json::JsonReader& reader, std::string id) {
    const bool is_list = reader.peek() == Kind::array;
    CardProgress entry{kNoRecord};
    if (is_list) {
      values_.clear();
      reader.begin_array();
      while (reader.next_element()) {
        if (values_.size() < entry.size()) {
          values_.push_back(reader.value());
        } else {
          reader.skip();
        }
      }
      entry = stored_entry(values_);
    } else {
      reader.skip();
    }
    dropped_ = dropped_ || !is_list;
    numbered_ = numbered_ || js::array_index_of(id).has_value();
    records_.insert_or_assign(std::move(id), entry);
  }

  size_t cards_;
  bool root_is_object_ = false;
  Json version_;
  Json daily_;
  bool cards_truthy_ = false;
  // Every record read, those of cards the library does not hold included until they are matched.
  ProgressMap records_;
  // Per record, whether the library holds its card.
  std::vector<char> held_;
  bool dropped_ = false;
  bool numbered_ = false;
  // The first six elements of the record being read, reused from record to record.
  Json values_ = Json::array();
};

void read_progress_file(Library& library) {
  const fs::path& path = library.progress_store.path;
  const int64_t now_ms = library.clock();
  const double now = static_cast<double>(now_ms);
  std::optional<ProgressReader> read;
  const bool loaded = store::read_json_file(path, [&](json::JsonReader& reader) {
    read.emplace(card_count(library.decks));
    read->read_root(reader);
  });
  if (!loaded) read.reset();
  const double version = read ? read->version() : kProgressVersion;
  if (version < kProgressVersion && store::file_exists(path)) {
    back_up_old_version(path, version);
  }
  if (read) store::keep_newer_version(path, version, kProgressVersion);
  if (read) read->match_cards(library.decks);
  // Without a copy aside the records of the set-aside library stay in the file.
  if (library.library_unreadable && store::file_exists(path) &&
      !keep_progress_aside(path, now_ms) && read) {
    read->hold_every_record();
  }

  Progress progress;
  if (read) progress.cards = read->take_records();
  for (auto it = progress.cards.begin(); it != progress.cards.end(); ++it)
    it.value() = migrated_entry(it->second, version, now);

  const std::string cutoff = day_key(now_ms - kDailyKeepMs);
  const auto daily_entries = read ? json_entries(read->daily()) : EntryList{};
  for (const auto& [key, value] : daily_entries) {
    if (!is_day_key(key) || key < cutoff) continue;
    if (!value->is_object() && !value->is_array()) continue;
    progress.daily.insert_or_assign(key, read_daily(*value));
  }

  library.progress = std::move(progress);
  if (version < kProgressVersion && read && read->cards_truthy()) {
    store::mark_dirty(library.progress_store, kMigratedSaveDelay, store::Clock::now());
  }
}

}  // namespace

Progress new_progress() {
  return Progress{};
}

CardProgress& progress_entry_mut(Progress& progress, const std::string& id) {
  return progress.cards.try_emplace(id, CardProgress{}).first.value();
}

void put_progress_entry(Progress& progress, const std::string& id, const CardProgress& entry) {
  progress.cards.insert_or_assign(id, entry);
}

const CardProgress* find_progress(const ProgressMap& cards, std::string_view id) {
  const auto found = cards.find(std::string(id));
  return found == cards.end() ? nullptr : &found->second;
}

size_t remove_progress_entries(ProgressMap& cards,
                               const std::function<bool(const std::string&)>& drop) {
  ProgressMap kept;
  kept.reserve(cards.size());
  for (const auto& [id, entry] : cards) {
    if (!drop(id)) kept.insert({id, entry});
  }
  const size_t removed = cards.size() - kept.size();
  if (removed > 0) cards = std::move(kept);
  return removed;
}

int state_of(const CardProgress& entry) {
  const double state = entry[STATE];
  if (state == 1) return kLearning;
  if (state == 2) return kFamiliar;
  return kNew;
}

double stage_of(const CardProgress& entry) {
  const double stage = std::floor(entry[STAGE]);
  if (std::isnan(stage)) return 0;
  return std::max(stage, 0.0);
}

bool is_returning(const CardProgress* entry) {
  return entry != nullptr && (*entry)[STATE] == 1 && std::floor((*entry)[STAGE]) > 0;
}

EntryList json_entries(const Json& value) {
  EntryList entries;
  if (value.is_object()) {
    const auto ordered = js::ordered_entries(value);
    entries.reserve(ordered.size());
    for (const auto& [key, member_value] : ordered)
      entries.emplace_back(*key, member_value);
  } else if (value.is_array()) {
    entries.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i)
      entries.emplace_back(std::to_string(i), &value[i]);
  }
  return entries;
}

std::optional<std::string> format_date_text(int64_t epoch_ms, const char* pattern) {
  // Floor division, so a time just before the epoch falls on the day before.
  int64_t seconds = epoch_ms / 1000;
  if (epoch_ms % 1000 < 0) --seconds;
  const auto time = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (static_cast<int64_t>(time) != seconds || ::localtime_r(&time, &local) == nullptr) {
    return std::nullopt;
  }
  char buffer[64];
  const size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
  if (length == 0) return std::nullopt;
  return std::string(buffer, length);
}

std::string day_key(int64_t epoch_ms) {
  return format_date_text(epoch_ms, "%Y-%m-%d").value_or("1970-01-01");
}

bool is_day_key(std::string_view key) {
  return re2::RE2::FullMatch(re2::StringPiece(key.data(), key.size()), day_key_regex());
}

DailyCounts& daily_entry(Progress& progress, const std::string& key) {
  return progress.daily.try_emplace(key, DailyCounts{}).first.value();
}

void load_progress(Library& library) {
  read_progress_file(library);
  store::release_freed_memory();
}

Result<void> save_progress(store::FileStore& store, const Progress& progress) {
  return store::save_store_from(store,
                                [&](json::Writer& writer) { write_progress(writer, progress); });
}

bool set_card_state(Library& library, const std::string& id, int state) {
  const int64_t now_ms = library.clock();
  const double now = static_cast<double>(now_ms);
  if (state == kFamiliar) {
    const CardProgress* existing = find_progress(library.progress.cards, id);
    if (existing != nullptr && state_of(*existing) == kFamiliar) return false;
    CardProgress& entry = progress_entry_mut(library.progress, id);
    const double stage = std::floor(entry[STAGE]);
    entry[STATE] = 2;
    entry[POOL] = 0;
    entry[STAGE] = std::isnan(stage) ? 1 : std::max(stage, 0.0) + 1;
    entry[DUE] = now + scheduler::revive_delay(entry[STAGE]);
    daily_entry(library.progress, day_key(now_ms)).familiar += 1;
    return true;
  }
  auto found = library.progress.cards.find(id);
  if (found == library.progress.cards.end()) return false;
  CardProgress& entry = found.value();
  const int current = state_of(entry);
  if (current == kNew) return false;
  const bool changed = current == kFamiliar || entry[POOL] > 0 || std::floor(entry[STAGE]) > 0;
  entry[STATE] = 1;
  entry[POOL] = 0;
  entry[STAGE] = 0;
  entry[DUE] = 0;
  return changed;
}

bool undo_familiar(Library& library, const std::string& id,
                   const std::optional<CardProgress>& earlier) {
  bool held = false;
  for (const Deck& deck : library.decks) {
    held = std::any_of(deck.cards.begin(), deck.cards.end(),
                       [&](const Card& card) { return card.id() == id; });
    if (held) break;
  }
  const CardProgress* current = find_progress(library.progress.cards, id);
  if (!held || current == nullptr || state_of(*current) != kFamiliar) return false;
  if (earlier) {
    put_progress_entry(library.progress, id, *earlier);
  } else {
    library.progress.cards.erase(id);
  }
  auto today = library.progress.daily.find(day_key(library.clock()));
  if (today != library.progress.daily.end() && today->second.familiar > 0) {
    today.value().familiar -= 1;
  }
  store::mark_dirty(library.progress_store, kUndoSaveDelay, store::Clock::now());
  library.export_pending = true;
  return true;
}

DailyCounts today_counts(const Library& library) {
  const auto found = library.progress.daily.find(day_key(library.clock()));
  return found == library.progress.daily.end() ? DailyCounts{} : found->second;
}

}  // namespace zv_core::library
