// The registration pass against a recording grabber, and what a press of each shortcut does.

#include "display/shortcuts.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/timer_table.hpp"
#include "core_fixture.hpp"
#include "fake_desktop.hpp"
#include "zv_core/books/reader.hpp"

namespace zorvane::testing {
namespace {

// A grabber that records its calls; combinations listed in `refused` fail to grab.
struct RecordingGrabber {
  // Accelerators grabbed at this moment, spelled by key place such as <Control><Alt><AC03>, not by
  // the letter in the setting.
  std::set<std::string> held;
  std::set<std::string> refused;
  // Grabs and releases in call order, refused grabs included, so a test can check the order of a
  // whole pass.
  std::vector<std::string> calls;
  // The press callback by accelerator. A release leaves its entry here, so held, not this map,
  // tells what is grabbed.
  std::map<std::string, std::function<void()>> presses;

  // The closures keep a pointer to this grabber, so it must stay at its address for as long as
  // they can be called.
  desktop::ShortcutFacility facility() {
    desktop::ShortcutFacility out;
    out.grab = [this](const desktop::Combination& c, std::function<void()> on_press) {
      calls.push_back("grab " + c.accelerator());
      // Returning false is how a grab reports failure; the combination then enters neither held
      // nor presses.
      if (refused.count(c.accelerator())) return false;
      held.insert(c.accelerator());
      presses[c.accelerator()] = std::move(on_press);
      return true;
    };
    out.release = [this](const desktop::Combination& c) {
      calls.push_back("release " + c.accelerator());
      held.erase(c.accelerator());
    };
    return out;
  }
};

class ShortcutPass : public CoreFixture {
 protected:
  void SetUp() override { state->desktop.key_grabs = grabber.facility(); }
  bool ok(const char* action) { return display::is_shortcut_ok(state->shortcuts.bindings, action); }
  // The setting's own spelling of a binding, empty when the action has no keys for now. The tests
  // rely on the order toggle, familiar, book toggle, then the step keys.
  std::string wanted(size_t index) { return state->shortcuts.bindings.at(index).accelerator; }
  void add_book() {
    zv_core::bookshelf::Book book;
    book.id = "b1";
    book.title = "书";
    state->bookshelf.books.push_back(book);
  }
  RecordingGrabber grabber;
};

TEST_F(ShortcutPass, WantedBindingsFollowTheShelfAndTheReader) {
  display::sync_shortcuts(*state);
  EXPECT_EQ(wanted(0), "Control+Alt+D");
  EXPECT_EQ(wanted(1), "Control+Alt+F");
  EXPECT_EQ(wanted(2), "");  // no book on the shelf
  EXPECT_EQ(wanted(3), "");  // no book open
  // The settings name letters but the grabs name places: D is AC03 and F is AC04, the third and
  // fourth letter keys of the middle row.
  EXPECT_EQ(grabber.held, (std::set<std::string>{"<Control><Alt><AC03>", "<Control><Alt><AC04>"}));
  // An action with an empty binding reads ok too: nothing was wanted, so nothing failed.
  for (const char* action : {"toggle", "familiar", "bookToggle", "bookBack", "bookForward"})
    EXPECT_TRUE(ok(action)) << action;

  add_book();
  state->reader.state = zv_core::reader::ReaderState::playing;
  display::sync_shortcuts(*state);
  // Toggle, familiar and book toggle, plus back and forward now that a book is being read.
  EXPECT_EQ(grabber.held.size(), 5u);

  // Stopping the book: the pass lets the two step keys go.
  state->reader.state = zv_core::reader::ReaderState::off;
  display::sync_shortcuts(*state);
  EXPECT_EQ(grabber.held, (std::set<std::string>{"<Control><Alt><AC03>", "<Control><Alt><AC04>",
                                                 "<Control><Alt><AD04>"}));
  // The book is still on the shelf, so its toggle on AD04 stays registered beside the first two.
  EXPECT_EQ(state->shortcuts.registered.size(), 3u);
}

TEST_F(ShortcutPass, DuplicatesUnparsableAndRefusedCombinationsReportNotOk) {
  // Duplicates are found by the parsed keys, not the text: Ctrl+Option+D equals Control+Alt+D. The
  // earlier action, toggle, keeps the keys.
  state->settings.shortcutFamiliar = "Ctrl+Option+D";  // the same keys as toggle
  add_book();
  // The book is needed for this check: with an empty shelf the binding would be empty and read ok.
  state->settings.shortcutBookToggle = "Control+Nope";
  display::sync_shortcuts(*state);
  EXPECT_TRUE(ok("toggle"));
  EXPECT_FALSE(ok("familiar"));
  EXPECT_FALSE(ok("bookToggle"));
  EXPECT_EQ(grabber.held, (std::set<std::string>{"<Control><Alt><AC03>"}));

  state->settings.shortcutFamiliar = "Control+Alt+F";
  // Familiar now parses and clashes with nothing, so the refusal by the grabber is the one reason
  // left for it to fail.
  grabber.refused.insert("<Control><Alt><AC04>");
  display::sync_shortcuts(*state);
  EXPECT_FALSE(ok("familiar"));
  EXPECT_TRUE(ok("toggle"));
  // An action without a binding entry has no failure to report.
  EXPECT_TRUE(ok("unknown action"));
}

TEST_F(ShortcutPass, SuspensionRegistersNothingAndReadsAllOk) {
  grabber.refused.insert("<Control><Alt><AC04>");
  display::sync_shortcuts(*state);
  EXPECT_FALSE(ok("familiar"));
  state->shortcuts.suspended = true;
  // Settings, shelf and reader stay the same here, so the registration pass can run alone without
  // working out the bindings again.
  display::register_shortcuts(*state);
  EXPECT_TRUE(grabber.held.empty());
  EXPECT_TRUE(state->shortcuts.registered.empty());
  // The grabber would still refuse this combination; it reads ok because a suspended pass tries no
  // grab and keeps no old failure.
  EXPECT_TRUE(ok("familiar"));
  state->shortcuts.suspended = false;
  display::register_shortcuts(*state);
  EXPECT_FALSE(ok("familiar"));
  EXPECT_EQ(grabber.held, (std::set<std::string>{"<Control><Alt><AC03>"}));
}

TEST_F(ShortcutPass, EveryPassStartsByReleasingTheLastOne) {
  display::sync_shortcuts(*state);
  // Leaves just the calls of the second pass to compare.
  grabber.calls.clear();
  display::register_shortcuts(*state);
  // Both releases must come before the first grab. Released afterwards, the same combinations
  // would be let go right after they were taken.
  EXPECT_EQ(grabber.calls, (std::vector<std::string>{
                               "release <Control><Alt><AC03>", "release <Control><Alt><AC04>",
                               "grab <Control><Alt><AC03>", "grab <Control><Alt><AC04>"}));
  display::unregister_all_shortcuts(*state);
  EXPECT_TRUE(grabber.held.empty());
  EXPECT_TRUE(state->shortcuts.registered.empty());
}

TEST_F(ShortcutPass, APressBecomesAJobThatRunsTheAction) {
  state->settings.enabled = true;
  display::sync_shortcuts(*state);
  // Calls the stored callback as a key press would; the messages are then pumped until the
  // switched setting shows that the job has run.
  grabber.presses.at("<Control><Alt><AC03>")();
  pump_until([&] { return !state->settings.enabled; });
  EXPECT_TRUE(state->settings_store.dirty);
}

// The desktop tells what the layout prints on each key; a change of layout relabels the keys and
// shows them anew in the manager, the tray and the ready overlay pages, a change that leaves the
// labels as they were shows nothing.
TEST_F(ShortcutPass, TheKeysCarryTheLabelsOfTheLayoutInUse) {
  // A layout with Y and Z swapped: place AD06 prints Z and AB01 prints Y.
  std::map<std::string, std::string> printed{{"AD06", "Z"}, {"AB01", "Y"}, {"AC03", "D"}};
  std::vector<std::string> asked;
  std::function<void()> layout_changed;
  // Answers with one label for each place asked, in the same order, and an empty string where the
  // map has nothing.
  state->desktop.key_grabs.labels = [&](const std::vector<std::string>& places) {
    asked = places;
    std::vector<std::string> out;
    for (const std::string& place : places)
      out.push_back(printed.contains(place) ? printed.at(place) : "");
    return out;
  };
  state->desktop.key_grabs.watch_layout = [&](std::function<void()> on_change) {
    layout_changed = std::move(on_change);
  };
  EXPECT_TRUE(display::relabel_keys(*state));
  EXPECT_EQ(asked.size(), desktop::layout_keys().size());
  // Labels are stored under the letter a setting uses for the place, so AD06 gives Y the label Z.
  // Places with an empty label are left out.
  EXPECT_EQ(state->shortcuts.key_labels, zv_core::Json({{"Y", "Z"}, {"D", "D"}, {"Z", "Y"}}));
  // The return value tells whether the labels changed; the same layout read twice gives false.
  EXPECT_FALSE(display::relabel_keys(*state));

  // A ready overlay page shows the band's shortcut, a page still loading gets them once ready.
  FakeDesktop desktop;
  desktop.install(state->desktop);
  for (const bool ready : {true, false}) {
    overlay::OverlayWindow window;
    window.label = ready ? "overlay-1" : "overlay-2";
    window.ready = ready;
    state->overlay.windows.push_back(window);
  }
  display::watch_keyboard_layout(*state);
  // Calling an empty std::function throws, so the test stops here if no callback was handed over.
  ASSERT_TRUE(layout_changed);
  const auto push = timers::TimerKind::plain(timers::Kind::StatePush);
  const auto tray = timers::TimerKind::plain(timers::Kind::TrayRefresh);
  // Both timers are cleared first, so finding them armed later proves that the layout change armed
  // them.
  timers::cancel_timer(state->timers, push);
  timers::cancel_timer(state->timers, tray);
  // Y and Z go back to their usual places, and AC01, the key settings call A, gains the label Q.
  printed = {{"AD06", "Y"}, {"AB01", "Z"}, {"AC03", "D"}, {"AC01", "Q"}};
  layout_changed();
  // The callback does not have to do the work itself: the armed tray timer is the sign that the
  // change was handled.
  pump_until([&] { return timers::is_armed(state->timers, tray); });
  EXPECT_TRUE(timers::is_armed(state->timers, push));
  EXPECT_EQ(state->shortcuts.key_labels,
            zv_core::Json({{"Y", "Y"}, {"A", "Q"}, {"D", "D"}, {"Z", "Z"}}));
  const auto envs = desktop.on_channel("overlay:env");
  ASSERT_EQ(envs.size(), 1u);
  EXPECT_EQ(envs[0].label, "overlay-1");
  EXPECT_EQ(envs[0].payload, zv_core::Json({{"keyLabels", state->shortcuts.key_labels}}));
}

TEST_F(ShortcutPass, FamiliarWithNothingRecentOnlyShowsTheNotice) {
  FakeDesktop desktop;
  desktop.install(state->desktop);
  overlay::OverlayWindow window;
  window.label = "overlay-1";
  window.ready = true;
  state->overlay.windows.push_back(window);
  // Runs the action directly, without a grab or a queued job.
  display::handle_shortcut(*state, "familiar");
  const auto notices = desktop.on_channel("overlay:notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].payload.dump().find("刚才没有弹幕飘过，没什么可标的"), std::string::npos);
}

TEST_F(ShortcutPass, BookToggleWhilePlayingUnderASnoozeEndsTheSnooze) {
  state->settings.enabled = true;
  state->reader.state = zv_core::reader::ReaderState::playing;
  // A snooze is kept in two places, the end time and its timer, so both are set up and both must
  // be cleared by the press.
  state->cycle.snooze_until_ms = clock->epoch_ms() + 600'000;
  timers::arm_timer(state->timers, timers::TimerKind::plain(timers::Kind::SnoozeEnd), 600'000);
  display::handle_shortcut(*state, "bookToggle");
  EXPECT_EQ(state->cycle.snooze_until_ms, 0);
  EXPECT_FALSE(timers::is_armed(state->timers, timers::TimerKind::plain(timers::Kind::SnoozeEnd)));
  // The press is used up by ending the snooze; the book is not paused as well.
  EXPECT_EQ(state->reader.state, zv_core::reader::ReaderState::playing);

  // Display switched off: the press switches it on instead of pausing.
  state->settings.enabled = false;
  display::handle_shortcut(*state, "bookToggle");
  EXPECT_TRUE(state->settings.enabled);
}

}  // namespace
}  // namespace zorvane::testing
