#include "display/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "books/reading.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "display/overlay_display.hpp"
#include "display/pick.hpp"
#include "display/touchbar_link.hpp"
#include "ipc/channel.hpp"
#include "speech/requests.hpp"
#include "zv_core/speech/text_pacing.hpp"

namespace zorvane::engine {

namespace {

namespace reader = zv_core::reader;

constexpr double kDaySeconds = 86'400;
// Input within this many seconds means the user is looking at the reading band.
constexpr double kAttentionSeconds = 20;
constexpr int64_t kLeftPositionKeepMs = 180'000;
constexpr double kNudgeLeadSeconds = 60;

const timers::TimerKind kPacingKey = timers::TimerKind::plain(timers::Kind::PacingTick);

void arm_tick(core::CoreState& state, uint64_t delay_ms) {
  timers::arm_timer(state.timers, kPacingKey, delay_ms);
}

bool screen_is_locked(const core::CoreState& state) {
  const auto& query = state.desktop.screen_locked;
  return query ? query() : state.screen_locked;
}

uint64_t live_touchbar_items(const core::CoreState& state, int64_t now_ms) {
  return static_cast<uint64_t>(
      std::count_if(state.touchbar.flying.begin(), state.touchbar.flying.end(),
                    [now_ms](const auto& item) { return item.second >= now_ms; }));
}

std::optional<zv_core::speech_text::SentCard> sent_card(const std::optional<LastCard>& last) {
  if (!last) return std::nullopt;
  return zv_core::speech_text::SentCard{last->sent_ms, last->shown, last->gone,
                                        !last->parts.empty()};
}

// While a book is open the tick only watches the user's attention for the reading band.
void serve_reading_band(core::CoreState& state) {
  reader::ReaderSession& session = state.reader;
  const double idle = state.desktop.idle_seconds();
  const int64_t now = state.clock->epoch_ms();
  if (session.state == reader::ReaderState::playing && idle < kAttentionSeconds) {
    session.anchor = reader::ActivityAnchor{reader::current_position(session), now};
  }
  if (session.left && session.left->resumed_at != 0 &&
      now - session.left->resumed_at > kLeftPositionKeepMs) {
    session.left.reset();
    session.effects.emplace_back(reader::CardsUpdate{false, false});
  }
  if (session.state == reader::ReaderState::playing) {
    const bool nudge = nudge_wanted(state.settings.bookIdleMin, idle);
    if (nudge != session.nudge) {
      session.nudge = nudge;
      reader::push_band_state(session);
    }
  }
  books::run_reader_effects(state);
}

// The tick that follows the user's first input after an away spell, unless something else has
// ended or restarted the chain meanwhile.
void tick_on_return(core::CoreState& state) {
  CardCycle& cycle = state.cycle;
  if (!std::exchange(cycle.awaiting_return, false) || cycle.quitting) return;
  if (!timers::is_armed(state.timers, kPacingKey)) arm_tick(state, 0);
}

// Away: where the desktop tells of the next input the chain rests until then, so nothing wakes
// while the user is gone; otherwise the tick looks again.
void await_return(core::CoreState& state, double idle) {
  const auto& await = state.desktop.await_input;
  const auto on_input = [tx = state.tx] { tx.post_job(ipc::Job(tick_on_return)); };
  if (await && await(idle, on_input)) {
    state.cycle.awaiting_return = true;
    return;
  }
  arm_tick(state, kAwayRecheckMs);
}

bool target_has_come_up(const core::CoreState& state) {
  return overlay::target_is_touchbar(state) ? state.touchbar.ready
                                            : overlay::any_window_ready(state);
}

enum class Offer { refused, made, nothing_to_offer };

Offer offer_next_card(core::CoreState& state) {
  const int64_t now = state.clock->epoch_ms();
  const uint64_t flying = overlay::count_flying_items(state) + live_touchbar_items(state, now);
  if (!zv_core::speech_text::may_show_next_card(state.settings, now, flying,
                                                speech::speech_idle(state),
                                                sent_card(state.cycle.last_card))) {
    return Offer::refused;
  }
  const std::string outcome = spawn_next_card(state);
  if (outcome == "empty") return Offer::nothing_to_offer;
  // Overlay pages still loading, or a Touch Bar helper still starting (as at start-up, or after
  // a restart), leave the tick nowhere to send the card; the first "ready" then runs the tick
  // again rather than leaving it a whole interval.
  state.cycle.tick_found_no_target = outcome == "busy" && !target_has_come_up(state);
  return Offer::made;
}

// Which cards may be picked depends on the library, their progress, the settings and the
// reading, never on the time: with none to offer, a tick at the pace would only ask the X
// server for the idle time, every few seconds for as long as the library stays empty. The tick
// rests until the user could first count as away, unless one of those changes wakes it first.
void rest_until_cards(core::CoreState& state, double limit, double idle) {
  state.cycle.awaiting_cards = true;
  arm_tick(state, static_cast<uint64_t>(std::ceil(std::max(limit - idle, 0.0) * 1000)));
}

}  // namespace

void pacing_tick(core::CoreState& state) {
  CardCycle& cycle = state.cycle;
  cycle.tick_refused = false;
  cycle.tick_found_no_target = false;
  cycle.awaiting_return = false;
  cycle.awaiting_cards = false;
  if (cycle.quitting || !state.settings.enabled) return;
  const int64_t now = state.clock->epoch_ms();
  if (now < cycle.snooze_until_ms || cycle.suspended) return;

  const bool playing = state.reader.state == reader::ReaderState::playing;
  const double limit =
      idle_limit_seconds(playing ? state.settings.bookIdleMin : state.settings.idlePauseMin);
  const bool locked = screen_is_locked(state);
  const double idle = locked ? 0 : state.desktop.idle_seconds();
  if (locked || idle >= limit) {
    books::pause_reading(state, "idle");
    overlay::set_display_shown(state, false);
    await_return(state, locked ? state.desktop.idle_seconds() : idle);
    return;
  }
  if (!cycle.display_shown) {
    overlay::set_display_shown(state, true);
    arm_tick(state, kShowAgainMs);
    return;
  }
  if (state.reader.state != reader::ReaderState::off) {
    serve_reading_band(state);
    arm_tick(state, kReadingTickMs);
    return;
  }
  const Offer offer = cycle.hover_paused ? Offer::made : offer_next_card(state);
  if (offer == Offer::refused) {
    cycle.tick_refused = true;
    arm_tick(state, kRefusedRetryMs);
    return;
  }
  if (offer == Offer::nothing_to_offer) {
    rest_until_cards(state, limit, idle);
    return;
  }
  arm_tick(state, next_interval_ms(state, state.settings.intervalSec));
}

Json preview_card(core::CoreState& state) {
  const auto refused = [](const char* reason) {
    Json answer = Json::object();
    answer["ok"] = false;
    answer["reason"] = reason;
    return answer;
  };
  const CardCycle& cycle = state.cycle;
  if (state.quitting || cycle.quitting || !is_running(state) || cycle.suspended) {
    return refused("off");
  }
  if (state.reader.state != reader::ReaderState::off) return refused("reading");
  if (!cycle.display_shown) overlay::set_display_shown(state, true);
  const bool target_ready = overlay::target_is_touchbar(state) ? touchbar::is_ready(state)
                                                               : overlay::any_window_ready(state);
  if (!target_ready) return refused("starting");
  const std::string outcome = spawn_next_card(state);
  if (outcome != "ok") return refused(outcome.c_str());
  Json answer = Json::object();
  answer["ok"] = true;
  return answer;
}

void tick_on_target_ready(core::CoreState& state) {
  CardCycle& cycle = state.cycle;
  if (!cycle.tick_found_no_target) return;
  cycle.tick_found_no_target = false;
  // Only a chain still running is brought forward: one that was stopped stays stopped.
  if (!cycle.quitting && timers::is_armed(state.timers, kPacingKey)) arm_tick(state, 0);
}

uint64_t next_interval_ms(core::CoreState& state, double interval_sec) {
  return interval_for_draw(interval_sec, draw_unit(state));
}

uint64_t interval_for_draw(double interval_sec, double draw) {
  const double ms = std::trunc(interval_sec * 1000 * (0.5 + draw));
  if (!(ms > 0)) return 0;
  constexpr double kMax = static_cast<double>(std::numeric_limits<uint64_t>::max());
  return ms >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ms);
}

double idle_limit_seconds(int64_t minutes) {
  return minutes > 0 ? static_cast<double>(minutes) * 60 : kDaySeconds;
}

bool nudge_wanted(int64_t book_idle_min, double idle_seconds) {
  const double limit = static_cast<double>(book_idle_min) * 60;
  return limit > 0 && idle_seconds >= std::max(limit - kNudgeLeadSeconds, kAttentionSeconds);
}

bool is_running(const core::CoreState& state) {
  return state.settings.enabled && state.clock->epoch_ms() >= state.cycle.snooze_until_ms;
}

RunState run_state(const core::CoreState& state) {
  if (!state.settings.enabled) return {RunMode::off, 0};
  if (state.clock->epoch_ms() < state.cycle.snooze_until_ms)
    return {RunMode::snoozed, state.cycle.snooze_until_ms};
  return {RunMode::running, 0};
}

Json build_run_state_json(const core::CoreState& state) {
  static constexpr const char* kModeNames[] = {"off", "snoozed", "running"};
  const RunState run = run_state(state);
  Json run_state = Json::object();
  run_state["state"] = kModeNames[static_cast<int>(run.mode)];
  run_state["until"] = run.until_ms;
  return run_state;
}

}  // namespace zorvane::engine
