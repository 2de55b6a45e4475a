/*
 * Runs the lane: it brings the bar up for a card, flies the card from right to left, holds it
 * under the pointer, reports events and takes the bar down when idle. A card goes from show either
 * straight to fly_item or through pending_ until the lane has been ready for a while. Timers are
 * never cancelled; each callback compares the numbers it captured (epoch_, a card's generation or
 * a generation counter) with the current ones and does nothing when they differ. Callbacks hold
 * the controller through shared_from_this, so it must be owned by a shared pointer.
 */
#include "controller.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zv_touchbar::controller {

namespace {

constexpr const char* kPresentFailed = "present failed";
constexpr const char* kDismissFailed = "dismiss failed";
constexpr const char* kNotUp = "Touch Bar did not come up";

// Never less than 0; a delay that is not a number counts as 0.
double timer_delay(double seconds) {
  return std::isnan(seconds) || seconds < 0 ? 0 : seconds;
}

// The leading number of a text, 0 when there is none (as the other application's objects are
// read): blanks before it are skipped, anything after it is ignored.
double leading_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large or too small for a double also ends here as 0.
  if (error != std::errc() || end == text.data()) return 0;
  return negative ? -value : value;
}

// There is always at least one part, even for an empty text, which pointer_moved relies on when it
// reads the first. Two blanks in a row give an empty part between them. The views point into the
// given text.
std::vector<std::string_view> split_blanks(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t blank = text.find(' ', start);
    parts.push_back(text.substr(start, blank == std::string_view::npos ? blank : blank - start));
    if (blank == std::string_view::npos) return parts;
    start = blank + 1;
  }
}

// A call that throws and a call that returns a failure look the same to the caller.
CallOutcome guarded(const std::function<CallOutcome()>& call) {
  try {
    return call();
  } catch (...) {
    return describe_exception(std::current_exception());
  }
}

}  // namespace

// A null pointer means no failure. Something thrown that is not a std::exception leaves the reason
// empty, and write_error then uses its fallback text.
CallOutcome describe_exception(const std::exception_ptr& thrown) {
  CallOutcome outcome;
  if (!thrown) return outcome;
  outcome.failed = true;
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& error) {
    outcome.reason = error.what();
  } catch (...) {
  }
  return outcome;
}

// A card that started at 1000 with speed 70 is at 860 after 2 seconds. A paused card ignores the
// time.
double position(const LaneItem& item, double t) {
  return item.paused ? item.paused_x : item.start_x - item.speed * (t - item.start_time);
}

double whole(double value) {
  return std::round(value);
}

Controller::Controller(Ports ports, bool debug) : ports_(std::move(ports)), debug_(debug) {}

void Controller::write(const Event& event) {
  ports_.events.write(event);
}

void Controller::write_error(const CallOutcome& outcome, const char* fallback) {
  write({{"event", std::string("error")},
         {"message", outcome.reason.empty() ? std::string(fallback) : outcome.reason}});
}

bool Controller::is_busy() const {
  if (operating_ || pending_) return true;
  if (std::any_of(lane_.begin(), lane_.end(), [](const ItemRef& item) { return item->paused; })) {
    return true;
  }
  if (lane_.empty()) return false;
  const LaneItem& last = *lane_.back();
  // The newest card blocks the entry until its right edge and the gap have cleared its starting
  // point: a card 200 wide that started at 1000 must get down to 800 less the gap.
  return position(last, ports_.clock.now()) + last.width + kGap > last.start_x;
}

void Controller::show(const ItemRef& card) {
  if (is_busy()) {
    write({{"event", std::string("busy")}, {"id", card->id}});
    return;
  }
  if (is_lane_ready() && stable_) {
    fly_item(card);
    return;
  }
  // Stored before the bar is presented, so that a lane found ready below has a card to fly.
  pending_ = card;
  if (!presented_) {
    // Set before the call, as is_lane_ready is false without it; a visible_changed during the call
    // would otherwise get nowhere.
    presented_ = true;
    visible_ = false;
    stable_ = false;
    const CallOutcome outcome = call_present();
    if (outcome.failed) {
      // The card stays pending after a failure, so further cards are answered with "busy" until
      // the timeout drops it.
      presented_ = false;
      write_error(outcome, kPresentFailed);
    }
  }
  check_lane_stability();
  arm_present_timeout(card);
}

void Controller::arm_present_timeout(const ItemRef& card) {
  const uint64_t epoch = epoch_;
  ports_.scheduler.after(kPresentTimeout, [self = shared_from_this(), card, epoch] {
    // Acts only if this very card is still waiting; one that has flown or been cleared no longer
    // matches.
    if (self->pending_ != card || self->epoch_ != epoch) return;
    self->pending_.reset();
    self->write(
        {{"event", std::string("error")}, {"message", std::string(kNotUp)}, {"id", card->id}});
    self->schedule_idle_dismiss();
  });
}

