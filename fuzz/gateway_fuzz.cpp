// The AI gateway's answer as the program reads it: the HTTP status and body of the exchange, then
// the model's text inside it read into the explanation the popup shows. The input holds the body
// and, after it, the term and language the request asked about; its first byte picks the status.
// Any crash or sanitizer report is a finding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "zv_core/lookup/explain.hpp"
#include "zv_core/lookup/gateway_rules.hpp"

namespace gateway = zv_core::ai_gateway;
namespace explain = zv_core::explain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  constexpr long kStatuses[] = {200, 201, 204, 301, 400, 401, 404, 429, 500, 502, 599, 0};
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::string_view> pieces = zv_fuzz::split_pieces(bytes, 3);

  // The body read as the model's text too, so every mutation reaches that reader unwrapped.
  static_cast<void>(explain::parse_answer(pieces[0], pieces[1], pieces[2]));
  const auto result = gateway::read_answer(status, pieces[0]);
  if (const auto* error = std::get_if<gateway::GatewayError>(&result)) {
    static_cast<void>(gateway::error_message(*error));
    static_cast<void>(gateway::debug_error(*error));
    return 0;
  }
  const auto& reply = std::get<gateway::GatewayReply>(result);
  static_cast<void>(explain::parse_answer(reply.text, pieces[1], pieces[2]));
  return 0;
}
