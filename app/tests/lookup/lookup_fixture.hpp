#pragma once
// A core state whose lookup window is a recorder: the specs it was built from, the messages
// evaluated in its page, and where it was placed, shown, hidden or closed.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/types.hpp"
#include "engine_fixture.hpp"
#include "lookup/page.hpp"
#include "lookup/player.hpp"
#include "lookup/window.hpp"
#include "zv_core/base/json_reader.hpp"

namespace zorvane::testing {

class LookupFixture : public EngineFixture {
 protected:
  LookupFixture() {
    state->overlay.band_window = "overlay-0";
    state->settings.bookTheme = "clear";
    desktop::DesktopPorts& desktop = state->desktop;
    desktop.build_lookup_window =
        [this](const shell::WindowSpec& spec) -> std::optional<std::string> {
      specs.push_back(spec);
      windows.insert(spec.label);
      return std::nullopt;
    };
    desktop.make_lookup_panel = [this](const std::string& label) { panels.push_back(label); };
    desktop.post_to_lookup = [this](const std::string&, const zv_core::Json& message) {
      page_messages.push_back(message);
    };
    desktop.set_background = [this](const std::string&, const shell::Rgba& color) {
      backgrounds.push_back(color);
    };
    desktop.dark_appearance = [] { return std::optional<bool>(false); };
    desktop.has_window = [this](const std::string& label) { return windows.count(label) > 0; };
    desktop.show_window_at = [this](const std::string&, mac::ScreenRect frame) {
      shown_at.push_back(frame);
      visible = frame;
    };
    desktop.place_window = [this](const std::string&, mac::ScreenRect frame) {
      placed_at.push_back(frame);
      visible = frame;
    };
    desktop.hide_window = [this](const std::string&) {
      ++hides;
      visible.reset();
    };
    desktop.close_window = [this](const std::string& label) {
      windows.erase(label);
      ++closes;
    };
    desktop.visible_window_frame = [this](const std::string&) { return visible; };
    desktop.mouse_location = [this] { return cursor; };
  }

  std::string own_url() const {
    return "zorvane://localhost/renderer/lookup/index.html?mode=strip&theme=auto";
  }

  lookup::PendingContent content(const std::string& key = "1:4") const {
    lookup::PendingContent pending;
    pending.key = key;
    pending.content =
        zv_core::json::parse_json(R"({"book":{"id":"b1","title":"吾輩は猫である"},"lang":"ja",)"
                                  R"("text":"猫がいる。","context":"庭に猫がいる。"})")
            .value();
    pending.band_top = 500;
    pending.band_bottom = 560;
    pending.area = {0, 0, 800, 600};
    pending.cursor_x = 400;
    return pending;
  }

  // Holds the band and asks for the popup, then waits for the status answer.
  void request_popup(const std::string& key = "1:4") {
    state->lookup.band_held = true;
    lookup::request_popup(*state, content(key));
    pump_until([&] { return !state->lookup.ping_under_way; });
  }

  void page_says(const std::string& json, const std::optional<std::string>& url = std::nullopt) {
    lookup::handle_page_message(*state, url.value_or(own_url()),
                                zv_core::json::parse_json(json).value());
  }

  // The popup up and placed: requested, page ready, first size.
  void show_popup() {
    request_popup();
    page_says(R"({"from":"reader","type":"ready","mode":"strip","version":1})");
    page_says(R"({"from":"reader","type":"size","height":200})");
  }

  std::vector<Emitted> pins() const {
    std::vector<Emitted> out;
    for (const Emitted& e : emitted)
      if (e.channel == "overlay:book-pin") out.push_back(e);
    return out;
  }

  bool armed(timers::LookupSub sub) const {
    return timers::is_armed(state->timers, timers::TimerKind::lookup(sub));
  }

  std::vector<shell::WindowSpec> specs;
  std::set<std::string> windows;
  std::vector<std::string> panels;
  std::vector<zv_core::Json> page_messages;
  std::vector<shell::Rgba> backgrounds;
  std::vector<mac::ScreenRect> shown_at;
  std::vector<mac::ScreenRect> placed_at;
  std::optional<mac::ScreenRect> visible;
  int hides = 0;
  int closes = 0;
  std::pair<double, double> cursor{0, 0};
};

}  // namespace zorvane::testing
