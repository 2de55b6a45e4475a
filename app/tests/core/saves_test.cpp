#include "core/saves.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "conductor/calls.hpp"
#include "conductor/setup.hpp"
#include "conductor/thread.hpp"
#include "core_fixture.hpp"
#include "display/tray_model.hpp"
#include "manager/snapshot.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {
namespace {

using std::chrono::milliseconds;
namespace store = zv_core::store;
using zv_test::read_file;

class CoreSaves : public testing::CoreFixture {
 protected:
  // The warning the tray's first item and the manager's status line show alike, or empty.
  std::string shown_warning() {
    const auto items = display::build_tray_items(*state);
    const zv_core::Json snapshot = manager::build_state_snapshot(*state);
    const std::string first = items.empty() ? "" : items.front().text;
    const bool warned = first.starts_with("⚠");
    EXPECT_EQ(snapshot["saveTrouble"], warned ? zv_core::Json(first) : zv_core::Json(nullptr));
    return warned ? first : "";
  }
  std::optional<int64_t> retry_in() const {
    const auto found =
        state->timers.deadlines.find(timers::TimerKind::plain(timers::Kind::SaveRetry));
    if (found == state->timers.deadlines.end()) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(found->second - clock->now()).count();
  }
  void change_a_card() {
    zv_core::library::progress_entry_mut(state->library.progress,
                                         "card-1")[zv_core::library::SEEN] += 1;
    store::mark_dirty(state->library.progress_store, milliseconds(400), clock->now());
  }
};

TEST_F(CoreSaves, TheLoopWritesEachFileWhenItsDeadlinePasses) {
  state->settings.speed = 123;
  store::mark_dirty(state->settings_store, milliseconds(300), clock->now());
  run_pass();  // sleeps until the save deadline, then writes
  const auto written = store::load_json(folder.path() / "settings.json");
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["speed"], 123);
  EXPECT_FALSE(state->settings_store.dirty);
  EXPECT_FALSE(conductor::next_deadline(*state).has_value());
}

// Quitting writes every dirty file, even one whose earlier write failed and has no deadline.
TEST_F(CoreSaves, SaveAllWritesEveryDirtyFileAndNothingClean) {
  zv_core::library::create_deck(state->library, zv_core::Json::parse(R"({"name": "Words"})"));
  state->library.progress_store.dirty = true;
  state->bookshelf.store.dirty = true;
  save_all(*state);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.json"));
  const auto library = store::load_json(folder.path() / "library.json");
  ASSERT_TRUE(library);
  EXPECT_EQ((*library)["decks"][0]["name"], "Words");
  EXPECT_EQ(read_file(folder.path() / "books.json"), "{\n  \"version\": 1,\n  \"books\": []\n}");
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "progress.json"));
  for (const DataFile file : kDataFiles)
    EXPECT_FALSE(data_store(*state, file).dirty);
}

// The running loop hands its due saves to the writer thread: a failed write comes back to a later
// pass, which leaves the file dirty, and the quit writes it again and waits until it is on disk.
TEST_F(CoreSaves, AWriteThatFailedBehindTheLoopIsMadeAgainAtQuit) {
  write_saves_behind(*state);
  store::FileStore& progress = state->library.progress_store;
  std::filesystem::create_directories(progress.path / "occupied");
  zv_core::library::progress_entry_mut(state->library.progress, "card-1")[zv_core::library::SEEN] =
      1;
  store::mark_dirty(progress, milliseconds(300), clock->now());
  ::testing::internal::CaptureStderr();
  run_pass();
  ASSERT_TRUE(progress.queued);
  EXPECT_FALSE(progress.dirty);
  progress.queued->wait();
  state->tx.post_job(ipc::Job([](CoreState&) {}));
  run_pass();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(progress.dirty);
  EXPECT_FALSE(progress.queued);
  EXPECT_EQ(log.rfind("[store] 保存 progress.json 失败：", 0), 0u) << log;

  std::filesystem::remove_all(progress.path);
  save_all(*state);
  EXPECT_FALSE(progress.dirty);
  EXPECT_NE(read_file(progress.path).find("\"card-1\""), std::string::npos);
}

