// Data files a user may have damaged, hand-edited or copied over: whatever they hold, nothing
// the user had is lost and loading goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "zv_core/vocab/defaults.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

using zv_test::read_file;
using zv_test::TempFolder;

namespace fs = std::filesystem;
namespace library = zv_core::library;

const fs::path kDataFileFixtures = fs::path(ZV_SOURCE_DIR) / "tests" / "fixtures" / "data-files";
constexpr int64_t kDataFilesNow = 1'750'000'000'000;

// Looks only at the folder itself, not below it. The order of the result is unspecified, so
// callers check how many files were found before they use the first.
std::vector<fs::path> files_starting(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().native().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// A data folder holding the given fixtures under the data files' names, loaded as at start.
struct DataFolder {
  // A null progress_fixture leaves the data folder without progress.json. The files have to be
  // copied before the loads below, which read them from the folder.
  DataFolder(const char* library_fixture, const char* progress_fixture) {
    fs::copy_file(kDataFileFixtures / library_fixture, folder.path() / "library.json");
    if (progress_fixture != nullptr) {
      fs::copy_file(kDataFileFixtures / progress_fixture, folder.path() / "progress.json");
    }
    library::init_library(lib, folder.path());
    // Set after init_library and before the two loads, so both see the fixed time instead of the
    // real one.
    lib.clock = [] { return kDataFilesNow; };
    ::testing::internal::CaptureStderr();
    library::load_library(lib);
    library::load_progress(lib);
    log = ::testing::internal::GetCapturedStderr();
  }
  // Members are destroyed in reverse order, so lib goes before the folder that holds its files.
  TempFolder folder;
  library::Library lib;
  std::string log;
};

TEST(DataFiles, ALibraryWithoutDeckListIsSetAsideWithTheProgressOfItsCards) {
  DataFolder data("export-over-library.json", "progress-of-lost-library.json");
  const fs::path& folder = data.folder.path();

  EXPECT_FALSE(fs::exists(folder / "library.json"));
  const auto backups = files_starting(folder, "library.json.corrupt-");
  ASSERT_EQ(backups.size(), 1u);
  // Compared byte for byte, so the backup is the damaged file itself and not a rewritten form of
  // it.
  EXPECT_EQ(read_file(backups[0]), read_file(kDataFileFixtures / "export-over-library.json"));
  const auto kept = files_starting(folder, "progress.json.unmatched-");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), read_file(kDataFileFixtures / "progress-of-lost-library.json"));
  // A damaged library must not pass for a new user's: it is flagged unreadable, and first_run
  // stays false.
  EXPECT_TRUE(data.lib.library_unreadable);
  EXPECT_FALSE(data.lib.first_run);
  EXPECT_NE(data.log.find("没有 decks 列表"), std::string::npos) << data.log;
}

TEST(DataFiles, IdsMadeAtLoadAreWrittenBackSoProgressKeepsToTheCard) {
  DataFolder first("cards-without-ids.json", nullptr);
  ASSERT_EQ(first.lib.decks.size(), 1u);
  // A copy, so the ids made by this first load can be compared after the second one.
  const library::Deck deck = first.lib.decks[0];
  ASSERT_EQ(deck.cards.size(), 3u);
  EXPECT_EQ(deck.cards[2].id(), "kept");
  // Making ids changed the decks in memory, so the load itself leaves the store dirty, with a
  // deadline for the save.
  EXPECT_TRUE(first.lib.library_store.dirty);
  ASSERT_TRUE(first.lib.library_store.deadline);

  // The progress is recorded under the id this load gave the card. If that id did not reach
  // library.json, the next load would make another one and the progress would belong to no card.
  library::set_card_state(first.lib, std::string(deck.cards[0].id()), 2);
  library::save_library(first.lib.library_store, first.lib.decks, library::kLibraryVersion);
  // Marked by hand, so this test does not depend on set_card_state having marked the progress
  // store.
  first.lib.progress_store.dirty = true;
  library::save_progress(first.lib.progress_store, first.lib.progress);

  // A second library on the same folder stands for a restart of the program: it knows only what is
  // on disk.
  library::Library again;
  library::init_library(again, first.folder.path());
  again.clock = [] { return kDataFilesNow; };
  library::load_library(again);
  library::load_progress(again);
  ASSERT_EQ(again.decks.size(), 1u);
  EXPECT_EQ(again.decks[0].id, deck.id);
  for (size_t i = 0; i < deck.cards.size(); ++i)
    EXPECT_EQ(again.decks[0].cards[i].id(), deck.cards[i].id());
  EXPECT_TRUE(again.progress.cards.contains(std::string(deck.cards[0].id())));
  EXPECT_FALSE(again.library_store.dirty) << "ids already written are not written again";
}

