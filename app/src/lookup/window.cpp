/*
 * Runs the lookup popup's window from building to closing. Opening and showing are separate:
 * open_window builds a hidden window, show_popup sends the pending content once the page is ready,
 * and place_popup makes the window visible when the page reports its height. While it is visible,
 * a repeating timer hides it after the cursor has stayed away; a hidden window is kept for reuse
 * until the idle timer closes it. The flags and counters in the lookup state tie these steps
 * together, since page loads and window closings are reported by later jobs. Ids and counts tell
 * events of an old window from those of the present one.
 */
#include "lookup/window.hpp"

#include <cmath>

#include "core/state.hpp"
#include "desktop/types.hpp"
#include "lookup/page.hpp"
#include "lookup/player.hpp"
#include "lookup/saved_words.hpp"
#include "zv_core/base/js.hpp"
#include "zv_core/base/json_writer.hpp"
#include "zv_core/base/log.hpp"
#include "zv_core/formats/escapes.hpp"
#include "zv_core/lookup/explain.hpp"

namespace zorvane::lookup {

namespace {

using timers::LookupSub;
using timers::TimerKind;
namespace rules = zv_core::lookup;

constexpr int kInitialWidth = 560;
constexpr int kInitialHeight = 120;
// Margin around the popup, in the units of its frame, within which the cursor still counts as
// being on it.
constexpr double kKeepZone = 6;
constexpr const char* kDark = "#1d1d20";
constexpr const char* kLight = "#f6f0e2";

void arm(core::CoreState& state, LookupSub sub, uint64_t delay_ms) {
  timers::arm_timer(state.timers, TimerKind::lookup(sub), delay_ms);
}

void cancel(core::CoreState& state, LookupSub sub) {
  timers::cancel_timer(state.timers, TimerKind::lookup(sub));
}

// The shell's view can differ from window_open: after close_window the flag is already false while
// the shell may still hold the window.
bool shell_has_window(core::CoreState& state) {
  return state.desktop.has_window && state.desktop.has_window(desktop::kLookupLabel);
}

bool for_player(const core::CoreState& state) {
  return state.settings.lookupSource == "player";
}

shell::WindowSpec window_spec(core::CoreState& state, const std::string& url, bool player,
                              const std::string& background, uint64_t window_id) {
  shell::WindowSpec spec;
  spec.label = desktop::kLookupLabel;
  spec.url = url;
  spec.title = kTitle;
  spec.width = kInitialWidth;
  spec.height = kInitialHeight;
  // Stays hidden until place_popup knows the page's height; the initial size is only a start
  // value.
  spec.hidden = true;
  spec.content_protected = state.settings.hideFromCapture;
  spec.panel = true;
  spec.background = background_color(background);
  // The callbacks hold copies of what they need instead of the state, and reach the state only
  // through posted jobs. The source and origins are therefore those of the time of building: a
  // later change of the setting does not change what this window may navigate to.
  spec.on_navigate = [tx = state.tx, player, player_origin = state.lookup.player_origin,
                      own_origin = state.lookup.own_origin](const std::string& target) {
    return filter_navigation(tx, player, player_origin, own_origin, target);
  };
  spec.on_new_window = [open = state.desktop.open_uri](const std::string& target) {
    // A page's request for a new window goes to the desktop's link opener.
    open_external_link(open, target);
  };
  // The id lets note_page_load ignore a load reported for a window that has since been replaced.
  spec.on_page_load = [tx = state.tx, window_id](shell::PageLoad load, const std::string&) {
    if (load != shell::PageLoad::started) return;
    tx.post_job(ipc::Job([window_id](core::CoreState& core) { note_page_load(core, window_id); }));
  };
  spec.on_close_request = [tx = state.tx] {
    tx.post_job(ipc::Job([](core::CoreState& core) { close_window(core); }));
  };
  return spec;
}

// The page never started loading: the player is taken as away.
void give_up_on_player(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  lookup.status_ms = state.clock->epoch_ms();
  lookup.player_online = false;
  // Read before hide_popup, which clears the pending content. The offline note is sent after it as
  // well, because hide_popup sends the band an empty note that would otherwise replace it.
  const bool had_content = lookup.pending.has_value();
  hide_popup(state, false);
  close_window(state);
  if (had_content && lookup.band_held && !lookup.quitting && !state.quitting)
    pin_book_band(state, false, std::string("offline"));
}

void on_load_timeout(core::CoreState& state) {
  const LookupState& lookup = state.lookup;
  if (!lookup.window_open || lookup.page_ready) return;
  // A page that began to load but never became ready is only hidden, and the idle timer closes it
  // later. One that never began is handled as an unreachable player.
  if (lookup.load_started) {
    hide_popup(state, false);
    return;
  }
  give_up_on_player(state);
}

}  // namespace

bool is_quitting(const core::CoreState& state) {
  return state.lookup.quitting || state.quitting;
}

std::string page_address(std::string_view origin, std::string_view path, std::string_view theme) {
  return std::string(origin) + std::string(path) +
         "?mode=strip&theme=" + zv_core::formats::percent_encode(theme);
}

// Expects the form "#rrggbb", as the two constants have it; std::stoi throws on text that is not
// hexadecimal. "#1d1d20" gives 29, 29 and 32, divided by 255 about 0.114, 0.114 and 0.125, with
// full opacity.
shell::Rgba background_color(std::string_view hex) {
  const auto channel = [&](size_t at) {
    return static_cast<double>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)) / 255.0;
  };
  return {channel(1), channel(3), channel(5), 1};
}

