#pragma once
// The lookup page protocol on the native side: messages from the page in the lookup window
// (through the relay script and the page command lookup_msg) and deliveries back to it.

#include <cstdint>
#include <string>

#include "ipc/channel.hpp"
#include "zv_core/base/json.hpp"

namespace zorvane::core {
struct CoreState;
}

namespace zorvane::lookup {

using zv_core::Json;

// The window and message an explanation's answer goes back to.
struct PopupTarget {
  uint64_t window_id = 0;
  std::string message_id;
};

// The page command's half: hands the page's address and message to the core thread.
void post_page_message(const ipc::Tx& tx, std::string url, Json msg);
void handle_page_message(core::CoreState& state, const std::string& url, const Json& msg);
// Evaluates the message in the page through the relay; lost when the window is gone.
void post_to_page(core::CoreState& state, const Json& message);
// {type, id} followed by the answer's fields when the answer is an object.
Json build_page_message(const std::string& type, const std::string& id, const Json& answer);
// Delivers "explained" only to the window the question came from.
void send_explained(core::CoreState& state, const PopupTarget& target, const Json& answer);
// The job a worker posts to deliver an explanation.
ipc::Job deliver_explained(PopupTarget target, Json answer);
// The lookup page the window may show now: player or own, by the setting lookupSource.
bool is_current_page(const core::CoreState& state, const std::string& url);

}  // namespace zorvane::lookup
