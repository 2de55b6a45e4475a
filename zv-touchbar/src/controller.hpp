#pragma once
// The lane of flying cards: whether a card may start or the main program must try again later,
// presenting the bar and waiting until the lane is really on screen, each card's flight with
// its part and end timers, holding a card under the other application's pointer, taps, resume
// and dismissal. Plain C++: the clock, the one-shot scheduler, the bar and the event sink are
// handed in, so every rule runs without a display.
//
// Timers are never cancelled. Each carries tags (the epoch, a card's generation, a stability
// or operating generation) and does nothing when it finds them changed.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "layer.hpp"

namespace zv_touchbar::controller {

inline constexpr double kGap = 44;
inline constexpr double kHoverMargin = 12;
inline constexpr double kTapMargin = 8;
inline constexpr double kTapDebounce = 0.15;
inline constexpr double kPartThreshold = 0.9;
inline constexpr double kRevealPartDelay = 0.42;
inline constexpr double kStabilityDelay = 0.06;
inline constexpr double kIdleDismissDelay = 0.35;
inline constexpr double kPresentTimeout = 2;
inline constexpr double kOperatingTimeout = 15;
inline constexpr double kHoverWatchdog = 60;
inline constexpr double kExitDelay = 0.08;

using EntryValue = std::variant<std::string, double, bool, std::nullptr_t>;
struct Entry {
  std::string key;
  EntryValue value;
};
using Event = std::vector<Entry>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds of a monotonic clock, the one the lane view animates with.
  virtual double now() const = 0;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs the job once, on the controller's thread, after the delay.
  virtual void after(double seconds, std::function<void()> job) = 0;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void write(const Event& event) = 0;
};

// What a guarded platform call came to: done, or failed with or without a reason.
struct CallOutcome {
  bool failed = false;
  std::string reason;  // empty when the failure gave none
};
CallOutcome describe_exception(const std::exception_ptr& thrown);

class Bar {
 public:
  virtual ~Bar() = default;
  virtual CallOutcome present() = 0;
  virtual CallOutcome dismiss() = 0;
  virtual CallOutcome remove_tray_item() = 0;
  virtual bool is_visible() const = 0;
  virtual bool lane_has_window() const = 0;
  virtual double lane_width() const = 0;
  // The lane's left edge in the coordinates of the pointer notifications.
  virtual double lane_screen_x() const = 0;
  virtual void add_card(const std::shared_ptr<lane::CardLayer>& layer) = 0;
  virtual void remove_card(const std::shared_ptr<lane::CardLayer>& layer) = 0;
  // A card's animations were replaced; the view may have to run frames again.
  virtual void layers_changed() = 0;
};

struct Ports {
  Clock& clock;
  Scheduler& scheduler;
  Bar& bar;
  EventSink& events;
  std::function<void(bool holding)> post_hold;
  std::function<void()> exit_process;
};

// A part of a card that reports "part" once it has fully entered the lane.
struct PartMark {
  std::string name;
  double reach = 0;  // points the card travels from its start until the part counts as visible
  bool reported = false;
};

struct LaneItem {
  std::shared_ptr<lane::CardLayer> container = std::make_shared<lane::CardLayer>();
  double width = 0;
  double speed = 70;
  double start_x = 0;
  double start_time = 0;
  double word_x = 0;
  double back_x = 0;
  double back_width = 0;
  double example_x = 0;
  double example_width = 0;
  double paused_x = 0;
  uint64_t generation = 0;
  std::string id;
  bool paused = false;
  bool reveal = false;
  std::vector<PartMark> parts;
};
using ItemRef = std::shared_ptr<LaneItem>;

// The x of the card's left edge at time t.
double position(const LaneItem& item, double t);
// Halves away from zero, as every whole number of an event.
double whole(double value);

class Controller : public std::enable_shared_from_this<Controller> {
 public:
  Controller(Ports ports, bool debug);

  // The show path: "busy", fly at once, or wait for the bar as the pending card.
  void show(const ItemRef& card);
  void fly_item(const ItemRef& card);
  void resume_item(const ItemRef& card);
  void handle_tap(double x);
  void check_lane_stability();
  bool is_lane_ready() const;
  void flush_pending();
  void schedule_idle_dismiss();
  void clear_items();
  void dismiss_touch_bar();
  void quit();

  // The bar's visibility changed.
  void visible_changed();
  // The two notifications of the other application; their object, when it is a string.
  void operating_changed(const std::optional<std::string>& object);
  void pointer_moved(const std::optional<std::string>& object);

  std::vector<ItemRef> snapshot_items() const { return lane_; }
  bool contains_item(const ItemRef& card) const;
  ItemRef hovered_item() const { return hovered_.lock(); }
  bool is_hovered(const ItemRef& card) const;
  bool has_pending() const { return pending_ != nullptr; }
  bool presented() const { return presented_; }
  bool operating() const { return operating_; }

 private:
  void write(const Event& event);
  void write_error(const CallOutcome& outcome, const char* fallback);
  bool is_busy() const;
  void arm_present_timeout(const ItemRef& card);
  void schedule_flight_end(const ItemRef& card, double seconds);
  void schedule_part_event(const ItemRef& card, size_t part, double seconds);
  void arm_hover_watchdog(const ItemRef& card);
  void freeze(const ItemRef& card);
  void set_hovered(const ItemRef& card);
  ItemRef item_at(double x, double margin) const;
  void post_hold_if_due(bool was_on_bar);
  CallOutcome call_present();
  CallOutcome call_dismiss();
  void guard_dismiss();
  void call_remove_tray_item();

  Ports ports_;
  bool debug_ = false;
  std::vector<ItemRef> lane_;
  ItemRef pending_;
  std::weak_ptr<LaneItem> hovered_;
  uint64_t epoch_ = 0;
  uint64_t stability_generation_ = 0;
  uint64_t operating_generation_ = 0;
  double last_tap_time_ = 0;
  bool presented_ = false;
  bool visible_ = false;
  bool stable_ = false;
  bool operating_ = false;
  bool pointer_on_bar_ = false;
  std::optional<bool> last_hold_;
};

}  // namespace zv_touchbar::controller