// A lone surrogate escape or a number beyond the range of a real is read as the pages read it,
// instead of setting the whole file aside.
TEST(DataFiles, ValuesThePagesAcceptKeepTheWholeFile) {
  DataFolder data("hostile-library.json", "hostile-progress.json");
  const fs::path& folder = data.folder.path();
  // The dot at the end of the prefix matches set-aside copies such as library.json.corrupt-, but
  // not library.json itself.
  EXPECT_TRUE(files_starting(folder, "library.json.").empty()) << data.log;
  EXPECT_TRUE(files_starting(folder, "progress.json.").empty()) << data.log;

  ASSERT_EQ(data.lib.decks.size(), 1u);
  const library::Deck& deck = data.lib.decks[0];
  // The three bytes are U+FFFD in UTF-8, which takes the place of the lone surrogate.
  EXPECT_EQ(deck.name, "Deck \xEF\xBF\xBD");
  EXPECT_TRUE(std::isinf(deck.created_at));
  ASSERT_EQ(deck.cards.size(), 2u);
  EXPECT_EQ(deck.cards[0].front(), "x\xEF\xBF\xBD");
  EXPECT_EQ(deck.cards[1].back(), "");
  ASSERT_EQ(data.lib.progress.cards.size(), 2u);
  const library::CardProgress& c1 = data.lib.progress.cards.at("c1");
  EXPECT_EQ(c1[0], 2);
  EXPECT_EQ(c1[1], 0) << "an infinite count converts to 0";
  EXPECT_EQ(c1[3], 0) << "an infinite time is no time";
  EXPECT_EQ(data.lib.progress.cards.at("c2")[1], 3);

  TempFolder settings_folder;
  const fs::path settings = settings_folder.path() / "settings.json";
  fs::copy_file(kDataFileFixtures / "hostile-settings.json", settings);
  const zv_core::defaults::Settings loaded = zv_core::defaults::load_settings(settings);
  // The settings file stays under its own name: a value that cannot be used does not cost the user
  // the rest of the file.
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_EQ(loaded.region, "top-half");
  EXPECT_EQ(loaded.speed, 100);
  EXPECT_EQ(loaded.intervalSec, zv_core::defaults::Settings().intervalSec);
}

}  // namespace

namespace {

// A library and a progress file of versions newer than this program's are copied as they were
// before anything is written over them; files of the program's own versions are not copied.
TEST(DataFiles, NewerLibraryAndProgressFilesAreKeptAsTheyWere) {
  struct Case {
    const char* library;
    const char* progress;
    std::vector<std::string> copies;
  };
  const Case cases[] = {
      {R"({"version":2,"decks":[],"future":{"a":1}})",
       R"({"version":3,"cards":{},"extra":1})",
       {"library.v2.json", "progress.v3.json"}},
      {R"({"version":1,"decks":[]})", R"({"version":2,"cards":{}})", {}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    zv_test::write_file(folder.path() / "library.json", c.library);
    zv_test::write_file(folder.path() / "progress.json", c.progress);
    library::Library lib;
    library::init_library(lib, folder.path());
    lib.clock = [] { return kDataFilesNow; };
    ::testing::internal::CaptureStderr();
    library::load_library(lib);
    library::load_progress(lib);
    ::testing::internal::GetCapturedStderr();
    std::vector<std::string> copies;
    // The plain names library.json and progress.json do not contain .v, so just the versioned
    // copies are collected.
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().filename().native().find(".v") != std::string::npos)
        copies.push_back(entry.path().filename().string());
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, c.copies) << c.library;
    // Where no copy is expected there is nothing to read. The two names below fit the first case,
    // so a further case with copies of other versions would need its own names here.
    if (!c.copies.empty()) {
      EXPECT_EQ(read_file(folder.path() / "library.v2.json"), c.library);
      EXPECT_EQ(read_file(folder.path() / "progress.v3.json"), c.progress);
    }
  }
}

}  // namespace
