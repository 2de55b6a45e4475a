/*
 * Drives a real Controller through time without a screen, by replacing its ports with fakes and
 * comparing the exact lines it would write. FakeScheduler holds the delayed jobs and moves
 * FakeClock as it runs them, so minutes of flight and waiting pass at once and with exact times.
 * FakeBar plays the strip, with switches for its failures, and Recorder stores events with their
 * times. Rig ties these together for the tests, which set up a situation, advance the clock and
 * check the lines. Cards enter at lane x 1000 and move left by their speed in points per second.
 */
#include "controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lines.hpp"

namespace zv_touchbar::controller {
namespace {

constexpr double kStart = 1000;  // the media clock is far from 0 in a running system
constexpr double kLane = 1000;
constexpr double kBarUpDelay = 0.01;

class FakeClock : public Clock {
 public:
  double now() const override { return now_; }
  // Moved by FakeScheduler alone, which keeps time and jobs in step.
  double now_ = kStart;
};

// One-shot jobs run in the order of their due times when the test moves the clock.
class FakeScheduler : public Scheduler {
 public:
  explicit FakeScheduler(FakeClock& clock) : clock_(clock) {}
  void after(double seconds, std::function<void()> job) override {
    // next_ numbers the jobs, so two that are due at the same time run in the order they were
    // added.
    jobs_.push_back({clock_.now_ + seconds, next_++, std::move(job)});
  }
  void run_until(double t) {
    // The earliest job is looked up anew on each turn, because a job may schedule others that also
    // fall before t. A job due exactly at t still runs.
    while (true) {
      auto due = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
      });
      if (due == jobs_.end() || due->due > t) break;
      // Taken out before it runs: the job may call after(), whose push_back would invalidate the
      // iterator.
      Job job = std::move(*due);
      jobs_.erase(due);
      // The job sees its own due time as now, not t; max keeps the clock from going back.
      clock_.now_ = std::max(clock_.now_, job.due);
      job.run();
    }
    clock_.now_ = std::max(clock_.now_, t);
  }
  // Runs the next job at its due time; false when none is left.
  bool run_next() {
    if (jobs_.empty()) return false;
    const auto next = std::min_element(jobs_.begin(), jobs_.end(), [](const Job& a, const Job& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // Others due at the same moment run too, since the limit is inclusive.
    run_until(next->due);
    return true;
  }

 private:
  struct Job {
    double due;
    uint64_t order;
    std::function<void()> run;
  };
  FakeClock& clock_;
  std::vector<Job> jobs_;
  uint64_t next_ = 0;
};

// The bar comes up a moment after it is presented, as the real one reports it.
class FakeBar : public Bar {
 public:
  FakeBar(FakeScheduler& scheduler) : scheduler_(scheduler) {}
  // Can throw, return a failure without a message, or succeed; after a success the bar turns
  // visible unless comes_up is off.
  CallOutcome present() override {
    presents += 1;
    if (present_throws) throw std::runtime_error("no screen");
    if (present_fails) return {true, ""};
    if (comes_up) {
      scheduler_.after(kBarUpDelay, [this] {
        visible = true;
        if (auto owner = controller.lock()) owner->visible_changed();
      });
    }
    return {};
  }
  CallOutcome dismiss() override {
    dismisses += 1;
    visible = false;
    return dismiss_fails ? CallOutcome{true, "gone"} : CallOutcome{};
  }
  CallOutcome remove_tray_item() override {
    tray_removed = true;
    // An int rather than a std::exception, so a handler for std::exception alone would not be
    // enough to let quit() go on.
    throw 42;
  }
  bool is_visible() const override { return visible; }
  bool lane_has_window() const override { return true; }
  double lane_width() const override { return width; }
  double lane_screen_x() const override { return screen_x; }
  void add_card(const std::shared_ptr<lane::CardLayer>& layer) override { layers.push_back(layer); }
  void remove_card(const std::shared_ptr<lane::CardLayer>& layer) override {
    std::erase(layers, layer);
  }
  void layers_changed() override {}

  FakeScheduler& scheduler_;
  std::weak_ptr<Controller> controller;
  bool visible = false;
  bool comes_up = true;
  bool present_fails = false;
  bool present_throws = false;
  bool dismiss_fails = false;
  bool tray_removed = false;
  double width = kLane;
  double screen_x = 100;
  int presents = 0;
  int dismisses = 0;
  std::vector<std::shared_ptr<lane::CardLayer>> layers;
};

struct Written {
  double at;
  std::string line;
};

class Recorder : public EventSink {
 public:
  explicit Recorder(FakeClock& clock) : clock_(clock) {}
  void write(const Event& event) override {
    // Goes through the same event_line as the real output, so the tests pin the written format
    // too; times count from kStart.
    lines.push_back({clock_.now_ - kStart, main::event_line(event).value_or("(dropped)")});
  }
  FakeClock& clock_;
  std::vector<Written> lines;
};

struct CardSpec {
  std::string id = "a";
  double width = 100;
  double speed = 100;
  double word_x = 40;
  double back_x = 0;
  double back_width = 0;
  double example_x = 0;
  double example_width = 0;
  bool reveal = false;
};

// A controller on a fake clock with a fake bar, recording what it writes.
struct Rig {
  Rig() {
    Ports ports{clock,
                scheduler,
                bar,
                recorder,
                [this](bool holding) { holds.push_back(holding ? "1" : "0"); },
                [this] { exits += 1; }};
    // debug still has its default here, because members are initialised before the constructor
    // body; a test that wants it on builds its own controller.
    lane = std::make_shared<Controller>(std::move(ports), debug);
    bar.controller = lane;
  }

  // Fills the item directly instead of laying out text, so a test can pick its geometry freely.
  static ItemRef card(const CardSpec& spec) {
    auto item = std::make_shared<LaneItem>();
    item->id = spec.id;
    item->width = spec.width;
    item->speed = spec.speed;
    item->word_x = spec.word_x;
    item->back_x = spec.back_x;
    item->back_width = spec.back_width;
    item->example_x = spec.example_x;
    item->example_width = spec.example_width;
    item->reveal = spec.reveal;
    item->container->width = spec.width;
    if (spec.back_width > 0 || spec.example_width > 0) item->container->rest = lane::PlacedText{};
    return item;
  }

  ItemRef show(const CardSpec& spec) {
    ItemRef item = card(spec);
    lane->show(item);
    return item;
  }
  // Shows a card and lets the bar come up until it flies; the clock stops at its start.
  ItemRef fly(const CardSpec& spec) {
    ItemRef item = show(spec);
    // Steps from one due time to the next so that the clock stops at the card's start. With the
    // bar already up the card is in the lane at once and no job runs; if the card is refused, the
    // loop ends when no job is left.
    while (!lane->contains_item(item) && scheduler.run_next()) {
    }
    return item;
  }

  void run_until(double t) { scheduler.run_until(kStart + t); }
  void run_for(double seconds) { scheduler.run_until(clock.now_ + seconds); }
  double now() const { return clock.now_ - kStart; }
  void point(const std::string& object) { lane->pointer_moved(object); }
  // Lane x to the pointer notification's screen x.
  std::string at(double lane_x) { return std::to_string(lane_x + bar.screen_x); }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const Written& w : recorder.lines)
      out.push_back(w.line);
    return out;
  }
  std::vector<std::string> lines_since(size_t from) const {
    const auto all = lines();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
  // When a line was written, in seconds from the start; -1 when it was not.
  double time_of(const std::string& line) const {
    for (const Written& w : recorder.lines)
      if (w.line == line) return w.at;
    return -1;
  }

  bool debug = false;
  // The order matters: scheduler, bar and recorder take references to members declared above them.
  // lane comes last and is destroyed first, while the objects behind its ports still exist.
  FakeClock clock;
  FakeScheduler scheduler{clock};
  FakeBar bar{scheduler};
  Recorder recorder{clock};
  std::vector<std::string> holds;
  int exits = 0;
  std::shared_ptr<Controller> lane;
};

class LaneTest : public ::testing::Test, public Rig {};

// ---- Presenting and the flight ----

TEST_F(LaneTest, FirstCardWaitsForTheBarThenFliesEndsAndTheBarIsDismissed) {
  // The flight covers lane plus card, (1000 + 100) / 100 = 11 s. enterMs is the time for the card
  // and a gap of 44 behind it to come in: 144 / 100 = 1.44 s.
  show({.id = "a", .width = 100, .speed = 100, .word_x = 40});
  EXPECT_EQ(bar.presents, 1);
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(lane->has_pending());
  // Up after 10 ms, stable 60 ms later.
  run_until(0.069);
  EXPECT_TRUE(lines().empty());
  run_until(0.071);
  ASSERT_EQ(
      lines(),
      (std::vector<std::string>{
          R"({"event":"shown","id":"a","width":100,"lane":1000,"enterMs":1440,"totalMs":11000})"}));
  ASSERT_EQ(bar.layers.size(), 1u);
  const lane::CardLayer& layer = *bar.layers[0];
  EXPECT_DOUBLE_EQ(layer.x_at(layer.move->begin), kLane);
  EXPECT_DOUBLE_EQ(layer.x_at(layer.move->begin + 5.5), kLane - 550);
  // The model position is already the end of the flight, one card width left of the lane.
  EXPECT_DOUBLE_EQ(layer.model_x, -100);

  run_until(20);
  // word_x is 40, so that much has entered after 40 / 100 = 0.4 s; the 0.07 s before it is the
  // wait for the bar.
  EXPECT_NEAR(time_of(R"({"event":"part","id":"a","part":"word"})"), 0.07 + 0.4, 1e-9);
  EXPECT_NEAR(time_of(R"({"event":"done","id":"a"})"), 0.07 + 11, 1e-9);
  EXPECT_TRUE(bar.layers.empty());
  EXPECT_EQ(bar.dismisses, 1);
  EXPECT_FALSE(lane->presented());
  // The next card presents again.
  show({.id = "b"});
  EXPECT_EQ(bar.presents, 2);
}

TEST_F(LaneTest, BusyRuleTable) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    bool busy;
  };
  const std::vector<Case> cases{
      {"right after a card started", [](Rig& t) { t.fly({.id = "a"}); }, true},
      {"once the card left its gap behind it",
       [](Rig& t) {
         t.fly({.id = "a", .width = 100, .speed = 100});
         t.run_for(1.44);
       },
       false},
      {"just before the gap is left",
       [](Rig& t) {
         t.fly({.id = "a", .width = 100, .speed = 100});
         t.run_for(1.43);
       },
       true},
      {"while another card waits for the bar", [](Rig& t) { t.show({.id = "a"}); }, true},
      {"while a card is held",
       [](Rig& t) {
         t.fly({.id = "a", .width = 100, .speed = 100});
         t.run_for(3);
         // After 3 s the card starts at 700, so 750 lies on it; being held, it blocks the lane
         // even 10 s later.
         t.point(t.at(kLane - 300 + 50));
         t.run_for(10);
       },
       true},
      {"while the other application operates", [](Rig& t) { t.lane->operating_changed("1"); },
       true},
  };
  for (const Case& c : cases) {
    Rig t;
    c.arrange(t);
    // Lines from the arrangement are left out, so the comparison sees just the answer to the new
    // card.
    const size_t before = t.lines().size();
    t.show({.id = "next"});
    const bool busy =
        t.lines_since(before) == std::vector<std::string>{R"({"event":"busy","id":"next"})"};
    EXPECT_EQ(busy, c.busy) << c.name;
  }
}

