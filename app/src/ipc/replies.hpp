#pragma once
// Answering page requests from the core thread or from workers.

#include <optional>
#include <string>

#include "desktop/page_reply.hpp"
#include "ipc/channel.hpp"

namespace zorvane::ipc {

// Answers through the slot when there is one; without a slot the value is dropped.
void send_reply(std::optional<ReplySlot>& reply, Json value);
// The same for an answer already written as JSON text.
void send_json_text_reply(std::optional<ReplySlot>& reply, std::string text);
// The same for an answer our own writer made in the page's form; an error when its text was lost.
void send_reply_text(std::optional<ReplySlot>& reply, shell::ReplyText& text);
// Sends an error text that the page's bridge turns into an Error.
void reply_error(std::optional<ReplySlot>& reply, std::string error);
// A job for worker threads: answers the slot from the core thread.
Job deliver_reply(std::optional<ReplySlot> reply, Json value);

}  // namespace zorvane::ipc
