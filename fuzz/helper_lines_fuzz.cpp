// The helpers' output lines as the core reads them: the input is what the Touch Bar helper or the
// audio watcher printed (the first byte picks which), cut into lines as the runner cuts it and
// handed to its link as the running helper's. Any crash or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core_world.hpp"
#include "display/touchbar_link.hpp"
#include "helpers/audio_watch.hpp"
#include "helpers/runner.hpp"

namespace {

constexpr uint64_t kGeneration = 7;

zorvane::helper::HelperProcess running_helper() {
  return zorvane::helper::HelperProcess(std::make_shared<zorvane::helper::ChildHandle>(),
                                        kGeneration, -1, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zv_fuzz::CoreWorld world;
  if (size == 0) return 0;
  const bool touchbar = data[0] % 2 == 0;
  auto& state = *world.state;
  state.touchbar.helper.process = running_helper();
  state.audio.helper.process = running_helper();
  const auto hand_over = [&](std::string line) {
    if (touchbar) {
      zorvane::touchbar::handle_event_line(state, kGeneration, std::move(line));
    } else {
      zorvane::audio_watch::on_audio_line(state, kGeneration, std::move(line));
    }
    world.drain();
    return true;
  };
  // Cut into lines as the runner cuts the helper's output.
  zorvane::helper::LineSplitter splitter;
  splitter.feed(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), hand_over);
  if (auto last = splitter.finish()) hand_over(std::move(*last));
  world.desktop.emitted.clear();
  return 0;
}