std::string pick_background(core::CoreState& state, std::string_view theme) {
  if (theme == "dark") return kDark;
  if (theme != "auto") return kLight;
  const auto& ask = state.desktop.dark_appearance;
  // If the desktop cannot tell its appearance, "auto" falls back to the light colour.
  const std::optional<bool> dark = ask ? ask() : std::nullopt;
  return dark.value_or(false) ? kDark : kLight;
}

void open_window(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  // Comes before the early return, so that a window kept from the last popup is not closed by its
  // idle timer while new content is on the way.
  cancel(state, LookupSub::IdleClose);
  if (lookup.window_open || is_quitting(state)) return;
  // The previous window of this label is not gone yet, so building is put off. The timer's handler
  // tries again if the content is still wanted.
  if (shell_has_window(state)) {
    arm(state, LookupSub::DelayedOpen, kReopenMs);
    return;
  }
  lookup.load_started = false;
  lookup.page_ready = false;
  const std::string theme = rules::strip_theme(state.settings.bookTheme);
  const std::string background = pick_background(state, theme);
  const bool player = for_player(state);
  const std::string url = player ? page_address(lookup.player_origin, rules::kPlayerPath, theme)
                                 : page_address(lookup.own_origin, rules::kOwnPath, theme);
  // The same rule decides later which page messages and navigations are accepted, so an address
  // that fails it would give a window whose messages are all dropped.
  if (!rules::is_lookup_page(player ? lookup.player_origin : lookup.own_origin, url,
                             player ? rules::kPlayerPath : rules::kOwnPath)) {
    zv_core::log::line("[lookup] 查词页面的地址不对：" + url);
    return;
  }
  // Taken before building because the page-load callback carries it; the state takes it over only
  // once the window exists.
  const uint64_t window_id = ++lookup.window_counter;
  if (!state.desktop.build_lookup_window) {
    zv_core::log::line("[lookup] 建不了查词小窗：no desktop");
    return;
  }
  if (const zv_core::Result<void> built =
          state.desktop.build_lookup_window(window_spec(state, url, player, background, window_id));
      !built) {
    zv_core::log::line("[lookup] 建不了查词小窗：" + built.error().message);
    return;
  }
  if (state.desktop.make_lookup_panel) state.desktop.make_lookup_panel(desktop::kLookupLabel);
  lookup.window_open = true;
  lookup.window_id = window_id;
  lookup.window_for_player = player;
  // The page's "ready" message cancels this timer; otherwise on_load_timeout deals with the silent
  // page.
  arm(state, LookupSub::PageLoadTimeout, lookup.load_timeout_ms);
}

