#include "manager/requests.hpp"

#include "ipc/replies.hpp"

namespace zorvane::ipc {

void handle_manager_request(core::CoreState&, const std::string& name, std::vector<Json>,
                            std::optional<ReplySlot> reply) {
  reply_error(reply, "unknown method: " + name);
}

}  // namespace zorvane::ipc