// Makes the process's writes past a few bytes fail, as a full disk does, while it lives.
class FullDisk {
 public:
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &original_);
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = original_;
    limited.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &original_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit original_{};
  void (*previous_handler_)(int) = nullptr;
};

// Every save on a full disk fails: the tray's first line and the manager's status say so from
// the pass that sees the failure until the file's next write succeeds, and both are told to
// redraw only on the passes where that changes.
TEST_F(CoreSaves, AFailedSaveIsShownUntilTheNextWriteSucceeds) {
  write_saves_behind(*state);
  store::FileStore& progress = state->library.progress_store;
  const auto shown = [&] {
    const auto items = display::build_tray_items(*state);
    const size_t lines =
        std::count_if(items.begin(), items.end(),
                      [](const display::TrayItem& item) { return item.text == kSavesFailingText; });
    return lines == 1 && shown_warning() == kSavesFailingText;
  };
  const auto told = [&] {
    using timers::Kind;
    using timers::TimerKind;
    const bool tray = timers::is_armed(state->timers, TimerKind::plain(Kind::TrayRefresh));
    EXPECT_EQ(tray, timers::is_armed(state->timers, TimerKind::plain(Kind::StatePush)));
    return tray;
  };
  EXPECT_FALSE(shown());
  ::testing::internal::CaptureStderr();
  struct Step {
    const char* name;
    bool disk_full;
    bool told;
  };
  for (const Step& step : {Step{"disk full", true, true}, Step{"still full", true, false},
                           Step{"space again", false, true}}) {
    SCOPED_TRACE(step.name);
    zv_core::library::progress_entry_mut(state->library.progress,
                                         "card-1")[zv_core::library::SEEN] += 1;
    store::mark_dirty(progress, milliseconds(300), clock->now());
    // Past the save's deadline, so this pass also runs the redraws the last step asked for.
    clock->advance(milliseconds(300));
    {
      std::optional<FullDisk> full;
      if (step.disk_full) full.emplace();
      run_pass();
      // The writer thread may already be done, and the pass have taken its outcome.
      if (progress.queued) progress.queued->wait();
    }
    state->tx.post_job(ipc::Job([](CoreState&) {}));
    run_pass();
    EXPECT_EQ(shown(), step.disk_full);
    EXPECT_EQ(told(), step.told);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(read_file(progress.path).find("\"card-1\""), std::string::npos);
}

// A file whose write failed is written again without any change of its own: a second after
// another file's write succeeds, which tells the disk is fine again, and otherwise on a slow
// timer while it keeps failing. The warning goes with the write that succeeds.
TEST_F(CoreSaves, AFailedFileIsWrittenAgainSoonAfterAnotherWriteAndSlowlyOtherwise) {
  store::FileStore& progress = state->library.progress_store;
  const auto block = [&] {
    std::filesystem::remove_all(progress.path);
    std::filesystem::create_directories(progress.path / "in the way");
  };
  const auto unblock = [&] { std::filesystem::remove_all(progress.path); };
  // Passes of the loop (each to its next deadline) until the check holds.
  const auto run_until = [&](const std::function<bool()>& check) {
    for (int pass = 0; pass < 20 && !check(); ++pass)
      run_pass();
    return check();
  };
  const auto run_to_retry = [&] {
    const Instant at =
        state->timers.deadlines.at(timers::TimerKind::plain(timers::Kind::SaveRetry));
    return run_until([&] { return clock->now() >= at; });
  };
  ::testing::internal::CaptureStderr();
  block();
  change_a_card();
  ASSERT_TRUE(run_until([&] { return progress.failure.has_value(); }));
  EXPECT_EQ(shown_warning(), kSavesFailingText);
  EXPECT_EQ(retry_in(), 30'000);
  {
    SCOPED_TRACE("still failing at the slow retry, then written at the next");
    ASSERT_TRUE(run_to_retry());
    EXPECT_EQ(shown_warning(), kSavesFailingText);
    EXPECT_EQ(retry_in(), 30'000);
    unblock();
    ASSERT_TRUE(run_to_retry());
    EXPECT_EQ(shown_warning(), "");
    EXPECT_EQ(retry_in(), std::nullopt);
    EXPECT_NE(read_file(progress.path).find("\"card-1\""), std::string::npos);
  }
  {
    SCOPED_TRACE("written a second after settings.json is");
    block();
    change_a_card();
    ASSERT_TRUE(run_until([&] { return progress.failure.has_value(); }));
    unblock();
    state->settings.speed = 123;
    store::mark_dirty(state->settings_store, milliseconds(300), clock->now());
    ASSERT_TRUE(run_until([&] { return !state->settings_store.dirty; }));
    EXPECT_EQ(retry_in(), 1'000);
    EXPECT_EQ(shown_warning(), kSavesFailingText);
    ASSERT_TRUE(run_to_retry());
    EXPECT_EQ(shown_warning(), "");
    EXPECT_FALSE(progress.dirty);
  }
  ::testing::internal::GetCapturedStderr();
}

// A folder that refuses the write is named as the trouble, not the disk's space. sysfs refuses
// new files to every user, root included, as a read-only folder does.
TEST_F(CoreSaves, AFolderThatCannotBeWrittenIsToldApartFromAFullDisk) {
  store::FileStore& progress = state->library.progress_store;
  progress.path = "/sys/zorvane-progress.json";
  ::testing::internal::CaptureStderr();
  change_a_card();
  run_pass();
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(progress.failure);
  EXPECT_EQ(progress.failure->reason, store::kNotWritable);
  EXPECT_EQ(shown_warning(), kSavesNotWritableText);
}

// The data folder removed while the program runs: the inbox watcher sees its folder go, every file
// is written again from what the program holds, the user is told, and the next start finds the
// user's decks, not the samples. A file removed alone is found by the quit, which writes it too.
TEST_F(CoreSaves, AVanishedDataFolderIsWrittenAgainWhole) {
  const std::filesystem::path data = folder.path();
  {
    zv_core::library::Library made;
    zv_core::library::init_library(made, data);
    zv_core::library::create_deck(made, zv_core::Json::parse(R"({"name": "Mine"})"));
    ASSERT_TRUE(zv_core::library::save_library(made.library_store, made.decks, 1).ok());
  }
  conductor::set_up_core(*state, {"--hidden"});
  ASSERT_TRUE(state->inbox_watcher);
  ::testing::internal::CaptureStderr();
  std::filesystem::remove_all(data);
  conductor::update_settings(*state, zv_core::Json::parse(R"({"speed": 123})"));
  pump_until([&] { return state->files_rewritten; });
  for (int pass = 0; pass < 10 && !std::filesystem::exists(data / "books.json"); ++pass)
    run_pass();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("不见了，所有数据文件按内存里的数据重新写入"), std::string::npos) << log;
  EXPECT_EQ(shown_warning(), kFilesRewrittenText);
  for (const char* name : {"settings.json", "library.json", "progress.json", "books.json"})
    EXPECT_TRUE(std::filesystem::exists(data / name)) << name;

  std::filesystem::remove(data / "library.json");
  save_all(*state);
  const ipc::Tx tx = state->tx;
  state.reset();
  CoreEnvironment environment;
  environment.clock = clock;
  environment.helper_folder = [helpers = folder.path()] { return helpers; };
  state = std::make_unique<CoreState>(tx, data, environment);
  conductor::connect_conductor_calls(*state);
  conductor::set_up_core(*state, {"--hidden"});
  EXPECT_FALSE(state->library.first_run);
  ASSERT_EQ(state->library.decks.size(), 1u);
  EXPECT_EQ(state->library.decks[0].name, "Mine");
  EXPECT_EQ(state->settings.speed, 123);
}

}  // namespace
}  // namespace zorvane::core
