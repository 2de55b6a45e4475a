/*
 * Builds the core thread's state from an environment and offers two small helpers that draw on it.
 * The constructor takes the clock, random source and desktop ports out of the environment, ties
 * the stores to the data folder, then looks for the helper programs to set how the Touch Bar and
 * audio links start. Timers, library and bookshelf share one clock.
 */
#include "core/state.hpp"

#include <utility>

#include "core/environment.hpp"

namespace zorvane::core {

namespace {

timers::TimerTable make_timer_table(const std::shared_ptr<Clock>& clock) {
  // The lambda holds its own share of the clock, so the table reads the time without reaching back
  // into the state.
  return timers::TimerTable([clock] { return clock->now(); });
}

// An environment that leaves them out gets the detached desktop and the system's randomness.
engine::RandomSource random_or_system(engine::RandomSource source) {
  return source ? std::move(source) : engine::system_random_source();
}

desktop::DesktopPorts ports_or_detached(desktop::DesktopPorts ports) {
  // Only emit_to_window is tested: a set without it is replaced whole, even if other ports are
  // filled in.
  return ports.emit_to_window ? std::move(ports) : desktop::detached_ports();
}

}  // namespace

CoreEnvironment system_environment() {
  CoreEnvironment environment;
  environment.clock = std::make_shared<SystemClock>();
  environment.touchbar_override = touchbar_override_from_environment();
  environment.helper_folder = helper::executable_folder;
  return environment;
}

CoreState::CoreState(ipc::Tx sender, std::filesystem::path folder, CoreEnvironment environment)
    : clock(std::move(environment.clock)),
      tx(std::move(sender)),
      timers(make_timer_table(clock)),
      data_folder(std::move(folder)),
      random_bits(random_or_system(std::move(environment.random_bits))),
      desktop(ports_or_detached(std::move(environment.desktop))) {
  settings_store = zv_core::store::make_store(data_folder / "settings.json", true);
  zv_core::library::init_library(library, data_folder);
  library.clock = [clock = clock] { return clock->epoch_ms(); };
  bookshelf.clock = [clock = clock] { return clock->epoch_ms(); };
  zv_core::bookshelf::init_bookshelf(bookshelf, data_folder);

  // The initializers above moved other fields out of the environment, not these, so they can still
  // be read here.
  touchbar.helper.folder = environment.helper_folder;
  audio.helper.folder = environment.helper_folder;
  const auto helper_folder = environment.helper_folder();
  const bool touchbar_found =
      helper::find_helper_in(helper_folder, touchbar::kHelperName).has_value();
  touchbar.status = detect_touchbar_status(environment.touchbar_override, touchbar_found);
  audio.available = helper::find_helper_in(helper_folder, audio_watch::kHelperName).has_value();

  const OwnProcessIds ids = own_process_ids();
  audio.own_pid = ids.own;
  audio.responsible_pid = ids.responsible;
}

std::optional<std::filesystem::path> take_dropped_file(CoreState& state, const std::string& token) {
  if (!state.dropped_file || state.dropped_file->token != token) return std::nullopt;
  // Emptying the slot while taking the path makes a token work once; a wrong token above leaves
  // the drop in place.
  return std::exchange(state.dropped_file, std::nullopt)->path;
}

double draw_unit(CoreState& state) {
  return engine::unit_from_bits(state.random_bits());
}

}  // namespace zorvane::core