// A visible bar is not enough: the lane also needs a window and a real width, since fly_item takes
// the starting point from that width.
bool Controller::is_lane_ready() const {
  Bar& bar = ports_.bar;
  return presented_ && bar.is_visible() && bar.lane_has_window() && bar.lane_width() > 1;
}

void Controller::check_lane_stability() {
  Bar& bar = ports_.bar;
  if (debug_) {
    write({{"event", std::string("debug")},
           {"visible", bar.is_visible()},
           {"hasWindow", bar.lane_has_window() ? 1.0 : 0.0},
           {"laneWidth", bar.lane_width()},
           {"stable", stable_}});
  }
  if (!is_lane_ready()) return;
  if (stable_) {
    flush_pending();
    return;
  }
  // Each call before the lane is stable outdates the earlier timers, so the full delay counts from
  // the latest one. Readiness is tested again when the timer fires, because the bar may have gone
  // meanwhile.
  const uint64_t generation = ++stability_generation_;
  ports_.scheduler.after(kStabilityDelay, [self = shared_from_this(), generation] {
    if (self->stability_generation_ != generation || !self->is_lane_ready()) return;
    self->stable_ = true;
    self->flush_pending();
  });
}

void Controller::flush_pending() {
  if (!pending_) return;
  const ItemRef card = std::move(pending_);
  // Emptied before the flight, so the card no longer counts as waiting for is_busy or the present
  // timeout.
  pending_.reset();
  fly_item(card);
}

void Controller::visible_changed() {
  if (ports_.bar.is_visible()) {
    visible_ = true;
    check_lane_stability();
    return;
  }
  // A bar that was never seen visible has not been closed, so a hidden notice while it is still
  // coming up is ignored.
  if (!presented_ || !visible_) return;
  // Clearing comes first, so an "unhover" is written before "closed" and the timers of the old
  // cards are outdated.
  clear_items();
  presented_ = false;
  visible_ = false;
  stable_ = false;
  guard_dismiss();
  write({{"event", std::string("closed")}});
}

void Controller::fly_item(const ItemRef& card) {
  const double now = ports_.clock.now();
  const double lane = ports_.bar.lane_width();
  card->start_x = lane;
  card->start_time = now;
  // The way runs from the right edge until the card is wholly past the left one: lane 1000, width
  // 200 and speed 70 give 1200 / 70, about 17.1 seconds.
  const double duration = (lane + card->width) / card->speed;
  lane::CardLayer& layer = *card->container;
  // The model already holds the end position, while the move describes the way there.
  layer.model_x = -card->width;
  layer.move = lane::Move{lane, -card->width, now, duration};
  if (card->reveal && layer.rest) layer.reveal = lane::Fade{now, duration};
  ports_.bar.add_card(card->container);
  lane_.push_back(card);
  write({{"event", std::string("shown")},
         {"id", card->id},
         {"width", whole(card->width)},
         {"lane", whole(lane)},
         {"enterMs", whole((card->width + kGap) / card->speed * 1000)},
         {"totalMs", whole(duration * 1000)}});

  // A part counts as seen once this much of it, or all of a shorter one, has entered. With a
  // threshold of 300, a back at 114 is reached after 194 points if it is 80 wide, and after 414 if
  // it is 400 wide.
  const double threshold = kPartThreshold * lane;
  const double reveal_delay = card->reveal ? kRevealPartDelay * duration : 0;
  card->parts.clear();
  card->parts.push_back({"word", std::min(card->word_x, threshold)});
  if (card->back_width > 0) {
    card->parts.push_back({"back", std::min(card->back_width, threshold) + card->back_x});
  }
  if (card->example_width > 0) {
    card->parts.push_back({"example", std::min(card->example_width, threshold) + card->example_x});
  }
  for (size_t part = 0; part < card->parts.size(); ++part) {
    const double travel = card->parts[part].reach / card->speed;
    // The word is timed by travel alone; the other parts also wait for the reveal to get far
    // enough.
    schedule_part_event(card, part, part == 0 ? travel : std::max(reveal_delay, travel));
  }
  schedule_flight_end(card, duration);
}

void Controller::schedule_flight_end(const ItemRef& card, double seconds) {
  const uint64_t epoch = epoch_;
  const uint64_t generation = card->generation;
  ports_.scheduler.after(timer_delay(seconds),
                         [self = shared_from_this(), card, epoch, generation] {
                           // clear_items raises the epoch, and holding or resuming raises the
                           // generation, so an outdated timer neither removes the card nor reports
                           // "done".
                           if (self->epoch_ != epoch || card->generation != generation) return;
                           self->ports_.bar.remove_card(card->container);
                           std::erase(self->lane_, card);
                           self->write({{"event", std::string("done")}, {"id", card->id}});
                           self->schedule_idle_dismiss();
                         });
}

