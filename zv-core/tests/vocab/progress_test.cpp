/*
 * Exercises the learning records and daily counts from the file on disk to the calls that change
 * them: loading with cleaning and migration, saving, marking cards and undoing a mark. Most tests
 * share a fixture with its own folder, a clock that reads now_ and a fixed time zone. Loading
 * normally drops records whose card no deck holds, so a test that expects records to survive calls
 * hold_cards before load_progress. A save reaches the disk only when the store has been marked
 * dirty.
 */
#include "zv_core/vocab/progress.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "case_tables.hpp"
#include "scoped_env.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/scheduler.hpp"

namespace zv_core {
namespace {

using zv_test::ScopedEnv;

using zv_test::read_file;
using zv_test::write_file;

namespace fs = std::filesystem;
using library::CardProgress;
using library::Library;

// 2025-06-15 12:00:00 UTC.
constexpr int64_t kProgressNow = 1749988800000;
constexpr double kDay = library::kDayMs;

const Json& shared_cases() {
  return zv_test::case_table("scheduler.json");
}

// JSON has no literal for NaN, so a string cell in the shared table is read as NaN whatever its
// text.
double progress_number(const Json& value) {
  return value.is_string() ? NAN : value.get<double>();
}

// The folder name joins the process id and the test name, so tests running side by side do not
// share files. The clock lambda reads now_ at each call, which lets a test move time by assigning
// to it. The zone is pinned because day keys follow the local calendar date.
class ProgressFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("zv-progress-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since a stray backup or
    // progress file would change the results.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    library::init_library(library_, folder_);
    library_.clock = [this] { return now_; };
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Each call adds another deck and leaves the earlier ones in place, so ids from previous calls
  // stay known to the library.
  void hold_cards(const std::vector<std::string>& ids) {
    library::Deck deck;
    deck.id = "deck";
    for (const auto& id : ids)
      deck.cards.push_back({id, "front " + id, "", "", "", "", std::nullopt});
    library_.decks.push_back(std::move(deck));
  }

  fs::path path(const char* name) const { return folder_ / name; }

  // Gives null when the id has no record, so tests assert on the pointer before they read through
  // it where a record might be absent.
  const CardProgress* entry(const std::string& id) const {
    return library::find_progress(library_.progress.cards, id);
  }

  fs::path folder_;
  Library library_;
  int64_t now_ = kProgressNow;
  ScopedEnv zone_{"TZ", "UTC0"};
};

TEST_F(ProgressFiles, SettingAStateKeepsARecordForAnyIdAsTheSharedTableSays) {
  for (const Json& row : shared_cases()["setState"]) {
    const std::string id = row["id"].get<std::string>();
    hold_cards({id});
    // The due time of a mark is counted from the clock, so the row's time has to be set before the
    // state.
    now_ = row["now"].get<int64_t>();
    // Every row has to be a real change, because set_card_state returns false for a mark that
    // alters nothing.
    EXPECT_TRUE(library::set_card_state(library_, id, row["state"].get<int>()));
    CardProgress expected{};
    for (size_t k = 0; k < expected.size(); ++k)
      expected[k] = progress_number(row["entry"][k]);
    ASSERT_NE(entry(id), nullptr) << row["what"].get<std::string>();
    EXPECT_EQ(*entry(id), expected) << row["what"].get<std::string>();
  }
}

TEST_F(ProgressFiles, VersionOneRecordsMigrateAsTheSharedTableSays) {
  const Json& migrate = shared_cases()["migrate"];
  now_ = migrate["now"].get<int64_t>();
  Json cards = Json::object();
  std::vector<std::string> ids;
  for (size_t i = 0; i < migrate["rows"].size(); ++i) {
    ids.push_back("c" + std::to_string(i));
    cards[ids.back()] = migrate["rows"][i]["v1"];
  }
  hold_cards(ids);
  // The text is kept as written because the backup must equal it byte for byte, not merely hold
  // the same records.
  const std::string original = json::to_compact(Json{{"version", 1}, {"cards", cards}});
  write_file(path("progress.json"), original);

  library::load_progress(library_);

  for (size_t i = 0; i < ids.size(); ++i) {
    const Json& row = migrate["rows"][i];
    ASSERT_NE(entry(ids[i]), nullptr);
    CardProgress expected{};
    for (size_t k = 0; k < expected.size(); ++k)
      expected[k] = progress_number(row["v2"][k]);
    EXPECT_EQ(*entry(ids[i]), expected) << row["what"].get<std::string>();
  }
  EXPECT_EQ(library_.progress.version, 2);
  EXPECT_EQ(read_file(path("progress.v1.json")), original);
  EXPECT_TRUE(library_.progress_store.dirty);
  // Stops the test here if no deadline is set, since the next line reads the optional's value.
  ASSERT_TRUE(library_.progress_store.deadline);
  // Only an upper bound is checked: time spent since loading makes the remaining wait shorter, so
  // a slow run cannot fail this.
  EXPECT_LE(*library_.progress_store.deadline - store::Clock::now(), store::Millis(1000));
}

TEST_F(ProgressFiles, TheBackupIsMadeOnceAndNeverOverwritten) {
  hold_cards({"a"});
  // Without a version the file counts as version 1 and migrates, which is when a backup would be
  // written. The one already there has to win.
  write_file(path("progress.json"), R"({"cards":{"a":[1,1,1,1]}})");
  write_file(path("progress.v1.json"), "earlier backup");
  library::load_progress(library_);
  EXPECT_EQ(read_file(path("progress.v1.json")), "earlier backup");
  ASSERT_NE(entry("a"), nullptr);
}

TEST_F(ProgressFiles, VersionIsReadLikeThePagesReadNumbers) {
  struct Case {
    // Raw JSON text pasted into the file without added quotes, so one case holds the number 2 and
    // another the string "2".
    const char* version;
    bool migrated;
  };
  const Case cases[] = {{R"("2")", false}, {"2", false}, {"3", false},    {"0", true},
                        {"null", true},    {"1", true},  {R"("x")", true}};
  hold_cards({"a"});
  for (const Case& c : cases) {
    // A backup left by an earlier pass would make the exists check below true for a version that
    // does not migrate.
    fs::remove(path("progress.v1.json"));
    write_file(path("progress.json"),
               std::string(R"({"version":)") + c.version + R"(,"cards":{"a":[3,1,1,1,4,9]}})");
    // A fresh store starts clean, so the dirty flag seen below comes from this pass alone.
    library_.progress_store = store::make_store(path("progress.json"), false);
    library::load_progress(library_);
    // The same record [3,1,1,1,4,9] reads two ways. As version 2 or later only the state changes,
    // from 3 to 2. As version 1 the third value is cleared, and state 3 becomes state 2 with 9 in
    // the fifth place and a due time 180 days from now.
    const CardProgress expected = c.migrated
                                      ? CardProgress{2, 1, 0, 1, 9, kProgressNow + 180 * kDay}
                                      : CardProgress{2, 1, 1, 1, 4, 9};
    EXPECT_EQ(*entry("a"), expected) << c.version;
    EXPECT_EQ(fs::exists(path("progress.v1.json")), c.migrated) << c.version;
    EXPECT_EQ(library_.progress_store.dirty, c.migrated) << c.version;
  }
}

TEST_F(ProgressFiles, MissingFileStartsEmptyWithoutBackup) {
  library::load_progress(library_);
  EXPECT_TRUE(library_.progress.cards.empty());
  EXPECT_FALSE(fs::exists(path("progress.v1.json")));
  EXPECT_FALSE(library_.progress_store.dirty);
}

TEST_F(ProgressFiles, RecordsOfUnknownCardsAndMalformedRecordsAreDropped) {
  hold_cards({"a", "b", "7", "10"});
  // Record 10 shows how single values are cleaned: [5] reads as 5 and true as 1, while "soon", -2
  // and "Infinity" become 0. Record b is an object and not a list, and no deck holds gone, so both
  // are dropped.
  write_file(path("progress.json"), R"({"version":2,"cards":{
      "a":[2,"3",null,1.5e12,2.9,-4],
      "b":{"0":1},
      "gone":[1,1,1,1,1,1],
      "10":[1,[5],true,"soon",-2,"Infinity"],
      "7":[9],
      "a":[1,1,1,1,1,1]}})");
  library::load_progress(library_);
  std::vector<std::string> order;
  for (const auto& [id, values] : library_.progress.cards)
    order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"7", "10", "a"})) << "array-index keys first";
  EXPECT_EQ(*entry("a"), (CardProgress{1, 1, 1, 1, 1, 1})) << "the last duplicate wins";
  EXPECT_EQ(*entry("10"), (CardProgress{1, 5, 1, 0, 0, 0}));
  // Missing values fill up with 0, and a state of 9 also becomes 0, unlike the 3 that the version
  // test reads as 2.
  EXPECT_EQ(*entry("7"), (CardProgress{0, 0, 0, 0, 0, 0}));
}

