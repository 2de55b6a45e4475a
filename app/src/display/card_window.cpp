/*
 * Takes a hover from its start message to a placed window and back to a hidden one.
 * `show_hover_card` stores the hover in the shared overlay state under a fresh token and makes
 * sure the window exists. The page then says it is ready, receives the card, measures it and
 * reports a size, and that report is what puts the window on screen. Size, mark and speak messages
 * count only while their token is the current one. Dismissal undoes the hover and releases the
 * card cycle it had paused.
 */
#include "display/card_window.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "desktop/context.hpp"
#include "desktop/types.hpp"
#include "display/exposure.hpp"
#include "display/overlay_requests.hpp"
#include "display/overlay_windows.hpp"
#include "display/page_messages.hpp"
#include "display/touchbar_link.hpp"
#include "ipc/handlers.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/log.hpp"

namespace zorvane::overlay {

namespace {

constexpr double kMinWidth = 200;
constexpr double kMaxWidth = 480;
constexpr double kMinHeight = 60;
constexpr double kMaxHeight = 440;
// Serves both as the margin to the display's edges and as the gap between an item and its card.
constexpr double kEdgeGap = 8;
constexpr double kTouchBarLift = 10;

const timers::TimerKind kHoverTimeoutKey = timers::TimerKind::plain(timers::Kind::HoverCardTimeout);
const timers::TimerKind kCloseKey = timers::TimerKind::plain(timers::Kind::CardWindowClose);
const timers::TimerKind kLeaveCheckKey = timers::TimerKind::plain(timers::Kind::HoverLeaveCheck);

// Rounds up before clamping so that a fractional measurement never cuts off content: a width of
// 250.2 gives 251, 900 gives 480, and a negative number ends at the minimum.
double clamped_dimension(const Json* value, double min, double max) {
  const std::optional<double> number = zv_core::js::is_finite_number(value);
  if (!number || *number == 0) return min;
  return std::clamp(std::ceil(*number), min, max);
}

// Halves go towards positive infinity even below zero, where displays left of or above the origin
// lie: -2.5 gives -2, while std::round would give -3.
double round_half_up(double value) {
  return std::floor(value + 0.5);
}

// min(max(centre - width / 2, left edge + 8), right edge - width - 8): when the card is wider
// than the room between the margins, the right margin wins.
double centred_left(double centre, double width, double x, double span) {
  // Not std::clamp, which requires the lower bound not to exceed the upper. With x 0, span 300 and
  // width 320 the left bound is 8 and the right one -28, so the result is -28.
  return std::min(std::max(centre - width / 2, x + kEdgeGap), x + span - width - kEdgeGap);
}

// The message's token is the hover card's own.
bool token_matches(const core::CoreState& state, uint64_t token) {
  // False when no card is hovered, so callers may dereference `hover_card` once this has returned
  // true.
  const auto& hover = state.overlay.hover_card;
  return hover && token == hover->token;
}

speech::SpeechRequest whole_card_speech(bool hover) {
  speech::SpeechRequest speech;
  speech.user = true;
  speech.idle_start = true;
  speech.hover = hover;
  return speech;
}

bool card_window_exists(core::CoreState& state) {
  return state.desktop.has_window(kCardLabel);
}

shell::WindowSpec card_window_spec(const core::CoreState& state) {
  shell::WindowSpec spec;
  spec.label = kCardLabel;
  spec.url = shell::page_url("renderer/card/index.html");
  spec.title = "Zorvane 卡片";
  spec.width = 320;
  spec.height = 120;
  // Stays hidden until the page's first accepted size report, so the provisional 320 by 120 is not
  // what the user sees.
  spec.hidden = true;
  spec.panel = true;
  spec.shared_process = true;
  spec.content_protected = state.settings.hideFromCapture;
  spec.background = {0x1b / 255.0, 0x1c / 255.0, 0x21 / 255.0, 1};
  spec.on_navigate = [](const std::string& url) {
    return shell::classify_page(url) == shell::PageOrigin::own;
  };
  return spec;
}

// Positions the window, then tells the overlay page where the card lies. If the overlay that
// started the hover is no longer listed, nothing is moved or sent.
void place_overlay_card(core::CoreState& state, const HoverCard& hover, CardSize size) {
  const auto& windows = state.overlay.windows;
  const auto found = std::find_if(windows.begin(), windows.end(), [&](const OverlayWindow& w) {
    return hover.window_label && w.label == *hover.window_label;
  });
  if (found == windows.end()) return;
  const mac::ScreenRect overlay_frame = found->frame;
  const std::string overlay_label = found->label;
  const mac::ScreenRect frame =
      overlay_card_frame(overlay_frame, hover.anchor, hover.cursor_x, size);
  state.desktop.show_window_at(kCardLabel, frame);
  // The page works in its own coordinates, so the overlay's origin is taken off: an overlay at x
  // 1920 with a 320-wide card at 2000 gets left 80 and right 400.
  Json rect = Json::object();
  rect["left"] = frame.x - overlay_frame.x;
  rect["top"] = frame.y - overlay_frame.y;
  rect["right"] = frame.x - overlay_frame.x + size.width;
  rect["bottom"] = frame.y - overlay_frame.y + size.height;
  state.desktop.emit_to_window(overlay_label, "overlay:card-rect", rect);
}

void place_touchbar_card(core::CoreState& state, const HoverCard& hover, CardSize size) {
  std::vector<mac::DisplayInfo> displays = state.overlay.display_cache;
  if (displays.empty()) displays = current_displays(state);
  const std::optional<mac::DisplayInfo> display = touchbar_display(displays);
  if (!display) return;
  state.desktop.show_window_at(kCardLabel,
                               touchbar_card_frame(display->visible_frame, hover.centre_x, size));
}

// Requires a current hover card, which the caller establishes by matching the token.
void size_and_place(core::CoreState& state, CardSize size) {
  if (!card_window_exists(state)) return;
  const HoverCard& hover = *state.overlay.hover_card;
  if (hover.from_touchbar) {
    place_touchbar_card(state, hover, size);
  } else {
    place_overlay_card(state, hover, size);
  }
}

// The label, id and origin are copied first because the dismissal at the end clears the hover card
// they come from.
void mark_familiar(core::CoreState& state) {
  const std::optional<std::string> window_label = state.overlay.hover_card->window_label;
  const std::string card_id = state.overlay.hover_card->card_id;
  const bool from_touchbar = state.overlay.hover_card->from_touchbar;
  engine::mark_card_familiar(state, card_id);
  if (from_touchbar) touchbar::send_clear(state, card_id);
  if (window_label) {
    Json dismiss = Json::object();
    dismiss["remove"] = true;
    state.desktop.emit_to_window(*window_label, "overlay:hover-dismiss", dismiss);
  }
  dismiss_hover_card(state);
}

// The right and bottom edges are outside: a frame at x 0 with width 100 contains 99.5 but not 100.
bool inside(const mac::ScreenRect& frame, double x, double y) {
  return frame.x <= x && x < frame.x + frame.width && frame.y <= y && y < frame.y + frame.height;
}

}  // namespace

CardSize card_window_size(const Json* width, const Json* height) {
  return {clamped_dimension(width, kMinWidth, kMaxWidth),
          clamped_dimension(height, kMinHeight, kMaxHeight)};
}

mac::ScreenRect overlay_card_frame(const mac::ScreenRect& frame, const HoverAnchor& anchor,
                                   double cursor_x, CardSize size) {
  const double left =
      round_half_up(centred_left(frame.x + cursor_x, size.width, frame.x, frame.width));
  const double below = anchor.bottom + kEdgeGap;
  // The offset stays in page coordinates until the return adds the frame's top. In a 1080-high
  // frame, a 200-high card under an item ending at 100 gets 108, since 308 is within 1072. For an
  // item spanning 900 to 940, 1148 is too far down, so it goes above at 692. Where there is no
  // room above either, it is held 8 from the top.
  const double offset = size.height + below <= frame.height - kEdgeGap
                            ? below
                            : std::max(anchor.top - kEdgeGap - size.height, kEdgeGap);
  return {left, round_half_up(frame.y + offset), size.width, size.height};
}

mac::ScreenRect touchbar_card_frame(const mac::ScreenRect& visible_frame, double centre_x,
                                    CardSize size) {
  const mac::ScreenRect& f = visible_frame;
  const double centre = std::isnan(centre_x) ? f.x + f.width / 2 : centre_x;
  const double left = round_half_up(centred_left(centre, size.width, f.x, f.width));
  // For a visible frame ending at 1040 and a 120-high card the top is 910.
  const double top = round_half_up(f.y + f.height - size.height - kTouchBarLift);
  return {left, top, size.width, size.height};
}

std::optional<mac::DisplayInfo> touchbar_display(const std::vector<mac::DisplayInfo>& displays) {
  // Two passes, so a built-in display late in the list still wins over a primary one before it.
  for (const auto& display : displays)
    if (display.built_in) return display;
  for (const auto& display : displays)
    if (display.primary) return display;
  return std::nullopt;
}

void place_hover_card(core::CoreState& state, const std::string& sender_label,
                      const Json& payload) {
  if (const std::optional<HoverStart> start = decode_hover_start(payload))
    show_hover_card(state, sender_label, *start);
}

void show_hover_card(core::CoreState& state, const std::string& sender_label,
                     const HoverStart& start) {
  OverlayPart& part = state.overlay;
  if (part.overlays_closing || !state.settings.hover) return;

  // Must precede storing the new hover: dismissal clears the stored card, unpauses the cycle and
  // arms the close timer. The steps below pause the cycle again and cancel that timer.
  if (part.hover_card) dismiss_hover_card(state);
  part.hover_token += 1;
  HoverCard hover;
  hover.card_id = start.card_id;
  hover.window_label = sender_label;
  hover.card = start.card;
  hover.anchor = start.anchor;
  hover.cursor_x = start.x;
  hover.token = part.hover_token;
  part.hover_card = std::move(hover);
  // The pacing tick keeps running at its interval but offers no new card while this is set.
  state.cycle.hover_paused = true;
  wake_cursor_tracking(state);

  speak_on_hover(state, start.card_id);
  create_card_window(state);
  // Reaches the page at once when the window is being reused. For a window just built the page is
  // not ready, so this does nothing and the "ready" message calls it again.
  show_card(state);
  timers::arm_timer(state.timers, kHoverTimeoutKey, kHoverCardTimeoutMs);
}

void create_card_window(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  // Cancelled before the reuse check, or a timer left from the last dismissal could close the
  // window under the new card.
  timers::cancel_timer(state.timers, kCloseKey);
  if (part.card_window_created && card_window_exists(state)) return;
  if (state.quitting) return;
  // Cleared before building so that no card is sent to a page that has not loaded. If the build
  // fails, both flags stay false and the next hover tries again.
  part.card_page_ready = false;
  part.card_window_created = false;
  if (const zv_core::Result<void> built =
          state.desktop.build_window(card_window_spec(state), "card");
      !built) {
    zv_core::log::line("[overlay] 建不了卡片窗口：" + built.error().message);
    return;
  }
  state.desktop.make_card_panel(kCardLabel);
  part.card_window_created = true;
}

void show_card(core::CoreState& state) {
  const auto& hover = state.overlay.hover_card;
  if (!hover || !state.overlay.card_page_ready) return;
  // A card that is not an object still sends the token, with no other fields.
  Json message = Json::object();
  message["token"] = hover->token;
  if (hover->card.is_object()) {
    for (const auto& [key, value] : hover->card.items())
      message[key] = value;
  }
  state.desktop.emit_to_window(kCardLabel, "card:show", message);
}

void dismiss_hover_card(core::CoreState& state) {
  // The stored card is cleared before anything else, because `close_card_window` below dismisses
  // whenever one is present and the two would otherwise call each other without end. The explicit
  // reset is needed since moving from an optional leaves it engaged.
  std::optional<HoverCard> hover = std::move(state.overlay.hover_card);
  state.overlay.hover_card.reset();
  if (!hover) return;
  timers::cancel_timer(state.timers, kHoverTimeoutKey);
  timers::cancel_timer(state.timers, kLeaveCheckKey);
  if (card_window_exists(state)) state.desktop.hide_window(kCardLabel);
  timers::arm_timer(state.timers, kCloseKey, kCardWindowCloseMs);
  state.cycle.hover_paused = false;
  if (hover->from_touchbar) touchbar::send_resume(state, hover->card_id);
  // A window marked as retiring is closed here, once its hover has ended, which also cancels the
  // close timer armed above.
  if (state.overlay.card_window_retiring) close_card_window(state);
  let_retired_windows_go(state);
}

void close_card_window(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  if (part.hover_card) dismiss_hover_card(state);
  timers::cancel_timer(state.timers, kCloseKey);
  timers::cancel_timer(state.timers, kHoverTimeoutKey);
  part.card_page_ready = false;
  part.card_window_created = false;
  part.card_window_retiring = false;
  // The dismissal above may already have closed a retiring window through a nested call, hence the
  // check.
  if (card_window_exists(state)) state.desktop.close_window(kCardLabel);
}

void speak_on_hover(core::CoreState& state, const std::string& card_id) {
  if (!state.settings.speakOnHover) return;
  engine::request_card_speech(state, card_id, whole_card_speech(true));
}

void handle_card_channel(core::CoreState& state, const std::string& name,
                         const std::vector<Json>& args) {
  const std::optional<CardMessage> message = decode_card_message(name, args);
  if (!message) return;
  std::visit(ipc::Handlers{
                 [&](const CardReady&) {
                   // Carries no token because it concerns the page, not a card. A hover that began
                   // while the page was loading is delivered now.
                   state.overlay.card_page_ready = true;
                   show_card(state);
                 },
                 [&](const CardSized& sized) {
                   if (token_matches(state, sized.token)) size_and_place(state, sized.size);
                 },
                 [&](const CardMarkedFamiliar& mark) {
                   if (token_matches(state, mark.token)) mark_familiar(state);
                 },
                 [&](const CardSpeakPressed& speak) {
                   if (token_matches(state, speak.token))
                     engine::request_card_speech(state, state.overlay.hover_card->card_id,
                                                 whole_card_speech(false));
                 },
             },
             *message);
}

// Polls by rearming its own timer. It stops without rearming when the hover is gone, did not come
// from the Touch Bar, or has `last_inside` at zero.
void check_hover_leave(core::CoreState& state) {
  auto& hover = state.overlay.hover_card;
  if (!hover || !hover->from_touchbar || hover->last_inside == 0) return;
  const auto [x, y] = state.desktop.mouse_location();
  const std::optional<mac::ScreenRect> frame = state.desktop.visible_window_frame(kCardLabel);
  // Held at zero or above so that the casts to unsigned cannot turn a negative clock reading into
  // a huge time.
  const int64_t now = std::max<int64_t>(state.clock->epoch_ms(), 0);
  // A window with no visible frame counts as the cursor being outside. With `last_inside` at
  // 10000, a check at 10500 waits on and one at 10600 dismisses.
  if (frame && inside(*frame, x, y)) {
    hover->last_inside = static_cast<uint64_t>(now);
  } else if (static_cast<uint64_t>(now) >= hover->last_inside + kTouchBarLeaveMs) {
    dismiss_hover_card(state);
    // Falling through would rearm the check that the dismissal has just cancelled.
    return;
  }
  timers::arm_timer(state.timers, kLeaveCheckKey, kHoverLeaveCheckMs);
}

}  // namespace zorvane::overlay
