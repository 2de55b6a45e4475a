#pragma once
// The desktop as the program's tests see it: one recorder behind the window and page ports of
// `desktop::DesktopPorts`. It keeps the windows open by label (a build opens one, a close ends
// it), the specs they were built from, what was done to the windows in order and every push into
// a page, and it answers idle time, lock state and the mouse position as the test sets them and
// keeps the core's wish to hear of the next input for the test to fulfil. A test that needs
// another answer from one port sets that port on top of the recorder.

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ports.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::testing {

// One push into a page.
struct Emitted {
  std::string label;
  std::string channel;
  zv_core::Json payload;
  bool operator==(const Emitted&) const = default;
};

inline void PrintTo(const Emitted& emit, std::ostream* out) {
  *out << emit.label << " " << emit.channel << " " << emit.payload.dump();
}

// One window the core asked to build, whether or not it could be. `part` is the bridge part of
// an ordinary window ("card", "api"); the windows with ports of their own are named by them
// ("speech", "lookup", "overlay"), and an overlay's spec holds only its label.
struct BuiltWindow {
  shell::WindowSpec spec;
  std::string part;
};

// One thing the core did to a window: "panel", "show", "place", "hide", "present", "close",
// "reload" or "background".
struct WindowCall {
  std::string verb;
  std::string label;
  mac::ScreenRect frame;  // where "show" and "place" put the window
};

struct FakeWindow {
  mac::ScreenRect frame;
  bool visible = false;
};

class FakeDesktop {
 public:
  // Points the window and page ports, idle time, lock state and the mouse of `ports` at this
  // recorder, which must outlive their use; the other ports stay as they are.
  void install(desktop::DesktopPorts& ports) {
    ports.emit_to_window = [this](const std::string& label, const std::string& channel,
                                  const zv_core::Json& payload) {
      emitted.push_back({label, channel, payload});
    };
    ports.idle_seconds = [this] {
      ++idle_queries;
      return idle_seconds;
    };
    ports.await_input = [this](double idle, std::function<void()> on_input) {
      if (!tells_input) return false;
      awaited_idle = idle;
      input_wish = std::move(on_input);
      return true;
    };
    ports.screen_locked = [this] { return locked; };
    ports.mouse_location = [this] { return mouse; };
    ports.has_window = [this](const std::string& label) { return windows.count(label) > 0; };
    ports.build_window = [this](const shell::WindowSpec& spec, const std::string& part) {
      return build(spec, part);
    };
    ports.build_speech_window = [this](const shell::WindowSpec& spec) {
      return build(spec, "speech");
    };
    ports.build_lookup_window = [this](const shell::WindowSpec& spec) {
      return build(spec, "lookup");
    };
    ports.build_overlay_window = [this](const overlay::OverlayWindowSpec& overlay) {
      shell::WindowSpec spec;
      spec.label = overlay.label;
      zv_core::Result<void> built = build(spec, "overlay");
      if (built) windows[overlay.label].frame = overlay.frame;
      return built;
    };
    ports.make_card_panel = [this](const std::string& label) { record("panel", label); };
    ports.make_lookup_panel = [this](const std::string& label) { record("panel", label); };
    ports.show_window_at = [this](const std::string& label, mac::ScreenRect frame) {
      record("show", label, frame);
      if (FakeWindow* window = open_window(label)) *window = {frame, true};
    };
    ports.place_window = [this](const std::string& label, mac::ScreenRect frame) {
      record("place", label, frame);
      if (FakeWindow* window = open_window(label)) window->frame = frame;
    };
    ports.hide_window = [this](const std::string& label) {
      record("hide", label);
      if (FakeWindow* window = open_window(label)) window->visible = false;
    };
    ports.present_window = [this](const std::string& label) { record("present", label); };
    ports.close_window = [this](const std::string& label) {
      record("close", label);
      windows.erase(label);
    };
    ports.reload_page = [this](const std::string& label) { record("reload", label); };
    ports.visible_window_frame =
        [this](const std::string& label) -> std::optional<mac::ScreenRect> {
      const FakeWindow* window = open_window(label);
      if (!window || !window->visible) return std::nullopt;
      return window->frame;
    };
    ports.post_to_lookup = [this](const std::string&, const zv_core::Json& message) {
      lookup_posts.push_back(message);
    };
    ports.set_background = [this](const std::string& label, const shell::Rgba&) {
      record("background", label);
    };
    ports.dark_appearance = [] { return std::optional<bool>(false); };
    ports.start_page_process = [this] { ++page_processes_started; };
  }

  std::vector<Emitted> on_channel(std::string_view channel) const {
    std::vector<Emitted> found;
    for (const Emitted& emit : emitted)
      if (emit.channel == channel) found.push_back(emit);
    return found;
  }
  std::vector<Emitted> pushed_to(std::string_view label) const {
    std::vector<Emitted> found;
    for (const Emitted& emit : emitted)
      if (emit.label == label) found.push_back(emit);
    return found;
  }
  // How many state snapshots went to the manager page.
  size_t state_pushes() const {
    size_t count = 0;
    for (const Emitted& emit : pushed_to("manager"))
      if (emit.channel == "zv:event" && emit.payload.value("type", "") == "state") ++count;
    return count;
  }

  // Each call as "verb label", in order.
  std::vector<std::string> call_log() const {
    std::vector<std::string> found;
    for (const WindowCall& call : calls)
      found.push_back(call.verb + " " + call.label);
    return found;
  }
  // The labels of the windows one verb was done to, in order.
  std::vector<std::string> labels(std::string_view verb) const {
    std::vector<std::string> found;
    for (const WindowCall& call : calls)
      if (call.verb == verb) found.push_back(call.label);
    return found;
  }
  // The frames "show" or "place" put windows at, in order.
  std::vector<mac::ScreenRect> frames(std::string_view verb) const {
    std::vector<mac::ScreenRect> found;
    for (const WindowCall& call : calls)
      if (call.verb == verb) found.push_back(call.frame);
    return found;
  }
  // The user's input: runs the wish the core left, once; false when none was left.
  bool give_input() {
    const std::function<void()> wish = std::exchange(input_wish, nullptr);
    if (wish) wish();
    return static_cast<bool>(wish);
  }

  std::vector<std::string> built_labels() const {
    std::vector<std::string> found;
    for (const BuiltWindow& window : built)
      found.push_back(window.spec.label);
    return found;
  }

  std::map<std::string, FakeWindow> windows;  // the windows open, by label
  std::vector<BuiltWindow> built;
  std::vector<WindowCall> calls;
  std::vector<Emitted> emitted;
  std::vector<zv_core::Json> lookup_posts;  // the messages handed to the lookup page
  size_t page_processes_started = 0;        // calls for a new shared page process

  // While set, every build fails with this text (and is still recorded).
  std::optional<std::string> build_error;
  double idle_seconds = 0;
  size_t idle_queries = 0;  // each one a round trip to the X server on the real desktop
  // Whether the desktop tells of the next input; while not, the core reads the idle time again.
  bool tells_input = false;
  std::optional<double> awaited_idle;  // the idle spell of the last wish
  std::function<void()> input_wish;
  bool locked = false;
  std::pair<double, double> mouse{0, 0};

 private:
  // Calls on a window that is not open change nothing, as on the real desktop.
  FakeWindow* open_window(const std::string& label) {
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : &found->second;
  }
  zv_core::Result<void> build(const shell::WindowSpec& spec, std::string part) {
    built.push_back({spec, std::move(part)});
    if (build_error) return zv_core::Error{{}, *build_error};
    windows[spec.label] = {};
    return zv_core::success();
  }
  void record(std::string verb, const std::string& label, mac::ScreenRect frame = {}) {
    calls.push_back({std::move(verb), label, frame});
  }
};

}  // namespace zorvane::testing
