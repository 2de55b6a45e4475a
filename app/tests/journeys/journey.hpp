#pragma once
// A journey: the real program as the run command starts it, with a data folder, a session bus
// and a runtime folder of its own, on the test display (Xvfb with a compositor). The journey
// moves the pointer and presses keys through XTest as a user would, waits on windows, files and
// log lines, and keeps a picture of the screen at each step; the pictures of a failed journey
// stay in the build folder. Any GLib critical or warning and any page error in the program's
// output fails the journey.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "private_bus.hpp"
#include "running_program.hpp"
#include "test_files.hpp"
#include "zv_core/base/store.hpp"
#include "zv_core/vocab/library.hpp"

namespace zorvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zv_core::Json;

// The lines of the program's output that fail any journey.
inline std::vector<std::string> troubles_in(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const bool glib = line.find("-CRITICAL **") != line.npos ||
                      line.find("-WARNING **") != line.npos ||
                      line.find("GLib-GObject-WARNING") != line.npos;
    if (glib || line.starts_with("[page] ")) out.push_back(line);
  }
  return out;
}

inline constexpr const char* kManagerTitle = "Zorvane";
inline constexpr const char* kOverlayTitle = "Zorvane 弹幕";

// The sum of one of the daily counts of progress.json ("shown", "familiar").
inline int64_t today_count(const Json& progress, const char* key) {
  int64_t total = 0;
  if (progress.contains("daily") && progress["daily"].is_object())
    for (const auto& [day, counts] : progress["daily"].items())
      if (counts.is_object() && counts.contains(key)) total += counts[key].get<int64_t>();
  return total;
}

// A deck of the library a journey starts with: its language and its cards' front and back.
struct JourneyDeck {
  std::string lang;
  std::vector<std::pair<std::string, std::string>> cards;
};

// The library written in the data folder before the program starts, as a user who has used the
// program before has one: no greeting and no sample decks.
inline void write_library(const fs::path& data, const std::vector<JourneyDeck>& decks) {
  namespace library = zv_core::library;
  library::Library made;
  library::init_library(made, data);
  for (const JourneyDeck& deck : decks) {
    const std::string id = library::create_deck(made, {{"name", deck.lang}}).id;
    library::find_deck(made.decks, id)->lang = deck.lang;
    Json cards = Json::array();
    for (const auto& [front, back] : deck.cards)
      cards.push_back({{"front", front}, {"back", back}});
    library::add_cards(made, id, cards, false);
  }
  ASSERT_TRUE(library::save_library(made.library_store, made.decks, library::kLibraryVersion).ok());
}

class Journey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    ASSERT_TRUE(bus_.ok()) << "no dbus-daemon";
    for (const fs::path& folder : {data(), runtime(), shots(), logs()})
      fs::create_directories(folder);
    fs::permissions(runtime(), fs::perms::owner_all);
  }

  void TearDown() override {
    if (program_) stop();
    // ZV_KEEP_SHOTS=1 keeps the pictures of a passing journey too, to look them over.
    if (HasFailure() || std::getenv("ZV_KEEP_SHOTS")) keep_shots();
  }

  fs::path data() const { return temp_.path() / "data"; }
  fs::path runtime() const { return temp_.path() / "runtime"; }
  fs::path shots() const { return temp_.path() / "shots"; }
  fs::path logs() const { return temp_.path() / "logs"; }
  fs::path output_file() const { return logs() / "output.log"; }
  std::string output() const { return zv_test::read_file(output_file()); }

  // Starts the program as the run command does (no arguments unless given) and waits until its
  // set-up has finished.
  void start(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    start_with(std::move(args), std::move(env));
    ASSERT_TRUE(wait_for_set_up(runtime(), 90s)) << "set-up did not finish\n" << output();
    step("started");
  }
  // The same, with the journeys' own build of the program (its gateway is the tests' fake one).
  void start_journey_build(std::vector<std::string> args = {}) {
    start_with(std::move(args), {}, ZV_JOURNEY_PROGRAM);
    ASSERT_TRUE(wait_for_set_up(runtime(), 90s)) << "set-up did not finish\n" << output();
    step("started");
  }
  void start_with(std::vector<std::string> args, std::vector<std::string> env,
                  std::string program = shipped_program()) {
    env.push_back("ZV_USER_DATA=" + data().string());
    env.push_back("XDG_RUNTIME_DIR=" + runtime().string());
    env.push_back("HOME=" + temp_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (temp_.path() / "config").string());
    // A fresh runtime folder tells the set-up's end by the tray's icon files.
    fs::remove_all(runtime() / "zorvane-icons");
    std::error_code error;
    output_start_ = fs::exists(output_file()) ? fs::file_size(output_file(), error) : 0;
    program_ = std::make_unique<RunningProgram>(env, std::move(args), output_file(), true,
                                                std::move(program));
    ASSERT_TRUE(program_->started());
  }

  // Ends the program as a session end does (or as Ctrl+C in the terminal that started it does),
  // and checks its output for troubles.
  void stop(bool ctrl_c = false) {
    if (ctrl_c)
      program_->signal_group(SIGINT);
    else
      program_->signal(SIGTERM);
    EXPECT_EQ(program_->wait_exit(60s), std::optional<int>(0)) << output();
    program_.reset();
    const auto troubles = troubles_in(output().substr(output_start_));
    for (const std::string& line : troubles)
      ADD_FAILURE() << "the program's output: " << line;
  }

  // Waits until the program has ended by itself (a restart quits it), with its exit status.
  std::optional<int> wait_program_gone(std::chrono::milliseconds limit) {
    const auto status = program_->wait_exit(limit);
    if (status) program_.reset();
    return status;
  }
  // Takes the program a restart started, adopted by this process, as the one the journey stops.
  void adopt_program(pid_t pid) { program_ = std::make_unique<RunningProgram>(pid); }

  // A picture of the whole screen, numbered in the order of the steps.
  void step(const std::string& name) {
    ++steps_;
    const std::string number = (steps_ < 10 ? "0" : "") + std::to_string(steps_) + "-";
    const fs::path file = shots() / (number + name + ".png");
    const std::string command = "import -window root '" + file.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) std::cerr << "no picture of step " << name << "\n";
  }

  // Waits until the check holds, looking again at each change in the data folder.
  bool wait_for_data(const std::function<bool()>& check, std::chrono::milliseconds limit = 60s) {
    return zv_test::wait_for_change(data(), check, limit);
  }
  Json data_file(const std::string& name) const {
    return zv_core::store::load_json(data() / name).value_or(Json::object());
  }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 60s) {
    return zv_test::wait_for_change(
        logs(), [&] { return output().find(text) != std::string::npos; }, limit);
  }

 private:
  void keep_shots() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path kept = fs::path(ZV_BINARY_DIR) / "journey-shots" /
                          (std::string(test->test_suite_name()) + "." + test->name());
    std::error_code error;
    fs::remove_all(kept, error);
    fs::create_directories(kept.parent_path(), error);
    fs::copy(shots(), kept, fs::copy_options::recursive, error);
    std::cerr << "pictures of the steps: " << kept.string() << "\n";
    fs::copy_file(output_file(), kept / "output.log", error);
  }

  zv_test::PrivateBus bus_;
  zv_test::TempFolder temp_;
  std::unique_ptr<RunningProgram> program_;
  int steps_ = 0;
  size_t output_start_ = 0;  // where this run's output begins in the file
};

}  // namespace zorvane::testing
