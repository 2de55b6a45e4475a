// The real program under the run command's display wrapper (scripts/with-display, what
// scripts/run uses without a display): a deck dropped into the inbox and applied a moment
// before Ctrl+C is in library.json afterwards, and the program's status comes back as 0.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "file_events.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/store.hpp"

extern char** environ;

namespace zorvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDeckName = "Ctrl+C deck";
constexpr const char* kFront = "still here after the quit";

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;)
    children.push_back(child);
  return children;
}

// The wrapper running the program, leading a process group of its own as a terminal's job does.
class WrappedProgram {
 public:
  WrappedProgram(const std::filesystem::path& home, const std::filesystem::path& data) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('='));
      if (name != "HOME" && name != "ZV_USER_DATA" && name != "DISPLAY" &&
          name != "DBUS_SESSION_BUS_ADDRESS")
        env.push_back(text);
    }
    env.push_back("HOME=" + home.string());
    env.push_back("ZV_USER_DATA=" + data.string());
    std::vector<char*> envp;
    for (std::string& entry : env)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string bash = "/bin/bash";
    std::string wrapper = std::string(ZV_SOURCE_DIR) + "/scripts/with-display";
    std::string program = std::string(ZV_BINARY_DIR) + "/app/zorvane";
    std::string hidden = "--hidden";
    char* argv[] = {bash.data(), wrapper.data(), program.data(), hidden.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGINT, SIGTERM, SIGPIPE})
      sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    if (posix_spawn(&pid_, bash.c_str(), nullptr, &attributes, argv, envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
  }
  ~WrappedProgram() {
    if (pid_ <= 0 || status_) return;
    // A wrapper that did not end: its servers lead groups of their own, so each child goes.
    for (pid_t child : children_of(pid_))
      kill(child, SIGKILL);
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  WrappedProgram(const WrappedProgram&) = delete;
  WrappedProgram& operator=(const WrappedProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  bool running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (!status_) status_ = zv_test::wait_child_exit(pid_, limit);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

bool library_holds_the_deck(const std::filesystem::path& data) {
  const auto library = zv_core::store::load_json(data / "library.json");
  if (!library || !library->contains("decks")) return false;
  for (const zv_core::Json& deck : (*library)["decks"]) {
    if (!deck.contains("name") || deck["name"] != zv_core::Json(kDeckName)) continue;
    return zv_core::json::to_compact(deck).find(kFront) != std::string::npos;
  }
  return false;
}

struct Interrupt {
  const char* name;
  bool whole_group;  // the terminal's Ctrl+C; otherwise `kill -INT` of the wrapper alone
};

void PrintTo(const Interrupt& interrupt, std::ostream* out) {
  *out << interrupt.name;
}

class RunWrapperQuit : public ::testing::TestWithParam<Interrupt> {};

TEST_P(RunWrapperQuit, TheDeckAppliedJustBeforeTheInterruptIsSaved) {
  TempFolder home;
  const std::filesystem::path data = home.path() / "data";
  const std::filesystem::path inbox = data / "inbox";
  WrappedProgram program(home.path(), data);
  ASSERT_TRUE(program.started());

  // The inbox is ready once the program has written its features file there.
  ASSERT_TRUE(zv_test::wait_for_change(
      inbox, [&] { return std::filesystem::exists(inbox / ".features") || !program.running(); },
      120s))
      << "the program did not set up its inbox";
  ASSERT_TRUE(program.running()) << "the program ended by itself";

  // Written aside and renamed in, so the program never sees half a file.
  std::ofstream(home.path() / "deck.part")
      << R"({"name": ")" << kDeckName << R"(", "cards": [")" << kFront << R"("]})";
  std::filesystem::rename(home.path() / "deck.part", inbox / "deck.json");
  // An applied deck file is deleted; one that could not be applied is renamed.
  ASSERT_TRUE(zv_test::wait_for_change(
      inbox, [&] { return !std::filesystem::exists(inbox / "deck.json"); }, 60s))
      << "the deck was not applied";
  ASSERT_FALSE(std::filesystem::exists(inbox / "deck.json.bad"));

  kill(GetParam().whole_group ? -program.pid() : program.pid(), SIGINT);

  EXPECT_EQ(program.wait_exit(60s), std::optional<int>(0));
  EXPECT_TRUE(library_holds_the_deck(data)) << "library.json lacks the deck";
}

INSTANTIATE_TEST_SUITE_P(Interrupts, RunWrapperQuit,
                         ::testing::Values(Interrupt{"CtrlC", true}, Interrupt{"Kill", false}),
                         [](const ::testing::TestParamInfo<Interrupt>& run) {
                           return std::string(run.param.name);
                         });

}  // namespace
}  // namespace zorvane::testing