// A part timer belongs to one stretch of flight (the card's generation): a card held before
// the part came into view must not report it, since the part has not been seen; the rest of
// its way is timed again when the card flies on.
void Controller::schedule_part_event(const ItemRef& card, size_t part, double seconds) {
  const uint64_t epoch = epoch_;
  const uint64_t generation = card->generation;
  ports_.scheduler.after(
      timer_delay(seconds), [self = shared_from_this(), card, part, epoch, generation] {
        if (self->epoch_ != epoch || card->generation != generation || !self->contains_item(card)) {
          return;
        }
        PartMark& mark = card->parts[part];
        if (mark.reported) return;
        mark.reported = true;
        self->write({{"event", std::string("part")}, {"id", card->id}, {"part", mark.name}});
      });
}

void Controller::resume_item(const ItemRef& card) {
  // Several watchdogs may be waiting for one card; the first to resume it makes the others
  // harmless.
  if (!card->paused || !contains_item(card)) return;
  const double now = ports_.clock.now();
  card->paused = false;
  card->generation += 1;
  // Moves the start back so that position() goes on from where the card was held: start 1000, held
  // at 860 and speed 70 put it 2 seconds before now.
  card->start_time = now - (card->start_x - card->paused_x) / card->speed;
  const double rest = (card->paused_x + card->width) / card->speed;
  lane::CardLayer& layer = *card->container;
  layer.model_x = -card->width;
  layer.move = lane::Move{card->paused_x, -card->width, now, rest};
  ports_.bar.layers_changed();
  schedule_flight_end(card, rest);
  const double travelled = card->start_x - card->paused_x;
  for (size_t part = 0; part < card->parts.size(); ++part) {
    if (card->parts[part].reported) continue;
    // Only the remaining way is timed: a reach of 194 after 140 points travelled leaves 54 / 70,
    // about 0.8 seconds. A part already passed gives a negative time, which timer_delay turns into
    // 0. No reveal delay is added, since freeze has made the rest fully visible.
    schedule_part_event(card, part, (card->parts[part].reach - travelled) / card->speed);
  }
  write({{"event", std::string("resumed")}, {"id", card->id}, {"totalMs", whole(rest * 1000)}});
}

void Controller::freeze(const ItemRef& card) {
  // Must come before paused is set, because position() would then return the old paused_x.
  card->paused_x = position(*card, ports_.clock.now());
  card->paused = true;
  // Outdates the flight end and the part timers, which would otherwise go on as if the card still
  // moved.
  card->generation += 1;
  lane::CardLayer& layer = *card->container;
  layer.model_x = card->paused_x;
  layer.move.reset();
  if (layer.rest) {
    layer.reveal.reset();
    layer.rest_opacity = 1;
  }
  ports_.bar.layers_changed();
}

void Controller::arm_hover_watchdog(const ItemRef& card) {
  const uint64_t generation = card->generation;
  ports_.scheduler.after(kHoverWatchdog, [self = shared_from_this(), card, generation] {
    // A card still under the pointer stays held, and no new timer is set here; pointer_moved arms
    // another when the pointer leaves.
    if (card->generation != generation || self->is_hovered(card)) return;
    self->resume_item(card);
  });
}

bool Controller::contains_item(const ItemRef& card) const {
  return std::find(lane_.begin(), lane_.end(), card) != lane_.end();
}

bool Controller::is_hovered(const ItemRef& card) const {
  // The stored reference is weak, so it locks to null once the card is gone; the null test keeps
  // that from matching a null card.
  return card != nullptr && hovered_.lock() == card;
}

void Controller::set_hovered(const ItemRef& card) {
  hovered_ = card;
}

// Later cards are drawn on top, so the last hit wins.
ItemRef Controller::item_at(double x, double margin) const {
  const double now = ports_.clock.now();
  for (auto it = lane_.rbegin(); it != lane_.rend(); ++it) {
    const double left = position(**it, now);
    if (left - margin <= x && x <= left + (*it)->width + margin) return *it;
  }
  return nullptr;
}

