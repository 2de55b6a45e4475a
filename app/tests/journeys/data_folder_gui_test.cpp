// The data folder at its edges, with the real program: a second program started on a folder in
// use says so and ends without touching a file, while programs on separate folders run side by
// side and a killed program leaves no lock behind; a data folder removed while the program runs
// is written again whole by the quit, so the next start finds the user's decks.

#include <sys/stat.h>
#include <sys/wait.h>

#include <map>
#include <tuple>

#include "journey.hpp"

// Last: Xlib's macros clash with names in the headers above.
#include "x_user.hpp"

namespace zorvane::testing {
namespace {

constexpr const char* kInUse = "另一个 Zorvane 正在使用这个数据文件夹";
constexpr const char* kStartFailed = "Zorvane 启动失败";

// Every entry under the folder with its size and change time: what a program that touches
// nothing leaves as it was.
using FolderPicture = std::map<std::string, std::tuple<uintmax_t, int64_t>>;
FolderPicture picture_of(const fs::path& folder) {
  FolderPicture picture;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    ::lstat(entry.path().c_str(), &status);
    picture[fs::relative(entry.path(), folder).string()] = {
        entry.is_regular_file() ? entry.file_size() : 0,
        status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec};
  }
  return picture;
}

// A program of its own on a data folder, with its own runtime folder and output.
class Program {
 public:
  Program(const fs::path& home, const std::string& name, const fs::path& data)
      : runtime_(home / (name + "-runtime")), output_(home / (name + ".log")) {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    process_ = std::make_unique<RunningProgram>(
        std::vector<std::string>{"ZV_USER_DATA=" + data.string(),
                                 "XDG_RUNTIME_DIR=" + runtime_.string(), "HOME=" + home.string(),
                                 "XDG_CONFIG_HOME=" + (home / "config").string()},
        std::vector<std::string>{"--hidden"}, output_);
  }
  RunningProgram& process() { return *process_; }
  bool set_up() { return wait_for_set_up(runtime_, 90s); }
  bool ever_set_up() const { return set_up_done(runtime_); }
  std::string output() const { return zv_test::read_file(output_); }
  bool says(const std::string& text) {
    return zv_test::wait_for_change(
        output_.parent_path(), [&] { return output().find(text) != std::string::npos; }, 60s);
  }
  // Quits as a session end does.
  std::optional<int> quit() {
    process_->signal(SIGTERM);
    return process_->wait_exit(60s);
  }

 private:
  fs::path runtime_;
  fs::path output_;
  std::unique_ptr<RunningProgram> process_;
};

class FolderInUse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
  }
  fs::path home() const { return temp_.path(); }

  zv_test::PrivateBus bus_;
  zv_test::TempFolder temp_;
};

