#include "display/card_window.hpp"

#include <algorithm>
#include <cmath>

#include "base/js.hpp"
#include "base/log.hpp"
#include "core/state.hpp"
#include "core/timer_table.hpp"
#include "desktop/context.hpp"
#include "desktop/types.hpp"
#include "display/exposure.hpp"
#include "display/overlay_requests.hpp"
#include "helpers/touchbar_link.hpp"

namespace zorvane::overlay {

namespace {

constexpr double kMinWidth = 200;
constexpr double kMaxWidth = 480;
constexpr double kMinHeight = 60;
constexpr double kMaxHeight = 440;
constexpr double kEdgeGap = 8;
constexpr double kTouchBarLift = 10;

const timers::TimerKind kHoverTimeoutKey = timers::TimerKind::plain(timers::Kind::HoverCardTimeout);
const timers::TimerKind kCloseKey = timers::TimerKind::plain(timers::Kind::CardWindowClose);
const timers::TimerKind kLeaveCheckKey = timers::TimerKind::plain(timers::Kind::HoverLeaveCheck);

double clamped_dimension(const Json* value, double min, double max) {
  const std::optional<double> number = zv_core::js::is_finite_number(value);
  if (!number || *number == 0) return min;
  return std::clamp(std::ceil(*number), min, max);
}

double round_half_up(double value) {
  return std::floor(value + 0.5);
}

// min(max(centre - width / 2, left edge + 8), right edge - width - 8): when the card is wider
// than the room between the margins, the right margin wins.
double centred_left(double centre, double width, double x, double span) {
  return std::min(std::max(centre - width / 2, x + kEdgeGap), x + span - width - kEdgeGap);
}

std::optional<double> number_member(const Json& object, const char* key) {
  const Json* value = zv_core::js::member(object, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<HoverAnchor> read_anchor(const Json& payload) {
  const Json* anchor = zv_core::js::member(payload, "anchor");
  if (anchor == nullptr) return std::nullopt;
  const auto left = number_member(*anchor, "left");
  const auto top = number_member(*anchor, "top");
  const auto right = number_member(*anchor, "right");
  const auto bottom = number_member(*anchor, "bottom");
  if (!left || !top || !right || !bottom) return std::nullopt;
  return HoverAnchor{*left, *top, *right, *bottom};
}

// The argument's token when a hover card exists and the token is its own.
bool token_matches(const core::CoreState& state, const std::vector<Json>& args) {
  const auto& hover = state.overlay.hover_card;
  if (!hover || args.empty()) return false;
  const std::optional<uint64_t> token = read_token(args.front());
  return token && *token == hover->token;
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

void size_and_place(core::CoreState& state, const Json& argument) {
  if (!card_window_exists(state)) return;
  const HoverCard& hover = *state.overlay.hover_card;
  const CardSize size = card_window_size(zv_core::js::member(argument, "width"),
                                         zv_core::js::member(argument, "height"));
  if (hover.from_touchbar) {
    place_touchbar_card(state, hover, size);
  } else {
    place_overlay_card(state, hover, size);
  }
}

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
  const double top = round_half_up(f.y + f.height - size.height - kTouchBarLift);
  return {left, top, size.width, size.height};
}

std::optional<mac::DisplayInfo> touchbar_display(const std::vector<mac::DisplayInfo>& displays) {
  for (const auto& display : displays)
    if (display.built_in) return display;
  for (const auto& display : displays)
    if (display.primary) return display;
  return std::nullopt;
}

std::optional<uint64_t> read_token(const Json& argument) {
  const Json* token = zv_core::js::member(argument, "token");
  if (token == nullptr) return std::nullopt;
  if (token->is_number_unsigned()) return token->get<uint64_t>();
  if (token->is_number_integer()) {
    const int64_t value = token->get<int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<uint64_t>(value);
  }
  if (token->is_number_float()) {
    const double value = token->get<double>();
    // Tokens count up from 1, so a real token is far inside the exact range of a double.
    if (!(value >= 0) || value >= 0x1p64 || std::trunc(value) != value) return std::nullopt;
    return static_cast<uint64_t>(value);
  }
  return std::nullopt;
}

void place_hover_card(core::CoreState& state, const std::string& sender_label,
                      const Json& payload) {
  OverlayPart& part = state.overlay;
  if (part.overlays_closing) return;
  const Json* card = zv_core::js::member(payload, "card");
  const Json* id = card != nullptr ? zv_core::js::member(*card, "id") : nullptr;
  const std::optional<HoverAnchor> anchor = read_anchor(payload);
  const std::optional<double> x = number_member(payload, "x");
  if (id == nullptr || !id->is_string() || !anchor || !x || !state.settings.hover) return;

  const std::string card_id = id->get<std::string>();
  Json card_copy = *card;
  if (part.hover_card) dismiss_hover_card(state);
  part.hover_token += 1;
  HoverCard hover;
  hover.card_id = card_id;
  hover.window_label = sender_label;
  hover.card = std::move(card_copy);
  hover.anchor = *anchor;
  hover.cursor_x = *x;
  hover.token = part.hover_token;
  part.hover_card = std::move(hover);
  state.cycle.hover_paused = true;

  speak_on_hover(state, card_id);
  create_card_window(state);
  show_card(state);
  timers::arm_timer(state.timers, kHoverTimeoutKey, kHoverCardTimeoutMs);
}

void create_card_window(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  timers::cancel_timer(state.timers, kCloseKey);
  if (part.card_window_created && card_window_exists(state)) return;
  if (state.quitting) return;
  part.card_page_ready = false;
  part.card_window_created = false;
  if (auto error = state.desktop.build_window(card_window_spec(state), "card")) {
    zv_core::log::line("[overlay] 建不了卡片窗口：" + *error);
    return;
  }
  state.desktop.make_card_panel(kCardLabel);
  part.card_window_created = true;
}

void show_card(core::CoreState& state) {
  const auto& hover = state.overlay.hover_card;
  if (!hover || !state.overlay.card_page_ready) return;
  Json message = Json::object();
  message["token"] = hover->token;
  if (hover->card.is_object()) {
    for (const auto& [key, value] : hover->card.items())
      message[key] = value;
  }
  state.desktop.emit_to_window(kCardLabel, "card:show", message);
}

void dismiss_hover_card(core::CoreState& state) {
  std::optional<HoverCard> hover = std::move(state.overlay.hover_card);
  state.overlay.hover_card.reset();
  if (!hover) return;
  timers::cancel_timer(state.timers, kHoverTimeoutKey);
  timers::cancel_timer(state.timers, kLeaveCheckKey);
  if (card_window_exists(state)) state.desktop.hide_window(kCardLabel);
  timers::arm_timer(state.timers, kCloseKey, kCardWindowCloseMs);
  state.cycle.hover_paused = false;
  if (hover->from_touchbar) touchbar::send_resume(state, hover->card_id);
}

void close_card_window(core::CoreState& state) {
  OverlayPart& part = state.overlay;
  if (part.hover_card) dismiss_hover_card(state);
  timers::cancel_timer(state.timers, kCloseKey);
  timers::cancel_timer(state.timers, kHoverTimeoutKey);
  part.card_page_ready = false;
  part.card_window_created = false;
  if (card_window_exists(state)) state.desktop.close_window(kCardLabel);
}

void speak_on_hover(core::CoreState& state, const std::string& card_id) {
  if (!state.settings.speakOnHover) return;
  engine::request_card_speech(state, card_id, whole_card_speech(true));
}

void handle_card_channel(core::CoreState& state, const std::string& name,
                         const std::vector<Json>& args) {
  if (name == "ready") {
    state.overlay.card_page_ready = true;
    show_card(state);
    return;
  }
  if (!token_matches(state, args)) return;
  const Json& argument = args.front();
  if (name == "size") {
    size_and_place(state, argument);
  } else if (name == "mark") {
    const Json* action = zv_core::js::member(argument, "action");
    if (action != nullptr && action->is_string() && action->get<std::string>() == "familiar") {
      mark_familiar(state);
    }
  } else if (name == "speak") {
    engine::request_card_speech(state, state.overlay.hover_card->card_id, whole_card_speech(false));
  }
}

void check_hover_leave(core::CoreState& state) {
  auto& hover = state.overlay.hover_card;
  if (!hover || !hover->from_touchbar || hover->last_inside == 0) return;
  const auto [x, y] = state.desktop.mouse_location();
  const std::optional<mac::ScreenRect> frame = state.desktop.visible_window_frame(kCardLabel);
  const int64_t now = std::max<int64_t>(state.clock->epoch_ms(), 0);
  if (frame && inside(*frame, x, y)) {
    hover->last_inside = static_cast<uint64_t>(now);
  } else if (static_cast<uint64_t>(now) >= hover->last_inside + kTouchBarLeaveMs) {
    dismiss_hover_card(state);
    return;
  }
  timers::arm_timer(state.timers, kLeaveCheckKey, kHoverLeaveCheckMs);
}

}  // namespace zorvane::overlay
