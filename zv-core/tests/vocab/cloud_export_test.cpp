/*
 * Covers the copy of the library written to the iCloud Drive folder: when opening creates it, what
 * it contains, when a write is skipped or repeated, and how changes are gathered under one
 * deadline. The CloudCopy tests redirect HOME to a temporary folder and decide themselves whether
 * the drive folder exists. A CloudExport carries the state between calls: the last bytes written,
 * the deadline and whether scheduling is on. The timing tests pass in made-up instants, so none of
 * them waits.
 */
#include "zv_core/vocab/cloud_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "scoped_env.hpp"
#include "test_files.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/vocab/library_ops.hpp"
#include "zv_core/vocab/progress.hpp"

namespace {

using zv_test::read_file;
using zv_test::ScopedEnv;
using zv_test::TempFolder;

namespace fs = std::filesystem;
namespace cloud = zv_core::cloud_export;
namespace library = zv_core::library;
using zv_core::Json;
using zv_core::store::Instant;
using zv_core::store::Millis;

// The inode changes with every write, since the copy is renamed into place.
ino_t inode_of(const fs::path& path) {
  struct stat status {};
  // Zero stands for a file that stat cannot find.
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class CloudCopy : public ::testing::Test {
 protected:
  // The override is removed because a value in the developer's own environment would switch the
  // copy off.
  CloudCopy() : home_("HOME", home.path().string()), no_override_("ZV_USER_DATA", std::nullopt) {
    // The library lives in its own data folder, so any Library folder under the home would come
    // from the export.
    library::init_library(lib, home.path() / "data");
    const std::string id = library::create_deck(lib, Json{{"name", "Words"}}).id;
    library::add_cards(lib, id, Json::array({Json{{"front", "apple"}, {"accent", "3"}}}), false);
  }

  fs::path drive() const {
    // The place where macOS keeps iCloud Drive under the home folder.
    return home.path() / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  }
  fs::path copy_path() const { return drive() / "Zorvane" / "library.json"; }

  // Must be declared before home_, which is initialised from its path; members are built in this
  // order.
  TempFolder home;
  ScopedEnv home_;
  ScopedEnv no_override_;
  library::Library lib;
};

TEST_F(CloudCopy, NothingHappensWithoutTheICloudDriveFolder) {
  ::testing::internal::CaptureStderr();
  // A missing drive is a normal state: there is no export, nothing is logged, and the folder is
  // not created.
  EXPECT_FALSE(cloud::open_cloud_export(lib));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST_F(CloudCopy, ADataFolderOverrideSwitchesTheCopyOff) {
  fs::create_directories(drive());
  {
    // Set for the inner block alone; the drive exists, so the override is the one reason for
    // getting no export.
    const ScopedEnv override("ZV_USER_DATA", home.path().string());
    EXPECT_FALSE(cloud::open_cloud_export(lib));
    EXPECT_FALSE(fs::exists(copy_path()));
  }
  // An empty override counts as none, so the copy is written.
  const ScopedEnv empty("ZV_USER_DATA", "");
  EXPECT_TRUE(cloud::open_cloud_export(lib));
  EXPECT_TRUE(fs::exists(copy_path()));
}

TEST_F(CloudCopy, TheCopyHoldsDecksAndCardsOnly) {
  library::Deck& deck = lib.decks[0];
  deck.cards[0].set(library::CardField::id, "c1");
  // Fixed ids replace the generated ones so that the expected text can be a literal.
  deck.id = "d1";
  // The disabled flag here and the progress entry below are set to show that neither reaches the
  // copy.
  deck.enabled = false;
  library::Card plain = deck.cards[0];
  plain.set(library::CardField::id, "c2");
  plain.set(library::CardField::front,
            "\xE3\x81\x82");  // kana: the "auto" deck is written as Japanese
  plain.set(library::CardField::accent, "");
  plain.set(library::CardField::note, "say \"hi\"\n");
  deck.cards.push_back(plain);
  library::put_progress_entry(lib.progress, "c1", {2, 1, 0, 0, 1, 0});

  // The first card keeps its accent, while the second has an empty one and its key is left out
  // altogether. The other empty texts are still written.
  EXPECT_EQ(zv_core::json::to_compact(cloud::copy_json(lib)),
            R"({"app":"zorvane","version":1,"decks":[{"id":"d1","name":"Words","lang":"ja-JP",)"
            R"("cards":[{"id":"c1","front":"apple","reading":"","back":"","example":"","note":"",)"
            R"("accent":"3"},{"id":"c2","front":"あ","reading":"","back":"","example":"",)"
            R"("note":"say \"hi\"\n"}]}]})");
}

TEST_F(CloudCopy, OpeningWritesOnlyAMissingOrOutdatedCopy) {
  // Just the drive folder is made; the export creates its own subfolder.
  fs::create_directories(drive());
  std::optional<cloud::CloudExport> copy = cloud::open_cloud_export(lib);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->scheduling);
  const std::string bytes = read_file(copy_path());
  EXPECT_EQ(bytes, zv_core::json::to_compact(cloud::copy_json(lib)));
  // The bytes are remembered so that a later export can tell whether anything changed.
  EXPECT_EQ(copy->last_written, bytes);

  // An up-to-date copy found at start is left alone.
  const ino_t written = inode_of(copy_path());
  copy = cloud::open_cloud_export(lib);
  EXPECT_EQ(inode_of(copy_path()), written);

  // A library that differs from the copy rewrites it at once.
  library::update_deck(lib, lib.decks[0].id, Json{{"name", "Renamed"}});
  copy = cloud::open_cloud_export(lib);
  EXPECT_NE(inode_of(copy_path()), written);
  EXPECT_NE(read_file(copy_path()).find("Renamed"), std::string::npos);
}