TEST_F(LaneTest, PartTimesTable) {
  struct Case {
    const char* name;
    CardSpec spec;
    std::map<std::string, double> seconds;  // after the card started flying
  };
  // A part counts once its right end has entered: back (120 + 60) / 100 = 1.8 s, example (200 +
  // 100) / 100 = 3 s. Wide parts are cut at 90 % of the lane, 900 points: word 900 / 100 = 9 s,
  // back (50 + 900) / 100 = 9.5 s. With reveal the flight takes 12 s, so 0.42 * 12 = 5.04 s
  // replaces the earlier 0.8 s.
  const std::vector<Case> cases{
      {"front, back and example",
       {.width = 300,
        .speed = 100,
        .word_x = 40,
        .back_x = 120,
        .back_width = 60,
        .example_x = 200,
        .example_width = 100},
       {{"word", 0.4}, {"back", 1.8}, {"example", 3.0}}},
      {"a card wider than 90 % of the lane",
       {.width = 2000, .speed = 100, .word_x = 1500},
       {{"word", 9.0}}},
      {"a back wider than the threshold counts from 90 % of the lane",
       {.width = 2000, .speed = 100, .word_x = 10, .back_x = 50, .back_width = 1500},
       {{"word", 0.1}, {"back", 9.5}}},
      {"no main text: the word at once", {.width = 80, .speed = 100, .word_x = 0}, {{"word", 0}}},
      {"with reveal, the back not before 42 % of the flight",
       {.width = 200, .speed = 100, .word_x = 20, .back_x = 40, .back_width = 40, .reveal = true},
       {{"word", 0.2}, {"back", 0.42 * 12}}},
  };
  for (const Case& c : cases) {
    Rig t;
    t.fly(c.spec);
    const double started = t.time_of(t.lines().front());
    // Longer than the slowest flight here, (1000 + 2000) / 100 = 30 s, so a part still missing
    // would not come later.
    t.run_for(60);
    for (const auto& [part, seconds] : c.seconds) {
      const std::string line = R"({"event":"part","id":"a","part":")" + part + "\"}";
      EXPECT_NEAR(t.time_of(line) - started, seconds, 1e-9) << c.name << ": " << part;
    }
    size_t parts = 0;
    for (const std::string& line : t.lines())
      parts += line.find("\"part\"") != std::string::npos;
    // Catches a part the card does not have, or one reported twice.
    EXPECT_EQ(parts, c.seconds.size()) << c.name;
  }
}

