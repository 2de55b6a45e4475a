#include "ipc/xlsx_reply.hpp"

#include "ipc/replies.hpp"
#include "zv_core/import/xlsx.hpp"

namespace zorvane::ipc {

void xlsx_reply(std::string bytes, std::optional<ReplySlot> reply) {
  Json answer = zv_core::xlsx::workbook_answer(bytes);
  // The upload may be 20 MB: it goes before the answer travels.
  std::string().swap(bytes);
  send_reply(reply, std::move(answer));
}

}  // namespace zorvane::ipc
