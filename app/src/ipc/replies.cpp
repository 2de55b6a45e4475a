#include "ipc/replies.hpp"

namespace zorvane::ipc {

void send_reply(std::optional<ReplySlot>& reply, Json value) {
  if (!reply) return;
  reply->send(std::move(value));
  reply.reset();
}

void send_json_text_reply(std::optional<ReplySlot>& reply, std::string text) {
  if (!reply) return;
  reply->send_json_text(std::move(text));
  reply.reset();
}

void reply_error(std::optional<ReplySlot>& reply, std::string error) {
  if (!reply) return;
  reply->fail(std::move(error));
  reply.reset();
}

Job deliver_reply(std::optional<ReplySlot> reply, Json value) {
  return Job([reply = std::move(reply), value = std::move(value)](core::CoreState&) mutable {
    send_reply(reply, std::move(value));
  });
}

}  // namespace zorvane::ipc
