/*
 * Answers a page request through its optional slot and then empties it, so a repeated call with
 * the same slot does nothing. Workers instead post the job made here, which carries slot and value
 * to the core thread and answers there.
 */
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

void send_reply_text(std::optional<ReplySlot>& reply, shell::ReplyText& text) {
  if (!reply) return;
  auto finished = text.finish();
  if (!finished)
    reply->fail("the answer could not be written");
  else if (auto* small = std::get_if<std::string>(&*finished))
    reply->send_json_text(std::move(*small));
  else
    reply->send_json_file(std::move(std::get<std::shared_ptr<const shell::ReplyFile>>(*finished)));
  reply.reset();
}

void reply_error(std::optional<ReplySlot>& reply, std::string error) {
  if (!reply) return;
  reply->fail(std::move(error));
  reply.reset();
}

Job deliver_reply(std::optional<ReplySlot> reply, Json value) {
  // If this job is destroyed without running, the captured slot reports the quitting error.
  return Job([reply = std::move(reply), value = std::move(value)](core::CoreState&) mutable {
    send_reply(reply, std::move(value));
  });
}

}  // namespace zorvane::ipc