TEST_F(LaneTest, RevealFadesTheRestTextIn) {
  fly({.width = 200, .speed = 100, .word_x = 20, .back_x = 40, .back_width = 40, .reveal = true});
  const lane::CardLayer& layer = *bar.layers.at(0);
  // fly() stopped the clock at the start, so fractions of the flight, (1000 + 200) / 100 = 12 s,
  // can be added to it.
  const double begin = clock.now_;
  EXPECT_DOUBLE_EQ(layer.rest_opacity_at(begin + 0.3 * 12), 0);
  EXPECT_NEAR(layer.rest_opacity_at(begin + 0.38 * 12), 0.5, 1e-9);
  EXPECT_DOUBLE_EQ(layer.rest_opacity_at(begin + 0.5 * 12), 1);
}

// ---- Failures of the bar ----

TEST_F(LaneTest, PresentFailureAndTheBarNeverComingUp) {
  struct Case {
    const char* name;
    bool fails;
    bool throws;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"present failed without a reason",
       true,
       false,
       {R"({"event":"error","message":"present failed"})",
        R"({"event":"error","message":"Touch Bar did not come up","id":"a"})"}},
      {"present threw with a reason",
       false,
       true,
       {R"({"event":"error","message":"no screen"})",
        R"({"event":"error","message":"Touch Bar did not come up","id":"a"})"}},
      {"the bar stays away",
       false,
       false,
       {R"({"event":"error","message":"Touch Bar did not come up","id":"a"})"}},
  };
  for (const Case& c : cases) {
    Rig t;
    t.bar.comes_up = false;
    t.bar.present_fails = c.fails;
    t.bar.present_throws = c.throws;
    t.show({.id = "a"});
    // A failed present does not drop the card: it goes on waiting and is given up after 2 s with
    // an error of its own.
    t.run_for(1.99);
    EXPECT_TRUE(t.lane->has_pending()) << c.name;
    t.run_for(0.02);
    EXPECT_FALSE(t.lane->has_pending()) << c.name;
    EXPECT_EQ(t.lines(), c.expected) << c.name;
    EXPECT_NEAR(t.time_of(c.expected.back()), 2, 1e-9) << c.name;
  }
}

