#include "core/saves.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "core_fixture.hpp"
#include "display/tray.hpp"
#include "manager/snapshot.hpp"
#include "zv_core/vocab/progress.hpp"

namespace zorvane::core {
namespace {

using std::chrono::milliseconds;
namespace store = zv_core::store;
using zv_test::read_file;

class CoreSaves : public testing::CoreFixture {};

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
    const bool tray = lines == 1 && items.front().text == kSavesFailingText;
    const zv_core::Json snapshot = manager::build_state_snapshot(*state);
    EXPECT_EQ(tray, snapshot["saveTrouble"] == zv_core::Json(std::string(kSavesFailingText)))
        << snapshot["saveTrouble"];
    EXPECT_EQ(tray, lines == 1);
    return tray;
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

}  // namespace
}  // namespace zorvane::core