// The file is read without a tree, yet reads as the tree did: a repeated key keeps its first
// place with its last value (dropping the record when that value is no list), and a version
// written after the records still decides how they migrate.
TEST_F(ProgressFiles, RepeatedRecordsAndALateVersionReadAsInATree) {
  hold_cards({"a", "b", "c", "3"});
  // The last value decides in both directions: a starts as a list and ends as 5, so it is dropped,
  // while c starts as text and ends as [1], so it stays. Key 3 is an array index and moves ahead
  // of b, although b comes first in the file.
  write_file(path("progress.json"), R"({"cards":{
      "a":[2,1,0,5,1,9], "b":[1,2], "3":[1,4], "a":5, "c":"x", "b":[2,3,0,7,0,0], "c":[1]},
      "version":"1", "daily":{"2025-06-15":{"shown":1}}, "daily":{"2025-06-14":{"shown":2}}})");
  library::load_progress(library_);
  std::vector<std::string> order;
  for (const auto& [id, values] : library_.progress.cards)
    order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"3", "b", "c"}));
  EXPECT_EQ(*entry("b"), (CardProgress{1, 3, 0, 7, 0, 0})) << "familiar of version 1";
  EXPECT_EQ(*entry("c"), (CardProgress{1, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(fs::exists(path("progress.v1.json")));
  ASSERT_EQ(library_.progress.daily.size(), 1u);
  // The second daily object replaces the first as a whole; the days of the two are not merged.
  EXPECT_EQ(library_.progress.daily.begin()->first, "2025-06-14");
}

TEST_F(ProgressFiles, RecordsGivenAsAnArrayAreKeyedByIndex) {
  hold_cards({"0", "2"});
  // Index 1 stands for card id 1, which no deck holds, so only the first and last lists survive.
  // SEEN is the second value of a record.
  write_file(path("progress.json"), R"({"version":2,"cards":[[1,1],[1,2],[2,3]],"daily":[]})");
  library::load_progress(library_);
  ASSERT_EQ(library_.progress.cards.size(), 2u);
  EXPECT_EQ((*entry("0"))[library::SEEN], 1);
  EXPECT_EQ((*entry("2"))[library::SEEN], 3);
}

TEST_F(ProgressFiles, DailyCountsOlderThan120DaysOrMisnamedAreDropped) {
  {
    const ScopedEnv tokyo("TZ", "JST-9");
    // On 2025-06-15 the day 120 days back is 2025-02-15, which stays, and the day before it goes.
    // A mastered count is taken into familiar, as in 0 and 2 giving 2. The list [5] keeps its day
    // with zero counts, but the bare 7 drops it. 4294967301 is 2^32 + 5 and comes back as 5, so
    // counts wrap to 32 bits, and a negative count is kept.
    write_file(path("progress.json"), R"({"version":2,"cards":{},"daily":{
        "2025-02-15":{"shown":1,"familiar":1},
        "2025-02-14":{"shown":2},
        "2025-6-1":{"shown":3},
        "2025-06-01x":{"shown":3},
        "2025-06-02":{"mastered":3},
        "2025-06-03":{"shown":"4","familiar":0,"mastered":2},
        "2025-06-04":[5],
        "2025-06-05":7,
        "2025-06-06":{"shown":-2,"familiar":4294967301}}})");
    library::load_progress(library_);
  }
  std::vector<std::string> keys;
  for (const auto& [key, counts] : library_.progress.daily)
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"2025-02-15", "2025-06-02", "2025-06-03", "2025-06-04",
                                            "2025-06-06"}));
  using Counts = std::pair<int64_t, int64_t>;
  auto counts = [&](const char* key) {
    const auto& found = library_.progress.daily.at(key);
    return Counts{found.shown, found.familiar};
  };
  EXPECT_EQ(counts("2025-06-02"), Counts(0, 3));
  EXPECT_EQ(counts("2025-06-03"), Counts(4, 2));
  EXPECT_EQ(counts("2025-06-04"), Counts(0, 0));
  EXPECT_EQ(counts("2025-06-06"), Counts(-2, 5));
}