void show_popup(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  // Page and content can become available in either order, so both sides call this method and the
  // later one gets through. Taking the content out of `pending` keeps it from being sent twice.
  if (!lookup.page_ready || !lookup.pending || !lookup.window_open) return;
  if (!shell_has_window(state)) return;
  PendingContent content = std::move(*lookup.pending);
  lookup.pending.reset();
  lookup.shown_key = content.key;
  // Kept for place_popup, which needs the band's position when the page answers with its height.
  lookup.placement = rules::Placement{content.band_top, content.band_bottom, content.area,
                                      content.cursor_x, state.settings.bookPosition != "bottom"};
  const std::string theme = rules::strip_theme(state.settings.bookTheme);
  const Json band_font_size(state.settings.bookFontSize);
  const double font_size = rules::strip_font_size(&band_font_size);
  if (state.desktop.set_background)
    state.desktop.set_background(desktop::kLookupLabel,
                                 background_color(pick_background(state, theme)));
  Json message = Json::object();
  message["type"] = "show";
  for (const auto& [key, value] : content.content.items())
    message[key] = value;
  // Set after the content's own fields, so the settings win over fields of the same name.
  message["theme"] = theme;
  message["fontSize"] = zv_core::json::number_value(font_size);
  // The app's own page gets the book's saved words to mark; the player's page gets no such list.
  if (!for_player(state)) {
    const std::string title = zv_core::explain::read_book_title(content.content);
    Json saved = Json::array();
    for (std::string& term : list_saved_terms(state, title))
      saved.push_back(std::move(term));
    message["saved"] = std::move(saved);
  }
  post_to_page(state, message);
}

void place_popup(core::CoreState& state, double height) {
  LookupState& lookup = state.lookup;
  if (!lookup.placement || !lookup.window_open || !shell_has_window(state)) return;
  const rules::Frame frame = rules::place_lookup(*lookup.placement, height);
  const mac::ScreenRect rect{frame.x, frame.y, frame.width, frame.height};
  // Later height reports only move and resize the window. The first one shows it, pins the band
  // and starts the cursor watch.
  if (lookup.shown) {
    if (state.desktop.place_window) state.desktop.place_window(desktop::kLookupLabel, rect);
    return;
  }
  if (state.desktop.show_window_at) state.desktop.show_window_at(desktop::kLookupLabel, rect);
  lookup.shown = true;
  lookup.cursor_away_since = 0;
  pin_book_band(state, true, std::nullopt);
  arm(state, LookupSub::LeaveCheck, kWatchMs);
}

void watch_popup(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  if (!lookup.shown || !lookup.window_open || !shell_has_window(state)) return;
  // While the band is held or the page is busy the popup stays, and the time away starts again
  // from zero afterwards.
  if (lookup.band_held || lookup.busy) {
    lookup.cursor_away_since = 0;
    return;
  }
  const auto [x, y] = state.desktop.mouse_location();
  const auto frame = state.desktop.visible_window_frame
                         ? state.desktop.visible_window_frame(desktop::kLookupLabel)
                         : std::nullopt;
  if (frame) {
    // The zone covers the popup and the band, so the cursor can cross between them. A frame at y
    // 100 with height 200 gives 94 to 306; a band from 40 to 90 on an area starting at 0 widens
    // that to 40 to 306. The sides follow the popup alone.
    double top = frame->y - kKeepZone;
    double bottom = frame->y + frame->height + kKeepZone;
    if (lookup.placement) {
      top = std::min(top, lookup.placement->area.y + lookup.placement->band_top);
      bottom = std::max(bottom, lookup.placement->area.y + lookup.placement->band_bottom);
    }
    const bool inside = x >= frame->x - kKeepZone && x <= frame->x + frame->width + kKeepZone &&
                        y >= top && y <= bottom;
    if (inside) {
      lookup.cursor_away_since = 0;
      return;
    }
  }
  const int64_t now = state.clock->epoch_ms();
  // 0 means the cursor was not away at the last check. The first check outside notes the time, and
  // a later one hides the popup once kLeaveHideMs have passed; a return in between resets it.
  // Without a visible frame the cursor counts as away.
  if (lookup.cursor_away_since == 0) {
    lookup.cursor_away_since = now;
  } else if (now - lookup.cursor_away_since >= kLeaveHideMs) {
    hide_popup(state, false);
  }
}

// Resets what belongs to the shown content and releases the band, but keeps the window and its
// loaded page, so that the next popup can be filled at once. It may be called when nothing is
// shown.
void hide_popup(core::CoreState& state, bool by_user) {
  LookupState& lookup = state.lookup;
  lookup.pending.reset();
  lookup.placement.reset();
  lookup.shown_key.clear();
  lookup.busy = false;
  lookup.cursor_away_since = 0;
  cancel(state, LookupSub::LeaveCheck);
  // Recorded only when the user closes the popup with the band still held; hiding by timer or
  // closing leaves the mark as it was.
  if (by_user && lookup.band_held) lookup.dismissed = true;
  lookup.shown = false;
  if (lookup.window_open && shell_has_window(state)) {
    if (state.desktop.hide_window) state.desktop.hide_window(desktop::kLookupLabel);
    // A hidden window is closed after this delay unless open_window cancels the timer first.
    arm(state, LookupSub::IdleClose, lookup.idle_close_ms);
  }
  if (!is_quitting(state)) pin_book_band(state, false, std::nullopt);
}

