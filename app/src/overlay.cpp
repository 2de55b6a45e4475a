#include "overlay.hpp"

#include "core_state.hpp"

namespace zorvane::overlay {

void sync_overlay_windows(core::CoreState&) {}

void dismiss_hover_card(core::CoreState& state) {
  state.overlay.hover_card.reset();
}

void handle_card_channel(core::CoreState&, const std::string&, const std::vector<Json>&) {}

void handle_overlay_channel(core::CoreState&, const std::string&, const std::string&,
                            const std::vector<Json>&) {}

void create_card_window(core::CoreState&) {}

void show_card(core::CoreState&) {}

void speak_on_hover(core::CoreState&, const std::string&) {}

}  // namespace zorvane::overlay