TEST_F(CloudCopy, UnchangedBytesAreNotWrittenAgain) {
  fs::create_directories(drive());
  std::optional<cloud::CloudExport> copy = cloud::open_cloud_export(lib);
  ASSERT_TRUE(copy);
  const ino_t written = inode_of(copy_path());

  // A familiar mark changes progress only: the copy finds the same bytes.
  library::set_card_state(lib, std::string(lib.decks[0].cards[0].id()), 2);
  cloud::export_library(*copy, lib);
  EXPECT_EQ(inode_of(copy_path()), written);

  // The back is part of the copy, so this edit changes the bytes and forces a write.
  library::update_card(lib, lib.decks[0].id, lib.decks[0].cards[0].id(), Json{{"back", "fruit"}});
  cloud::export_library(*copy, lib);
  EXPECT_NE(inode_of(copy_path()), written);
}

TEST_F(CloudCopy, AFailedWriteIsLoggedAndTriedAgainLater) {
  fs::create_directories(drive());
  // A plain file occupies the folder's name, so the folder cannot be created and the write fails.
  std::ofstream(drive() / "Zorvane") << "a file where the folder should be";
  ::testing::internal::CaptureStderr();
  std::optional<cloud::CloudExport> copy = cloud::open_cloud_export(lib);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // A failed write still gives an export, with last_written unset, so the next call has no bytes
  // to match and writes.
  ASSERT_TRUE(copy);
  // Just the fixed beginning is compared; the remainder of the log is printed if the check fails.
  EXPECT_TRUE(log.starts_with("[cloud] 写 iCloud 云盘里的词库失败：")) << log;
  EXPECT_FALSE(copy->last_written);

  // With the obstacle gone, the same export object succeeds without being opened again.
  fs::remove(drive() / "Zorvane");
  cloud::export_library(*copy, lib);
  EXPECT_TRUE(fs::exists(copy_path()));
  EXPECT_TRUE(copy->last_written);
}

TEST(CloudCopyTiming, ABurstOfChangesGivesOneCopyThreeSecondsAfterTheFirst) {
  cloud::CloudExport copy;
  copy.scheduling = true;
  // An arbitrary starting point; the test uses nothing but offsets from it.
  const Instant t0{std::chrono::hours(1)};

  EXPECT_EQ(cloud::schedule_copy(copy, t0), Millis(3000));
  // The second change does not move the deadline: after 1000 of the 3000 ms, 2000 remain.
  EXPECT_EQ(cloud::schedule_copy(copy, t0 + Millis(1000)), Millis(2000));
  EXPECT_EQ(copy.deadline, t0 + Millis(3000));
  EXPECT_FALSE(cloud::copy_due(copy, t0 + Millis(2999)));
  EXPECT_TRUE(cloud::copy_due(copy, t0 + Millis(3000)));
  // A timer armed from a fraction of a millisecond must not fire before the deadline.
  EXPECT_EQ(cloud::schedule_copy(copy, t0 + std::chrono::microseconds(2'999'500)), Millis(1));
  // Past the deadline the wait is zero, not negative.
  EXPECT_EQ(cloud::schedule_copy(copy, t0 + Millis(4000)), Millis(0));
}

TEST(CloudCopyTiming, NoDeadlineWithoutSchedulingAndAPendingCopyIsWrittenAtQuit) {
  TempFolder home;
  library::Library lib;
  library::init_library(lib, home.path());
  library::create_deck(lib, Json{{"name", "Words"}});
  // Starts with scheduling off, so the first request below gets no deadline. The folder is given
  // directly and no drive is involved.
  cloud::CloudExport copy;
  copy.folder = home.path() / "Zorvane";
  const Instant t0{std::chrono::hours(1)};

  EXPECT_FALSE(cloud::schedule_copy(copy, t0));
  copy.scheduling = true;
  ASSERT_TRUE(cloud::schedule_copy(copy, t0));

  // Writes the pending copy at once, then clears the deadline and turns scheduling off, so a
  // change during shutdown cannot arm a new timer.
  cloud::finish_at_quit(copy, lib);
  EXPECT_FALSE(copy.scheduling);
  EXPECT_FALSE(copy.deadline);
  EXPECT_TRUE(fs::exists(home.path() / "Zorvane" / "library.json"));
  EXPECT_FALSE(cloud::schedule_copy(copy, t0 + Millis(5000)));

  // Without a pending copy the quit writes nothing.
  fs::remove(home.path() / "Zorvane" / "library.json");
  // Forgetting the last bytes rules out that the write is skipped as unchanged; the missing
  // deadline is then the reason.
  copy.last_written.reset();
  cloud::finish_at_quit(copy, lib);
  EXPECT_FALSE(fs::exists(home.path() / "Zorvane" / "library.json"));
}

TEST(CloudCopyHome, TheUserDatabaseAnswersWhenHomeIsEmpty) {
  // An empty HOME counts as unset, so the answer comes from the account's entry, which must name a
  // home folder on the machine running the test.
  const ScopedEnv empty("HOME", "");
  const std::optional<fs::path> home = cloud::home_folder();
  ASSERT_TRUE(home);
  EXPECT_FALSE(home->empty());
  const ScopedEnv set("HOME", "/somewhere");
  // A HOME that is set is taken as it stands; the folder need not exist.
  EXPECT_EQ(cloud::home_folder(), fs::path("/somewhere"));
}

}  // namespace