TEST(DayKey, UsesTheLocalCalendarDate) {
  struct Case {
    const char* zone;
    int64_t ms;
    const char* key;
  };
  // The sign in a POSIX TZ value is reversed: JST-9 is nine hours ahead of UTC and EST5 five hours
  // behind. The time -1 has to fall on the day before the epoch, so rounding towards zero would
  // give the wrong date.
  const Case cases[] = {
      {"UTC0", 0, "1970-01-01"},
      {"EST5", 0, "1969-12-31"},
      {"JST-9", 0, "1970-01-01"},
      {"UTC0", -1, "1969-12-31"},
      {"UTC0", kProgressNow, "2025-06-15"},
      {"JST-9", 1749999600000, "2025-06-16"},  // 15:00 UTC is past midnight in Tokyo
      {"EST5", 1749958200000, "2025-06-14"},   // 03:30 UTC is still the evening before
      {"UTC0", 951782400000, "2000-02-29"},
  };
  for (const Case& c : cases) {
    const ScopedEnv zone("TZ", c.zone);
    EXPECT_EQ(library::day_key(c.ms), c.key) << c.zone << " " << c.ms;
  }
}

TEST_F(ProgressFiles, SavedCompactWithArrayIndexKeysFirst) {
  for (const char* id : {"b", "10", "2", "a"})
    library::put_progress_entry(library_.progress, id, {1, 2, 3, 4, 0, 0});
  library_.progress.cards["a"] = {2, 1, 0, 1.5, NAN, 1749988800000.0};
  library::daily_entry(library_.progress, "2025-06-15") = {3, 1};
  // The five second delay does not hold the save back: calling save_progress writes at once and
  // clears both the dirty flag and the deadline.
  store::mark_dirty(library_.progress_store, store::Millis(5000), store::Clock::now());
  library::save_progress(library_.progress_store, library_.progress);
  EXPECT_EQ(
      read_file(path("progress.json")),
      R"({"version":2,"cards":{"2":[1,2,3,4,0,0],"10":[1,2,3,4,0,0],"b":[1,2,3,4,0,0],)"
      R"("a":[2,1,0,1.5,null,1749988800000]},"daily":{"2025-06-15":{"shown":3,"familiar":1}}})");
  EXPECT_FALSE(library_.progress_store.dirty);
  EXPECT_FALSE(library_.progress_store.deadline);

  library_.progress.cards["a"][library::STAGE] = 4;
  store::mark_dirty(library_.progress_store, store::Millis(0), store::Clock::now());
  library::save_progress(library_.progress_store, library_.progress);
  const std::string first = read_file(path("progress.json"));
  // Without decks holding these four ids, the load below would drop the records and the second
  // save would write an empty map.
  hold_cards({"b", "10", "2", "a"});
  library::load_progress(library_);
  // Loading a version 2 file leaves the store clean, and a clean store writes nothing. Without
  // this mark the comparison would only see the bytes of the first save again.
  store::mark_dirty(library_.progress_store, store::Millis(0), store::Clock::now());
  library::save_progress(library_.progress_store, library_.progress);
  EXPECT_EQ(read_file(path("progress.json")), first) << "load and save again changes nothing";
}