TEST_F(LaneTest, BarTakenAwayBySystemClosesAndAFailingDismissIsNotReported) {
  fly({.id = "a"});
  bar.dismiss_fails = true;
  // Set directly, without dismiss(), to play the system taking the bar; the controller learns of
  // it from visible_changed().
  bar.visible = false;
  lane->visible_changed();
  EXPECT_EQ(lines_since(1), (std::vector<std::string>{R"({"event":"closed"})"}));
  EXPECT_TRUE(bar.layers.empty());
  EXPECT_FALSE(lane->presented());
  // Outlasts the 11 s flight, so a leftover timer of the removed card would show up as a third
  // line.
  run_for(30);
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(LaneTest, FailingDismissIsReportedAfterTheLastCard) {
  fly({.id = "a", .width = 100, .speed = 100});
  // Here the controller dismisses the bar itself after the last card, and then the failure is
  // reported.
  bar.dismiss_fails = true;
  run_for(30);
  EXPECT_EQ(lines().back(), R"({"event":"error","message":"gone"})");
}

// ---- Hover, resume, taps ----

TEST_F(LaneTest, PointerMovesFromOneCardToAnOverlappingOneAndTheWatchdogs) {
  const ItemRef a = fly({.id = "a", .width = 100, .speed = 100});
  run_for(1.5);  // a is at 850
  const ItemRef b = show({.id = "b", .width = 100, .speed = 100});
  run_for(0.5);  // a at 800, b at 950
  // The second number is the screen x echoed in the hover event, rounded to 556; without it the
  // event carries null.
  point(at(860) + " 555.5");
  EXPECT_TRUE(a->paused);
  EXPECT_DOUBLE_EQ(a->paused_x, 800);
  const double a_frozen = now();
  run_for(0.5);  // b at 900 overlaps a's right end (800..900)
  // a spans 800 to 900 and b starts at 900, so 895 is on a and within the hover margin of b. The
  // newer card wins, and a stays held after its unhover.
  point(at(895));
  EXPECT_TRUE(a->paused);
  EXPECT_TRUE(b->paused);
  // The four lines skipped are the shown line and the word part of both cards.
  EXPECT_EQ(lines_since(4),
            (std::vector<std::string>{R"({"event":"hover","id":"a","screenX":556})",
                                      R"({"event":"unhover","id":"a"})",
                                      R"({"event":"hover","id":"b","screenX":null})"}));
  // Resting on a again just as its first watchdog fires keeps it held.
  run_until(a_frozen + 59.9);
  point(at(850));
  run_until(a_frozen + 60.6);
  EXPECT_TRUE(a->paused);
  // b's watchdog: it was not under the pointer when it fired.
  EXPECT_FALSE(b->paused);
  const double left = now();
  // Leaving restarts the wait: the card is still held after 59.9 s and flies on by 60.1 s. From
  // 800 it has 800 + 100 points left, hence totalMs 9000.
  point("-1");
  run_until(left + 59.9);
  EXPECT_TRUE(a->paused);
  run_until(left + 60.1);
  EXPECT_FALSE(a->paused);
  EXPECT_NE(time_of(R"({"event":"resumed","id":"a","totalMs":9000})"), -1);
}

TEST_F(LaneTest, ResumedCardFliesOnFromWhereItWasHeld) {
  const ItemRef a = fly({.id = "a", .width = 100, .speed = 100});
  run_for(2);  // at 800
  point(at(850));
  // Leaving the card does not set it moving: it stays at 800 for the second that follows, until
  // resume_item is called.
  point("-1");
  run_for(1);
  lane->resume_item(a);
  EXPECT_EQ(lines().back(), R"({"event":"resumed","id":"a","totalMs":9000})");
  const lane::CardLayer& layer = *bar.layers.at(0);
  EXPECT_DOUBLE_EQ(layer.x_at(clock.now_), 800);
  EXPECT_DOUBLE_EQ(position(*a, clock.now_ + 1), 700);
  const double resumed = now();
  // A second resume of a card that flies does nothing.
  lane->resume_item(a);
  run_for(20);
  EXPECT_NEAR(time_of(R"({"event":"done","id":"a"})"), resumed + 9, 1e-9);
  const auto written = lines();
  EXPECT_EQ(std::count(written.begin(), written.end(),
                       std::string(R"({"event":"resumed","id":"a","totalMs":9000})")),
            1);
}

// A held card's part that has not come into view yet is not reported while it is held, but
// once it has entered the lane after the resume.
TEST_F(LaneTest, HeldCardReportsNoPartItHasNotShown) {
  const ItemRef a =
      fly({.id = "a", .width = 300, .speed = 100, .word_x = 40, .back_x = 200, .back_width = 100});
  run_for(1);  // at 900: the word (40) is in, the back (200..300) not yet
  point(at(950));
  // The back was due at (200 + 100) / 100 = 3 s of flight, well within these 10 s, so a timer that
  // ignored the hold would report it here.
  run_for(10);
  const std::string back = R"({"event":"part","id":"a","part":"back"})";
  EXPECT_EQ(time_of(back), -1);
  point("-1");
  const double resumed = now();
  lane->resume_item(a);
  run_for(30);
  // The back's right end enters when the card is at 700; from 900 that takes 200 / 100 = 2 s.
  EXPECT_NEAR(time_of(back) - resumed, 2, 1e-9);
  const auto written = lines();
  EXPECT_EQ(std::count(written.begin(), written.end(), back), 1);
}

TEST_F(LaneTest, HoldIsPostedOnChangesAndOnEveryNotificationOffTheBar) {
  fly({.id = "a", .width = 100, .speed = 100});
  point("-5");
  point("-5 10");
  point(at(500));  // on the bar, no card
  point(at(600));
  point(at(1005));  // the card, with the hover margin
  point(at(1000));
  point("-1");
  // Seven notifications give five posts: off the bar "0" is repeated, while moving from 1005 to
  // 1000 on the held card adds no second "1".
  EXPECT_EQ(holds, (std::vector<std::string>{"0", "0", "0", "1", "0"}));
}

TEST_F(LaneTest, NoHoverWhileTheBarIsNotVisible) {
  fly({.id = "a", .width = 100, .speed = 100});
  bar.visible = false;
  // The point would hit the card, so the hidden bar is the reason that no hover line follows the
  // shown line.
  point(at(1000));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(LaneTest, TapsPickTheCardUnderThemOrTheNewestAndAreDebounced) {
  fly({.id = "a", .width = 100, .speed = 100});
  run_for(2);                                    // a at 800
  fly({.id = "b", .width = 100, .speed = 100});  // b at 1000 - 10
  const size_t before = lines().size();
  // 795 is 5 points left of a. The second tap comes 0.1 s later and is dropped; the third, 0.2 s
  // after the first, counts. By then a is at 780 and b at 980, so 300 hits neither and b gets the
  // tap.
  lane->handle_tap(795);  // a, inside the tap margin
  run_for(0.1);
  lane->handle_tap(795);  // too soon
  run_for(0.1);
  lane->handle_tap(300);  // nothing there: the newest card
  EXPECT_EQ(lines_since(before), (std::vector<std::string>{R"({"event":"tap","id":"a"})",
                                                           R"({"event":"tap","id":"b"})"}));
}

TEST_F(LaneTest, TapOnAnEmptyLaneDoesNothing) {
  lane->handle_tap(10);
  EXPECT_TRUE(lines().empty());
}

// ---- Clear, operating, quit ----

TEST_F(LaneTest, ClearWhileHoveringReportsUnhoverAndVoidsEveryTimer) {
  // word_x 500 puts the word at 5 s, so that report is still due when the lane is cleared at 2 s,
  // as are the ends of both flights.
  fly({.id = "a", .width = 100, .speed = 100, .word_x = 500});
  run_for(2);
  fly({.id = "b", .width = 100, .speed = 100});
  point(at(850));
  lane->clear_items();
  lane->dismiss_touch_bar();
  EXPECT_EQ(lines().back(), R"({"event":"unhover","id":"a"})");
  EXPECT_TRUE(bar.layers.empty());
  const size_t before = lines().size();
  run_for(200);
  EXPECT_EQ(lines().size(), before);
}

TEST_F(LaneTest, OtherApplicationOperatingClearsTheLaneAndRefusesCards) {
  fly({.id = "a", .width = 100, .speed = 100});
  run_for(2);
  fly({.id = "b", .width = 100, .speed = 100});
  const size_t before = lines().size();
  lane->operating_changed("1");
  EXPECT_EQ(lines_since(before), (std::vector<std::string>{R"({"event":"closed"})"}));
  EXPECT_TRUE(bar.layers.empty());
  EXPECT_FALSE(lane->presented());
  run_for(10);
  // The time-out is 15 s from the latest "1". Without this renewal it would end 5 s from here, so
  // still operating after 14.9 s proves that the wait began again.
  lane->operating_changed("1");  // renews the time-out, nothing else
  EXPECT_EQ(lines().size(), before + 1);
  run_for(14.9);
  EXPECT_TRUE(lane->operating());
  run_for(0.2);
  EXPECT_FALSE(lane->operating());
  lane->operating_changed("1");
  // No value ends the state at once, without waiting for the time-out.
  lane->operating_changed(std::nullopt);
  EXPECT_FALSE(lane->operating());
  run_for(30);
  EXPECT_EQ(lines().size(), before + 1);  // no "done" for the removed cards
}

TEST_F(LaneTest, QuitClearsDismissesRemovesTheTrayItemAndExitsLater) {
  fly({.id = "a"});
  // remove_tray_item throws in FakeBar, and quit() must still get as far as scheduling the exit,
  // 80 ms later.
  lane->quit();
  lane->quit();
  EXPECT_TRUE(bar.tray_removed);
  EXPECT_FALSE(lane->presented());
  run_for(0.079);
  EXPECT_EQ(exits, 0);
  run_for(0.002);
  EXPECT_EQ(exits, 2);  // the first ends the real process
  EXPECT_EQ(lines().size(), 1u);
}

TEST(LaneDebug, EventsOnEveryReadinessCheck) {
  Rig t;
  t.debug = true;
  // Rig built its controller with debug off, so a second one replaces it on the same fakes. The
  // hold and exit callbacks can be null because this test neither moves the pointer nor quits.
  Ports ports{t.clock, t.scheduler, t.bar, t.recorder, nullptr, nullptr};
  t.lane = std::make_shared<Controller>(std::move(ports), true);
  // The bar's weak pointer would otherwise still refer to the replaced controller, and the new one
  // would not hear that the bar came up.
  t.bar.controller = t.lane;
  t.show({.id = "a"});
  t.run_for(0.1);
  const auto lines = t.lines();
  ASSERT_GE(lines.size(), 3u);
  // The first check is made at show(), before the bar is up; the second when it has turned visible
  // but has not been stable long enough.
  EXPECT_EQ(lines[0],
            R"({"event":"debug","visible":false,"hasWindow":1,"laneWidth":1000,"stable":false})");
  EXPECT_EQ(lines[1],
            R"({"event":"debug","visible":true,"hasWindow":1,"laneWidth":1000,"stable":false})");
  EXPECT_TRUE(lines[2].starts_with(R"({"event":"shown","id":"a")")) << lines[2];
}

}  // namespace
}  // namespace zv_touchbar::controller