void close_window(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  // Must come before the cancellations, because hide_popup arms the idle timer again.
  if (lookup.shown) hide_popup(state, false);
  cancel(state, LookupSub::IdleClose);
  cancel(state, LookupSub::PageLoadTimeout);
  cancel(state, LookupSub::DelayedOpen);
  if (!lookup.window_open) return;
  // The state is marked closed before the shell is asked, so late messages and load reports for
  // this window are ignored from here on.
  lookup.window_open = false;
  lookup.load_started = false;
  lookup.page_ready = false;
  if (shell_has_window(state)) {
    // Announces the coming destruction to on_window_destroyed, which then leaves the state alone.
    // Otherwise the late report could reset a window opened in the meantime.
    ++lookup.expected_closes;
    if (state.desktop.close_window) state.desktop.close_window(desktop::kLookupLabel);
  }
}

void note_page_load(core::CoreState& state, uint64_t window_id) {
  LookupState& lookup = state.lookup;
  if (!lookup.window_open || lookup.window_id != window_id) return;
  // The first start is the page's own load. A second one means the page is being replaced and its
  // readiness no longer holds, so the window is closed.
  if (!lookup.load_started) {
    lookup.load_started = true;
    return;
  }
  close_window(state);
}

bool filter_navigation(const ipc::Tx& tx, bool for_player, const std::string& player_origin,
                       const std::string& own_origin, const std::string& url) {
  // The start link is a command, not a page: it starts the player through a job and the navigation
  // is refused. Other addresses pass only if they are the lookup page of the window's source.
  if (url == rules::kStartLink) {
    tx.post_job(ipc::Job([](core::CoreState& state) { open_player_job(state); }));
    return false;
  }
  return for_player ? rules::is_lookup_page(player_origin, url, rules::kPlayerPath)
                    : rules::is_lookup_page(own_origin, url, rules::kOwnPath);
}

void fire_timer(core::CoreState& state, LookupSub sub) {
  LookupState& lookup = state.lookup;
  switch (sub) {
    case LookupSub::LeaveCheck:
      // Armed before the check, because watch_popup may hide the popup and the cancellation in
      // hide_popup must come last. The other way round, the watch would go on for a hidden popup.
      arm(state, LookupSub::LeaveCheck, kWatchMs);
      watch_popup(state);
      return;
    case LookupSub::IdleClose:
      close_window(state);
      return;
    case LookupSub::PageLoadTimeout:
      on_load_timeout(state);
      return;
    case LookupSub::PingTimeout:
      // Ends the ping as offline; if its thread reports later, finish_player_ping ignores the
      // result.
      if (lookup.ping_under_way) finish_player_ping(state, lookup.current_ping, false);
      return;
    case LookupSub::DelayedOpen:
      // The reason for opening may have passed during the delay, so it is tested again. If the old
      // window is still there, open_window arms this timer once more.
      if (!lookup.window_open && lookup.pending && lookup.band_held && !is_quitting(state))
        open_window(state);
      return;
  }
}

void on_window_destroyed(core::CoreState& state) {
  LookupState& lookup = state.lookup;
  // Closings we asked for were already handled in close_window, so they are only counted off.
  if (lookup.expected_closes > 0) {
    --lookup.expected_closes;
    return;
  }
  if (!lookup.window_open) return;
  // The flags are cleared before hide_popup, so that it neither hides a window that no longer
  // exists nor arms the idle timer for it.
  lookup.window_open = false;
  lookup.load_started = false;
  lookup.page_ready = false;
  hide_popup(state, false);
}

void pin_book_band(core::CoreState& state, bool pinned, const std::optional<std::string>& note) {
  const auto& band = state.overlay.band_window;
  if (!band) return;
  Json pin = Json::object();
  pin["pinned"] = pinned;
  // The key is sent in either case: null stands for no note, so a call without one also clears an
  // earlier note from the message.
  pin["note"] = note ? Json(*note) : Json(nullptr);
  state.desktop.emit_to_window(*band, "overlay:book-pin", pin);
}

}  // namespace zorvane::lookup