TEST_F(ProgressFiles, CleanStoreWritesNothing) {
  library::save_progress(library_.progress_store, library_.progress);
  EXPECT_FALSE(fs::exists(path("progress.json")));
}

// A corrupt library.json leaves no card to match, so every record would vanish at the next save.
TEST_F(ProgressFiles, UnreadableLibraryKeepsTheProgressFileAside) {
  write_file(path("library.json"), R"({"decks": [)");
  const std::string records = R"({"version":2,"cards":{"a":[2,1,0,1,1,5]}})";
  write_file(path("progress.json"), records);
  // The library has to be loaded first, because load_progress acts on whether that load failed.
  library::load_library(library_);
  EXPECT_TRUE(library_.library_unreadable);
  library::load_progress(library_);
  EXPECT_TRUE(library_.progress.cards.empty());
  std::vector<fs::path> kept;
  for (const auto& item : fs::directory_iterator(folder_)) {
    if (item.path().filename().native().starts_with("progress.json.unmatched-")) {
      kept.push_back(item.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), records);
}

// Whatever the records look like (another program's objects included), the file as it stood is
// kept, once; where no copy can be made, every record stays for the next save to write back.
TEST_F(ProgressFiles, UnreadableLibraryKeepsTheFileWhateverItsRecords) {
  // Each file and the progress_number of its records a program that reads it keeps.
  const std::pair<const char*, size_t> files[] = {
      {R"({"version":2,"cards":{"a":5}})", 0},
      {R"({"version":2,"cards":{"c1":{"state":2,"stage":3,"due":0,"seen":5}}})", 0},
      {R"({"version":2,"cards":{"a":5,"a":[1]}})", 1},
      {R"({"version":2,"cards":[null,[1]]})", 1},
      {R"({"version":2,"cards":{"a":[2,1,0,1,1,5],"b":[1,1,0,1,0,0]}})", 2},
      {R"([1,2])", 0},
  };
  // The copy's name ends in the clock's time, which stands still here, so the test can work out
  // the name in advance and occupy it with a directory.
  const std::string blocked_copy = "progress.json.unmatched-" + std::to_string(now_);
  for (const bool copy_blocked : {false, true}) {
    for (const auto& [records, usable] : files) {
      SCOPED_TRACE(std::string(records) + (copy_blocked ? " (copy blocked)" : ""));
      // Copies from the previous pass would otherwise be counted again below.
      fs::remove_all(folder_);
      fs::create_directories(folder_);
      // This is valid JSON but has no decks list, and that too has to count as an unreadable
      // library.
      write_file(path("library.json"), R"({"app":"zorvane","name":"d","cards":[]})");
      write_file(path("progress.json"), records);
      if (copy_blocked) fs::create_directory(folder_ / blocked_copy);
      library::load_library(library_);
      library::load_progress(library_);
      std::vector<fs::path> copies;
      for (const auto& item : fs::directory_iterator(folder_)) {
        // The directory that blocks the copy has the same prefix, so only regular files are
        // counted as copies.
        if (item.path().filename().native().starts_with("progress.json.unmatched-") &&
            item.is_regular_file())
          copies.push_back(item.path());
      }
      if (copy_blocked) {
        EXPECT_TRUE(copies.empty());
        // With no copy on disk the records in memory are the last ones left, so they stay even
        // though no deck holds their cards.
        EXPECT_EQ(library_.progress.cards.size(), usable);
      } else {
        EXPECT_TRUE(library_.progress.cards.empty());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file(copies[0]), records);
      }
    }
  }
}