TEST_F(FolderInUse, OneProgramPerFolderWhileSeparateFoldersRunSideBySide) {
  XUser user;
  ASSERT_TRUE(user.connected());
  const fs::path data = home() / "data";
  const fs::path other_data = home() / "other-data";
  write_library(data, {{"en-US", {{"mine", "我的"}}}});
  Program first(home(), "first", data);
  ASSERT_TRUE(first.set_up()) << first.output();

  // Held still, the first program changes nothing while the second one tries its start; what
  // the second would clear or apply at start lies ready for it.
  first.process().signal(SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(::waitpid(first.process().pid(), &stopped, WUNTRACED), first.process().pid());
  ASSERT_TRUE(WIFSTOPPED(stopped));
  zv_test::write_file(data / "library.json.tmp", "{");
  zv_test::write_file(data / "inbox" / "new.json", R"({"name":"New","cards":[{"front":"n"}]})");
  const FolderPicture before = picture_of(data);
  {
    Program second(home(), "second", data);
    ASSERT_TRUE(second.says(kInUse)) << second.output();
    EXPECT_NE(second.output().find(data.string()), std::string::npos) << second.output();
    ASSERT_TRUE(user.wait_shown(kStartFailed, 60s)) << "no dialog";
    user.focus_found();
    user.press({XK_Return});
    EXPECT_EQ(second.process().wait_exit(60s), std::optional<int>(1));
    EXPECT_FALSE(second.ever_set_up());
  }
  EXPECT_EQ(picture_of(data), before);
  first.process().signal(SIGCONT);

  Program beside(home(), "beside", other_data);
  ASSERT_TRUE(beside.set_up()) << beside.output();
  EXPECT_EQ(beside.quit(), std::optional<int>(0));

  // Killed, the first program leaves the folder free for the next one at once.
  first.process().signal(SIGKILL);
  ASSERT_TRUE(first.process().wait_exit(60s));
  Program next(home(), "next", data);
  ASSERT_TRUE(next.set_up()) << next.output();
  EXPECT_EQ(next.output().find(kInUse), std::string::npos);
  EXPECT_EQ(next.quit(), std::optional<int>(0));
}

constexpr const char* kOtherHands = "另一个 Zorvane 在用数据文件夹";
bool file_has(const fs::path& file, const std::string& text) {
  return zv_test::read_file(file).find(text) != std::string::npos;
}

// A folder moved away while the program runs is written again under a lock taken anew at its path:
// a second program started on the path then is refused as on any folder in use, and the first
// one's quit keeps its decks.
TEST_F(FolderInUse, TheLockIsTakenAgainWhereTheFolderIsWrittenAgain) {
  XUser user;
  ASSERT_TRUE(user.connected());
  const fs::path data = home() / "data";
  write_library(data, {{"en-US", {{"mine", "我的"}}}});
  Program first(home(), "first", data);
  ASSERT_TRUE(first.set_up()) << first.output();
  // Moved away whole, as the program may still be writing in it.
  fs::rename(data, home() / "moved-data");
  ASSERT_TRUE(zv_test::wait_for_change(
      data, [&] { return file_has(data / "library.json", "mine"); }, 60s))
      << first.output();
  {
    Program second(home(), "second", data);
    ASSERT_TRUE(second.says(kInUse)) << second.output();
    ASSERT_TRUE(user.wait_shown(kStartFailed, 60s)) << "no dialog";
    user.focus_found();
    user.press({XK_Return});
    EXPECT_EQ(second.process().wait_exit(60s), std::optional<int>(1));
    EXPECT_FALSE(second.ever_set_up());
  }
  EXPECT_EQ(first.quit(), std::optional<int>(0));
  EXPECT_TRUE(file_has(data / "library.json", "mine"));
}

// A second program that made the folder at the path before the first one wrote it again holds
// it, even once it has ended: the first one writes nothing there any more and says so, and the
// second one's files stay as it left them.
TEST_F(FolderInUse, AFolderAnotherProgramMadeAtThePathIsNotWrittenOver) {
  XUser user;
  ASSERT_TRUE(user.connected());
  const fs::path data = home() / "data";
  write_library(data, {{"en-US", {{"mine", "我的"}}}});
  zv_test::write_file(data / "settings.json", R"({"intervalSec": 1})");
  Program first(home(), "first", data);
  ASSERT_TRUE(first.set_up()) << first.output();
  user.focus_another_program();
  user.move_to(600, 20);
  // The flying cards show the shortcuts are in place.
  ASSERT_TRUE(user.wait_shown(kOverlayTitle, 60s)) << "no overlay";
  // Held still, the first program cannot write the folder again before the second one starts.
  first.process().signal(SIGSTOP);
  int stopped = 0;
  ASSERT_EQ(::waitpid(first.process().pid(), &stopped, WUNTRACED), first.process().pid());
  fs::remove_all(data);
  {
    Program second(home(), "second", data);
    ASSERT_TRUE(second.set_up()) << second.output();
    EXPECT_EQ(second.quit(), std::optional<int>(0));
  }
  ASSERT_TRUE(fs::exists(data / "library.json"));
  const FolderPicture left = picture_of(data);
  first.process().signal(SIGCONT);
  // A setting changed: the flying cards switched off, a save the first program would write.
  user.press({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(user.wait_hidden(kOverlayTitle, 30s)) << "the display did not switch off";
  EXPECT_TRUE(first.says(kOtherHands)) << first.output();
  EXPECT_EQ(first.quit(), std::optional<int>(0));
  EXPECT_EQ(picture_of(data), left);
}

class VanishedFolder : public Journey {};

TEST_F(VanishedFolder, TheQuitWritesItAgainWholeAndTheDecksAreKept) {
  XUser user;
  ASSERT_TRUE(user.connected());
  write_library(data(), {{"en-US", {{"kept word", "留下的词"}}}});
  zv_test::write_file(data() / "settings.json", R"({"intervalSec": 1})");
  start({"--hidden"});
  user.focus_another_program();
  user.move_to(600, 20);
  // The flying cards show the shortcuts are in place.
  ASSERT_TRUE(user.wait_shown(kOverlayTitle, 60s)) << "no overlay";
  fs::remove_all(data());
  step("folder removed");
  // A setting changed: the flying cards switched off.
  user.press({XK_Control_L, XK_Alt_L, XK_d});
  ASSERT_TRUE(user.wait_hidden(kOverlayTitle, 30s)) << "the display did not switch off";
  ASSERT_TRUE(wait_for_data([&] { return fs::exists(data() / "settings.json"); }));
  stop();
  EXPECT_NE(output().find("不见了，所有数据文件按内存里的数据重新写入"), std::string::npos)
      << output();
  const auto has_word = [&] {
    return zv_test::read_file(data() / "library.json").find("kept word") != std::string::npos;
  };
  EXPECT_TRUE(has_word());
  for (const char* name : {"progress.json", "books.json"})
    EXPECT_TRUE(fs::exists(data() / name)) << name;

  start({"--hidden"});
  stop();
  EXPECT_TRUE(has_word());
  EXPECT_EQ(data_file("settings.json").value("enabled", true), false);
}

}  // namespace
}  // namespace zorvane::testing
