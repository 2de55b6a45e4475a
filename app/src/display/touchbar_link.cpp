/*
 * Drives a helper process that shows cards on the Touch Bar. Commands go out as one JSON text per
 * line; the helper's event lines come back through `handle_event_line`, which sorts them into
 * events about the link and events about one card. Three pieces of shared state tie this together:
 * `ready` with `busy_until` decides whether a card may be sent, `flying` maps each shown card to
 * the time its flight should end, and `recent_cards` keeps the content that a later hover needs. A
 * card is sent first and enters `flying` only when "shown" arrives.
 */
#include "display/touchbar_link.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <random>

#include "core/refreshes.hpp"
#include "core/state.hpp"
#include "display/engine.hpp"
#include "display/exposure.hpp"
#include "display/overlay_display.hpp"
#include "display/overlay_requests.hpp"
#include "display/overlay_windows.hpp"
#include "display/run_state.hpp"
#include "speech/requests.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/base/text.hpp"
#include "zv_core/speech/audio_filter.hpp"
#include "zv_core/vocab/library.hpp"
#include "zv_core/vocab/pitch.hpp"

namespace zorvane::touchbar {

namespace {

// How long the link counts as busy after a send, unless a "shown" event sets another end first.
constexpr int64_t kShowHoldMs = 1500;
constexpr int64_t kBusyHoldMs = 600;
constexpr int64_t kErrorHoldMs = 5000;
// Slack on top of the announced flight time, so a card whose "done" is merely late still counts as
// flying.
constexpr int64_t kFlightGraceMs = 3000;
constexpr double kIdleLimitSeconds = 60;
// Serves both as a flight end that is never reached and as the ceiling for times that would
// overflow.
constexpr int64_t kHeld = std::numeric_limits<int64_t>::max();
constexpr size_t kFrontChars = 80;
constexpr size_t kReadingChars = 40;
constexpr size_t kExampleChars = 60;
constexpr std::string_view kWhite = "#ffffff";
constexpr std::string_view kQuitLine = R"({"cmd":"quit"})";

int64_t now_ms(const core::CoreState& state) {
  return state.clock->epoch_ms();
}

// The thread's own generator: the colour draw needs no reproducible sequence.
double random_unit() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return static_cast<double>(generator() >> 11) * 0x1p-53;
}

// Null when the member is missing or not a string. The pointer leads into `object` and is good
// only while that stays unchanged.
const std::string* string_member(const Json& object, const char* key) {
  const Json* value = zv_core::js::member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// NaN, infinities, zero and negatives give 0; fractions are cut off, so 1234.9 gives 1234.
int64_t saturating_ms(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  // 2^63 is the first real beyond the signed 64-bit range.
  if (value >= 0x1p63) return kHeld;
  return static_cast<int64_t>(value);
}

double parse_real_text(std::string_view text) {
  std::string_view trimmed = zv_core::text::trim(text);
  // `from_chars` accepts no leading plus, so "+1500" would otherwise fail to parse.
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  double value = 0;
  const char* last = trimmed.data() + trimmed.size();
  const auto [end, error] = std::from_chars(trimmed.data(), last, value);
  // Out of range is infinite or vanishing: neither is a positive finite time.
  if (error != std::errc() || end != last) return 0;
  return value;
}

std::string front_color(const std::string& color_mode, const Json& card, double draw) {
  if (color_mode == "deck") {
    const std::string* color = string_member(card, "color");
    return color != nullptr && zv_core::library::is_deck_color(*color) ? *color
                                                                       : std::string(kWhite);
  }
  if (color_mode == "random") {
    constexpr size_t kColors = std::size(zv_core::library::DECK_COLORS);
    // The clamp keeps the index inside the table even for a draw of 1.0; a draw of 0 picks the
    // first colour.
    const size_t index = std::min(static_cast<size_t>(std::floor(draw * kColors)), kColors - 1);
    return std::string(zv_core::library::DECK_COLORS[index]);
  }
  return std::string(kWhite);
}

std::string accent_marks(const Json& card) {
  const std::string accent =
      zv_core::library::accent_from_json(zv_core::js::member(card, "accent"));
  std::string marks;
  size_t start = 0;
  while (start < accent.size()) {
    // With "0,2" the first round finds the comma at 1 and takes "0". The second finds none, uses
    // the size 3 as the end and takes "2"; `start` becomes 4 and the loop stops.
    const size_t comma = std::min(accent.find(',', start), accent.size());
    marks += zv_core::library::accent_circled_digit(
        std::string_view(accent).substr(start, comma - start));
    start = comma + 1;
  }
  return marks;
}

Json segment(std::string text, std::string_view style, std::optional<std::string> color,
             const std::optional<std::string>& lang) {
  Json out = Json::object();
  out["text"] = std::move(text);
  out["style"] = std::string(style);
  // Without a colour or language the key is left out, not sent as null.
  if (color) out["color"] = std::move(*color);
  if (lang) out["lang"] = *lang;
  return out;
}

bool truthy_member(const Json& card, const char* key) {
  const Json* value = zv_core::js::member(card, key);
  return value != nullptr && zv_core::js::is_truthy(*value);
}

std::string clip(const Json& card, const char* key, size_t chars) {
  return zv_core::audio_filter::clip_value_text(zv_core::js::member(card, key), chars);
}

void remember_recent_card(TouchBarLink& link, const std::string& id, const Json& card) {
  // Removing an older entry first keeps ids unique and moves a repeated card to the back.
  // `send_clear` relies on the back being the card sent last.
  std::erase_if(link.recent_cards, [&](const RecentCard& recent) { return recent.id == id; });
  link.recent_cards.push_back({id, card});
  while (link.recent_cards.size() > kRecentCardLimit) {
    link.recent_cards.erase(link.recent_cards.begin());
  }
}

// The pointer leads into the vector, so it must not be kept across a call to
// `remember_recent_card`.
const RecentCard* find_recent_card(const TouchBarLink& link, const std::string& id) {
  const auto found = std::find_if(link.recent_cards.begin(), link.recent_cards.end(),
                                  [&](const RecentCard& recent) { return recent.id == id; });
  return found == link.recent_cards.end() ? nullptr : &*found;
}

void on_shown(core::CoreState& state, const Json& event, const std::optional<std::string>& id,
              int64_t now) {
  TouchBarLink& link = state.touchbar;
  // Replaces the hold set by the send, even with a shorter one: once the card has entered, the
  // next may follow. This also happens when the event names no card.
  link.busy_until = add_ms(now, ms_from_json(zv_core::js::member(event, "enterMs")));
  if (!id) return;
  // At 10000 with a `totalMs` of 8000, the flight ends at 10000 + 8000 + 3000 = 21000.
  link.flying[*id] =
      add_ms(add_ms(now, ms_from_json(zv_core::js::member(event, "totalMs"))), kFlightGraceMs);
  engine::record_card_shown(state, *id, true);
}

void on_done(core::CoreState& state, const std::string& id) {
  // Only a card still listed is reported gone, so a repeated "done", or one after a clear, does
  // not reach the engine.
  if (state.touchbar.flying.erase(id) > 0) engine::on_item_gone(state, id, true);
}

void on_hover_event(core::CoreState& state, const Json& event, const std::string& id) {
  if (const auto found = state.touchbar.flying.find(id); found != state.touchbar.flying.end()) {
    // A hovered card has no known end, so it counts as flying until "resumed", "done" or a clear.
    found->second = kHeld;
  }
  const Json* screen_x = zv_core::js::member(event, "screenX");
  // Without a numeric `screenX` the position is passed on as NaN.
  on_item_hover(state, id,
                screen_x != nullptr && screen_x->is_number()
                    ? screen_x->get<double>()
                    : std::numeric_limits<double>::quiet_NaN());
}

void on_resumed(core::CoreState& state, const Json& event, const std::string& id, int64_t now) {
  const auto found = state.touchbar.flying.find(id);
  // A late event must not put back a card that is already gone.
  if (found == state.touchbar.flying.end()) return;
  found->second =
      add_ms(add_ms(now, ms_from_json(zv_core::js::member(event, "totalMs"))), kFlightGraceMs);
}

void on_error(core::CoreState& state, const Json& event, int64_t now) {
  const std::string* message = string_member(event, "message");
  zv_core::log::line("[touchbar] " + (message != nullptr ? *message : std::string()));
  // Assigned outright, so an error replaces whatever hold was running.
  state.touchbar.busy_until = add_ms(now, kErrorHoldMs);
}

void on_unsupported(core::CoreState& state, const Json& event) {
  const std::string* reason = string_member(event, "reason");
  give_up(state, reason != nullptr && !reason->empty() ? *reason : "这个系统版本不支持");
}

// Events that name no card.
bool handle_link_event(core::CoreState& state, const std::string& name, const Json& event,
                       int64_t now) {
  TouchBarLink& link = state.touchbar;
  if (name == "ready") {
    link.ready = true;
    engine::tick_on_target_ready(state);
  } else if (name == "busy") {
    // The maximum keeps a short "busy" from cutting a longer hold: 600 ms do not shorten the 5000
    // ms after an error.
    link.busy_until = std::max(link.busy_until, add_ms(now, kBusyHoldMs));
  } else if (name == "error") {
    on_error(state, event, now);
  } else if (name == "closed") {
    link.busy_until = 0;
    clear_flying_items(state);
  } else if (name == "unsupported") {
    on_unsupported(state, event);
  } else {
    // Tells the caller that the name was not a link event, so it may be a card event.
    return false;
  }
  return true;
}

void handle_card_event(core::CoreState& state, const std::string& name, const Json& event,
                       const std::string& id, int64_t now) {
  if (name == "part") {
    const std::string* part = string_member(event, "part");
    engine::on_card_part_shown(state, true, id, part != nullptr ? *part : std::string());
  } else if (name == "done") {
    on_done(state, id);
  } else if (name == "hover") {
    on_hover_event(state, event, id);
  } else if (name == "unhover") {
    on_item_unhover(state, id);
  } else if (name == "resumed") {
    on_resumed(state, event, id, now);
  } else if (name == "tap") {
    on_item_tap(state, id);
  }
}

}  // namespace

std::string_view status_text(TouchBarStatus status) {
  switch (status) {
    case TouchBarStatus::ok:
      return "ok";
    case TouchBarStatus::esc:
      return "esc";
    case TouchBarStatus::none:
      return "none";
    case TouchBarStatus::missing:
      return "missing";
    case TouchBarStatus::failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "none";
}

// Does nothing while a process exists. A successful start does not yet allow sending: `ready`
// stays false until the helper's own "ready" event.
void start_helper(core::CoreState& state) {
  TouchBarLink& link = state.touchbar;
  if (link.helper.process) return;
  const zv_core::Result<void> started =
      helper::start_link_helper(link.helper, state.tx, handle_event_line, on_helper_exit);
  if (!started) {
    give_up(state, "启动失败：" + started.error().message);
    return;
  }
  link.ready = false;
  link.busy_until = 0;
}

// The link state is reset even when no process runs, so `give_up` can call this after a failed
// start. Emptying `recent_cards` means that later hovers find no card.
void stop_helper(core::CoreState& state) {
  TouchBarLink& link = state.touchbar;
  link.ready = false;
  link.busy_until = 0;
  link.recent_cards.clear();
  clear_flying_items(state);
  if (!link.helper.process) return;
  // The quit line has to go out before the stop begins. Its result is ignored, since the stop
  // follows either way.
  write_line(*link.helper.process, kQuitLine);
  helper::stop_link_helper(link.helper, state.timers);
}

void give_up(core::CoreState& state, std::string_view reason) {
  zv_core::log::line("[touchbar] 放弃在 Touch Bar 上显示：" + std::string(reason));
  state.touchbar.status = TouchBarStatus::failed;
  // Cleared before the stop, because `on_helper_exit` restarts a helper only while it is wanted.
  state.touchbar.wanted = false;
  stop_helper(state);
  engine::apply_run_state(state);
  core::schedule_state_push(state);
}

// "ja-JP" gives "ja", "zh-TW" gives "zh-Hant", "zh-CN" gives "zh-Hans" and "en" gives none.
std::optional<std::string> language_tag(std::string_view lang) {
  const std::string lower = zv_core::text::to_lower(lang);
  if (zv_core::text::char_count(lower) < 2) return std::nullopt;
  if (lower.starts_with("ja")) return "ja";
  if (lower.starts_with("ko")) return "ko";
  // Tested before the general "zh" prefix, which would otherwise claim these two as well.
  if (lower == "zh-tw" || lower == "zh-hk") return "zh-Hant";
  if (lower.starts_with("zh")) return "zh-Hans";
  return std::nullopt;
}

// Splits a card in two: `main` holds the front and the reading, `rest` the back and the example.
// Empty or switched-off fields are left out, so `rest` may be an empty array.
Json show_command(const zv_core::defaults::Settings& settings, const Json& card, double draw) {
  const auto lang =
      language_tag(zv_core::audio_filter::value_text(zv_core::js::member(card, "lang")));
  Json main = Json::array();
  main.push_back(segment(clip(card, "front", kFrontChars), "front",
                         front_color(settings.colorMode, card, draw), lang));
  if (settings.showReading && truthy_member(card, "reading")) {
    std::string reading = clip(card, "reading", kReadingChars);
    if (const std::string marks = accent_marks(card); !marks.empty()) {
      reading.append(" ").append(marks);
    }
    main.push_back(segment(std::move(reading), "reading", std::nullopt, lang));
  }
  Json rest = Json::array();
  if (settings.content != "front" && truthy_member(card, "back")) {
    // A negative limit is raised to 0 first; cast directly to `size_t` it would become a huge one.
    const auto chars = static_cast<size_t>(std::max<int64_t>(settings.maxChars, 0));
    rest.push_back(segment(clip(card, "back", chars), "back", std::nullopt, std::nullopt));
  }
  if (settings.showExample && truthy_member(card, "example")) {
    rest.push_back(segment(clip(card, "example", kExampleChars), "example", std::nullopt, lang));
  }

  Json command = Json::object();
  command["cmd"] = "show";
  // Sent with its original JSON type. Number or string, an id coming back is turned into the same
  // key by `value_to_id`.
  if (const Json* id = zv_core::js::member(card, "id")) command["id"] = *id;
  command["speed"] = settings.speed;
  command["reveal"] = settings.content == "reveal";
  command["main"] = std::move(main);
  command["rest"] = std::move(rest);
  return command;
}

// False means that the link was not ready, was still busy, or the write failed.
bool send_card(core::CoreState& state, const Json& card) {
  TouchBarLink& link = state.touchbar;
  const int64_t now = now_ms(state);
  if (!link.ready || now < link.busy_until) return false;
  // Set before the write, so a failed write also holds back the next attempt for 1500 ms.
  link.busy_until = add_ms(now, kShowHoldMs);
  // Card events name only the id, so the content is kept here for a hover. A card without an id is
  // still sent but cannot be looked up later.
  if (const auto id = value_to_id(zv_core::js::member(card, "id")))
    remember_recent_card(link, *id, card);
  return write_command(state, show_command(state.settings, card, random_unit()));
}

// Stricter than `send_card`: it also requires that the user has been idle for less than 60
// seconds.
bool is_ready(const core::CoreState& state) {
  const TouchBarLink& link = state.touchbar;
  return link.ready && now_ms(state) >= link.busy_until &&
         state.desktop.idle_seconds() < kIdleLimitSeconds;
}

size_t count_flying_items(const core::CoreState& state) {
  const int64_t now = now_ms(state);
  // An entry past its end time stays in the map but is not counted, so a lost "done" cannot make a
  // card count as flying for good.
  return static_cast<size_t>(std::count_if(state.touchbar.flying.begin(),
                                           state.touchbar.flying.end(),
                                           [&](const auto& entry) { return entry.second >= now; }));
}

void send_resume(core::CoreState& state, const std::string& card_id) {
  if (!state.touchbar.ready) return;
  Json command = Json::object();
  command["cmd"] = "resume";
  command["id"] = card_id;
  write_command(state, command);
}

void send_clear(core::CoreState& state, const std::string& card_id) {
  TouchBarLink& link = state.touchbar;
  // The command clears the whole display, so it is sent only for the card sent last; for an older
  // id it would wipe a newer card.
  if (!link.ready || link.recent_cards.empty() || link.recent_cards.back().id != card_id) return;
  write_command(state, Json{{"cmd", "clear"}});
  // Nothing is entering any more, so the next card may be sent at once.
  link.busy_until = 0;
  clear_flying_items(state);
}

bool write_command(core::CoreState& state, const Json& command) {
  auto& process = state.touchbar.helper.process;
  if (!process) return false;
  // True means that the line was written, not that the helper has acted on it.
  return write_line(*process, zv_core::json::to_compact(command));
}

void handle_event_line(core::CoreState& state, uint64_t generation, std::string line) {
  const auto& process = state.touchbar.helper.process;
  // Lines of an earlier process may still be queued when its successor runs; the generation check
  // drops them.
  if (!process || process->generation() != generation) return;
  const Json event = helper::read_event_line(line);
  if (!event.is_object()) return;
  const auto id = value_to_id(zv_core::js::member(event, "id"));
  const int64_t now = now_ms(state);
  const std::string* name = string_member(event, "event");
  if (name == nullptr) return;
  // Handled apart from the others because it is useful even without an id.
  if (*name == "shown") {
    on_shown(state, event, id, now);
    return;
  }
  // Link events are tried first and need no id; a card event without one is dropped.
  if (handle_link_event(state, *name, event, now) || !id) return;
  handle_card_event(state, *name, event, *id, now);
}

// An expected exit needs nothing more here. After any other, the flying cards are dropped, and the
// helper is restarted after a delay if it is still wanted and has not crashed too often.
void on_helper_exit(core::CoreState& state, uint64_t generation) {
  TouchBarLink& link = state.touchbar;
  if (helper::note_link_exit(link.helper, state.timers, generation) == helper::ExitKind::expected) {
    return;
  }
  link.ready = false;
  clear_flying_items(state);
  if (!link.wanted || link.stopped_for_good) return;
  if (helper::note_crash_and_may_restart(link.helper.exit_times, now_ms(state))) {
    timers::arm_timer(state.timers, helper::restart_key(link.helper), helper::kRestartDelayMs);
  } else {
    give_up(state, "小助手反复意外退出");
  }
}

void clear_flying_items(core::CoreState& state) {
  if (state.touchbar.flying.empty()) return;
  // Emptied before the engine is told, so a count taken during that call finds none flying. The
  // missing id stands for all cards at once.
  state.touchbar.flying.clear();
  engine::on_item_gone(state, std::nullopt, true);
}

void on_item_hover(core::CoreState& state, const std::string& card_id, double screen_x) {
  const RecentCard* recent = find_recent_card(state.touchbar, card_id);
  // No window opens if the card is no longer remembered, its id is not a string, overlays are
  // closing or hovering is off. The helper is then told to resume, and its "resumed" event
  // replaces the unlimited end time set on hover.
  if (recent == nullptr || string_member(recent->card, "id") == nullptr ||
      state.overlay.overlays_closing || !state.settings.hover) {
    send_resume(state, card_id);
    return;
  }
  auto& hover_card = state.overlay.hover_card;
  if (hover_card) {
    if (hover_card->from_touchbar && hover_card->card_id == card_id) {
      // Back on the same card: the leave time set by `on_item_unhover` is undone and the open
      // window is kept.
      hover_card->last_inside = 0;
      return;
    }
    // At most one hover card exists, so the one for another card goes before the new one is
    // stored.
    overlay::dismiss_hover_card(state);
  }
  // Each new hover card gets its own number, which sets it apart from the one just dismissed.
  state.overlay.hover_token += 1;
  overlay::HoverCard card;
  card.card_id = card_id;
  card.card = recent->card;
  card.centre_x = screen_x;
  card.token = state.overlay.hover_token;
  card.from_touchbar = true;
  hover_card = std::move(card);
  state.cycle.hover_paused = true;
  overlay::wake_cursor_tracking(state);

  overlay::speak_on_hover(state, card_id);
  overlay::create_card_window(state);
  overlay::show_card(state);
  timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::HoverCardTimeout),
                    overlay::kHoverCardTimeoutMs);
}

