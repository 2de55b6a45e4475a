#pragma once
// The workbook reply of the read_xlsx command, run on the worker thread the command starts.

#include <optional>
#include <string>

#include "ipc/channel.hpp"

namespace zorvane::ipc {

// Reads the workbook in the bytes and answers the page once; every failure is an answer.
void xlsx_reply(std::string bytes, std::optional<ReplySlot> reply);

}  // namespace zorvane::ipc