void Controller::pointer_moved(const std::optional<std::string>& object) {
  if (!object) return;
  const std::vector<std::string_view> parts = split_blanks(*object);
  const double x = leading_number(parts[0]);
  // Passed on as "screenX", null when the notification carried no second number.
  const EntryValue screen_x =
      parts.size() >= 2 ? EntryValue(whole(leading_number(parts[1]))) : EntryValue(nullptr);
  const bool was_on_bar = pointer_on_bar_;
  pointer_on_bar_ = x >= 0;

  ItemRef under;
  Bar& bar = ports_.bar;
  if (x >= 0 && bar.is_visible() && bar.lane_has_window()) {
    // The pointer comes in screen coordinates and the cards are in lane ones: 300 on the screen
    // with the lane at 100 is 200 in the lane.
    under = item_at(x - bar.lane_screen_x(), kHoverMargin);
  }
  const ItemRef previous = hovered_item();
  // Movement within the same card, or over none, writes no event.
  if (under != previous) {
    set_hovered(under);
    if (previous) {
      write({{"event", std::string("unhover")}, {"id", previous->id}});
      arm_hover_watchdog(previous);
    }
    if (under && !under->paused) {
      // Freezing raises the generation that the watchdog captures, so the watchdog has to be armed
      // after it.
      freeze(under);
      arm_hover_watchdog(under);
    }
    if (under) {
      write({{"event", std::string("hover")}, {"id", under->id}, {"screenX", screen_x}});
    }
  }
  post_hold_if_due(was_on_bar);
}

// The first notification always posts; while the pointer stays off the bar every one does.
void Controller::post_hold_if_due(bool was_on_bar) {
  const bool holding = hovered_item() != nullptr;
  if (was_on_bar && last_hold_ == holding) return;
  last_hold_ = holding;
  if (ports_.post_hold) ports_.post_hold(holding);
}

void Controller::handle_tap(double x) {
  const double now = ports_.clock.now();
  if (now - last_tap_time_ < kTapDebounce) return;
  // Recorded even when no card is found, but not for a tap that was dropped, so quick repeated
  // taps do not stretch the wait.
  last_tap_time_ = now;
  ItemRef tapped = item_at(x, kTapMargin);
  // A tap beside the cards counts for the newest one.
  if (!tapped && !lane_.empty()) tapped = lane_.back();
  if (!tapped) return;
  write({{"event", std::string("tap")}, {"id", tapped->id}});
}

void Controller::schedule_idle_dismiss() {
  if (!lane_.empty() || pending_) return;
  const uint64_t epoch = epoch_;
  ports_.scheduler.after(kIdleDismissDelay, [self = shared_from_this(), epoch] {
    // Tested again when the timer fires, since a card shown during the delay must keep the bar up.
    if (self->epoch_ != epoch || !self->lane_.empty() || self->pending_) return;
    self->dismiss_touch_bar();
  });
}

void Controller::clear_items() {
  // Reported while the card is still held by the lane, so each "hover" gets its "unhover".
  if (const ItemRef hovered = hovered_item()) {
    write({{"event", std::string("unhover")}, {"id", hovered->id}});
    set_hovered(nullptr);
  }
  epoch_ += 1;
  // The list is taken out first, so the lane is already empty while the bar removes the cards.
  const std::vector<ItemRef> removed = std::move(lane_);
  lane_.clear();
  for (const ItemRef& card : removed)
    ports_.bar.remove_card(card->container);
  pending_.reset();
}

void Controller::dismiss_touch_bar() {
  if (!presented_) return;
  // The state is reset before the outcome is known, so even after a failed dismiss the next card
  // presents the bar anew.
  presented_ = false;
  visible_ = false;
  stable_ = false;
  const CallOutcome outcome = call_dismiss();
  if (outcome.failed) write_error(outcome, kDismissFailed);
}

void Controller::quit() {
  clear_items();
  dismiss_touch_bar();
  call_remove_tray_item();
  ports_.scheduler.after(kExitDelay, [self = shared_from_this()] {
    if (self->ports_.exit_process) self->ports_.exit_process();
  });
}

void Controller::operating_changed(const std::optional<std::string>& object) {
  const uint64_t generation = ++operating_generation_;
  // A signal without an object also counts as off.
  if (object != "1") {
    operating_ = false;
    return;
  }
  if (!operating_) {
    // Read first, because clear_items empties both.
    const bool had_cards = !lane_.empty() || pending_ != nullptr;
    clear_items();
    dismiss_touch_bar();
    if (had_cards) write({{"event", std::string("closed")}});
  }
  operating_ = true;
  // Operating lapses unless it is renewed: each new "1" outdates the earlier timer and starts the
  // full time again. Until then is_busy refuses new cards.
  ports_.scheduler.after(kOperatingTimeout, [self = shared_from_this(), generation] {
    if (self->operating_generation_ == generation) self->operating_ = false;
  });
}

CallOutcome Controller::call_present() {
  return guarded([this] { return ports_.bar.present(); });
}

CallOutcome Controller::call_dismiss() {
  return guarded([this] { return ports_.bar.dismiss(); });
}

// When the system took the bar away, a failing dismiss is not worth a report.
void Controller::guard_dismiss() {
  call_dismiss();
}

void Controller::call_remove_tray_item() {
  // The outcome is dropped, so that quit goes on to its exit timer even if the call throws.
  guarded([this] { return ports_.bar.remove_tray_item(); });
}

}  // namespace zv_touchbar::controller