void on_item_unhover(core::CoreState& state, const std::string& card_id) {
  auto& hover_card = state.overlay.hover_card;
  // Events can overlap: if the pointer moves from A to B and A's "unhover" arrives last, the ids
  // differ and B's card stays.
  if (!hover_card || !hover_card->from_touchbar || hover_card->card_id != card_id) return;
  // The clamp keeps a negative clock value from turning into a huge unsigned time.
  hover_card->last_inside = static_cast<uint64_t>(std::max<int64_t>(now_ms(state), 0));
  timers::arm_timer(state.timers, timers::TimerKind::plain(timers::Kind::HoverLeaveCheck),
                    overlay::kHoverLeaveCheckMs);
}

void on_item_tap(core::CoreState& state, const std::string& card_id) {
  if (!state.settings.speakOnHover) return;
  // As the card window's speak button asks: the whole card, without the microphone rule.
  speech::SpeechRequest speech;
  speech.user = true;
  speech.idle_start = true;
  engine::request_card_speech(state, card_id, speech);
}

// The number 7 and the string "7" both give the key "7". Null or a missing value gives none, while
// an empty string still counts as an id.
std::optional<std::string> value_to_id(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return zv_core::json::to_compact(*value);
}

// Reads a duration leniently: numeric text and booleans count, true as 1. Null, arrays, objects
// and unreadable text give 0, and the result is never negative.
int64_t ms_from_json(const Json* value) {
  if (value == nullptr) return 0;
  switch (value->type()) {
    case Json::value_t::number_integer:
      return std::max<int64_t>(value->get<int64_t>(), 0);
    case Json::value_t::number_unsigned:
      // Clamped before the cast, since a value above 2^63 - 1 would turn negative.
      return static_cast<int64_t>(
          std::min<uint64_t>(value->get<uint64_t>(), static_cast<uint64_t>(kHeld)));
    case Json::value_t::number_float:
      return saturating_ms(value->get<double>());
    case Json::value_t::string:
      return saturating_ms(parse_real_text(value->get_ref<const std::string&>()));
    case Json::value_t::boolean:
      return value->get<bool>() ? 1 : 0;
    default:
      return 0;
  }
}

// Adds without wrapping. An end time of `kHeld` plus 3000 stays `kHeld`, and a negative `ms` that
// overflows gives the lowest value.
int64_t add_ms(int64_t now, int64_t ms) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(now, ms, &sum)) return sum;
  return ms > 0 ? kHeld : std::numeric_limits<int64_t>::min();
}

// The newline ends the command, so `text` must not contain one itself.
bool write_line(helper::HelperProcess& helper, std::string_view text) {
  if (helper.stdin_fd() < 0) return false;
  std::string bytes;
  bytes.reserve(text.size() + 1);
  bytes.append(text).push_back('\n');
  size_t done = 0;
  // One `write` may take only part of the bytes: if 40 of 100 go out, the next round sends the
  // remaining 60 from offset 40.
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(helper.stdin_fd(), bytes.data() + done, bytes.size() - done);
    // Interrupted by a signal before anything was written, so the same bytes are tried again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // After any other failure part of a line may already be out, so the pipe is closed and no
      // later command is joined to the fragment.
      helper.close_stdin();
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace zorvane::touchbar
