#include "overlay.hpp"

namespace zorvane::overlay {

void handle_card_channel(core::CoreState&, const std::string&, const std::vector<Json>&) {}

void handle_overlay_channel(core::CoreState&, const std::string&, const std::string&,
                            const std::vector<Json>&) {}

}  // namespace zorvane::overlay
