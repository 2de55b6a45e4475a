#pragma once
// A core state ready for the lookup popup, on the engine fixture's recording desktop: the
// popup's spec, the messages handed to its page and where it was shown or moved are read there.

#include <optional>
#include <string>
#include <vector>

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

  std::vector<Emitted> pins() const { return desktop.on_channel("overlay:book-pin"); }

  bool armed(timers::LookupSub sub) const {
    return timers::is_armed(state->timers, timers::TimerKind::lookup(sub));
  }
};

}  // namespace zorvane::testing