TEST_F(ProgressFiles, ReadableLibraryDropsUnknownRecordsWithoutCopy) {
  write_file(path("library.json"), R"({"version":1,"decks":[]})");
  write_file(path("progress.json"), R"({"version":2,"cards":{"a":[2,1,0,1,1,5]}})");
  library::load_library(library_);
  library::load_progress(library_);
  // Two files means library.json and progress.json alone; a copy or a version 1 backup would raise
  // the count.
  size_t files = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder_))
    ++files;
  EXPECT_EQ(files, 2u);
}

TEST_F(ProgressFiles, FamiliarAndUnfamiliarMarks) {
  hold_cards({"a", "b"});
  EXPECT_TRUE(library::set_card_state(library_, "a", library::kFamiliar));
  // The card had no record, so the mark creates one, with 1 in the fifth place and a due time one
  // day ahead.
  EXPECT_EQ(*entry("a"), (CardProgress{2, 0, 0, 0, 1, kProgressNow + kDay}));
  EXPECT_EQ(library::today_counts(library_).familiar, 1);
  EXPECT_FALSE(library::set_card_state(library_, "a", library::kFamiliar));
  EXPECT_EQ(library::today_counts(library_).familiar, 1) << "an unchanged mark counts nothing";

  EXPECT_TRUE(library::set_card_state(library_, "a", library::kLearning));
  EXPECT_EQ(*entry("a"), (CardProgress{1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(library::set_card_state(library_, "a", library::kLearning));
  // The card is already in the learning state, so a leftover pool value gives the next mark
  // something to reset.
  library_.progress.cards["a"][library::POOL] = 3;
  EXPECT_TRUE(library::set_card_state(library_, "a", 0));
  EXPECT_EQ((*entry("a"))[library::POOL], 0);
  EXPECT_FALSE(library::set_card_state(library_, "b", library::kLearning)) << "no record";
  library::put_progress_entry(library_.progress, "b", {0, 4, 0, 0, 0, 0});
  EXPECT_FALSE(library::set_card_state(library_, "b", library::kLearning)) << "a new card";

  // Marking an advanced card keeps its second and fourth values and clears the third. The fifth
  // goes from 2.5 to 3, a whole number again, and the due time lands four days ahead.
  library_.progress.cards["b"] = {1, 4, 2, 9, 2.5, 0};
  EXPECT_TRUE(library::set_card_state(library_, "b", library::kFamiliar));
  EXPECT_EQ(*entry("b"), (CardProgress{2, 4, 0, 9, 3, kProgressNow + 4 * kDay}));
}

TEST_F(ProgressFiles, UndoPutsTheEarlierRecordBack) {
  hold_cards({"a", "b", "c"});
  library::put_progress_entry(library_.progress, "a", {1, 5, 2, 7, 0, 0});
  library::put_progress_entry(library_.progress, "c", {0, 0, 0, 0, 0, 0});
  // A copy and not a pointer, because the mark on the next line overwrites the record in the map.
  const CardProgress earlier = *entry("a");
  ASSERT_TRUE(library::set_card_state(library_, "a", library::kFamiliar));
  ASSERT_TRUE(library::set_card_state(library_, "b", library::kFamiliar));
  EXPECT_EQ(library::today_counts(library_).familiar, 2);

  EXPECT_TRUE(library::undo_familiar(library_, "a", earlier));
  EXPECT_EQ(*entry("a"), earlier);
  EXPECT_EQ(library_.progress.cards.begin()->first, "a") << "replaced in place";
  EXPECT_TRUE(library::undo_familiar(library_, "b", std::nullopt));
  EXPECT_EQ(entry("b"), nullptr) << "without an earlier record the card is new again";
  EXPECT_EQ(library::today_counts(library_).familiar, 0);
  EXPECT_TRUE(library_.progress_store.dirty);
  EXPECT_TRUE(library_.export_pending);

  EXPECT_FALSE(library::undo_familiar(library_, "c", std::nullopt)) << "not familiar";
  // Written straight into the map, so a familiar record exists whose card is in no deck.
  library::put_progress_entry(library_.progress, "x", {2, 0, 0, 0, 1, 0});
  EXPECT_FALSE(library::undo_familiar(library_, "x", std::nullopt)) << "no deck holds it";

  ASSERT_TRUE(library::set_card_state(library_, "c", library::kFamiliar));
  // A day later today's count starts from nothing. Undoing yesterday's mark therefore finds 0 to
  // lower and must not turn it into -1.
  now_ += static_cast<int64_t>(kDay);
  EXPECT_TRUE(library::undo_familiar(library_, "c", std::nullopt));
  EXPECT_EQ(library::today_counts(library_).familiar, 0) << "the count never goes below 0";
}

TEST(ProgressMap, RemovingKeepsTheOrderOfTheRest) {
  library::Progress progress;
  for (const char* id : {"a", "b", "c", "d"})
    library::progress_entry_mut(progress, id)[library::SEEN] = 1;
  // Removes the second and the last entry, so c moves from third to second place. Finding it by id
  // afterwards shows that lookup follows the move.
  EXPECT_EQ(library::remove_progress_entries(
                progress.cards, [](const std::string& id) { return id == "b" || id == "d"; }),
            2u);
  std::vector<std::string> order;
  for (const auto& [id, values] : progress.cards)
    order.push_back(id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
  EXPECT_NE(library::find_progress(progress.cards, "c"), nullptr);
  EXPECT_EQ(library::find_progress(progress.cards, "d"), nullptr);
}

}  // namespace
}  // namespace zv_core
